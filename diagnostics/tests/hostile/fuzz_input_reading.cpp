// libFuzzer harness over the program's input-reading path, in process: each input is written as
// a history file (and, after a separator, a grid file under the three grid file names) into a
// private directory under /dev/shm, and the program's own run is called on it, from the open to
// the closed output file. A refusal is a normal outcome; a crash, a sanitizer report, a leak or
// an uncaught exception is a finding.
//
// The harness takes the run's plain path when ZONAL_MEAN_PLAIN is set in its environment and the
// program's default path, with its reader thread, otherwise; always with one worker process, so
// that a crash happens in the fuzzer's own process. On every classic-format input it also reads
// every slab the classic reader takes both ways, through it (read and mapped) and through the
// library: different bits are a finding.
//
// Inputs in the HDF5 (netCDF-4) format are skipped unless ZM_FUZZ_HDF5 is set in the environment:
// a mutated HDF5 file mostly exercises the HDF5 library's own parser, whose defects this program
// cannot mend, and they would drown the findings in the code this project owns.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <optional>
#include <vector>
#include <string>
#include <string_view>

#include "classic_header.hpp"
#include "classic_slabs.hpp"
#include "field_lookup.hpp"
#include "history.hpp"
#include "input_file.hpp"
#include "level_read.hpp"
#include "netcdf_io.hpp"
#include "run.hpp"
#include "terminal.hpp"

