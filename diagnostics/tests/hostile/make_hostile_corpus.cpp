// make_hostile_corpus: writes every case of the hostile-input corpus into a directory, one
// subdirectory per case holding the files of its working directory, and a table of the cases
// with the outcome the program must reach on each (cases.tsv).
#include <cstdio>
#include <exception>
#include <filesystem>
#include <fstream>
#include <string>

#include "hostile_corpus.hpp"

namespace {

// The arguments are parsed first, then the whole table is built in memory from corpus(), and after
// that --list prints it or the cases are written to disk, so both ways give the same rows. Each
// case produces its own files through its write function. Exit status 0 means success or help, 1
// an exception while writing, 2 wrong usage.
constexpr const char* usage = R"(usage: make_hostile_corpus [--list] DIR

Writes the hostile-input corpus of the zonal-mean program into DIR: one directory per case with
the files of its working directory (the input under the name to type, and a grid file where the
case needs one), and DIR/cases.tsv with, for each case, the name to type, the outcome the program
must reach, what the outcome is compared with and the setup the case needs beyond its files.
With --list, prints the table and writes nothing.
)";

// The separator goes in only once s holds text, so {"a", "b"} gives "a | b" and an empty list
// gives "".
std::string joined(const std::vector<std::string>& items) {
  std::string s;
  for (const std::string& i : items) {
    if (!s.empty()) s += " | ";
    s += i;
  }
  return s;
}

}  // namespace

int main(int argc, char** argv) {
  namespace fs = std::filesystem;
  using namespace zm::hostile;
  bool list = false;
  std::string dir;
  for (int a = 1; a < argc; ++a) {
    const std::string arg = argv[a];
    if (arg == "-h" || arg == "--help") {
      std::fputs(usage, stdout);
      return 0;
    }
    if (arg == "--list") {
      list = true;
    } else if (dir.empty() && !arg.starts_with("-")) {
      // One directory is accepted; a second name or an unknown option falls through to the error.
      dir = arg;
    } else {
      std::fprintf(stderr, "make_hostile_corpus: unexpected argument '%s'\n%s", arg.c_str(), usage);
      return 2;
    }
  }
  if (dir.empty() && !list) {
    std::fputs(usage, stderr);
    return 2;
  }
  std::string table = "case\ttyped name\toutcome\texpected\tsetup\tdescription\n";
  for (const Case& c : corpus()) {
    // What this column holds depends on the outcome: 3 records give "3 records", while same_as and
    // no_means both take the last branch, the bare reference.
    std::string expected = c.outcome == Outcome::refused      ? joined(c.expect)
                           : c.outcome == Outcome::completes  ? std::to_string(c.records) + " records"
                           : c.outcome == Outcome::nonfinite_only ? c.reference + ": " + joined(c.differing)
                                                                : c.reference;
    std::string setup = setup_name(c.setup);
    if (c.limit_kb > 0) setup.append(" ").append(std::to_string(c.limit_kb)).append(" KiB");
    table += c.id + "\t\"" + c.typed + "\"\t" + outcome_name(c.outcome) + "\t" + expected + "\t" + setup + "\t" +
             c.description + "\n";
  }
  if (list) {
    std::fputs(table.c_str(), stdout);
    return 0;
  }
  try {
    fs::create_directories(dir);
    for (const Case& c : corpus()) {
      const fs::path d = fs::path(dir) / c.id;
      // Case::write requires an empty directory, and create_directory alone would keep files from
      // an earlier run.
      fs::remove_all(d);
      fs::create_directory(d);
      c.write(d);
    }
    // Coming after the loop, this leaves an earlier table untouched when a case throws.
    std::ofstream(fs::path(dir) / "cases.tsv") << table;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "make_hostile_corpus: %s\n", e.what());
    return 1;
  }
  std::printf("wrote %zu cases into %s\n", corpus().size(), dir.c_str());
  return 0;
}
