// The classic-format slab reader against the netCDF library: every slab of every field variable
// of the test files, read both ways and mapped, must hold the same bits; whatever the reader does
// not take must be left to the library; a file cut during the run must fail the read, never give
// zeros, and a cut under a mapped slab must fail the sums that read it, never end the process.
#include <gtest/gtest.h>
#include <netcdf.h>
#include <unistd.h>

#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "band_sums.hpp"
#include "zonal_average.hpp"
#include "classic_slabs.hpp"
#include "fixture.hpp"
#include "field_lookup.hpp"
#include "history.hpp"
#include "input_file.hpp"
#include "level_read.hpp"
#include "missing_value.hpp"
#include "classic_header.hpp"
#include "sample_history.hpp"

namespace {

// Reads every slab of every float variable of rank 3 or 4 (record dimension first) of the file
// both ways and compares their bits; counts in *taken the slabs the reader took.
void compare_every_slab(const std::string& path, int* taken) {
  *taken = 0;
  std::optional<zm::ClassicSlabs> slabs = zm::ClassicSlabs::open(path);
  ASSERT_TRUE(slabs.has_value()) << path;
  int id = -1;
  EXPECT_EQ(nc_open(path.c_str(), NC_NOWRITE, &id), NC_NOERR);
  int nvars = 0, unlim = -1;
  nc_inq_nvars(id, &nvars);
  nc_inq_unlimdim(id, &unlim);
  std::size_t records = 0;
  if (unlim >= 0) nc_inq_dimlen(id, unlim, &records);
  for (int v = 0; v < nvars; ++v) {
    nc_type type = NC_NAT;
    int ndims = 0;
    int dims[NC_MAX_VAR_DIMS] = {};
    nc_inq_var(id, v, nullptr, &type, &ndims, dims, nullptr);
    if (ndims < 3 || ndims > 4 || dims[0] != unlim) {
      EXPECT_FALSE(slabs->covers(v, static_cast<std::size_t>(ndims), 1, 1)) << path << " variable " << v;
      continue;
    }
    std::vector<std::size_t> len(static_cast<std::size_t>(ndims));
    for (int d = 0; d < ndims; ++d) nc_inq_dimlen(id, dims[d], &len[static_cast<std::size_t>(d)]);
    const std::size_t rank = static_cast<std::size_t>(ndims);
    const std::size_t rows = len[rank - 2], cols = len[rank - 1];
    const bool covered = slabs->covers(v, rank, rows, cols);
    EXPECT_EQ(covered, type == NC_FLOAT) << path << " variable " << v;
    if (!covered) continue;
    const std::size_t depth = rank == 4 ? len[1] : 1;
    std::vector<float> direct(rows * cols), library(rows * cols);
    for (std::size_t t = 0; t < records; ++t) {
      for (std::size_t k = 0; k < depth; ++k) {
        std::vector<std::size_t> start = {t, k, 0, 0}, count = {1, 1, rows, cols};
        if (rank == 3) start = {t, 0, 0}, count = {1, rows, cols};
        std::memset(direct.data(), 0xa5, direct.size() * 4);
        ASSERT_EQ(nc_get_vara_float(id, v, start.data(), count.data(), library.data()), NC_NOERR);
        ASSERT_EQ(slabs->read(v, t, k, rows, cols, direct.data()), NC_NOERR);
        ASSERT_EQ(std::memcmp(direct.data(), library.data(), direct.size() * 4), 0)
            << path << " variable " << v << " record " << t << " level " << k;
        zm::MappedSlab mapped;
        ASSERT_EQ(slabs->map(v, t, k, rows, cols, mapped), NC_NOERR);
        ASSERT_EQ(mapped.bytes(), rows * cols * 4);
        std::memcpy(direct.data(), mapped.values(), mapped.bytes());
        zm::swap_bytes_32(direct.data(), direct.size());
        ASSERT_EQ(std::memcmp(direct.data(), library.data(), direct.size() * 4), 0)
            << path << " variable " << v << " record " << t << " level " << k << ", mapped";
        ++*taken;
      }
      // Fewer rows than the variable has: the first ones, as the library gives them.
      if (rows > 1) {
        std::vector<std::size_t> start = {t, 0, 0, 0}, count = {1, 1, rows - 1, cols};
        if (rank == 3) start = {t, 0, 0}, count = {1, rows - 1, cols};
        ASSERT_EQ(nc_get_vara_float(id, v, start.data(), count.data(), library.data()), NC_NOERR);
        ASSERT_EQ(slabs->read(v, t, 0, rows - 1, cols, direct.data()), NC_NOERR);
        ASSERT_EQ(std::memcmp(direct.data(), library.data(), (rows - 1) * cols * 4), 0);
      }
    }
    EXPECT_EQ(slabs->read(v, records, 0, rows, cols, direct.data()), NC_EINVALCOORDS);
    EXPECT_EQ(slabs->read(v, 0, depth, rows, cols, direct.data()), NC_EINVALCOORDS);
    zm::MappedSlab outside;
    EXPECT_EQ(slabs->map(v, records, 0, rows, cols, outside), NC_EINVALCOORDS);
  }
  nc_close(id);
}

// Values that tell every byte apart, NaN and infinities and denormals among them.
float value_at(int v, std::size_t i) {
  const std::uint32_t bits = static_cast<std::uint32_t>(i * 2654435761u + static_cast<std::size_t>(v) * 40503u);
  float x = 0.0f;
  std::memcpy(&x, &bits, 4);
  return x;
}

struct Layout {
  const char* what;
  int cmode;
  std::size_t nlon, nlat, km, ntime;
  bool short_record_var;  // a record variable of an odd number of shorts: padded records
  bool only_one_record_var;
  bool wider_rows_dim;    // a field variable whose latitude dimension is longer than others
};

void PrintTo(const Layout& c, std::ostream* os) { *os << c.what; }

class ClassicSlabsLayouts : public ::testing::TestWithParam<Layout> {};

TEST_P(ClassicSlabsLayouts, ReadsEverySlabToTheLibrarysBits) {
  const Layout& c = GetParam();
  fixture::ScratchDir dir;
  const std::string path = dir.file("layout.nc");
  {
    fixture::NcWriter w(path, NC_CLOBBER | c.cmode);
    const int time = w.dim("time", NC_UNLIMITED);
    const int lev = w.dim("z_t", c.km);
    const int lat = w.dim("nlat", c.nlat);
    const int lon = w.dim("nlon", c.nlon);
    const int lat2 = w.dim("nlat2", c.nlat + 2);
    std::vector<int> ids;
    ids.push_back(w.var("TEMP", NC_FLOAT, {time, lev, lat, lon}));
    if (!c.only_one_record_var) {
      ids.push_back(w.var("fixed", NC_FLOAT, {lat, lon}));
      if (c.short_record_var) ids.push_back(w.var("odd", NC_SHORT, {time, lat}));
      ids.push_back(w.var("SHF", NC_FLOAT, {time, lat, lon}));
      ids.push_back(w.var("dbl", NC_DOUBLE, {time, lat, lon}));
      if (c.wider_rows_dim) ids.push_back(w.var("wide", NC_FLOAT, {time, lev, lat2, lon}));
      ids.push_back(w.var("SALT", NC_FLOAT, {time, lev, lat, lon}));
    }
    w.end_def();
    for (std::size_t t = 0; t < c.ntime; ++t) {
      const std::size_t plane = c.nlat * c.nlon;
      std::vector<float> level(c.km * plane);
      for (std::size_t i = 0; i < level.size(); ++i) level[i] = value_at(static_cast<int>(t), i);
      w.put_slab(ids[0], {t, 0, 0, 0}, {1, c.km, c.nlat, c.nlon}, level);
      if (c.only_one_record_var) continue;
      w.put_slab(ids.back(), {t, 0, 0, 0}, {1, c.km, c.nlat, c.nlon}, level);
      std::vector<float> surface(plane);
      for (std::size_t i = 0; i < plane; ++i) surface[i] = value_at(7, i + t);
      const int shf = c.short_record_var ? ids[3] : ids[2];
      w.put_slab(shf, {t, 0, 0}, {1, c.nlat, c.nlon}, surface);
      if (c.wider_rows_dim) {
        std::vector<float> wide(c.km * (c.nlat + 2) * c.nlon);
        for (std::size_t i = 0; i < wide.size(); ++i) wide[i] = value_at(11, i + t);
        w.put_slab(ids[ids.size() - 2], {t, 0, 0, 0}, {1, c.km, c.nlat + 2, c.nlon}, wide);
      }
      std::vector<double> d(plane, 1.5);
      w.put_slab(shf + 1, {t, 0, 0}, {1, c.nlat, c.nlon}, d);
    }
    w.close();
  }
  int taken = 0;
  compare_every_slab(path, &taken);
  const std::size_t per_record = c.only_one_record_var ? c.km : 2 * c.km + 1 + (c.wider_rows_dim ? c.km : 0);
  EXPECT_EQ(static_cast<std::size_t>(taken), per_record * c.ntime);
}

INSTANTIATE_TEST_SUITE_P(
    Files, ClassicSlabsLayouts,
    ::testing::Values(Layout{"classic", 0, 5, 3, 4, 3, true, false, true},
                      Layout{"classic_even", 0, 4, 2, 2, 2, false, false, false},
                      Layout{"offset64", NC_64BIT_OFFSET, 7, 5, 3, 2, true, false, true},
                      Layout{"cdf5", NC_64BIT_DATA, 3, 7, 2, 3, true, false, false},
                      Layout{"one_record_var", 0, 3, 3, 5, 4, false, true, false},
                      Layout{"no_records", 0, 3, 3, 2, 0, true, false, false}),
    [](const ::testing::TestParamInfo<Layout>& p) { return std::string(p.param.what); });

// The sample files of every grid kind and classic format, as the program reads them.
struct SampleCase {
  const char* what;
  zm::sample::GridKind kind;
  zm::sample::FileFormat format;
};

void PrintTo(const SampleCase& c, std::ostream* os) { *os << c.what; }

class ClassicSlabsSamples : public ::testing::TestWithParam<SampleCase> {};

TEST_P(ClassicSlabsSamples, ReadsEverySlabToTheLibrarysBits) {
  fixture::ScratchDir dir;
  zm::sample::Options o;
  o.kind = GetParam().kind;
  o.format = GetParam().format;
  o.nlon = 24;
  if (o.kind == zm::sample::GridKind::own60) o.nlat = 20;
  if (o.kind != zm::sample::GridKind::own60) o.km = 7;
  o.records = 2;
  o.directory = dir.path();
  const zm::sample::Written w = zm::sample::write_sample(o);
  int taken = 0;
  compare_every_slab(w.history.string(), &taken);
  EXPECT_GT(taken, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, ClassicSlabsSamples,
    ::testing::Values(SampleCase{"own60_classic", zm::sample::GridKind::own60, zm::sample::FileFormat::classic},
                      SampleCase{"rows288_offset64", zm::sample::GridKind::rows288, zm::sample::FileFormat::offset64},
                      SampleCase{"rows320_classic", zm::sample::GridKind::rows320, zm::sample::FileFormat::classic},
                      SampleCase{"rows384_offset64", zm::sample::GridKind::rows384, zm::sample::FileFormat::offset64}),
    [](const ::testing::TestParamInfo<SampleCase>& p) { return std::string(p.param.what); });

TEST(ClassicSlabs, LeavesOtherFormatsToTheLibrary) {
  fixture::ScratchDir dir;
  {
    fixture::NcWriter w(dir.file("h5.nc"), NC_CLOBBER | NC_NETCDF4);
    const int time = w.dim("time", NC_UNLIMITED);
    const int lat = w.dim("nlat", 2);
    w.var("SHF", NC_FLOAT, {time, lat});
    w.end_def();
    w.close();
  }
  EXPECT_FALSE(zm::ClassicSlabs::open(dir.file("h5.nc")).has_value());
  fixture::NcWriter(dir.file("none.nc")).close();
  EXPECT_TRUE(zm::ClassicSlabs::open(dir.file("none.nc")).has_value());
  EXPECT_FALSE(zm::ClassicSlabs::open(dir.file("missing.nc")).has_value());
  // A file shorter than its header says, down to a header cut short: the library's to refuse.
  {
    fixture::NcWriter w(dir.file("short.nc"));
    const int time = w.dim("time", NC_UNLIMITED);
    const int lat = w.dim("nlat", 64);
    const int v = w.var("SHF", NC_FLOAT, {time, lat});
    w.end_def();
    w.put_slab(v, {0, 0}, {1, 64}, std::vector<float>(64, 1.0f));
    w.close();
  }
  const std::string whole = fixture::read_file(dir.file("short.nc"));
  for (std::size_t keep : {whole.size() - 4, std::size_t{40}}) {
    ASSERT_EQ(::truncate(dir.file("short.nc").c_str(), static_cast<off_t>(keep)), 0);
    EXPECT_FALSE(zm::ClassicSlabs::open(dir.file("short.nc")).has_value()) << keep << " bytes";
  }
}

// A file cut after the reader opened it: the read fails instead of giving what is not there.
TEST(ClassicSlabs, FailsOnAFileCutDuringTheRun) {
  fixture::ScratchDir dir;
  const std::string path = dir.file("cut.nc");
  {
    fixture::NcWriter w(path);
    const int time = w.dim("time", NC_UNLIMITED);
    const int lat = w.dim("nlat", 4);
    const int lon = w.dim("nlon", 8);
    const int v = w.var("SHF", NC_FLOAT, {time, lat, lon});
    w.end_def();
    for (std::size_t t = 0; t < 2; ++t) w.put_slab(v, {t, 0, 0}, {1, 4, 8}, std::vector<float>(32, 2.0f));
    w.close();
  }
  std::optional<zm::ClassicSlabs> slabs = zm::ClassicSlabs::open(path);
  ASSERT_TRUE(slabs.has_value());
  std::vector<float> out(32);
  ASSERT_EQ(slabs->read(0, 1, 0, 4, 8, out.data()), NC_NOERR);
  EXPECT_EQ(out[31], 2.0f);
  const std::string bytes = fixture::read_file(path);
  ASSERT_EQ(::truncate(path.c_str(), static_cast<off_t>(bytes.size() - 4)), 0);
  EXPECT_EQ(slabs->read(0, 1, 0, 4, 8, out.data()), NC_EIO);
  EXPECT_EQ(slabs->read(0, 0, 0, 4, 8, out.data()), NC_NOERR);
}

// The fused sums read mapped level fields as stored: the same bits as the arrays the library
// reads. A file cut under the mapping (after its pages were mapped, as it can be between the
// read-ahead and the sums) fails those sums; mapping it again fails too.
TEST(ClassicSlabs, SumsOfMappedFieldsAndAFileCutUnderThem) {
  fixture::ScratchDir dir;
  const std::string path = dir.file("mapped.nc");
  constexpr std::size_t kLat = 40, kLon = 50, kLevels = 3, kPlane = kLat * kLon;
  {
    fixture::NcWriter w(path);
    const int time = w.dim("time", NC_UNLIMITED);
    const int lev = w.dim("z_t", kLevels);
    const int lat = w.dim("nlat", kLat);
    const int lon = w.dim("nlon", kLon);
    for (const char* name : {"TEMP", "SALT", "PD"}) w.var(name, NC_FLOAT, {time, lev, lat, lon});
    for (const char* name : {"SHF", "SSH", "SFWF", "QFLUX"}) w.var(name, NC_FLOAT, {time, lat, lon});
    w.end_def();
    for (int id = 0; id < 7; ++id) {
      const std::size_t levels = id < 3 ? kLevels : 1;
      std::vector<float> values(levels * kPlane);
      for (std::size_t i = 0; i < values.size(); ++i) values[i] = 1.0f + static_cast<float>((i * 7 + id * 13) % 97) * 0.37f;
      values[5] = zm::kMissing;  // cleared as missing in the sums
      if (id < 3) {
        w.put_slab(id, {0, 0, 0, 0}, {1, kLevels, kLat, kLon}, values);
      } else {
        w.put_slab(id, {0, 0, 0}, {1, kLat, kLon}, values);
      }
    }
    w.close();
  }
  // Every point in one of two bands, in runs of 7 points side by side, with depths 1 to 3 and
  // every basin combination, each in runs of 3 points.
  zm::BandLookup bands;
  std::vector<float> area(kPlane);
  for (std::uint32_t b = 0; b < 2; ++b) {
    bands.first[99 + b] = bands.members.size();
    for (std::uint32_t p = 0; p < kPlane; ++p) {
      if (p / 7 % 2 != b) continue;
      bands.members.push_back(zm::BandLookup::Member::of(p, static_cast<int>(1 + p % kLevels), kLevels, static_cast<std::uint8_t>(p / 3 % 8)));
      area[p] = 1.0f + static_cast<float>(p % 11) * 0.25f;
    }
  }
  for (std::size_t b = 101; b <= zm::kBands; ++b) bands.first[b] = bands.members.size();

  std::optional<zm::ClassicSlabs> slabs = zm::ClassicSlabs::open(path);
  ASSERT_TRUE(slabs.has_value());
  int id = -1;
  ASSERT_EQ(nc_open(path.c_str(), NC_NOWRITE, &id), NC_NOERR);
  const zm::GridRules rules = zm::GridRules::for_rows(static_cast<int>(kLat));
  zm::BandSums from_arrays(bands, area, rules), from_mapping(bands, area, rules);
  zm::ZonalResults expected(kLevels), got(kLevels);
  zm::begin_record(expected);
  zm::begin_record(got);
  std::vector<zm::LevelFields> mapped;
  for (std::size_t k = 0; k < kLevels; ++k) {
    zm::LevelFields arrays(kPlane);
    zm::LevelFields& m = mapped.emplace_back(0);
    for (int v = 0; v < 3; ++v) {
      std::vector<float>& field = v == 0 ? arrays[zm::Field::TEMP] : v == 1 ? arrays[zm::Field::SALT] : arrays[zm::Field::PD];
      const std::size_t start[4] = {0, k, 0, 0}, count[4] = {1, 1, kLat, kLon};
      ASSERT_EQ(nc_get_vara_float(id, v, start, count, field.data()), NC_NOERR);
      ASSERT_EQ(slabs->map(v, 0, k, kLat, kLon, m.mapped[zm::kLevelFields[static_cast<std::size_t>(v)]]), NC_NOERR);
    }
    ASSERT_TRUE(m.level_mapped());
    if (k == 0) {  // the surface fields at level 1, read and mapped
      std::vector<float>* surface[4] = {&arrays[zm::Field::SHF], &arrays[zm::Field::SSH], &arrays[zm::Field::SFWF], &arrays[zm::Field::QFLUX]};
      for (int v = 3; v < 7; ++v) {
        const std::size_t start[3] = {0, 0, 0}, count[3] = {1, kLat, kLon};
        ASSERT_EQ(nc_get_vara_float(id, v, start, count, surface[v - 3]->data()), NC_NOERR);
        ASSERT_EQ(slabs->map(v, 0, 0, kLat, kLon, m.mapped[zm::kSurfaceFields[static_cast<std::size_t>(v - 3)]]), NC_NOERR);
      }
      ASSERT_TRUE(m.surface_mapped());
    }
    ASSERT_TRUE(from_arrays.add_level(static_cast<int>(k) + 1, arrays, expected));
    ASSERT_TRUE(from_mapping.add_level(static_cast<int>(k) + 1, m, got));
  }
  nc_close(id);
  const auto expect_expected = [&](const zm::ZonalResults& sums) {
    for (std::size_t x = 0; x < zm::kBasins; ++x) {
      for (std::size_t q = 0; q < zm::kQuantities; ++q) {
        EXPECT_EQ(std::memcmp(sums.level[q][x].data(), expected.level[q][x].data(), sums.level[q][x].size() * 4), 0)
            << "quantity " << q << ", basin " << x;
        EXPECT_EQ(std::memcmp(sums.surface[q][x].data(), expected.surface[q][x].data(), sums.surface[q][x].size() * 4), 0)
            << "surface quantity " << q << ", basin " << x;
      }
      EXPECT_EQ(std::memcmp(sums.area_lev[x].data(), expected.area_lev[x].data(), sums.area_lev[x].size() * 4), 0)
          << "area, basin " << x;
    }
  };
  expect_expected(got);
  // Levels 2 and 3 mapped and summed in one walk, with the byte shuffles of the processor and
  // without them.
  for (bool shuffles : {false, true}) {
    SCOPED_TRACE(shuffles ? "byte shuffles" : "no byte shuffles");
    if (shuffles && !zm::processor_has_byte_shuffles()) continue;
    zm::BandSums two_at_a_time(bands, area, rules, shuffles);
    zm::ZonalResults paired(kLevels);
    zm::begin_record(paired);
    ASSERT_TRUE(two_at_a_time.add_level(1, mapped[0], paired));
    ASSERT_TRUE(two_at_a_time.add_two_levels(2, mapped[1], mapped[2], paired));
    expect_expected(paired);
  }
  EXPECT_NE(expected.level[zm::kTemp][zm::kGlobal][zm::level_index(1, 100, kLevels)], 0.0f);
  EXPECT_NE(expected.surface[zm::kSht][zm::kGlobal][99], 0.0f);

  // The file cut to its header: every mapped page is gone.
  ASSERT_EQ(::truncate(path.c_str(), 64), 0);
  EXPECT_FALSE(from_mapping.add_level(2, mapped[1], got));
  zm::MappedSlab again;
  EXPECT_EQ(slabs->map(0, 0, 0, kLat, kLon, again), NC_EIO);
  // A bus error outside a mapped slab is not taken for a cut file: the guard passes it on.
  EXPECT_DEATH(zm::read_mapped({&mapped[0].mapped[zm::Field::TEMP]}, [] { std::raise(SIGBUS); }), "");
}

// The levels a stream maps into the same fields, one after the other: each level's slabs hold
// the library's values, the slabs of the level before are gone (no mapping is left behind, run
// after run), and a slab of a huge page or more lies as its file offset does within a huge page.
TEST(ClassicSlabs, LevelsMappedIntoTheSameFieldsLeaveNoMappingBehind) {
  fixture::ScratchDir dir;
  fixture::History h;
  h.nlon = 1024;
  h.nlat = 520;  // a plane of 2.03 MiB: more than a huge page
  h.km = 3;
  h.ntime = 2;
  h.value = [](const std::string& var, int itime, int k, int i, int j) {
    return static_cast<float>(var.size() * 1000 + static_cast<std::size_t>(itime * 100 + k) + static_cast<std::size_t>(i + j) % 7);
  };
  fixture::write_history("in.nc", h);
  zm::InputFile in = zm::open_input_file("in.nc");
  zm::read_time_axis(in);
  zm::lookup_field_variables(in);
  ASSERT_TRUE(in.map_level_fields && in.map_surface_fields);
  const std::optional<zm::ClassicLayout> layout = zm::classic_layout("in.nc");
  ASSERT_TRUE(layout.has_value());
  const auto mappings = [] {
    std::ifstream maps("/proc/self/maps");
    std::size_t n = 0;
    for (std::string line; std::getline(maps, line);) n += line.find("in.nc") != std::string::npos ? 1 : 0;
    return n;
  };
  int id = -1;
  ASSERT_EQ(nc_open("in.nc", NC_NOWRITE, &id), NC_NOERR);
  std::vector<float> library(h.points()), mapped(h.points());
  zm::LevelFields f(0);
  for (int itime = 1; itime <= 2; ++itime) {
    for (int k : {1, 2, 3, 1, 3, 2}) {
      SCOPED_TRACE("record " + std::to_string(itime) + ", level " + std::to_string(k));
      ASSERT_EQ(zm::read_level_slabs(in, itime, k, f, true).status, NC_NOERR);
      EXPECT_EQ(mappings(), k == 1 ? 7u : 3u);
      for (int v : {in.varid(zm::Field::TEMP), in.varid(zm::Field::PD)}) {
        const zm::MappedSlab& slab = f.mapped[v == in.varid(zm::Field::TEMP) ? zm::Field::TEMP : zm::Field::PD];
        const std::size_t start[4] = {static_cast<std::size_t>(itime - 1), static_cast<std::size_t>(k - 1), 0, 0};
        const std::size_t count[4] = {1, 1, static_cast<std::size_t>(h.nlat), static_cast<std::size_t>(h.nlon)};
        ASSERT_EQ(nc_get_vara_float(id, v, start, count, library.data()), NC_NOERR);
        std::memcpy(mapped.data(), slab.values(), mapped.size() * 4);
        zm::swap_bytes_32(mapped.data(), mapped.size());
        EXPECT_EQ(std::memcmp(mapped.data(), library.data(), mapped.size() * 4), 0);
        const zm::ClassicLayout::Variable& var = layout->variables[static_cast<std::size_t>(v)];
        const std::uint64_t offset = var.begin + static_cast<std::uint64_t>(itime - 1) * layout->record_bytes +
                                     static_cast<std::uint64_t>(k - 1) * h.points() * 4;
        EXPECT_EQ((reinterpret_cast<std::uintptr_t>(slab.values()) - offset) % (2u << 20), 0u);
      }
    }
  }
  nc_close(id);
  f = zm::LevelFields(0);
  EXPECT_EQ(mappings(), 0u);
}

TEST(ClassicSlabs, SwapsEveryByteOfEveryLength) {
  for (std::size_t n : {0u, 1u, 3u, 7u, 8u, 9u, 31u, 64u, 1000u}) {
    std::vector<float> v(n), expected(n);
    for (std::size_t i = 0; i < n; ++i) {
      v[i] = value_at(3, i);
      unsigned char b[4];
      std::memcpy(b, &v[i], 4);
      const unsigned char r[4] = {b[3], b[2], b[1], b[0]};
      std::memcpy(&expected[i], r, 4);
    }
    zm::swap_bytes_32(v.data(), n);
    EXPECT_TRUE(n == 0 || std::memcmp(v.data(), expected.data(), n * 4) == 0) << n;
  }
}

}  // namespace
