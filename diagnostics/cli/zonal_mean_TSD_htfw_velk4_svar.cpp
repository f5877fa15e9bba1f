// Zonal means of temperature, salinity and density at every level, and of surface heat flux,
// freshwater flux and sea-surface height, over 360 half-degree latitude bands for the global
// ocean and the Atlantic, Indian and Pacific basins, record by record, from one ocean history
// file. The program asks for the file's name and writes "TSDsurf_<name>"; with arguments it
// follows its command line instead (command_line.hpp).

#include <cstdio>
#include <iostream>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "command_line.hpp"
#include "files.hpp"
#include "netcdf_io.hpp"
#include "process_guard.hpp"
#include "run.hpp"
#include "terminal.hpp"

namespace zm {
namespace {

int prompt_and_run(Terminal& term, std::istream& in) {
  term.prompt("Input file: ");
  const std::optional<std::string> line = read_name_line(in);
  if (!line) {
    std::fprintf(stderr, "zonal_mean_TSD_htfw_velk4_svar: standard input ended before the input file name; "
                         "type the name at the prompt or pipe it in.\n");
    return 1;
  }
  term.empty_line();
  const std::string name = trim_trailing_blanks(*line);
  // A NUL byte ends the name for the system, so no file has a name with one.
  if (name.find('\0') != std::string::npos || !file_exists(name)) {
    term.line({Item::text("Ocean tape "), Item::text(name), Item::text(" missing. Stop.")});
    return 1;
  }
  return run_zonal_mean(term, name) == RunEnd::complete ? 0 : 1;
}

}  // namespace
}  // namespace zm

int main(int argc, char** argv) {
  if (argc > 1) return zm::run_command_line(std::vector<std::string>(argv + 1, argv + argc));
  zm::guard_process();
  zm::Terminal term(stdout);
  try {
    return zm::prompt_and_run(term, std::cin);
  } catch (const zm::Refusal& refusal) {
    term.report(refusal);
  } catch (const std::bad_alloc&) {
    // The program's own diagnostic of a failed allocation goes to standard error.
    std::fprintf(stderr, "zonal_mean_TSD_htfw_velk4_svar: not enough memory for the arrays of this input; run "
                         "on a machine with more memory or with a higher memory limit.\n");
  }
  return 1;
}