namespace {

// A fuzz input holds the history file, optionally followed by this separator and a grid file.
constexpr std::string_view kGridSeparator = "\n--ZM-GRID-FILE--\n";

// Runs bigger than these are valid but too slow to fuzz; the memory guard still sees every size.
constexpr std::uint64_t kMaxPoints = 1u << 14;
constexpr std::uint64_t kMaxLevels = 256;
constexpr std::uint64_t kMaxRecords = 16;
constexpr std::uint64_t kMaxWork = 1u << 22;  // points x levels x records

std::string g_dir;
std::FILE* g_sink = nullptr;

bool g_fuzz_hdf5 = false;
bool g_plain = false;  // the run's plain path

// The HDF5 signature where the library looks for a superblock: at 0, 512, 1024, 2048, ...
bool is_hdf5(std::string_view bytes) {
  constexpr std::string_view kSignature("\x89HDF\r\n\x1a\n", 8);
  for (std::size_t at = 0; at + kSignature.size() <= bytes.size(); at = at == 0 ? 512 : at * 2) {
    if (bytes.substr(at, kSignature.size()) == kSignature) return true;
  }
  return false;
}

void write_file(const char* name, const std::uint8_t* data, std::size_t size) {
  std::FILE* f = std::fopen(name, "wb");
  if (f == nullptr) std::abort();
  if (size > 0 && std::fwrite(data, 1, size, f) != size) std::abort();
  std::fclose(f);
}

void remove_files() {
  for (const char* name : {"in.nc", "oqa1_grid.nc", "oqa2_grid.nc", "velk2_ocn.nc", "TSDsurf_in.nc"}) {
    ::unlink(name);
  }
}

void cleanup_at_exit() {
  remove_files();
  if (!g_dir.empty() && ::chdir("/") == 0) ::rmdir(g_dir.c_str());
}

// The shipped run, with inputs too big to fuzz passed over once their sizes are known.
void run(zm::Terminal& term) {
  zm::RunOptions options;
  options.path = g_plain ? zm::SumPath::plain : zm::SumPath::fused;
  options.workers = 1;
  options.accept_sizes = [](const zm::InputFile& input) {
    std::size_t records = 0;
    if (input.unlimdimid >= 0 && nc_inq_dimlen(input.nc.id(), input.unlimdimid, &records) != NC_NOERR) records = 0;
    const std::uint64_t points = input.points();
    const std::uint64_t nlevels = static_cast<std::uint64_t>(input.km);
    return points <= kMaxPoints && nlevels <= kMaxLevels && records <= kMaxRecords &&
           points * nlevels * std::max<std::uint64_t>(records, 1) <= kMaxWork;
  };
  zm::run_zonal_mean(term, "in.nc", options);
}

// The number of values of variable v when it has no record dimension, or 0.
std::size_t zm_fuzz_values(int id, int v) {
  int ndims = 0, unlim = -1;
  int dims[NC_MAX_VAR_DIMS] = {};
  if (nc_inq_varndims(id, v, &ndims) != NC_NOERR || nc_inq_vardimid(id, v, dims) != NC_NOERR ||
      nc_inq_unlimdim(id, &unlim) != NC_NOERR) {
    return 0;
  }
  std::size_t n = 1;
  for (int d = 0; d < ndims; ++d) {
    std::size_t len = 0;
    if (dims[d] == unlim || nc_inq_dimlen(id, dims[d], &len) != NC_NOERR || (len != 0 && n > kMaxWork / len)) return 0;
    n *= len;
  }
  return n;
}

// The classic reader against the library on the input as it stands: wherever both read a slab,
// the same bits; and where the file holds every byte its header places, no slab the library
// reads may fail in the reader.
void check_classic_reader() {
  std::optional<zm::ClassicSlabs> slabs = zm::ClassicSlabs::open("in.nc");
  if (!slabs) return;
  struct stat st {};
  const std::optional<std::uint64_t> end = zm::classic_data_end("in.nc");
  const bool whole = end && ::stat("in.nc", &st) == 0 && static_cast<std::uint64_t>(st.st_size) >= *end;
  int id = -1;
  if (zm::open_dataset("in.nc", &id) != NC_NOERR) return;
  int nvars = 0, unlim = -1;
  std::size_t records = 0;
  if (nc_inq_nvars(id, &nvars) != NC_NOERR || nc_inq_unlimdim(id, &unlim) != NC_NOERR || unlim < 0 ||
      nc_inq_dimlen(id, unlim, &records) != NC_NOERR) {
    nc_close(id);
    return;
  }
  std::uint64_t work = 0;
  for (int v = 0; v < nvars; ++v) {
    int ndims = 0;
    int dims[NC_MAX_VAR_DIMS] = {};
    if (nc_inq_varndims(id, v, &ndims) != NC_NOERR || ndims < 3 || ndims > 4 ||
        nc_inq_vardimid(id, v, dims) != NC_NOERR || dims[0] != unlim) {
      continue;
    }
    std::size_t len[4] = {};
    for (int d = 0; d < ndims; ++d) nc_inq_dimlen(id, dims[d], &len[d]);
    const std::size_t rank = static_cast<std::size_t>(ndims);
    const std::size_t rows = len[rank - 2], cols = len[rank - 1], depth = rank == 4 ? len[1] : 1;
    if (rows == 0 || cols == 0 || rows > kMaxWork / cols || !slabs->covers(v, rank, rows, cols)) continue;
    std::vector<float> direct(rows * cols), library(rows * cols);
    for (std::size_t t = 0; t < records; ++t) {
      for (std::size_t k = 0; k < depth; ++k) {
        work += rows * cols;
        if (work > kMaxWork) {
          nc_close(id);
          return;
        }
        const std::size_t start[4] = {t, k, 0, 0}, count[4] = {1, 1, rows, cols};
        const std::size_t sstart[3] = {t, 0, 0}, scount[3] = {1, rows, cols};
        const int by_library = rank == 4 ? nc_get_vara_float(id, v, start, count, library.data())
                                         : nc_get_vara_float(id, v, sstart, scount, library.data());
        const int by_reader = slabs->read(v, t, k, rows, cols, direct.data());
        if (by_library != NC_NOERR) continue;
        if (by_reader != NC_NOERR ? whole : std::memcmp(direct.data(), library.data(), direct.size() * 4) != 0) {
          std::fprintf(stderr, "fuzz_input_reading: the classic reader and the library differ on variable %d, "
                               "record %zu, level %zu (reader status %d)\n", v, t, k, by_reader);
          std::abort();
        }
        // The slab mapped, as the fused sums read it: its bytes swapped are the library's values.
        zm::MappedSlab mapped;
        const int by_mapping = slabs->map(v, t, k, rows, cols, mapped);
        if (by_mapping == NC_NOERR) {
          std::memcpy(direct.data(), mapped.values(), direct.size() * 4);
          zm::swap_bytes_32(direct.data(), direct.size());
        }
        if (by_mapping != NC_NOERR ? whole : std::memcmp(direct.data(), library.data(), direct.size() * 4) != 0) {
          std::fprintf(stderr, "fuzz_input_reading: the mapped slab and the library differ on variable %d, "
                               "record %zu, level %zu (mapping status %d)\n", v, t, k, by_mapping);
          std::abort();
        }
      }
    }
  }
  // Whole variables without the record dimension, as the grid is read: the same status and,
  // without one, the same bits.
  for (int v = 0; v < nvars; ++v) {
    const std::size_t n = zm_fuzz_values(id, v);
    if (n == 0 || n > kMaxWork || work + n > kMaxWork) continue;
    work += n;
    for (int as : {NC_INT, NC_FLOAT}) {
      if (!slabs->covers_whole(v, as, n)) continue;
      std::vector<int> ints(n), library_ints(n);
      std::vector<float> floats(n), library_floats(n);
      const int by_library = as == NC_INT ? nc_get_var_int(id, v, library_ints.data()) : nc_get_var_float(id, v, library_floats.data());
      const int by_reader = as == NC_INT ? slabs->read_whole(v, 0, n, ints.data()) : slabs->read_whole(v, 0, n, floats.data());
      if (by_library != NC_NOERR && by_library != NC_ERANGE) continue;
      const bool same = by_reader == by_library &&
                        (by_library != NC_NOERR || (as == NC_INT ? std::memcmp(ints.data(), library_ints.data(), n * 4)
                                                                 : std::memcmp(floats.data(), library_floats.data(), n * 4)) == 0);
      if (by_reader != NC_NOERR && by_reader != NC_ERANGE ? whole : !same) {
        std::fprintf(stderr, "fuzz_input_reading: the whole-variable reader and the library differ on variable %d "
                             "(reader status %d, library status %d)\n", v, by_reader, by_library);
        std::abort();
      }
    }
  }
  nc_close(id);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // Under run-fuzz, inside the directory it removes afterwards (a crash skips the cleanup here).
  const char* parent = std::getenv("ZM_FUZZ_DIR");
  std::string tmpl = std::string(parent != nullptr ? parent : "/dev/shm") + "/zm-fuzz-XXXXXX";
  if (::mkdtemp(tmpl.data()) == nullptr || ::chdir(tmpl.c_str()) != 0) {
    std::perror("fuzz_input_reading: scratch directory");
    std::exit(1);
  }
  g_dir = tmpl;
  g_sink = std::fopen("/dev/null", "w");
  g_fuzz_hdf5 = std::getenv("ZM_FUZZ_HDF5") != nullptr;
  g_plain = std::getenv("ZONAL_MEAN_PLAIN") != nullptr;
  std::atexit(cleanup_at_exit);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  remove_files();
  const std::string_view all(reinterpret_cast<const char*>(data), size);
  const std::size_t sep = all.find(kGridSeparator);
  if (!g_fuzz_hdf5 && (is_hdf5(all.substr(0, sep)) ||
                       (sep != std::string_view::npos && is_hdf5(all.substr(sep + kGridSeparator.size()))))) {
    return -1;  // not added to the corpus
  }
  write_file("in.nc", data, sep == std::string_view::npos ? size : sep);
  if (sep != std::string_view::npos) {
    const std::size_t grid_start = sep + kGridSeparator.size();
    write_file("oqa1_grid.nc", data + grid_start, size - grid_start);
    ::link("oqa1_grid.nc", "oqa2_grid.nc");
    ::link("oqa1_grid.nc", "velk2_ocn.nc");
  }
  zm::Terminal term(g_sink);
  try {
    run(term);
  } catch (const zm::Refusal&) {
    // The program's one clear line and exit status 1: a normal outcome for a hostile input.
  } catch (const std::bad_alloc&) {
    // The program's "Not enough memory" stop.
  }
  check_classic_reader();
  remove_files();
  return 0;
}
