// libFuzzer harness over the program's input-reading path, in process: each input is written as
// a history file (and, after a separator, a grid file under the three grid file names) into a
// private directory under /dev/shm, and the run's own steps are called on it, from the open to
// the closed output file. A refusal is a normal outcome; a crash, a sanitizer report, a leak or
// an uncaught exception is a finding.
//
// Like the program, the harness takes the plain path when ZONAL_MEAN_PLAIN is set and the
// default path, with its reader thread, otherwise.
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
#include <mutex>
#include <new>
#include <string>
#include <string_view>

#include "catalogue.hpp"
#include "derived_grid.hpp"
#include "grid.hpp"
#include "input_file.hpp"
#include "level_stream.hpp"
#include "level_preparation.hpp"
#include "netcdf_io.hpp"
#include "output_writer.hpp"
#include "terminal.hpp"
#include "zonal_average.hpp"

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
bool g_plain = false;  // the program's plain path, as under ZONAL_MEAN_PLAIN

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

void run_steps(zm::Terminal& term, const zm::Catalogue& catalogue) {
  zm::InputFile input = zm::open_input_file(term, "in.nc");
  zm::check_run_fits_in_memory(input);
  std::size_t records = 0;
  if (input.unlimdimid >= 0 && nc_inq_dimlen(input.nc.id(), input.unlimdimid, &records) != NC_NOERR) records = 0;
  const std::uint64_t points = input.points();
  const std::uint64_t nlevels = static_cast<std::uint64_t>(input.km);
  if (points > kMaxPoints || nlevels > kMaxLevels || records > kMaxRecords ||
      points * nlevels * std::max<std::uint64_t>(records, 1) > kMaxWork) {
    return;
  }
  zm::read_time_axis(term, input);
  zm::lookup_field_variables(term, input);
  const std::optional<std::string> source = zm::select_grid_source(term, input);
  if (!source) return;
  const int nlon = input.nlon, nlat = input.nlat, km = input.km;
  zm::Grid grid = zm::load_grid(term, *source, nlon, nlat, km);
  zm::DerivedGrid derived = zm::derive_grid_quantities(grid);
  const zm::BandLookup bands = zm::build_band_lookup(grid, derived);
  for (auto* a : {&grid.REGION_MASK, &grid.amask, &grid.imask, &grid.pmask, &grid.smask}) std::vector<int>().swap(*a);
  for (auto* a : {&grid.ULAT, &grid.TLON, &grid.HTN, &grid.HTE, &derived.CELL_LAT}) std::vector<float>().swap(*a);
  zm::OutputFile output = zm::create_output_file(term, input.name, km, derived, catalogue);
  zm::inquire_input_again(term, input);
  zm::ZonalResults results(km);
  const auto write_record = [&](int itime) {
    std::lock_guard<std::mutex> library(zm::netcdf_mutex());
    zm::write_output_record(term, output, itime, input.time_values[static_cast<std::size_t>(itime - 1)], results,
                            catalogue);
  };
  if (g_plain) {
    // The program's plain path (ZONAL_MEAN_PLAIN): every level read, prepared and summed on one
    // thread.
    zm::LevelFields fields(input.points());
    zm::LevelWeights weights(input.points());
    for (int itime = 1; itime <= input.ntime; ++itime) {
      zm::begin_record(results);
      for (int k = 1; k <= km; ++k) {
        zm::read_level_fields(term, input, itime, k, fields);
        zm::prepare_level(k, nlon, nlat, fields, grid.KMT, derived.CELL_AREA, weights);
        zm::accumulate_level(k, bands, grid.KMT, derived.CELL_AREA, weights, results);
      }
      zm::average_record(term, nlat, derived.lat, bands, results);
      write_record(itime);
    }
  } else {
    // The program's default path: the next level read on a second thread, each level prepared
    // and summed in one pass.
    zm::LevelStream levels(input);
    zm::WetPoints wet;
    for (int itime = 1; itime <= input.ntime; ++itime) {
      zm::begin_record(results);
      for (int k = 1; k <= km; ++k) {
        zm::accumulate_fields(k, nlat, bands, wet, derived.CELL_AREA, levels.next(term, itime, k), results);
      }
      zm::average_record(term, nlat, derived.lat, bands, results);
      write_record(itime);
    }
  }
  zm::close_output_file(term, output);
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
  static const zm::Catalogue catalogue;
  zm::Terminal term(g_sink);
  try {
    run_steps(term, catalogue);
  } catch (const zm::Refusal&) {
    // The program's one clear line and exit status 1: a normal outcome for a hostile input.
  } catch (const std::bad_alloc&) {
    // The program's "Not enough memory" stop.
  }
  remove_files();
  return 0;
}
