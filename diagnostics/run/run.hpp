// The run for one history file, from the open input to the closed output: the one sequence that
// the program, the tests and the fuzzer all go through.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "input_file.hpp"
#include "output_writer.hpp"
#include "terminal.hpp"
#include "zonal_average.hpp"

namespace zm {

// How each level is summed. fused: the next level is read on a second thread while this one is
// prepared and summed in one pass over its ocean points. plain: every level is read, prepared as
// a whole and then summed, on one thread; the reference the fused form is checked against. Both
// give the same bits.
enum class SumPath { fused, plain };

struct RunOptions {
  SumPath path = SumPath::fused;
  // Worker processes that share the levels of each record on the fused path: 0 for automatic
  // (ZONAL_MEAN_WORKERS when set, else from the processors the process may run on, as
  // the run plan says); the plain path always runs on its own. Any number gives the same bits.
  int workers = 0;
  // Called once the input's sizes are known and found to fit in memory; returning false ends the
  // run there, before anything is written (RunEnd::declined). The fuzzer uses it to pass over
  // inputs that are valid but too big to fuzz.
  std::function<bool(const InputFile&)> accept_sizes;
  // Called with each record's results after they are averaged and before they are written.
  std::function<void(int itime, const ZonalResults&)> on_record;
  // The output's path and the input's name in its title; empty: "TSDsurf_<name>" and <name>, as
  // at the prompt.
  std::string output_path, title_name;
  // Where a grid file is looked for, in order; an empty entry is the working directory.
  std::vector<std::string> grid_dirs{std::string()};
  // The output's layout; for the CF layout's global attributes, the program and its version and
  // the command that ran.
  Layout layout = Layout::legacy;
  std::string source, command;
  // What the CF layout holds beyond its default: the regions of a regions file (empty: the four
  // built-in ones), other bands than the legacy axis, the ocean cells and areas behind each mean
  // (counts), the integrals of the surface fluxes and their implied transports (transports). The
  // legacy layout holds none of them.
  std::string regions_file;
  BandAxis bands;
  bool counts = false, transports = false;
  bool beyond_default() const { return !regions_file.empty() || !bands.legacy() || counts || transports; }
};

enum class RunEnd {
  complete,           // the output is written and has its final name
  grid_file_missing,  // the lines that tell how to link the grid file in are written
  declined,           // accept_sizes said no
};

// Computes the zonal means of the history file `name` (as typed, trailing blanks removed) and
// writes "TSDsurf_<name>". Every failure is thrown as a Refusal whose line says what is wrong and
// what to do; the partial output is then removed.
RunEnd run_zonal_mean(Terminal& term, const std::string& name, const RunOptions& options = {});

// Writes the masks of the built-in regions the program uses on the grid of the history file
// `name` as a regions file at `path` (regions_file.hpp), for a user to edit and give back with
// RunOptions::regions_file; the grid file looked for in options.grid_dirs. grid_file_missing
// (with the lines that say so) when the grid file is not found.
RunEnd write_input_regions(Terminal& term, const std::string& name, const std::string& path,
                           const RunOptions& options = {});

}  // namespace zm
