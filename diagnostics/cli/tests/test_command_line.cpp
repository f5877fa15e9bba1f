// The program's command line: option parsing, --help and --version, --estimate, and FILE...
// runs checked against the prompt.
#include <gtest/gtest.h>
#include <netcdf.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>

#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include "command_line.hpp"
#include "checks.hpp"
#include "fixture.hpp"

#ifndef ZM_PROGRAM
#error "ZM_PROGRAM must name the built program"
#endif

namespace {

using fixture::History;
using fixture::RunResult;
using fixture::ScratchDir;
using zm::CommandLine;

// ZM_PROGRAM has to expand to a string literal. The path stays unquoted here, because run_args
// quotes it when it builds the shell command.
const std::string kProgram = ZM_PROGRAM;

// Single quotes make the shell take blanks and other special characters literally. The text itself
// must hold no single quote, which would end the quoting early.
std::string quote(const std::string& s) { return "'" + s + "'"; }

// A height other than 288 or 320 falls through to the last name. The one caller asks only for 288
// and 320, the heights whose cases keep the grid outside the history.
std::string zm_grid_name(int nlat) { return nlat == 288 ? "oqa1_grid.nc" : nlat == 320 ? "oqa2_grid.nc" : "velk2_ocn.nc"; }

// The arguments go to the shell as written, so one string can hold several options and files. A
// name with a blank in it must be quoted by the caller, as 'dup.nc ' is in the log test.
RunResult run_args(const std::string& args, const std::string& input = "") {
  return fixture::run_command(quote(kProgram) + " " + args, input);
}

// Each row is parsed and compared field by field. A row without -j expects 0 workers, and one
// without -o or -g expects an empty directory name.
TEST(CommandLineParse, AcceptedForms) {
  struct Case {
    std::vector<std::string> args;
    CommandLine::Action action;
    std::vector<std::string> files;
    std::string output_dir, grid_dir;
    int workers;
  };
  ScratchDir dir;
  // The parser refuses an -o or -g directory that does not exist, so both are made before the
  // table is run. The input files are not made: a missing a.nc is still an accepted command line.
  ASSERT_EQ(::mkdir("out", 0755), 0);
  ASSERT_EQ(::mkdir("grids", 0755), 0);
  // The rows cover values given separately, after an equals sign and attached to the short option,
  // with options before or after files. After "--" even "-o" and "--help" are file names, and a
  // lone "-" is one too. With --help the action is help, yet the file named before it stays in the
  // list.
  const Case cases[] = {
      {{}, CommandLine::Action::prompt, {}, "", "", 0},
      {{"a.nc"}, CommandLine::Action::run, {"a.nc"}, "", "", 0},
      {{"-o", "out", "-g", "grids", "a.nc", "b/c.nc"}, CommandLine::Action::run, {"a.nc", "b/c.nc"}, "out", "grids", 0},
      {{"--output-dir=out", "--grid-dir", "grids", "a.nc"}, CommandLine::Action::run, {"a.nc"}, "out", "grids", 0},
      {{"-oout", "-ggrids", "-j3", "a.nc"}, CommandLine::Action::run, {"a.nc"}, "out", "grids", 3},
      {{"a.nc", "--workers", "12", "b.nc"}, CommandLine::Action::run, {"a.nc", "b.nc"}, "", "", 12},
      {{"--workers=1", "a.nc"}, CommandLine::Action::run, {"a.nc"}, "", "", 1},
      {{"--", "-o", "--help"}, CommandLine::Action::run, {"-o", "--help"}, "", "", 0},
      {{"-"}, CommandLine::Action::run, {"-"}, "", "", 0},
      {{"--estimate", "-g", "grids", "a.nc"}, CommandLine::Action::estimate, {"a.nc"}, "", "grids", 0},
      {{"a.nc", "--help"}, CommandLine::Action::help, {"a.nc"}, "", "", 0},
      {{"-h"}, CommandLine::Action::help, {}, "", "", 0},
      {{"-V"}, CommandLine::Action::version, {}, "", "", 0},
  };
  for (const Case& c : cases) {
    std::string shown;
    // The rows have no names, so the joined arguments tell in a failure message which row it was.
    for (const std::string& a : c.args) shown += a + " ";
    const CommandLine cl = zm::parse_command_line(c.args);
    EXPECT_EQ(cl.action, c.action) << shown;
    EXPECT_EQ(cl.files, c.files) << shown;
    EXPECT_EQ(cl.output_dir, c.output_dir) << shown;
    EXPECT_EQ(cl.grid_dir, c.grid_dir) << shown;
    EXPECT_EQ(cl.workers, c.workers) << shown;
  }
}

// Every refused command line must raise UsageError with a message that names the mistake, points
// to --help and stays on one line.
TEST(CommandLineParse, ErrorsSayWhatToType) {
  ScratchDir dir;
  struct Case {
    std::vector<std::string> args;
    std::string says;
  };
  // In "-j -2" the dash does not make -2 an option: it is taken as the value and refused as a
  // number. "4x" shows that trailing characters count, and 99999999999 is beyond a 32-bit int, so
  // it must be refused and not wrapped to some other count.
  const Case cases[] = {
      {{"--bogus", "a.nc"}, "unknown option \"--bogus\""},
      {{"-x"}, "unknown option \"-x\""},
      {{"a.nc", "-o"}, "-o needs a directory for the outputs: -o DIR"},
      {{"a.nc", "--grid-dir"}, "--grid-dir needs the directory of the grid files: -g DIR"},
      {{"-j", "0", "a.nc"}, "-j needs a positive whole number"},
      {{"-j", "-2", "a.nc"}, "-j needs a positive whole number"},
      {{"--workers=two", "a.nc"}, "--workers=two needs a positive whole number"},
      {{"-j", "4x", "a.nc"}, "-j needs a positive whole number"},
      {{"-j", "99999999999", "a.nc"}, "-j needs a positive whole number"},
      {{"--output-dir=", "a.nc"}, "not an empty name"},
      {{"-o", "missing-dir", "a.nc"}, "the directory \"missing-dir\" of -o does not exist"},
      {{"-g", "missing-dir", "a.nc"}, "the directory \"missing-dir\" of -g does not exist"},
      {{"-j", "2"}, "no input file named"},
      {{"--estimate"}, "no input file named"},
  };
  for (const Case& c : cases) {
    try {
      zm::parse_command_line(c.args);
      // Reached only when parsing returned normally. Each row has at least one argument, so
      // args[0] exists. An exception of another type passes the handler and fails the test by
      // itself.
      ADD_FAILURE() << "accepted: " << c.args[0];
    } catch (const zm::UsageError& e) {
      const std::string line = e.what();
      EXPECT_NE(line.find(c.says), std::string::npos) << line;
      EXPECT_NE(line.find("--help"), std::string::npos) << line;
      // The program promises one line on standard error for a usage error, so a line break inside
      // the message would break that promise.
      EXPECT_EQ(line.find('\n'), std::string::npos) << line;
    }
  }
}

TEST(CommandLineParse, TheCfLayoutsOtherResults) {
  ScratchDir dir;
  { std::FILE* f = std::fopen("r.nc", "w"); std::fclose(f); }
  // The r.nc made above is an empty file, so acceptance here rests on its existence and not on its
  // contents. The missing.nc row further down shows the refusal.
  const CommandLine all = zm::parse_command_line(
      {"--cf", "--regions", "r.nc", "--band-width=0.25", "--counts", "--transports", "a.nc"});
  EXPECT_EQ(all.action, CommandLine::Action::run);
  EXPECT_EQ(all.regions_file, "r.nc");
  // 180 / 0.25 = 720 bands.
  EXPECT_EQ(all.band_count, 720);
  EXPECT_TRUE(all.counts && all.transports);
  // Writing regions needs no --cf. The file new.nc need not exist, since it is the output; the
  // last refused row shows that its directory must.
  const CommandLine write = zm::parse_command_line({"--write-regions", "new.nc", "-g", ".", "a.nc"});
  EXPECT_EQ(write.action, CommandLine::Action::write_regions);
  EXPECT_EQ(write.write_regions, "new.nc");
  // The widths that divide 180 from 0.1 to 10, as written in decimals; 0.5 is the legacy axis.
  struct Width { const char* text; int bands; };
  // 0.3 must give exactly 600 although it has no exact binary form, so rounding in the division
  // must not matter. 0.7 and 7 do not divide 180; 0.05 would give 3600 bands but lies below 0.1. A
  // sign, a leading blank, a unit, an empty text, nan and inf all give 0.
  const Width widths[] = {{"0.5", 360}, {"0.25", 720}, {"1", 180}, {"2", 90}, {"0.1", 1800}, {"10", 18},
                          {"0.3", 600}, {"1.5", 120}, {"0.7", 0}, {"0.05", 0}, {"11", 0}, {"7", 0}, {"-1", 0},
                          {"+1", 0}, {" 1", 0}, {"1deg", 0}, {"", 0}, {"nan", 0}, {"inf", 0}};
  for (const Width& w : widths) EXPECT_EQ(zm::bands_of_width(w.text), w.bands) << w.text;
  // bands_of_width gives 360 for 0.5, but the parsed command line holds 0, the value that stands
  // for the legacy axis.
  EXPECT_EQ(zm::parse_command_line({"--cf", "--band-width", "0.5", "a.nc"}).band_count, 0);
  struct Refused { std::vector<std::string> args; std::string says; };
  // Without --cf the message lists just those CF options that were given. The row joining
  // --write-regions with --regions names r.nc, which exists, so the refusal comes from the
  // combination and not from a missing file.
  const Refused refused[] = {
      {{"--regions", "r.nc", "a.nc"}, "--regions write results of the CF layout"},
      {{"--band-width", "1", "--counts", "--transports", "a.nc"}, "--band-width, --counts, --transports write"},
      {{"--cf", "--band-width", "0.7", "a.nc"}, "--band-width needs a band width in degrees that divides 180"},
      {{"--cf", "--regions", "missing.nc", "a.nc"}, "the regions file \"missing.nc\" of --regions does not exist"},
      {{"--cf", "a.nc", "--regions"}, "--regions needs a regions file: --regions FILE"},
      {{"--write-regions", "new.nc", "a.nc", "b.nc"}, "name one FILE, not 2"},
      {{"--write-regions", "new.nc", "--regions", "r.nc", "a.nc"}, "leave out --regions"},
      {{"--write-regions", "new.nc", "--estimate", "a.nc"}, "leave out --estimate"},
      {{"--write-regions", "missing/new.nc", "a.nc"}, "the directory \"missing\" of the regions file"},
  };
  for (const Refused& c : refused) {
    try {
      zm::parse_command_line(c.args);
      // The expected text identifies the row here, since several rows start with the same option.
      ADD_FAILURE() << "accepted: " << c.says;
    } catch (const zm::UsageError& e) {
      EXPECT_NE(std::string(e.what()).find(c.says), std::string::npos) << e.what();
    }
  }
}

// The order is the -g directory, the input's directory, then the working directory as an empty
// entry. A bare name yields the empty entry once, not twice. For "/h.nc" the directory must stay
// "/", because an empty text would mean the working directory. The test creates none of these
// directories.
TEST(CommandLineParse, GridSearchOrder) {
  CommandLine cl;
  EXPECT_EQ(zm::grid_search_dirs(cl, "h.nc"), (std::vector<std::string>{""}));
  EXPECT_EQ(zm::grid_search_dirs(cl, "/data/run/h.nc"), (std::vector<std::string>{"/data/run", ""}));
  EXPECT_EQ(zm::grid_search_dirs(cl, "/h.nc"), (std::vector<std::string>{"/", ""}));
  cl.grid_dir = "grids";
  EXPECT_EQ(zm::grid_search_dirs(cl, "run/h.nc"), (std::vector<std::string>{"grids", "run", ""}));
}

// The program itself: exit statuses and where each line goes.
TEST(CommandLineProgram, HelpVersionAndUsageErrors) {
  ScratchDir dir;
  const RunResult help = run_args("--help");
  EXPECT_EQ(help.exit_status, 0);
  // The program's output is compared with the text of the linked function, so the two must come
  // from the same sources. The loop below then checks that this text names the main options.
  EXPECT_EQ(help.out, zm::help_text());
  for (const char* must : {"-o, --output-dir DIR", "-g, --grid-dir DIR", "-j, --workers N", "--estimate", "--version",
                           "Exit status"}) {
    EXPECT_NE(help.out.find(must), std::string::npos) << must;
  }
  const RunResult version = run_args("--version");
  EXPECT_EQ(version.exit_status, 0);
  EXPECT_EQ(version.out, std::string(zm::kProgramName) + " " + ZM_EXPECTED_VERSION + "\n");

  // A usage error puts its whole message on standard error and leaves standard output empty, so a
  // script reading the output gets nothing it could mistake for a result. The line is compared in
  // full, program name and line end included.
  const RunResult bad = run_args("--frobnicate a.nc");
  EXPECT_EQ(bad.exit_status, 2);
  EXPECT_EQ(bad.out, "");
  EXPECT_EQ(bad.err, std::string(zm::kProgramName) +
                         ": unknown option \"--frobnicate\"; type zonal_mean_TSD_htfw_velk4_svar --help for the usage.\n");
  // None of the three runs may leave a file behind, the refused one included.
  EXPECT_TRUE(fixture::list_dir(".").empty());
}

// --estimate: the bytes of every slab and grid variable as stored, and the run's memory need.
TEST(CommandLineProgram, EstimateCountsWhatTheRunReads) {
  ScratchDir dir;
  struct Case {
    const char* what;
    int nlat, km, ntime;
    std::vector<std::string> level_vars, surface_vars;
    bool grid_in_file;
  };
  // The later checks rely on the order of these rows: row 0 is the base for the run with one more
  // record, row 2 has no records, and row 3 takes its grid from a separate file.
  const Case cases[] = {
      {"60 levels, grid inside", 6, 60, 2, {"TEMP", "SALT", "PD"}, {"SHF", "SSH", "SFWF", "QFLUX"}, true},
      {"fewer fields", 6, 60, 3, {"TEMP"}, {"SHF", "SSH"}, true},
      {"no records", 6, 60, 0, {"TEMP", "SALT", "PD"}, {"SHF"}, true},
      {"grid file", 320, 5, 1, {"TEMP", "SALT", "PD"}, {"SHF", "SSH", "SFWF", "QFLUX"}, false},
  };
  std::string files;
  std::vector<std::pair<std::uint64_t, std::string>> expected;
  int n = 0;
  for (const Case& c : cases) {
    History h;
    h.nlon = 5;
    h.nlat = c.nlat;
    h.km = c.km;
    h.ntime = c.ntime;
    h.level_vars = c.level_vars;
    h.surface_vars = c.surface_vars;
    h.grid_in_file = c.grid_in_file;
    // complete() is called once the sizes and field lists are set; the other tests keep the same
    // order.
    h.complete();
    const std::string name = "h" + std::to_string(++n) + ".nc";
    fixture::write_history(name, h);
    if (!c.grid_in_file) {
      // This works once, for the single row with a separate grid. A second such row would find the
      // directory in place and stop the test here.
      ASSERT_EQ(::mkdir("grids", 0755), 0);
      fixture::write_grid_file("grids/oqa2_grid.nc", h);
    }
    // Every field and grid variable of the fixture is 4 bytes a value.
    const std::uint64_t plane = static_cast<std::uint64_t>(h.nlon) * static_cast<std::uint64_t>(h.nlat);
    // The level fields count km planes each and the surface fields one. Row 0 has 5 x 6 = 30
    // points, so a record is 30 x 4 x (3 x 60 + 4) = 22080 bytes.
    const std::uint64_t per_record =
        plane * 4 * (c.level_vars.size() * static_cast<std::uint64_t>(c.km) + c.surface_vars.size());
    // Six planes and one value per level are read once, whether they lie in the history or in the
    // grid file. For row 0 that is 720 + 240 = 960 bytes, so two records give 2 x 22080 + 960 =
    // 45120. Row 2, without records, expects the 960 alone.
    const std::uint64_t grid = 6 * plane * 4 + static_cast<std::uint64_t>(c.km) * 4;
    expected.emplace_back(per_record * static_cast<std::uint64_t>(c.ntime) + grid, name);
    files += " " + name;
  }
  // One worker is fixed because the automatic count could change the memory figure from one
  // machine to the next. Each name was added with a blank before it, so files follows the options
  // directly.
  const RunResult r = run_args("--estimate -j 1 -g grids" + files);
  ASSERT_EQ(r.exit_status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  std::istringstream lines(r.out);
  std::vector<std::uint64_t> memory;
  for (const auto& [read_bytes, name] : expected) {
    std::string line;
    ASSERT_TRUE(std::getline(lines, line)) << r.out;
    std::istringstream fields(line);
    std::uint64_t mem = 0, bytes = 0;
    std::string file, rest;
    fields >> mem >> bytes >> file;
    // Reading with >> skips any run of blanks, so the line is rebuilt from the parsed values and
    // compared whole. Extra blanks, leading zeros or trailing text then show up.
    EXPECT_EQ(line, std::to_string(mem) + " " + std::to_string(bytes) + " " + name) << "single blanks";
    EXPECT_EQ(bytes, read_bytes) << name;
    EXPECT_EQ(file, name);
    // The memory figures have no expected value of their own. They are kept for the comparisons
    // with a longer file and with two workers.
    memory.push_back(mem);
  }
  EXPECT_GT(memory[3], 0u);
  // One more record costs the run one time value, four bytes: the first file with a third.
  {
    History h;
    h.nlon = 5;
    h.nlat = cases[0].nlat;
    h.km = cases[0].km;
    h.ntime = cases[0].ntime + 1;
    h.level_vars = cases[0].level_vars;
    h.surface_vars = cases[0].surface_vars;
    h.complete();
    fixture::write_history("more.nc", h);
    const RunResult more = run_args("--estimate -j 1 more.nc");
    ASSERT_EQ(more.exit_status, 0) << more.err;
    // stoull stops at the first blank, so it reads just the memory figure of the line.
    EXPECT_EQ(std::stoull(more.out), memory[0] + 4);
  }
  // Workers each hold levels and results of their own; a file without records runs on one.
  const RunResult two = run_args("--estimate -j 2 -g grids" + files);
  ASSERT_EQ(two.exit_status, 0) << two.err;
  std::istringstream two_lines(two.out);
  for (std::size_t i = 0; i < memory.size(); ++i) {
    std::uint64_t mem = 0;
    two_lines >> mem;
    std::string rest;
    // Takes the bytes and the name up to the line end, so that the next read starts at the memory
    // figure of the following file. The text also labels a failure.
    std::getline(two_lines, rest);
    // Row 2 has no records to share out, so a second worker must not raise its figure.
    if (i == 2) {
      EXPECT_EQ(mem, memory[i]) << rest;
    } else {
      EXPECT_GT(mem, memory[i]) << rest;
    }
  }
}

// One bad file of each sort comes before a good one. The good one must still be estimated, the
// exit status must still be 1, and the errors must come one line each in the order of the command
// line.
TEST(CommandLineProgram, EstimateNamesEachFileItCannotEstimate) {
  ScratchDir dir;
  History h;
  h.nlat = 320;
  h.km = 5;
  h.grid_in_file = false;
  h.complete();
  fixture::write_history("no_grid.nc", h);
  fixture::write_history("ok.nc", History{});
  {
    std::FILE* f = std::fopen("text.nc", "w");
    std::fputs("not netCDF\n", f);
    std::fclose(f);
  }
  const RunResult r = run_args("--estimate missing.nc no_grid.nc text.nc ok.nc");
  EXPECT_EQ(r.exit_status, 1);
  EXPECT_NE(r.out.find(" ok.nc\n"), std::string::npos) << r.out;
  // Only ok.nc may have a line on standard output, so the files that failed must not leave a
  // partial one there.
  EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 1);
  std::istringstream err(r.err);
  std::string line;
  for (const char* about : {"\"missing.nc\" does not exist", "\"oqa2_grid.nc\" of \"no_grid.nc\" is in none of",
                            "\"text.nc\" as a netCDF file"}) {
    ASSERT_TRUE(std::getline(err, line)) << r.err;
    EXPECT_NE(line.find(about), std::string::npos) << line;
  }
  EXPECT_FALSE(std::getline(err, line)) << r.err;
}

// A small history of each grid kind with fields that vary, and its grid file when it needs one.
struct Kind {
  const char* name;
  int nlat, km;
  bool grid_in_file;
};
// One kind carries its grid inside, the other needs oqa2_grid.nc. The tests below use the index: 0
// runs by itself, 1 fails without a grid file.
constexpr Kind kKinds[] = {{"60 levels", 7, 60, true}, {"320 rows", 320, 4, false}};

History history_of(const Kind& kind) {
  History h;
  h.nlon = 6;
  h.nlat = kind.nlat;
  h.km = kind.km;
  h.ntime = 2;
  h.grid_in_file = kind.grid_in_file;
  h.complete();
  // KMT cycles through 0 to km, so neighbouring columns differ. With 4 levels it runs 0, 1, 2, 3,
  // 4, 0 and so on; the 7 rows of 6 points with 60 levels get 0 to 41. It is set after complete(),
  // so these values are the ones written.
  for (std::size_t p = 0; p < h.points(); ++p) h.KMT[p] = static_cast<int>(p % static_cast<std::size_t>(kind.km + 1));
  return h;
}

// A parent must be listed before its child, as "run" before "run/deeper". ASSERT needs a function
// that returns void, and it leaves only this helper: the calling test goes on after a failure.
void make_dirs(const std::vector<std::string>& dirs) {
  for (const std::string& d : dirs) ASSERT_EQ(::mkdir(d.c_str(), 0755), 0) << d;
}

// FILE... gives, for every placement of input, grid and output, the bytes and the lines of a
// prompt run in the input's own directory.
TEST(CommandLineProgram, FilesRunAsIfTypedAtThePrompt) {
  struct Placement {
    const char* args;    // before the file
    const char* input;   // where the input lies
    const char* grid;    // where the grid file lies
    const char* output;  // where the output must appear
  };
  // The rows put the grid in turn beside the input, in the working directory and in the -g
  // directory. Without -o the output goes to the working directory even when the input lies
  // elsewhere, and "out/" with a slash must name the same file as "out".
  const Placement placements[] = {
      {"", "h.nc", "oqa2_grid.nc", "TSDsurf_h.nc"},
      {"", "run/h.nc", "run/oqa2_grid.nc", "TSDsurf_h.nc"},
      {"-o out", "run/h.nc", "oqa2_grid.nc", "out/TSDsurf_h.nc"},
      {"-g grids -o out/", "run/deeper/h.nc", "grids/oqa2_grid.nc", "out/TSDsurf_h.nc"},
  };
  for (const Kind& kind : kKinds) {
    const History h = history_of(kind);
    // The reference: the name typed at the prompt in the directory of the input and its grid.
    std::string reference, prompt_out;
    {
      ScratchDir dir;
      fixture::write_history("h.nc", h);
      if (!kind.grid_in_file) fixture::write_grid_file("oqa2_grid.nc", h);
      const RunResult r = fixture::run_program("h.nc");
      ASSERT_EQ(r.exit_status, 0) << r.out;
      ASSERT_EQ(r.out.substr(0, 13), "Input file: \n");
      // "Input file: " is 12 characters, so the kept text starts at the line end after it. A run
      // from the command line first shows the file's name and a line end, then exactly this text,
      // which is how the comparison below puts it together.
      prompt_out = r.out.substr(12);
      reference = fixture::read_file("TSDsurf_h.nc");
    }
    for (const Placement& p : placements) {
      ScratchDir dir;
      make_dirs({"run", "run/deeper", "grids", "out"});
      fixture::write_history(p.input, h);
      // For the kind with its grid inside, the grid column of the table is not used and no grid
      // file is written.
      if (!kind.grid_in_file) fixture::write_grid_file(p.grid, h);
      const RunResult r = run_args(std::string(p.args) + " " + p.input);
      const std::string where = std::string(kind.name) + ", " + p.args + " " + p.input;
      ASSERT_EQ(r.exit_status, 0) << where << "\n" << r.out << r.err;
      EXPECT_EQ(r.out, "Input file: " + std::string(p.input) + "\n" + prompt_out) << where;
      EXPECT_EQ(r.err, "") << where;
      EXPECT_TRUE(fixture::exists(p.output)) << where;
      // The comparison is made inside EXPECT_TRUE so that a difference does not print two whole
      // binary files; the message says what differs.
      EXPECT_TRUE(fixture::read_file(p.output) == reference) << where << ": the output differs from the prompt's";
    }
  }
}

// A failing file does not stop the next; the failures are named at the end.
TEST(CommandLineProgram, FailuresAreListedAtTheEnd) {
  ScratchDir dir;
  make_dirs({"a", "b", "out"});
  const History with_grid = history_of(kKinds[0]);
  const History needs_grid = history_of(kKinds[1]);
  fixture::write_history("a/good.nc", with_grid);
  fixture::write_history("b/good.nc", with_grid);
  fixture::write_history("no_grid.nc", needs_grid);
  fixture::write_history("second.nc", with_grid);
  {
    std::FILE* f = std::fopen("text.nc", "w");
    std::fputs("not netCDF\n", f);
    std::fclose(f);
  }
  // a/good.nc and b/good.nc both lead to out/TSDsurf_good.nc, so the second must fail and not
  // overwrite the first. The last file is a good one, which shows that the run goes on after every
  // failure.
  const RunResult r = run_args("-o out a/good.nc missing.nc no_grid.nc text.nc b/good.nc second.nc");
  EXPECT_EQ(r.exit_status, 1);
  EXPECT_EQ(fixture::list_dir("out"), (std::vector<std::string>{"TSDsurf_good.nc", "TSDsurf_second.nc"}));
  // The inputs and directories alone may be left here: a failed file leaves neither an output nor
  // a temporary in the working directory.
  EXPECT_TRUE(fixture::list_dir(".") == (std::vector<std::string>{"a", "b", "no_grid.nc", "out", "second.nc", "text.nc"}));
  // The transcript of each failure, then one line per failed file, in order, at the end.
  for (const char* line : {" Ocean tape missing.nc missing. Stop.\n", " Need to link in oqa2_grid.nc as follows: \n",
                           " Cannot open the input file \"text.nc\" as a netCDF file;"}) {
    EXPECT_NE(r.out.find(line), std::string::npos) << line << "\n" << r.out;
  }
  // On standard error, and nothing else there.
  EXPECT_EQ(r.out.find(" FAILED "), std::string::npos) << r.out;
  const std::string tail = r.err;
  std::istringstream lines(tail);
  std::string line;
  for (const char* start : {" FAILED missing.nc: the file does not exist",
                            " FAILED no_grid.nc: its grid file is in none of \".\"; name the grid files' directory with -g DIR",
                            " FAILED text.nc: Cannot open the input file \"text.nc\" as a netCDF file",
                            " FAILED b/good.nc: an earlier input of this command has the same name and wrote \"out/TSDsurf_good.nc\""}) {
    ASSERT_TRUE(std::getline(lines, line)) << tail;
    // Only the start of each line is compared, so a reason may go on after it. The order is that
    // of the command line, and no line may follow the four.
    EXPECT_EQ(line.substr(0, std::strlen(start)), start);
  }
  EXPECT_FALSE(std::getline(lines, line)) << tail;
  // The last heading in the transcript must be that of second.nc, so it was run after the failing
  // files.
  EXPECT_EQ(r.out.find("Input file: second.nc"), r.out.rfind("Input file: "));
}

// -q writes nothing but the failures; --log-dir gives each file its own lines and, once its run
// has ended, its exit status; both leave the outputs as they are.
TEST(CommandLineProgram, QuietRunsAndLogsPerFile) {
  ScratchDir dir;
  make_dirs({"out", "logs", "ref"});
  const History h = history_of(kKinds[0]);
  fixture::write_history("good.nc", h);
  fixture::write_history("dup.nc ", h);  // a trailing blank is part of the name
  {
    std::FILE* f = std::fopen("text.nc", "w");
    std::fputs("not netCDF\n", f);
    std::fclose(f);
  }
  // The ordinary run gives the reference for the rest of the test: its outputs, its transcript and
  // its failure lines. It writes to its own directory so that the later runs start without
  // outputs.
  const RunResult loud = run_args("-o ref good.nc text.nc");
  ASSERT_EQ(loud.exit_status, 1);

  const RunResult quiet = run_args("-q -o out good.nc text.nc");
  EXPECT_EQ(quiet.exit_status, 1);
  EXPECT_EQ(quiet.out, "");
  // Quiet mode drops the transcript only; the lines about failures are the same, byte for byte.
  EXPECT_EQ(quiet.err, loud.err);
  EXPECT_TRUE(fixture::read_file("out/TSDsurf_good.nc") == fixture::read_file("ref/TSDsurf_good.nc"));

  // An old status is removed when its file's run starts; what a log held is kept.
  {
    // The status starts as a false success for a file that will fail, and the log starts with a
    // line of its own. The checks below tell whether the first was replaced and the second kept.
    std::FILE* f = std::fopen("logs/text.nc.status", "w");
    std::fputs("0\n", f);
    std::fclose(f);
    f = std::fopen("logs/good.nc.log", "w");
    std::fputs("header\n", f);
    std::fclose(f);
  }
  // Without this, the file left by the quiet run could pass the last comparison even if the logged
  // run wrote nothing.
  ASSERT_EQ(::unlink("out/TSDsurf_good.nc"), 0);
  const RunResult logged = run_args("--log-dir logs -o out good.nc text.nc 'dup.nc ' missing.nc");
  EXPECT_EQ(logged.exit_status, 1);
  EXPECT_EQ(logged.out, "");
  // The ordinary transcript is cut at the heading of the second file: the first part must be the
  // log of good.nc, the rest that of text.nc.
  const std::string good_lines = loud.out.substr(0, loud.out.find("Input file: text.nc"));
  EXPECT_EQ(fixture::read_file("logs/good.nc.log"), "header\n" + good_lines);
  EXPECT_EQ(fixture::read_file("logs/text.nc.log"), loud.out.substr(good_lines.size()));
  EXPECT_EQ(fixture::read_file("logs/good.nc.status"), "0\n");
  // The old 0 must have become 1. A reader of the status file would otherwise take the failed run
  // for a good one.
  EXPECT_EQ(fixture::read_file("logs/text.nc.status"), "1\n");
  EXPECT_EQ(fixture::read_file("logs/dup.nc .status"), "0\n");
  EXPECT_EQ(fixture::read_file("logs/missing.nc.status"), "1\n");
  EXPECT_TRUE(fixture::exists("out/TSDsurf_dup.nc "));
  EXPECT_TRUE(fixture::read_file("out/TSDsurf_good.nc") == fixture::read_file("ref/TSDsurf_good.nc"));
  EXPECT_NE(logged.err.find(" FAILED text.nc: "), std::string::npos) << logged.err;
  EXPECT_NE(logged.err.find(" FAILED missing.nc: the file does not exist"), std::string::npos) << logged.err;
  // Four files with a log and a status each make 8, and missing.nc counts although it could not be
  // opened.
  EXPECT_EQ(fixture::list_dir("logs").size(), 8u);  // no temporary left
}

// The output's time axis carries the input's units and calendar, the values unchanged.
TEST(TimeAxis, UnitsAndCalendarFollowTheInput) {
  struct Case {
    const char* units;     // nullptr: no attribute
    const char* calendar;  // nullptr: no attribute
    const char* expected;  // the time variable's attributes as ncdump shows them
  };
  // Missing units are replaced by days since 0000-01-01, whereas a missing calendar stays missing
  // and is not filled in.
  const Case cases[] = {
      {"days since 0000-01-01", "noleap",
       "\t\ttime:units = \"days since 0000-01-01\" ;\n\t\ttime:long_name = \"Time\" ;\n\t\ttime:calendar = \"noleap\" ;\n"},
      {"days since 1850-01-01", nullptr,
       "\t\ttime:units = \"days since 1850-01-01\" ;\n\t\ttime:long_name = \"Time\" ;\n"},
      {"hours since 1850-01-01 00:00:00", "360_day",
       "\t\ttime:units = \"hours since 1850-01-01 00:00:00\" ;\n\t\ttime:long_name = \"Time\" ;\n"
       "\t\ttime:calendar = \"360_day\" ;\n"},
      {nullptr, nullptr, "\t\ttime:units = \"days since 0000-01-01\" ;\n\t\ttime:long_name = \"Time\" ;\n"},
      {nullptr, "noleap",
       "\t\ttime:units = \"days since 0000-01-01\" ;\n\t\ttime:long_name = \"Time\" ;\n\t\ttime:calendar = \"noleap\" ;\n"},
  };
  for (const Case& c : cases) {
    ScratchDir dir;
    History h;
    h.ntime = 2;
    h.time = {15.5, 45.0};
    h.complete();
    fixture::write_history("h.nc", h);
    int id = -1, varid = -1;
    ASSERT_EQ(nc_open("h.nc", NC_WRITE, &id), NC_NOERR);
    // The file is complete by now, and a new attribute can be added to a classic file only in
    // define mode. nc_close leaves that mode and writes the change.
    ASSERT_EQ(nc_redef(id), NC_NOERR);
    ASSERT_EQ(nc_inq_varid(id, "time", &varid), NC_NOERR);
    if (c.units == nullptr) {
      // The fixture must have written units, or this deletion fails. It must write no calendar,
      // since the rows without one expect none in the output.
      ASSERT_EQ(nc_del_att(id, varid, "units"), NC_NOERR);
    } else {
      ASSERT_EQ(nc_put_att_text(id, varid, "units", std::strlen(c.units), c.units), NC_NOERR);
    }
    if (c.calendar != nullptr) {
      ASSERT_EQ(nc_put_att_text(id, varid, "calendar", std::strlen(c.calendar), c.calendar), NC_NOERR);
    }
    ASSERT_EQ(nc_close(id), NC_NOERR);
    const RunResult r = fixture::run_program("h.nc");
    ASSERT_EQ(r.exit_status, 0) << r.out;
    // ncdump has to be on the search path. With -v time it prints the header and the values of
    // time alone.
    const RunResult dump = fixture::run_command("ncdump -v time TSDsurf_h.nc", "");
    const std::size_t from = dump.out.find("\t\ttime:units");
    ASSERT_NE(from, std::string::npos) << dump.out;
    // The slice runs from the first time attribute to the declaration of gtemp, so the attributes'
    // order and the absence of others are checked too. It relies on gtemp being declared right
    // after time.
    EXPECT_EQ(dump.out.substr(from, dump.out.find("\tfloat gtemp") - from), c.expected) << (c.units ? c.units : "-");
    EXPECT_NE(dump.out.find(" time = 15.5, 45 ;"), std::string::npos) << dump.out;
  }
}

// The output's time keeps the input's values at their precision, and its units and calendar
// byte for byte: a double time in seconds since 1850 exactly, a terminating zero byte counted in
// an attribute's length, a netCDF-4 string attribute as text.
TEST(TimeAxis, KeepsTheInputsPrecisionAndAttributeBytes) {
  struct Case {
    const char* what;
    int cmode;
    nc_type type;
    std::string units;     // written as text, every byte
    const char* calendar;  // written as a netCDF-4 string when the file is netCDF-4
    std::vector<double> times;
  };
  // The length is given because a string made from the pointer alone would stop before the zero
  // byte: 33 characters and that byte make 34.
  const std::string nul_terminated("seconds since 1850-01-01 00:00:00\0", 34);
  // Near 4.7e9 neighbouring floats are 512 apart, so the times in seconds survive only as doubles.
  // The day values of the second row would fit a float exactly, so there it is the check of the
  // type that catches a narrowed variable.
  const Case cases[] = {
      {"double seconds, units with a zero byte", NC_CLOBBER, NC_DOUBLE, nul_terminated, nullptr,
       {4733510401.0, 4736102399.5}},
      {"netCDF-4, calendar a string", NC_CLOBBER | NC_NETCDF4, NC_DOUBLE, "days since 1850-01-01", "noleap",
       {54750.5, 54780.25}},
      {"float days", NC_CLOBBER, NC_FLOAT, "days since 1850-01-01", nullptr, {15.5, 45.0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchDir dir;
    History h;
    h.ntime = 2;
    h.time = c.times;
    h.cmode = c.cmode;
    h.types["time"] = c.type;
    h.complete();
    fixture::write_history("h.nc", h);
    int id = -1, varid = -1;
    ASSERT_EQ(nc_open("h.nc", NC_WRITE, &id), NC_NOERR);
    ASSERT_EQ(nc_redef(id), NC_NOERR);
    ASSERT_EQ(nc_inq_varid(id, "time", &varid), NC_NOERR);
    // The size comes from the string object, so the zero byte is written as part of the attribute.
    ASSERT_EQ(nc_put_att_text(id, varid, "units", c.units.size(), c.units.data()), NC_NOERR);
    if (c.calendar != nullptr) {
      // nc_put_att_string takes an array of pointers and works only on a netCDF-4 file, so a row
      // may name a calendar only together with NC_NETCDF4.
      const char* calendar[1] = {c.calendar};
      ASSERT_EQ(nc_put_att_string(id, varid, "calendar", 1, calendar), NC_NOERR);
    }
    ASSERT_EQ(nc_close(id), NC_NOERR);
    const RunResult r = fixture::run_program("h.nc");
    ASSERT_EQ(r.exit_status, 0) << r.out;

    ASSERT_EQ(nc_open("TSDsurf_h.nc", NC_NOWRITE, &id), NC_NOERR);
    ASSERT_EQ(nc_inq_varid(id, "time", &varid), NC_NOERR);
    nc_type type = NC_NAT;
    ASSERT_EQ(nc_inq_vartype(id, varid, &type), NC_NOERR);
    EXPECT_EQ(type, c.type == NC_DOUBLE ? NC_DOUBLE : NC_FLOAT);
    std::vector<double> times(2);
    ASSERT_EQ(nc_get_var_double(id, varid, times.data()), NC_NOERR);
    EXPECT_EQ(times, c.times);
    std::size_t len = 0;
    ASSERT_EQ(nc_inq_attlen(id, varid, "units", &len), NC_NOERR);
    // The length comes from the file, and nc_get_att_text adds no terminator of its own. A zero
    // byte at the end of the result was therefore stored in the output.
    std::string units(len, '?');
    ASSERT_EQ(nc_get_att_text(id, varid, "units", units.data()), NC_NOERR);
    EXPECT_EQ(units, c.units);
    if (c.calendar != nullptr) {
      nc_type att = NC_NAT;
      ASSERT_EQ(nc_inq_att(id, varid, "calendar", &att, &len), NC_NOERR);
      // A string attribute of the input must arrive as plain characters, and the text read below
      // must match it without a terminator.
      EXPECT_EQ(att, NC_CHAR);
      std::string calendar(len, '?');
      ASSERT_EQ(nc_get_att_text(id, varid, "calendar", calendar.data()), NC_NOERR);
      EXPECT_EQ(calendar, c.calendar);
    }
    nc_close(id);
  }
}

// A field the input lacks gives missing values (1.0e30) in its results, not the zeros its cells'
// areas would average to, and one line on standard error that names it; the other results are
// as they would be.
TEST(AbsentFields, GiveMissingResultsAndOneLineEach) {
  struct Case {
    const char* what;
    int nlat, km;
    std::vector<std::string> level_vars, surface_vars;
    std::vector<std::string> missing;  // the results all missing
    std::vector<std::string> lines;    // what the lines on standard error name, in order
  };
  const std::vector<std::string> all_surface = {"SHF", "SSH", "SFWF", "QFLUX"};
  // The rows differ by grid height. At 288 rows a lack of salinity takes the density with it,
  // while a lack of PD changes nothing. At 320 rows QFLUX cannot stand in for SFWF, but a lack of
  // QFLUX counts as 0. areag is in no row's list, so it must survive every one.
  const Case cases[] = {
      {"no temperature", 6, 60, {"SALT", "PD"}, all_surface, {"gtemp", "atemp", "itemp", "ptemp"},
       {"has no temperature (temp or TEMP): its zonal means are missing (1.0e30)"}},
      {"288 rows, no salinity: the density too", 288, 4, {"TEMP", "PD"}, all_surface, {"gsalt", "psalt", "gdens", "idens"},
       {"has no salinity (salt, SALT, S or s): its zonal means, and those of the density computed from it, are missing"}},
      {"288 rows, no density: computed anyway", 288, 4, {"TEMP", "SALT"}, all_surface, {}, {}},
      {"320 rows, no SFWF: the freshwater flux, though QFLUX is there", 320, 4, {"TEMP", "SALT", "PD"},
       {"SHF", "SSH", "QFLUX"}, {"gsfwf", "asfwf", "psfwf", "isfwf"},
       {"has no surface freshwater flux (ssf or SFWF)"}},
      {"320 rows, no QFLUX: counts as 0", 320, 4, {"TEMP", "SALT", "PD"}, {"SHF", "SSH", "SFWF"}, {}, {}},
      {"no surface fields", 6, 60, {"TEMP", "SALT", "PD"}, {},
       {"gsht", "gsfwf", "asfwf", "psfwf", "isfwf", "gssh", "pssh"},
       {"has no surface heat flux", "has no surface freshwater flux", "has no sea-surface height"}},
  };
  const char* const results[] = {"gtemp", "atemp", "itemp", "ptemp", "gsalt", "psalt", "gdens", "idens",
                                  "gsht",  "gsfwf", "asfwf", "psfwf", "isfwf", "gssh",  "pssh",  "areag"};
  // Every result of a file, read as floats.
  const auto read_results = [&](const char* path) {
    std::map<std::string, std::vector<float>> out;
    int id = -1;
    EXPECT_EQ(nc_open(path, NC_NOWRITE, &id), NC_NOERR) << path;
    for (const char* name : results) {
      int varid = -1;
      EXPECT_EQ(nc_inq_varid(id, name, &varid), NC_NOERR) << name;
      std::vector<float>& values = out[name];
      values.resize(fixture::variable_size(id, varid));
      EXPECT_EQ(nc_get_var_float(id, varid, values.data()), NC_NOERR);
    }
    nc_close(id);
    return out;
  };
  const auto all_missing = [](const std::vector<float>& v) {
    // The fill value is compared exactly, as a float. An empty vector would also count as all
    // missing, and the check on the whole file's results below would then stop the test.
    return std::all_of(v.begin(), v.end(), [](float x) { return x == 1.0e30f; });
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchDir dir;
    History h;
    h.nlon = 6;
    h.nlat = c.nlat;
    h.km = c.km;
    h.ntime = 1;
    h.grid_in_file = c.km == 60;
    h.ULAT.resize(h.points());
    h.TLONG.resize(h.points());
    h.REGION_MASK.resize(h.points());
    // From 60 S to the equator, the columns' regions in turn Southern Ocean, Pacific, Indian and
    // Atlantic: every basin has bands.
    const int regions[] = {1, 2, 3, 6, 2, 6};
    for (int j = 1; j <= h.nlat; ++j) {
      for (int i = 1; i <= h.nlon; ++i) {
        // The last row lies at the equator and the first one step above 60 S: with 6 rows the
        // latitudes are -50, -40 and so on to 0.
        h.ULAT[h.index(i, j)] = -60.0f + 60.0f * static_cast<float>(j) / static_cast<float>(h.nlat);
        h.TLONG[h.index(i, j)] = 60.0f * static_cast<float>(i) - 30.0f;
        // i counts from 1 and the table has six entries, so nlon must stay 6 for this to remain in
        // range.
        h.REGION_MASK[h.index(i, j)] = regions[i - 1];
      }
    }
    h.complete();
    const auto value = h.value;  // QFLUX 0 everywhere: the same as none
    // The old function is captured by copy. Taken by reference through h, it would be this very
    // function, calling itself without end.
    h.value = [value](const std::string& var, int itime, int k, int i, int j) {
      return var == "QFLUX" ? 0.0f : value(var, itime, k, i, j);
    };
    // The complete file is written before the field lists are cut down, from the same History. The
    // fields that both files hold are therefore equal, and so must be the results that do not
    // depend on the dropped ones.
    fixture::write_history("whole.nc", h);
    h.level_vars = c.level_vars;
    h.surface_vars = c.surface_vars;
    fixture::write_history("h.nc", h);
    if (!h.grid_in_file) fixture::write_grid_file(zm_grid_name(c.nlat), h);
    ASSERT_EQ(run_args("-q whole.nc").exit_status, 0);
    const RunResult r = run_args("-q h.nc");
    // An absent field is no failure: the exit status stays 0, and -q does not hold back the lines
    // about it.
    ASSERT_EQ(r.exit_status, 0) << r.err;
    std::istringstream err(r.err);
    std::string line;
    for (const std::string& named : c.lines) {
      ASSERT_TRUE(std::getline(err, line)) << r.err;
      EXPECT_TRUE(line.starts_with("zonal_mean_TSD_htfw_velk4_svar: the input file \"h.nc\" ")) << line;
      EXPECT_NE(line.find(named), std::string::npos) << line;
    }
    EXPECT_FALSE(std::getline(err, line)) << r.err;

    const auto whole = read_results("TSDsurf_whole.nc");
    const auto got = read_results("TSDsurf_h.nc");
    for (const char* name : results) {
      SCOPED_TRACE(name);
      // A result that is all missing even with every field present would make both comparisons
      // below pass without showing anything.
      ASSERT_FALSE(all_missing(whole.at(name)));
      if (std::find(c.missing.begin(), c.missing.end(), name) != c.missing.end()) {
        EXPECT_TRUE(all_missing(got.at(name)));
      } else {
        // Unaffected results must agree bit for bit, so dropping one field may not change even the
        // rounding of the others.
        EXPECT_TRUE(fixture::same_bits(got.at(name), whole.at(name)));
      }
    }
  }
}

}  // namespace
