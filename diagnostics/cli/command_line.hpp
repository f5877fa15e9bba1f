// The program's command line: with no arguments the prompt; otherwise --help, --version,
// --estimate FILE... or [options] FILE..., each file run as if its name had been typed.
#pragma once

#include <stdexcept>
#include <string>
#include <vector>

#include "text.hpp"

namespace zm {


struct CommandLine {
  enum class Action { prompt, help, version, estimate, write_regions, run };
  Action action = Action::prompt;
  std::vector<std::string> files;
  std::string output_dir;  // -o DIR; empty: the working directory
  std::string grid_dir;    // -g DIR; empty: none given
  int workers = 0;         // -j N; 0: automatic
  bool quiet = false;      // -q: no terminal lines; failures still on standard error
  bool cf = false;         // --cf: the output in the CF layout
  std::string command;     // the command line as typed, for the CF layout's history
  std::string log_dir;     // --log-dir DIR: each file's lines in DIR/<name>.log, its exit status in DIR/<name>.status
  // The CF layout's other results: --regions FILE, --band-width DEG (its bands, 0 for the legacy
  // axis's), --counts, --transports.
  std::string regions_file;
  int band_count = 0;
  bool counts = false, transports = false;
  std::string write_regions;  // --write-regions FILE: the built-in regions of the input's grid written there
};

// A command line that cannot be followed: the line says what is wrong and what to type; the
// program ends with exit status 2.
class UsageError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The arguments after the program's name.
CommandLine parse_command_line(const std::vector<std::string>& args);

// The number of bands of a width in degrees given as text ("0.25"): 180 / width, when the width
// divides 180 and lies from 0.1 to 10; 0 otherwise.
int bands_of_width(const std::string& text);

// The program run with arguments (those after its name): parses them and does what they say.
// Gives the exit status: 2 for a command line that cannot be followed, with one line on
// standard error.
int run_command_line(const std::vector<std::string>& args);

// What --help and --version print.
std::string help_text();
std::string version_text();

// Where the grid file of `file` is looked for: the -g directory, the input's own directory, the
// working directory (an empty entry).
std::vector<std::string> grid_search_dirs(const CommandLine& cl, const std::string& file);

// --estimate: one line "<memory bytes> <bytes to read> <file>" per file on standard output, one
// line on standard error for a file that cannot be estimated; 0 when every file was estimated.
int print_estimates(const CommandLine& cl);

// FILE...: each file run in turn as if its name had been typed at the prompt in its own
// directory, its transcript on the terminal (or in its log file); at the end one line per failed
// file on standard error. 0 when every file was processed, else 1.
class Terminal;
int run_files(Terminal& term, const CommandLine& cl);

// --write-regions FILE: the regions file of the one input's grid; 0 when it was written, else 1
// with one line on standard error (or the lines of a missing grid file on the terminal).
int write_regions_file_of(Terminal& term, const CommandLine& cl);

// The last component of a path: the name a prompt run in the file's own directory is typed with.
std::string file_name_of(const std::string& path);

// The directory part of a path ("" for a bare name).
std::string directory_of(const std::string& path);

}  // namespace zm
