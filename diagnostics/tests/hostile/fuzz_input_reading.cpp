// libFuzzer harness over the program's input-reading path, in process: each input is written as
// a history file (and, after a separator, a grid file under the three grid file names) into a
// private directory under /dev/shm, and the program's own run is called on it, from the open to
// the closed output file. A refusal is a normal outcome; a crash, a sanitizer report, a leak or
// an uncaught exception is a finding.
//
// The harness takes the run's plain path when ZONAL_MEAN_PLAIN is set in its environment and the
// program's default path, with its reader thread, otherwise.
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
#include <string>
#include <string_view>

#include "input_file.hpp"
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
  remove_files();
  return 0;
}
