// Zonal means of temperature, salinity and density at every level, and of surface heat flux,
// freshwater flux and sea-surface height, over 360 half-degree latitude bands for the global
// ocean and the Atlantic, Indian and Pacific basins, record by record, from one ocean history
// file. The program asks for the file's name and writes "TSDsurf_<name>".

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <iostream>
#include <new>

#include "catalogue.hpp"
#include "derived_grid.hpp"
#include "grid.hpp"
#include "input_file.hpp"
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
  check_run_fits_in_memory(input);
  read_time_axis(term, input);
  lookup_field_variables(term, input);

  const std::optional<std::string> grid_source = select_grid_source(term, input);
  if (!grid_source) return 1;
  const int nlon = input.nlon, nlat = input.nlat, km = input.km;
  const Grid grid = load_grid(term, *grid_source, nlon, nlat, km);
  const DerivedGrid derived = derive_grid_quantities(grid);
  const BandLookup bands = build_band_lookup(grid, derived);

  OutputFile output = create_output_file(term, name, km, derived, catalogue);
  inquire_input_again(term, input);

  LevelFields fields(input.points());
  LevelWeights weights(input.points());
  ZonalResults results(km);
  for (int itime = 1; itime <= input.ntime; ++itime) {
    begin_record(results);
    for (int k = 1; k <= km; ++k) {
      read_level_fields(term, input, itime, k, fields);
      prepare_level(k, nlon, nlat, fields, grid.KMT, derived.CELL_AREA, weights);
      accumulate_level(k, bands, grid.KMT, derived.CELL_AREA, weights, results);
    }
    average_record(term, nlat, derived.lat, bands, results);
    write_output_record(term, output, itime, input.time_values[static_cast<std::size_t>(itime - 1)], results,
                        catalogue);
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
