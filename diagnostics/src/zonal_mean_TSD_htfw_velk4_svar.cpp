// Zonal means of temperature, salinity and density at every level, and of surface heat flux,
// freshwater flux and sea-surface height, over 360 half-degree latitude bands for the global
// ocean and the Atlantic, Indian and Pacific basins, record by record, from one ocean history
// file. The program asks for the file's name and writes "TSDsurf_<name>".

#include <malloc.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <iostream>
#include <new>

#include "catalogue.hpp"
#include "derived_grid.hpp"
#include "grid.hpp"
#include "input_file.hpp"
#include "level_stream.hpp"
#include "level_preparation.hpp"
#include "output_writer.hpp"
#include "terminal.hpp"
#include "zonal_average.hpp"

namespace zm {
namespace {

// A fatal signal during the run (the HDF5 library crashes on some damaged netCDF-4 files) ends it
// like a refusal: the partial output removed, one line, exit status 1. Under AddressSanitizer the
// sanitizer keeps the signals, so that it reports where they happened.
#if defined(__SANITIZE_ADDRESS__)
#define ZM_SANITIZER_OWNS_SIGNALS 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ZM_SANITIZER_OWNS_SIGNALS 1
#endif
#endif

char g_input_name[1024];  // for the line of a fatal signal, set once the name is known

void append(char* line, std::size_t& n, std::size_t cap, const char* s) {
  while (*s != '\0' && n < cap) line[n++] = *s++;
}

extern "C" void stop_on_fatal_signal(int sig) {
  remove_partial_output_now();
  const char* what = sig == SIGSEGV ? "a segmentation fault"
                     : sig == SIGBUS ? "a bus error"
                     : sig == SIGFPE ? "an arithmetic exception"
                     : sig == SIGILL ? "an illegal instruction"
                                     : "an abort";
  char line[1400];
  std::size_t n = 0;
  append(line, n, sizeof line, " The run ended on ");
  append(line, n, sizeof line, what);
  append(line, n, sizeof line, " while reading \"");
  append(line, n, sizeof line, g_input_name);
  append(line, n, sizeof line,
         "\" or its grid file, which may be damaged: check them with ncdump -h or copy them again. Stop.\n");
  [[maybe_unused]] const ssize_t written = ::write(STDOUT_FILENO, line, n);
  ::_exit(1);
}

void stop_on_fatal_signals() {
#ifndef ZM_SANITIZER_OWNS_SIGNALS
  static char stack[1 << 16];  // a stack overflow must still reach the handler
  stack_t ss {};
  ss.ss_sp = stack;
  ss.ss_size = sizeof stack;
  ::sigaltstack(&ss, nullptr);
  struct sigaction sa {};
  sa.sa_handler = stop_on_fatal_signal;
  sa.sa_flags = SA_ONSTACK | SA_RESETHAND;
  sigemptyset(&sa.sa_mask);
  for (int sig : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT}) ::sigaction(sig, &sa, nullptr);
#endif
}

bool file_exists(const std::string& name) {
  struct stat st {};
  return ::stat(name.c_str(), &st) == 0;
}

// The run touches tens of megabytes of fresh memory, and in small virtual machines the page
// faults cost about as much as reading the data. So the big arrays come from one stretch of heap
// that the kernel is asked to back with huge pages, and memory given back (the setup arrays) is
// kept for the arrays that follow.
void reserve_array_memory(std::size_t bytes) {
  constexpr std::size_t kPiece = 16u << 20;  // below the largest mmap threshold glibc accepts
  mallopt(M_MMAP_THRESHOLD, 32 << 20);
  mallopt(M_TRIM_THRESHOLD, 1 << 30);
  std::vector<char*> pieces;
  for (std::size_t got = 0; got < bytes; got += kPiece) {
    char* p = static_cast<char*>(std::malloc(kPiece));
    if (p == nullptr) break;
    pieces.push_back(p);
  }
  if (!pieces.empty()) {
    constexpr std::uintptr_t kHuge = 2u << 20;
    const std::uintptr_t first = (reinterpret_cast<std::uintptr_t>(pieces.front()) + kHuge - 1) & ~(kHuge - 1);
    const std::uintptr_t last = (reinterpret_cast<std::uintptr_t>(pieces.back()) + kPiece) & ~(kHuge - 1);
    if (last > first) madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
  }
  for (char* p : pieces) std::free(p);
}

int run(Terminal& term, std::istream& in) {
  const Catalogue catalogue;

  term.prompt("Input file: ");
  const std::optional<std::string> line = read_name_line(in);
  if (!line) {
    std::fprintf(stderr, "zonal_mean_TSD_htfw_velk4_svar: standard input ended before the input file name; "
                         "type the name at the prompt or pipe it in.\n");
    return 1;
  }
  term.empty_line();
  const std::string name = trim_trailing_blanks(*line);
  std::snprintf(g_input_name, sizeof g_input_name, "%s", name.c_str());
  if (!file_exists(name)) {
    term.line({Item::text("Ocean tape "), Item::text(name), Item::text(" missing. Stop.")});
    return 1;
  }

  InputFile input = open_input_file(term, name);
  reserve_array_memory(check_run_fits_in_memory(input));
  read_time_axis(term, input);
  lookup_field_variables(term, input);

  const std::optional<std::string> grid_source = select_grid_source(term, input);
  if (!grid_source) return 1;
  const int nlon = input.nlon, nlat = input.nlat, km = input.km;
  Grid grid = load_grid(term, *grid_source, nlon, nlat, km);
  DerivedGrid derived = derive_grid_quantities(grid);
  const BandLookup bands = build_band_lookup(grid, derived);
  // From here on only KMT, the cell areas and the band lookup are needed.
  for (auto* a : {&grid.REGION_MASK, &grid.amask, &grid.imask, &grid.pmask, &grid.smask}) std::vector<int>().swap(*a);
  for (auto* a : {&grid.ULAT, &grid.TLON, &grid.HTN, &grid.HTE, &derived.CELL_LAT}) std::vector<float>().swap(*a);

  OutputFile output = create_output_file(term, name, km, derived, catalogue);
  inquire_input_again(term, input);

  ZonalResults results(km);
  const auto write_record = [&](int itime) {
    std::lock_guard<std::mutex> library(netcdf_mutex());
    write_output_record(term, output, itime, input.time_values[static_cast<std::size_t>(itime - 1)], results,
                        catalogue);
  };
  if (std::getenv("ZONAL_MEAN_PLAIN") != nullptr) {
    // The plain path, kept to check the fast one against: every level read, prepared as a whole
    // and then summed, on one thread.
    LevelFields fields(input.points());
    LevelWeights weights(input.points());
    for (int itime = 1; itime <= input.ntime; ++itime) {
      begin_record(results);
      for (int k = 1; k <= km; ++k) {
        read_level_fields(term, input, itime, k, fields);
        prepare_level(k, nlon, nlat, fields, grid.KMT, derived.CELL_AREA, weights);
        accumulate_level(k, bands, grid.KMT, derived.CELL_AREA, weights, results);
      }
      average_record(term, nlat, derived.lat, bands, results);
      write_record(itime);
    }
  } else {
    // The next level is read on a second thread while this one is summed in one pass.
    LevelStream levels(input);
    WetPoints wet;
    for (int itime = 1; itime <= input.ntime; ++itime) {
      begin_record(results);
      for (int k = 1; k <= km; ++k) {
        accumulate_fields(k, nlat, bands, wet, derived.CELL_AREA, levels.next(term, itime, k), results);
      }
      average_record(term, nlat, derived.lat, bands, results);
      write_record(itime);
    }
  }
  close_output_file(term, output);
  return 0;
}

}  // namespace
}  // namespace zm

int main() {
  // A file-size limit must show as a failed write, not kill the run before it can clean up.
  std::signal(SIGXFSZ, SIG_IGN);
  zm::stop_on_fatal_signals();
  zm::Terminal term(stdout);
  try {
    return zm::run(term, std::cin);
  } catch (const zm::Refusal& refusal) {
    term.line({zm::Item::text(refusal.what())});
  } catch (const std::bad_alloc&) {
    term.line({zm::Item::text("Not enough memory for the arrays of this input; run on a machine with more "
                              "memory. Stop.")});
  }
  return 1;
}
