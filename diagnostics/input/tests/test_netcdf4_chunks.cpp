// The netCDF-4 chunk reader against the netCDF library: every slab of the test files, read both
// ways, must hold the same bits, whatever the chunking, byte order and filters the reader takes;
// what it does not take is left to the library; a chunk that does not inflate to its size fails
// the read instead of giving values.
#include <gtest/gtest.h>
#include <hdf5.h>
#include <libdeflate.h>
#include <netcdf.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "fixture.hpp"
#include "field_lookup.hpp"
#include "history.hpp"
#include "run_plan.hpp"
#include "input_file.hpp"
#include "level_read.hpp"
#include "netcdf4_chunks.hpp"

namespace {

using zm::Netcdf4Chunks;

#define NC_OK(call) ASSERT_EQ((call), NC_NOERR) << #call

// Values that deflate can shrink, or values that tell every byte apart (NaN, infinities and
// denormals among them), which it cannot.
float value_at(bool smooth, std::size_t seed, std::size_t i) {
  if (smooth) return static_cast<float>(seed % 97) * 0.5f + static_cast<float>(i % 61) * 0.125f;
  return std::bit_cast<float>(static_cast<std::uint32_t>(i * 2654435761u + seed * 40503u));
}

struct Tally {
  int taken = 0;    // slabs the reader read
  int left = 0;     // slabs (or stacks) it left to the library
  int stacked = 0;  // slabs read from stacks shared among threads
};

// Reads every slab of TEMP (time, z_t, nlat, nlon) and SHF (time, nlat, nlon), and each slab of
// one row and one column fewer, both ways and compares their bits; then again after a reopen.
void compare_every_slab(const std::string& path, Tally& tally) {
  std::optional<Netcdf4Chunks> chunks = Netcdf4Chunks::open(path);
  ASSERT_TRUE(chunks.has_value()) << path;
  int id = -1;
  NC_OK(nc_open(path.c_str(), NC_NOWRITE, &id));
  int last_var = -1;
  std::size_t last[4] = {};
  for (const char* name : {"TEMP", "SHF"}) {
    int varid = -1, ndims = 0, dims[NC_MAX_VAR_DIMS] = {};
    NC_OK(nc_inq_varid(id, name, &varid));
    NC_OK(nc_inq_var(id, varid, nullptr, nullptr, &ndims, dims, nullptr));
    const std::size_t rank = static_cast<std::size_t>(ndims);
    std::vector<std::size_t> len(rank);
    for (std::size_t d = 0; d < rank; ++d) NC_OK(nc_inq_dimlen(id, dims[d], &len[d]));
    const std::size_t rows = len[rank - 2], cols = len[rank - 1], depth = rank == 4 ? len[1] : 1;
    ASSERT_TRUE(chunks->take(id, varid, rank, rows, cols)) << name;
    std::vector<float> direct(rows * cols), library(rows * cols);
    for (std::size_t t = 0; t < len[0]; ++t) {
      for (std::size_t k = 0; k < depth; ++k) {
        for (std::size_t fewer : {0, 1}) {
          if (fewer == 1 && (rows == 1 || cols == 1)) continue;
          const std::size_t r = rows - fewer, c = cols - fewer;
          std::vector<std::size_t> start = {t, k, 0, 0}, count = {1, 1, r, c};
          if (rank == 3) start = {t, 0, 0}, count = {1, r, c};
          NC_OK(nc_get_vara_float(id, varid, start.data(), count.data(), library.data()));
          std::memset(direct.data(), 0xa5, direct.size() * 4);
          const int status = chunks->read(varid, t, k, r, c, direct.data());
          if (status == Netcdf4Chunks::kLibraryReads) {
            ++tally.left;
            continue;
          }
          ASSERT_EQ(status, NC_NOERR) << name << " record " << t << " level " << k;
          ASSERT_EQ(std::memcmp(direct.data(), library.data(), r * c * 4), 0)
              << name << " record " << t << " level " << k << " rows " << r;
          ++tally.taken;
          last_var = varid;
          last[0] = t, last[1] = k, last[2] = r, last[3] = c;
        }
      }
    }
    EXPECT_EQ(chunks->read(varid, 0, depth, rows, cols, direct.data()), NC_EINVALCOORDS) << name;
    EXPECT_EQ(chunks->read(varid, 0, 0, rows + 1, cols, direct.data()), NC_EINVALCOORDS) << name;

    // The same slabs from stacks shared among threads: listed, inflated (here on two inflaters,
    // in the order of the list reversed), then read level by level.
    const std::size_t stack = chunks->stack_levels(varid);
    if (stack == 0) continue;  // chunks over several records: read alone takes them
    Netcdf4Chunks::Inflater inflaters[2];
    for (Netcdf4Chunks::Inflater& i : inflaters) ASSERT_TRUE(i.reserve(*chunks));
    for (std::size_t t = 0; t < len[0]; ++t) {
      for (std::size_t k0 = 0; k0 < depth; k0 += stack) {
        std::vector<Netcdf4Chunks::Stored> listed;
        const int status = chunks->list_stack(varid, t, k0, listed);
        if (status == Netcdf4Chunks::kLibraryReads) {
          ++tally.left;
          continue;
        }
        ASSERT_EQ(status, NC_NOERR);
        for (std::size_t c = listed.size(); c-- > 0;) ASSERT_EQ(chunks->inflate(listed[c], inflaters[c % 2]), NC_NOERR);
        for (std::size_t k = k0; k < std::min(depth, k0 + stack); ++k) {
          std::vector<std::size_t> start = {t, k, 0, 0}, count = {1, 1, rows, cols};
          if (rank == 3) start = {t, 0, 0}, count = {1, rows, cols};
          NC_OK(nc_get_vara_float(id, varid, start.data(), count.data(), library.data()));
          std::memset(direct.data(), 0xa5, direct.size() * 4);
          chunks->read_stacked(varid, t, k, rows, cols, direct.data());
          ASSERT_EQ(std::memcmp(direct.data(), library.data(), rows * cols * 4), 0)
              << name << " stacked, record " << t << " level " << k;
          ++tally.stacked;
        }
      }
    }
  }
  // A worker's reopen after its fork: the chunks are read anew, to the same bits.
  ASSERT_TRUE(chunks->reopen());
  if (last_var >= 0) {
    std::vector<float> direct(last[2] * last[3]), library(last[2] * last[3]);
    int ndims = 0;
    NC_OK(nc_inq_varndims(id, last_var, &ndims));
    std::vector<std::size_t> start = {last[0], last[1], 0, 0}, count = {1, 1, last[2], last[3]};
    if (ndims == 3) start = {last[0], 0, 0}, count = {1, last[2], last[3]};
    NC_OK(nc_get_vara_float(id, last_var, start.data(), count.data(), library.data()));
    ASSERT_EQ(chunks->read(last_var, last[0], last[1], last[2], last[3], direct.data()), NC_NOERR);
    EXPECT_EQ(std::memcmp(direct.data(), library.data(), direct.size() * 4), 0);
  }
  nc_close(id);
}

struct Layout {
  const char* what;
  int cmode;
  std::size_t nlon, nlat, km, ntime;
  std::vector<std::size_t> chunk;  // TEMP's (SHF's without the levels); empty: the library's own
  bool shuffle;
  int endian;
  bool smooth;
  bool unwritten;  // chunks of record 1 and SHF's record 2 never written
  bool named_like_dimensions = false;  // dimensions "TEMP" and "SHF" too: the data stored under other names
};

void PrintTo(const Layout& c, std::ostream* os) { *os << c.what; }

void write_layout(const std::string& path, const Layout& c) {
  fixture::NcWriter w(path, NC_CLOBBER | c.cmode);
  const int time = w.dim("time", NC_UNLIMITED);
  const int lev = w.dim("z_t", c.km);
  const int lat = w.dim("nlat", c.nlat);
  const int lon = w.dim("nlon", c.nlon);
  if (c.named_like_dimensions) {
    w.dim("TEMP", 3);
    w.dim("SHF", 2);
  }
  const int temp = w.var("TEMP", NC_FLOAT, {time, lev, lat, lon});
  const int shf = w.var("SHF", NC_FLOAT, {time, lat, lon});
  for (int v : {temp, shf}) {
    if (!c.chunk.empty()) {
      std::vector<std::size_t> chunk = c.chunk;
      if (v == shf) chunk.erase(chunk.begin() + 1);
      NC_OK(nc_def_var_chunking(w.id(), v, NC_CHUNKED, chunk.data()));
    }
    NC_OK(nc_def_var_deflate(w.id(), v, c.shuffle ? 1 : 0, 1, 1));
    NC_OK(nc_def_var_endian(w.id(), v, c.endian));
  }
  w.end_def();
  const std::size_t plane = c.nlat * c.nlon;
  for (std::size_t t = 0; t < c.ntime; ++t) {
    std::vector<float> level(c.km * plane), surface(plane);
    for (std::size_t i = 0; i < level.size(); ++i) level[i] = value_at(c.smooth, t, i);
    for (std::size_t i = 0; i < plane; ++i) surface[i] = value_at(c.smooth, t + 50, i);
    if (c.unwritten && t == 0) {
      // The first row of the first level only: the chunks below it and beside it are never
      // written, those it falls in hold fill values around it.
      level.resize(c.nlon);
      w.put_slab(temp, {0, 0, 0, 0}, {1, 1, 1, c.nlon}, level);
    } else {
      w.put_slab(temp, {t, 0, 0, 0}, {1, c.km, c.nlat, c.nlon}, level);
    }
    if (!c.unwritten || t == 0) w.put_slab(shf, {t, 0, 0}, {1, c.nlat, c.nlon}, surface);
  }
  w.close();
}

class Netcdf4ChunksLayouts : public ::testing::TestWithParam<Layout> {};

TEST_P(Netcdf4ChunksLayouts, ReadsEverySlabToTheLibrarysBits) {
  const Layout& c = GetParam();
  fixture::ScratchDir dir;
  const std::string path = dir.file("layout.nc");
  write_layout(path, c);
  Tally tally;
  compare_every_slab(path, tally);
  EXPECT_GT(tally.taken, 0);
  // Stacks are read whenever chunks hold one record each.
  EXPECT_EQ(tally.stacked > 0, c.chunk.empty() || c.chunk[0] == 1) << tally.stacked;
  // Only slabs over chunks never written, or beyond the records a variable holds, are left to
  // the library (which gives their fill values).
  EXPECT_EQ(tally.left > 0, c.unwritten) << tally.left << " slabs left to the library";
}

constexpr int kLittle = NC_ENDIAN_LITTLE, kBig = NC_ENDIAN_BIG;

INSTANTIATE_TEST_SUITE_P(
    Files, Netcdf4ChunksLayouts,
    ::testing::Values(
        // Chunks that end past the variable in every dimension, four levels deep.
        Layout{"deflate_edge_chunks", NC_NETCDF4, 17, 12, 10, 2, {1, 4, 5, 7}, false, kLittle, true, false},
        Layout{"shuffle_edge_chunks", NC_NETCDF4, 17, 12, 10, 2, {1, 4, 5, 7}, true, kLittle, true, false},
        Layout{"big_endian", NC_NETCDF4, 17, 12, 10, 2, {1, 4, 5, 7}, false, kBig, true, false},
        Layout{"big_endian_shuffle", NC_NETCDF4, 17, 12, 10, 2, {1, 4, 5, 7}, true, kBig, false, false},
        // Every byte pattern, which deflate stores larger than it was.
        Layout{"incompressible_shuffle", NC_NETCDF4, 9, 7, 3, 2, {1, 2, 4, 4}, true, kLittle, false, false},
        Layout{"one_level_whole_plane", NC_NETCDF4, 13, 6, 5, 2, {1, 1, 6, 13}, false, kLittle, true, false},
        Layout{"one_level_tiles", NC_NETCDF4 | NC_CLASSIC_MODEL, 13, 6, 5, 2, {1, 1, 4, 5}, true, kLittle, true, false},
        Layout{"twenty_levels", NC_NETCDF4, 15, 11, 20, 2, {1, 20, 6, 8}, false, kLittle, true, false},
        Layout{"twenty_of_twenty_five_levels", NC_NETCDF4, 8, 5, 25, 2, {1, 20, 5, 8}, true, kLittle, true, false},
        // Chunks two records deep, the last of them half past the records written.
        Layout{"record_chunks", NC_NETCDF4, 7, 5, 4, 3, {2, 3, 5, 4}, false, kLittle, true, false},
        // Chunks of 1 MiB, three to a slab: a second thread inflates every other one.
        Layout{"large_chunks", NC_NETCDF4, 1100, 256, 4, 2, {1, 2, 256, 512}, true, kLittle, true, false},
        Layout{"library_chunking", NC_NETCDF4, 30, 20, 6, 2, {}, true, kLittle, true, false},
        Layout{"unwritten_chunks", NC_NETCDF4, 17, 12, 10, 2, {1, 4, 5, 7}, true, kLittle, true, true},
        Layout{"named_like_dimensions", NC_NETCDF4, 17, 12, 10, 2, {1, 4, 5, 7}, true, kLittle, true, false, true}),
    [](const ::testing::TestParamInfo<Layout>& p) { return std::string(p.param.what); });

// A chunk listed for threads to inflate and then cut off the file (the file cut during the run)
// is a failed read, not values; so is one whose stored bytes do not inflate to its size.
TEST(Netcdf4Chunks, AStackedChunkCutOffTheFileFailsItsRead) {
  fixture::ScratchDir dir;
  const std::string path = dir.file("cut.nc");
  write_layout(path, {"cut", NC_NETCDF4, 17, 12, 10, 2, {1, 4, 5, 7}, false, kLittle, true, false});
  std::optional<Netcdf4Chunks> chunks = Netcdf4Chunks::open(path);
  ASSERT_TRUE(chunks.has_value());
  int id = -1, varid = -1;
  NC_OK(nc_open(path.c_str(), NC_NOWRITE, &id));
  NC_OK(nc_inq_varid(id, "TEMP", &varid));
  ASSERT_TRUE(chunks->take(id, varid, 4, 12, 17));
  std::vector<Netcdf4Chunks::Stored> listed;
  ASSERT_EQ(chunks->list_stack(varid, 1, 8, listed), NC_NOERR);
  ASSERT_FALSE(listed.empty());
  Netcdf4Chunks::Inflater inflater;
  ASSERT_TRUE(inflater.reserve(*chunks));
  // Its stored bytes one short: they do not inflate to the chunk.
  Netcdf4Chunks::Stored short_one = listed.front();
  short_one.size -= 1;
  EXPECT_EQ(chunks->inflate(short_one, inflater), NC_EIO);
  std::uint64_t first = listed.front().address;
  for (const Netcdf4Chunks::Stored& c : listed) first = std::min(first, c.address);
  ASSERT_EQ(::truncate(path.c_str(), static_cast<off_t>(first)), 0);
  for (const Netcdf4Chunks::Stored& c : listed) EXPECT_EQ(chunks->inflate(c, inflater), NC_EIO);
  nc_close(id);
}

// Variables of the grid read whole (read_whole) against the library: ints, floats and doubles
// of either byte order, in chunks that end past the variable or in one, shuffled or not, to the
// same bits (a double beyond the range of floats gives the library's NC_ERANGE); what it does
// not take (a record dimension, a variable not deflated, a chunk never written, ints read as
// floats) is left to the library.
TEST(Netcdf4Chunks, ReadsGridVariablesWholeToTheLibrarysBits) {
  struct Case {
    const char* what;
    nc_type type;
    int endian;
    std::vector<std::size_t> chunk;  // empty: contiguous, not deflated
    bool shuffle;
    bool beyond;     // one double too large for a float
    bool unwritten;  // only the first chunk written
    bool taken;
  };
  const std::size_t rows = 23, cols = 31;
  const Case cases[] = {
      {"ints_tiles", NC_INT, kLittle, {5, 7}, false, false, false, true},
      {"ints_big_endian_one_chunk", NC_INT, kBig, {rows, cols}, false, false, false, true},
      {"ints_one_chunk", NC_INT, kLittle, {rows, cols}, false, false, false, true},
      {"ints_shuffled", NC_INT, kLittle, {rows, cols}, true, false, false, false},
      {"floats_shuffled_tiles", NC_FLOAT, kLittle, {6, 8}, true, false, false, true},
      {"floats_big_endian", NC_FLOAT, kBig, {6, 8}, false, false, false, true},
      {"doubles_tiles", NC_DOUBLE, kLittle, {5, 7}, false, false, false, true},
      {"doubles_big_endian", NC_DOUBLE, kBig, {rows, cols}, false, false, false, true},
      {"doubles_beyond_floats", NC_DOUBLE, kLittle, {5, 7}, false, true, false, true},
      {"doubles_shuffled", NC_DOUBLE, kLittle, {5, 7}, true, false, false, false},
      {"contiguous", NC_DOUBLE, kLittle, {}, false, false, false, false},
      {"unwritten_chunks", NC_FLOAT, kLittle, {5, 7}, false, false, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fixture::ScratchDir dir;
    const std::string path = dir.file("grid.nc");
    {
      fixture::NcWriter w(path, NC_CLOBBER | NC_NETCDF4);
      const int time = w.dim("time", NC_UNLIMITED);
      const int lat = w.dim("nlat", rows);
      const int lon = w.dim("nlon", cols);
      const int v = w.var("V", c.type, {lat, lon});
      const int rec = w.var("R", NC_FLOAT, {time, lat, lon});
      if (!c.chunk.empty()) {
        NC_OK(nc_def_var_chunking(w.id(), v, NC_CHUNKED, c.chunk.data()));
        NC_OK(nc_def_var_deflate(w.id(), v, c.shuffle ? 1 : 0, 1, 1));
        NC_OK(nc_def_var_deflate(w.id(), rec, 0, 1, 1));
      } else {
        NC_OK(nc_def_var_chunking(w.id(), v, NC_CONTIGUOUS, nullptr));
      }
      NC_OK(nc_def_var_endian(w.id(), v, c.endian));
      w.end_def();
      std::vector<double> values(rows * cols);
      for (std::size_t i = 0; i < values.size(); ++i) {
        values[i] = c.type == NC_INT ? static_cast<double>(static_cast<int>(i * 7919 % 4001) - 2000)
                                     : std::ldexp(static_cast<double>(i * 2654435761u % 1000003), -7) / 3.0 - 1000.0;
      }
      if (c.beyond) values[40] = 1.0e39;
      if (c.unwritten) {
        const std::vector<double> first(values.begin(), values.begin() + 7);
        w.put_slab(v, {0, 0}, {1, 7}, first);
      } else {
        w.put(v, values);
      }
      w.put_slab(rec, {0, 0, 0}, {1, rows, cols}, std::vector<float>(rows * cols, 1.0f));
      w.close();
    }
    std::optional<Netcdf4Chunks> chunks = Netcdf4Chunks::open(path);
    ASSERT_TRUE(chunks.has_value());
    int id = -1;
    NC_OK(nc_open(path.c_str(), NC_NOWRITE, &id));
    int v = -1, rec = -1;
    NC_OK(nc_inq_varid(id, "V", &v));
    NC_OK(nc_inq_varid(id, "R", &rec));
    for (int threads : {1, 3}) {
      std::vector<float> direct(rows * cols, -7.0f), library(rows * cols, -7.0f);
      const int status = chunks->read_whole(id, v, rows * cols, direct.data(), threads);
      const int expected = nc_get_var_float(id, v, library.data());
      if (c.type == NC_INT) {
        // Ints read as floats are the library's.
        EXPECT_EQ(status, Netcdf4Chunks::kLibraryReads);
        std::vector<int> ints(rows * cols, -7), library_ints(rows * cols, -7);
        const int int_status = chunks->read_whole(id, v, rows * cols, ints.data(), threads);
        NC_OK(nc_get_var_int(id, v, library_ints.data()));
        if (!c.taken) {
          EXPECT_EQ(int_status, Netcdf4Chunks::kLibraryReads);
          continue;
        }
        ASSERT_EQ(int_status, NC_NOERR);
        EXPECT_EQ(ints, library_ints);
        continue;
      }
      if (!c.taken) {
        EXPECT_EQ(status, Netcdf4Chunks::kLibraryReads);
        continue;
      }
      EXPECT_EQ(status, expected);
      EXPECT_EQ(expected, c.beyond ? NC_ERANGE : NC_NOERR);
      if (!c.beyond) {
        EXPECT_EQ(std::memcmp(direct.data(), library.data(), direct.size() * 4), 0);
      }
      // A variable along the record dimension, and a size that is not the variable's, are not taken.
      EXPECT_EQ(chunks->read_whole(id, rec, rows * cols, direct.data(), threads), Netcdf4Chunks::kLibraryReads);
      EXPECT_EQ(chunks->read_whole(id, v, rows * cols - 1, direct.data(), threads), Netcdf4Chunks::kLibraryReads);
    }
    nc_close(id);
  }
}

// Opens a dataset of a file written by the library for writing chunks as they are stored.
struct Hdf5Dataset {
  hid_t file = H5I_INVALID_HID, dataset = H5I_INVALID_HID;
  Hdf5Dataset(const std::string& path, const char* name) {
    file = H5Fopen(path.c_str(), H5F_ACC_RDWR, H5P_DEFAULT);
    if (file >= 0) dataset = H5Dopen2(file, name, H5P_DEFAULT);
  }
  ~Hdf5Dataset() {
    if (dataset >= 0) H5Dclose(dataset);
    if (file >= 0) H5Fclose(file);
  }
  Hdf5Dataset(const Hdf5Dataset&) = delete;
  Hdf5Dataset& operator=(const Hdf5Dataset&) = delete;
  bool write(const hsize_t* offset, std::uint32_t mask, const std::vector<unsigned char>& bytes) const {
    return H5Dwrite_chunk(dataset, H5P_DEFAULT, mask, offset, bytes.size(), bytes.data()) >= 0;
  }
};

std::vector<unsigned char> bytes_of(const std::vector<float>& v) {
  std::vector<unsigned char> b(v.size() * 4);
  std::memcpy(b.data(), v.data(), b.size());
  return b;
}

// The shuffle filter's order: byte b of every value together.
std::vector<unsigned char> shuffled(const std::vector<unsigned char>& b) {
  const std::size_t n = b.size() / 4;
  std::vector<unsigned char> s(b.size());
  for (std::size_t i = 0; i < n; ++i) {
    for (std::size_t k = 0; k < 4; ++k) s[k * n + i] = b[i * 4 + k];
  }
  return s;
}

std::vector<unsigned char> zlib_stream(const std::vector<unsigned char>& b) {
  libdeflate_compressor* c = libdeflate_alloc_compressor(6);
  std::vector<unsigned char> z(libdeflate_zlib_compress_bound(c, b.size()));
  z.resize(libdeflate_zlib_compress(c, b.data(), b.size(), z.data(), z.size()));
  libdeflate_free_compressor(c);
  return z;
}

// TEMP of one record and 3 levels in two chunks side by side, shuffled and deflated, and SHF
// beside it: small chunks, and chunks large enough that a second thread inflates one of them.
struct TwoChunks {
  std::size_t rows, cols;  // of one chunk
  std::size_t values() const { return 3 * rows * cols; }
};
constexpr TwoChunks kTwoChunkSizes[] = {{6, 4}, {256, 512}};

std::string write_two_chunks(const fixture::ScratchDir& dir, TwoChunks c) {
  const std::string path = dir.file("two_chunks.nc");
  write_layout(path, {"two_chunks", NC_NETCDF4, 2 * c.cols, c.rows, 3, 1, {1, 3, c.rows, c.cols}, true, kLittle, true,
                      false});
  return path;
}

// Chunks written with filters skipped (as a writer whose deflate gave up on them leaves them):
// the reader follows each chunk's filter mask as the library does.
TEST(Netcdf4Chunks, FollowsTheFiltersEachChunkWasWrittenWith) {
  for (const TwoChunks c : kTwoChunkSizes) {
    fixture::ScratchDir dir;
    const std::string path = write_two_chunks(dir, c);
    {
      Hdf5Dataset d(path, "TEMP");
      ASSERT_GE(d.dataset, 0);
      std::vector<float> left(c.values()), right(c.values());
      for (std::size_t i = 0; i < left.size(); ++i) left[i] = value_at(false, 1, i), right[i] = value_at(false, 2, i);
      const hsize_t at_left[4] = {0, 0, 0, 0}, at_right[4] = {0, 0, 0, c.cols};
      // Neither shuffled nor deflated; shuffled, not deflated.
      ASSERT_TRUE(d.write(at_left, 0x3, bytes_of(left)));
      ASSERT_TRUE(d.write(at_right, 0x2, shuffled(bytes_of(right))));
    }
    Tally tally;
    compare_every_slab(path, tally);
    EXPECT_EQ(tally.left, 0) << c.cols;
  }
}

// A damaged chunk, or one whose stream inflates to more or fewer bytes than the chunk holds,
// whichever thread inflates it: the read fails, for the caller's refusal.
TEST(Netcdf4Chunks, FailsOnAChunkThatDoesNotInflateToItsSize) {
  for (const TwoChunks size : kTwoChunkSizes) {
    std::vector<float> v(size.values());
    for (std::size_t i = 0; i < v.size(); ++i) v[i] = value_at(true, 3, i);
    const std::vector<unsigned char> whole = shuffled(bytes_of(v));
    struct Damage {
      const char* what;
      std::uint32_t mask;
      std::vector<unsigned char> stored;
    };
    std::vector<unsigned char> damaged = zlib_stream(whole);
    for (std::size_t i = damaged.size() / 2; i < damaged.size() / 2 + 4; ++i) damaged[i] ^= 0x5a;
    const std::vector<Damage> cases = {
        {"damaged stream", 0, damaged},
        {"stream four bytes short", 0, zlib_stream({whole.begin(), whole.end() - 4})},
        {"stream four bytes long", 0, zlib_stream([&] {
           auto b = whole;
           b.insert(b.end(), 4, 0);
           return b;
         }())},
        {"not deflated, four bytes short", 0x2, {whole.begin(), whole.end() - 4}},
    };
    for (const Damage& c : cases) {
      for (const hsize_t column : {hsize_t{0}, hsize_t{size.cols}}) {
        fixture::ScratchDir dir;
        const std::string path = write_two_chunks(dir, size);
        {
          Hdf5Dataset d(path, "TEMP");
          const hsize_t at[4] = {0, 0, 0, column};
          ASSERT_TRUE(d.write(at, c.mask, c.stored)) << c.what;
        }
        std::optional<Netcdf4Chunks> chunks = Netcdf4Chunks::open(path);
        ASSERT_TRUE(chunks.has_value());
        int id = -1, varid = -1;
        NC_OK(nc_open(path.c_str(), NC_NOWRITE, &id));
        NC_OK(nc_inq_varid(id, "TEMP", &varid));
        ASSERT_TRUE(chunks->take(id, varid, 4, size.rows, 2 * size.cols));
        std::vector<float> out(size.rows * 2 * size.cols);
        const std::string where = std::string(c.what) + ", chunk at column " + std::to_string(column) + " of " +
                                  std::to_string(2 * size.cols);
        EXPECT_EQ(chunks->read(varid, 0, 1, size.rows, 2 * size.cols, out.data()), NC_EIO) << where;
        // The chunk beside it still reads.
        if (column > 0) {
          EXPECT_EQ(chunks->read(varid, 0, 1, size.rows, size.cols, out.data()), NC_NOERR) << where;
        }
        nc_close(id);
      }
    }
  }
}

TEST(Netcdf4Chunks, LeavesToTheLibraryWhatItDoesNotTake) {
  fixture::ScratchDir dir;
  const std::string path = dir.file("others.nc");
  struct Var {
    const char* name;
    nc_type type;
    int storage;    // NC_CHUNKED or NC_CONTIGUOUS
    int deflate;    // level, 0: none
    bool shuffle;
    bool fletcher32;
    bool taken;
  };
  const std::vector<Var> vars = {
      {"deflated", NC_FLOAT, NC_CHUNKED, 1, false, false, true},
      {"contiguous", NC_FLOAT, NC_CONTIGUOUS, 0, false, false, false},
      {"chunked_only", NC_FLOAT, NC_CHUNKED, 0, false, false, false},
      {"shuffled_only", NC_FLOAT, NC_CHUNKED, 0, true, false, false},
      {"checksummed", NC_FLOAT, NC_CHUNKED, 1, true, true, false},
      {"double", NC_DOUBLE, NC_CHUNKED, 1, false, false, false},
      {"int", NC_INT, NC_CHUNKED, 1, true, false, false},
  };
  {
    fixture::NcWriter w(path, NC_CLOBBER | NC_NETCDF4);
    const int rec = w.dim("rec", 2);  // fixed, so that a variable may be contiguous
    const int lat = w.dim("nlat", 3);
    const int lon = w.dim("nlon", 4);
    for (const Var& v : vars) {
      const int id = w.var(v.name, v.type, {rec, lat, lon});
      const std::size_t chunk[3] = {1, 3, 4};
      NC_OK(nc_def_var_chunking(w.id(), id, v.storage, v.storage == NC_CHUNKED ? chunk : nullptr));
      if (v.deflate > 0 || v.shuffle) {
        NC_OK(nc_def_var_deflate(w.id(), id, v.shuffle ? 1 : 0, v.deflate > 0, v.deflate));
      }
      if (v.fletcher32) {
        NC_OK(nc_def_var_fletcher32(w.id(), id, NC_FLETCHER32));
      }
    }
    w.end_def();
    for (std::size_t i = 0; i < vars.size(); ++i) w.put(static_cast<int>(i), std::vector<float>(24, 1.5f));
    w.close();
  }
  std::optional<Netcdf4Chunks> chunks = Netcdf4Chunks::open(path);
  ASSERT_TRUE(chunks.has_value());
  int id = -1;
  NC_OK(nc_open(path.c_str(), NC_NOWRITE, &id));
  // Neither a rank nor a slab the variable does not have.
  EXPECT_FALSE(chunks->take(id, 0, 4, 3, 4));
  EXPECT_FALSE(chunks->take(id, 0, 3, 4, 4));
  EXPECT_FALSE(chunks->take(id, 0, 3, 3, 5));
  for (std::size_t i = 0; i < vars.size(); ++i) {
    EXPECT_EQ(chunks->take(id, static_cast<int>(i), 3, 3, 4), vars[i].taken) << vars[i].name;
    EXPECT_EQ(chunks->takes(static_cast<int>(i)), vars[i].taken) << vars[i].name;
  }
  nc_close(id);

  // Files of the classic formats, and no file, are not for it.
  fixture::NcWriter(dir.file("classic.nc")).close();
  EXPECT_FALSE(Netcdf4Chunks::open(dir.file("classic.nc")).has_value());
  EXPECT_FALSE(Netcdf4Chunks::open(dir.file("missing.nc")).has_value());
}

// The input of a run: the deflated fields are taken, the library keeps no cache for them, and the
// memory check counts the reader's buffers instead, once per worker.
TEST(Netcdf4Chunks, TakesTheDeflatedFieldsOfAnInputAndCountsTheirMemory) {
  fixture::ScratchDir dir;
  fixture::History h;
  h.ntime = 2;
  h.cmode = NC_CLOBBER | NC_NETCDF4;
  h.deflate_level = 1;
  h.shuffle = true;
  const std::string path = dir.file("deflated.nc");
  fixture::write_history(path, h);
  zm::InputFile in = zm::open_input_file(path);
  zm::read_time_axis(in);
  zm::lookup_field_variables(in);
  ASSERT_TRUE(in.chunks.has_value());
  for (zm::Field f : zm::kAllFields) {
    EXPECT_TRUE(in.chunks->takes(in.varid(f))) << zm::info(f).name;
    EXPECT_EQ(in.fields[f].path, zm::FieldSource::Path::chunks) << zm::info(f).name;
  }
  for (const zm::ChunkCache& c : in.chunk_caches) EXPECT_EQ(c.bytes, 0u) << c.varid;
  const std::size_t bytes = in.chunks->bytes();
  EXPECT_GE(bytes, 3 * static_cast<std::size_t>(h.km) * h.points() * 4);  // every level of the three level fields
  // Chunks of many levels are shared among threads, a stack of every field's at a time: the plan
  // counts one stack for the whole run, and a stored chunk's buffer for each thread.
  const std::size_t depth = in.chunks->stack_levels(in.varid(zm::Field::TEMP));
  ASSERT_GE(depth, 2u);
  EXPECT_EQ(zm::shared_chunk_levels(in), static_cast<int>(depth));
  EXPECT_GE(in.chunks->stack_bytes(), (3 * depth + 4) * h.points() * 4);
  EXPECT_LT(in.chunks->stack_bytes(), bytes);
  for (int workers : {1, 2, 3}) {
    zm::PlanInput p = zm::plan_input(in, workers);
    ASSERT_TRUE(p.chunks_shared);
    EXPECT_EQ(p.stack_bytes, in.chunks->stack_bytes());
    EXPECT_GT(p.stored_chunk_bytes, 0u);
    EXPECT_EQ(p.level_cache_bytes + p.surface_cache_bytes, 0u);
    const zm::RunPlan with = zm::plan_run(p);
    EXPECT_EQ(with.kind, zm::WorkerKind::chunk_threads);
    EXPECT_EQ(with.workers, workers);
    const std::uint64_t stack = p.stack_bytes, stored = p.stored_chunk_bytes;
    p.stack_bytes = p.stored_chunk_bytes = 0;
    const zm::RunPlan without = zm::plan_run(p);
    EXPECT_EQ(with.peak_bytes - without.peak_bytes, stack + static_cast<std::uint64_t>(workers) * stored) << workers;
  }
}

}  // namespace
