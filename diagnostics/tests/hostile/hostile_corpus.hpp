// The hostile-input corpus: malformed and unusual history files, grid files, names and working
// directories, each with the outcome the program must reach on it. The corpus is generated, never
// kept as binaries: make_hostile_corpus writes it into a directory, and the hostile tests write
// each case into a scratch working directory and run the program there.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace zm::hostile {

enum class Outcome {
  // Exit status 1; the last line of standard output contains one of `expect` and ends in
  // "Stop."; no output file, no temporary file, an earlier output of the same name untouched.
  refused,
  // Exit status 0 and a complete output with `records` time records.
  completes,
  // Completes, and every variable of the output is bit for bit that of the case `reference`.
  same_as,
  // Completes; the variables in `differing` (or every result when it holds "*") may differ from
  // the output of `reference`, but only where the output holds a NaN, an infinity or the missing
  // value 1.0e30, and at least one value does; every other variable is bit for bit the same.
  nonfinite_only,
  // Completes; every band mean is the missing value and every band area is at most 0, some below.
  no_means,
};

// What the working directory or the process needs beyond the case's files.
enum class Setup {
  none,
  unwritable_directory,  // the working directory does not let the program create files
  file_size_limit,       // `ulimit -f limit_kb`: the output cannot grow beyond that
  small_tmpfs,           // the working directory is a tmpfs of limit_kb kilobytes
  address_space_limit,   // `ulimit -v limit_kb`
};

struct Case {
  std::string id;           // also the case's directory name
  std::string description;  // what the input is and why the outcome is right
  std::string typed;        // the name typed at the prompt
  Outcome outcome = Outcome::refused;
  std::vector<std::string> expect;  // refused: the last line contains one of these
  std::string reference;            // same_as, nonfinite_only: the case to compare with
  std::vector<std::string> differing;
  int records = 0;  // completes: time records of the output
  Setup setup = Setup::none;
  long limit_kb = 0;
  // Writes the case's files into the directory (which exists and is empty).
  std::function<void(const std::filesystem::path&)> write;
};

const std::vector<Case>& corpus();
const Case& find_case(const std::string& id);

const char* outcome_name(Outcome o);
const char* setup_name(Setup s);

}  // namespace zm::hostile
