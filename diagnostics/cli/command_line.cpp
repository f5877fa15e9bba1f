/*
 * Parses the program's arguments into a CommandLine and carries out the action it names.
 * run_command_line is the entry: parse_command_line checks the request as a whole and throws
 * UsageError, which becomes exit status 2, before any input is opened. A normal run then goes
 * through run_files, which calls run_one_file for each input and collects the reasons of failure
 * as strings, an empty one meaning success. The set of output paths is shared by the inputs of one
 * command, so that two of them cannot write the same file.
 */
#include "command_line.hpp"

#include "estimate.hpp"
#include "files.hpp"
#include "grid.hpp"
#include "netcdf_io.hpp"
#include "process_guard.hpp"
#include "regions_file.hpp"
#include "run.hpp"
#include "terminal.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <cmath>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <set>

#ifndef ZM_VERSION
// Used when the build defines no version; the text also goes into the source string handed to the
// runs, not only into --version.
#define ZM_VERSION "unknown"
#endif

namespace zm {

namespace {

// Starts with a semicolon because it is appended to messages that have no closing punctuation of
// their own.
std::string try_help() { return "; type " + std::string(kProgramName) + " --help for the usage."; }

// Reads a count from 1 to INT_MAX or throws UsageError, naming the option as the user spelled it.
// "4" gives 4, while "4x" stops at the x and is refused.
int parse_workers(const std::string& option, const std::string& value) {
  char* end = nullptr;
  errno = 0;
  const long n = value.empty() ? 0 : std::strtol(value.c_str(), &end, 10);
  // The empty test comes first because end is still null for an empty value. A leading plus or
  // space is refused by hand, since strtol would accept it; errno catches numbers too large for a
  // long.
  if (value.empty() || *end != '\0' || errno != 0 || n < 1 || n > INT_MAX || value[0] == '+' || value[0] == ' ') {
    throw UsageError(option + " needs a positive whole number of workers, not \"" + value + "\"" +
                     try_help());
  }
  return static_cast<int>(n);
}

}  // namespace

// Returns the number of bands of the given width that tile 180 degrees, or 0 when the text is not
// an acceptable width. The caller turns 0 into its own message.
int bands_of_width(const std::string& text) {
  if (text.empty() || text[0] == ' ' || text[0] == '+' || text[0] == '-') return 0;
  char* end = nullptr;
  errno = 0;
  const double width = std::strtod(text.c_str(), &end);
  // The range test is written as a negated "inside" so that a NaN, which strtod can read, fails it
  // too. The small margins keep 0.1 and 10 themselves acceptable despite rounding.
  if (*end != '\0' || errno != 0 || !(width >= 0.1 - 1e-12 && width <= 10.0 + 1e-12)) return 0;
  // For 0.3 the count is 600 and 600 * 0.3 comes back to 180. For 0.7 it is 257, which makes
  // 179.9, so the width is refused.
  const double count = std::round(180.0 / width);
  // A width written in decimals (0.3) is a divisor of 180 to the precision of its digits.
  if (std::fabs(count * width - 180.0) > 1e-9 * 180.0) return 0;
  return static_cast<int>(count);
}

// "runs/a.nc" gives "a.nc"; a name without a slash is returned whole.
std::string file_name_of(const std::string& path) {
  const auto slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// "runs/a.nc" gives "runs" and "/a.nc" gives "/". An empty result means that the path names no
// directory, which callers must tell apart from the root.
std::string directory_of(const std::string& path) {
  const auto slash = path.find_last_of('/');
  if (slash == std::string::npos) return std::string();
  return slash == 0 ? std::string("/") : path.substr(0, slash);
}

// Works in two stages: the loop reads the arguments in order, a later value replacing an earlier
// one, and the checks after it judge the combination. Options and files may therefore be mixed
// freely.
CommandLine parse_command_line(const std::vector<std::string>& args) {
  CommandLine cl;
  if (args.empty()) return cl;
  bool help = false, version = false, estimate = false, options_end = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    // A lone "-" and an empty argument are shorter than two characters and count as files, as does
    // anything after "--".
    if (options_end || a.size() < 2 || a[0] != '-') {
      cl.files.push_back(a);
      continue;
    }
    if (a == "--") {
      options_end = true;
      continue;
    }
    // An option with a value: "-o DIR", "-oDIR", "--output-dir DIR", "--output-dir=DIR".
    struct Valued { const char* shrt; const char* lng; const char* what; };
    // An empty short form means that the option has only its long one.
    static const Valued kValued[] = {{"-o", "--output-dir", "a directory for the outputs"},
                                     {"-g", "--grid-dir", "the directory of the grid files"},
                                     {"-j", "--workers", "a number of worker processes"},
                                     {"", "--log-dir", "a directory for the logs of the files"},
                                     {"", "--regions", "a regions file"},
                                     {"", "--write-regions", "the name of the regions file to write"},
                                     {"", "--band-width", "a band width in degrees"}};
    const Valued* matched = nullptr;
    std::string value;
    // Kept apart from the value, because "--regions=" does give a value, an empty one. It must be
    // refused below and must not swallow the next argument.
    bool has_value = false;
    for (const Valued& v : kValued) {
      // The tests on s being empty matter: each argument starts with an empty string, so without
      // them the first long-only option would match whatever reached it.
      const std::string s = v.shrt, l = v.lng;
      if ((!s.empty() && a == s) || a == l) {
        matched = &v;
      } else if (a.starts_with(l + "=")) {
        matched = &v;
        value = a.substr(l.size() + 1);
        has_value = true;
      } else if (!s.empty() && a.starts_with(s) && !a.starts_with("--")) {
        matched = &v;
        // What follows the letter is the value as it stands: "-j4" gives "4", but "-j=4" gives
        // "=4", which parse_workers refuses.
        value = a.substr(s.size());
        has_value = true;
      }
      if (matched != nullptr) break;
    }
    if (matched != nullptr) {
      if (!has_value) {
        // The option is the last argument. The message shows the short form where there is one, so
        // "--workers" alone is answered with "-j N".
        if (i + 1 >= args.size()) {
          const std::string shown = *matched->shrt != '\0' ? matched->shrt : matched->lng;
          const std::string flag = matched->lng;
          const char* placeholder = matched->shrt == std::string("-j")                     ? "N"
                                    : flag == "--regions" || flag == "--write-regions" ? "FILE"
                                    : flag == "--band-width"                           ? "DEG"
                                                                                       : "DIR";
          throw UsageError(a + " needs " + matched->what + ": " + shown + " " + placeholder + try_help());
        }
        // The next argument is taken even if it begins with a dash. Advancing i here keeps the
        // loop from reading it again; a still refers to the option, which the messages below rely
        // on.
        value = args[++i];
      }
      const std::string flag = matched->lng;
      if (flag == "--workers") {
        cl.workers = parse_workers(a, value);
      } else if (flag == "--band-width") {
        const int count = bands_of_width(value);
        if (count == 0) {
          throw UsageError(a + " needs a band width in degrees that divides 180, from 0.1 to 10 (0.25, 1, 2, ...), not \"" +
                           value + "\"" + try_help());
        }
        // 0 stands for the default axis, so asking for the default width explicitly does not call
        // for --cf further down.
        cl.band_count = count == kBands ? 0 : count;  // 0.5 is the legacy axis
      } else if (flag == "--regions" || flag == "--write-regions") {
        if (value.empty()) throw UsageError(a + " needs " + matched->what + ", not an empty name" + try_help());
        (flag == "--regions" ? cl.regions_file : cl.write_regions) = value;
      } else {
        if (value.empty()) throw UsageError(a + " needs " + matched->what + ", not an empty name" + try_help());
        (flag == "--output-dir" ? cl.output_dir : flag == "--grid-dir" ? cl.grid_dir : cl.log_dir) = value;
      }
    } else if (a == "-h" || a == "--help") {
      help = true;
    } else if (a == "-q" || a == "--quiet") {
      cl.quiet = true;
    } else if (a == "--cf") {
      cl.cf = true;
    } else if (a == "--counts") {
      cl.counts = true;
    } else if (a == "--transports") {
      cl.transports = true;
    } else if (a == "-V" || a == "--version") {
      version = true;
    } else if (a == "--estimate") {
      estimate = true;
    } else {
      throw UsageError("unknown option \"" + a + "\"" + try_help());
    }
  }
  // Help wins over version, and both return before the checks on files and directories. An unknown
  // option or a bad value has already thrown in the loop, even beside --help.
  if (help) {
    cl.action = CommandLine::Action::help;
    return cl;
  }
  if (version) {
    cl.action = CommandLine::Action::version;
    return cl;
  }
  if (cl.files.empty()) {
    throw UsageError(std::string("no input file named: type ") + kProgramName +
                     " [options] FILE... (or no arguments at all for the prompt)" + try_help());
  }
  // Directories are checked once, before any input is run; an empty name means the option was not
  // given.
  for (const auto& [dir, option] :
       {std::pair{cl.output_dir, "-o"}, std::pair{cl.grid_dir, "-g"}, std::pair{cl.log_dir, "--log-dir"}}) {
    if (!dir.empty() && !is_directory(dir)) {
      throw UsageError("the directory \"" + dir + "\" of " + option + " does not exist; create it or name another" +
                       try_help());
    }
  }
  // Settled before the --cf check, since this action writes no results in either layout. The
  // regions file itself need not exist yet, only the directory it goes into.
  if (!cl.write_regions.empty()) {
    if (estimate || !cl.regions_file.empty()) {
      throw UsageError(std::string("--write-regions writes a regions file and runs nothing else: leave out ") +
                       (estimate ? "--estimate" : "--regions") + try_help());
    }
    if (cl.files.size() != 1) {
      throw UsageError("--write-regions writes the regions of one input's grid: name one FILE, not " +
                       std::to_string(cl.files.size()) + try_help());
    }
    const std::string dir = directory_of(cl.write_regions);
    if (!dir.empty() && !is_directory(dir)) {
      throw UsageError("the directory \"" + dir + "\" of the regions file of --write-regions does not exist; create it "
                       "or name another" + try_help());
    }
    cl.action = CommandLine::Action::write_regions;
    return cl;
  }
  // The results beyond the default belong to the CF layout: the legacy one has fixed names.
  std::string beyond;
  for (const auto& [given, option] : {std::pair{!cl.regions_file.empty(), "--regions"},
                                      std::pair{cl.band_count != 0, "--band-width"}, std::pair{cl.counts, "--counts"},
                                      std::pair{cl.transports, "--transports"}}) {
    // Collects the names for one message, such as "--regions, --counts", so the user hears of all
    // of them at once.
    if (given) beyond += (beyond.empty() ? "" : ", ") + std::string(option);
  }
  // An estimate is let through without --cf because it writes no output file.
  if (!beyond.empty() && !cl.cf && !estimate) {
    throw UsageError(beyond + " write results of the CF layout, whose variables the legacy layout has no names for: "
                     "add --cf" + try_help());
  }
  if (!cl.regions_file.empty() && !file_exists(cl.regions_file)) {
    throw UsageError("the regions file \"" + cl.regions_file + "\" of --regions does not exist; write one with "
                     "--write-regions FILE" + try_help());
  }
  cl.action = estimate ? CommandLine::Action::estimate : CommandLine::Action::run;
  return cl;
}

// The order is the order of the search. With -g grids and the input runs/a.nc the list is "grids",
// "runs" and "", the empty string being the working directory. An input named without a directory
// adds nothing of its own, as that last entry covers it.
std::vector<std::string> grid_search_dirs(const CommandLine& cl, const std::string& file) {
  std::vector<std::string> dirs;
  if (!cl.grid_dir.empty()) dirs.push_back(cl.grid_dir);
  const std::string beside = directory_of(file);
  if (!beside.empty()) dirs.push_back(beside);
  dirs.push_back(std::string());
  return dirs;
}

// Prints a line for each input that can be estimated and goes on past those that cannot; one
// refusal is enough to make the status 1.
int print_estimates(const CommandLine& cl) {
  bool all = true;
  ResultShape shape;
  shape.bands = cl.band_count != 0 ? cl.band_count : kBands;
  shape.counts = cl.counts;
  shape.integrals = cl.transports;
  // The regions are counted once, as the same shape serves all inputs. Without the count no
  // estimate can be made, so a refusal here ends the whole action.
  if (!cl.regions_file.empty()) {
    try {
      shape.user_regions = count_regions(cl.regions_file);
    } catch (const Refusal& refusal) {
      std::fprintf(stderr, "%s --estimate: %s\n", kProgramName, refusal.what());
      return 1;
    }
  }
  for (const std::string& file : cl.files) {
    try {
      const RunEstimate e = estimate_run(file, grid_search_dirs(cl, file), cl.workers, shape);
      std::printf("%" PRIu64 " %" PRIu64 " %s\n", e.memory_bytes, e.read_bytes, file.c_str());
    } catch (const Refusal& refusal) {
      // The lines printed so far are flushed first, so that they stay ahead of the message when
      // both streams go to the same place.
      std::fflush(stdout);
      std::fprintf(stderr, "%s --estimate: %s\n", kProgramName, refusal.what());
      all = false;
    }
  }
  // The flush is part of the result: output that could not be written gives 1 even if each
  // estimate succeeded.
  return std::fflush(stdout) == 0 && all ? 0 : 1;
}

namespace {

// One FILE of the command line on the terminal `term`; what went wrong, or nothing when its output
// was written. `outputs` holds the outputs of the files before it.
std::string run_one_file(Terminal& term, const CommandLine& cl, const std::string& file, std::set<std::string>& outputs) {
  // What a terminal shows after the name is typed at the prompt.
  term.prompt("Input file: " + file);
  term.empty_line();
  term.empty_line();
  // The output takes its name from the last part of the path only, so runs/a.nc becomes
  // TSDsurf_a.nc in the output directory.
  const std::string name = file_name_of(file);
  RunOptions options;
  options.output_path = path_in(cl.output_dir, "TSDsurf_" + name);
  options.title_name = name;
  options.grid_dirs = grid_search_dirs(cl, file);
  options.workers = cl.workers;
  options.layout = cl.cf ? Layout::cf : Layout::legacy;
  options.source = std::string(kProgramName) + " " + ZM_VERSION;
  options.command = cl.command;
  options.regions_file = cl.regions_file;
  // With a count of 0 the axis that RunOptions starts with is left in place.
  if (cl.band_count != 0) options.bands = BandAxis::tiling(cl.band_count);
  options.counts = cl.counts;
  options.transports = cl.transports;
  std::string why;
  if (!file_exists(file)) {
    term.line({Item::text("Ocean tape "), Item::text(file), Item::text(" missing. Stop.")});
    why = "the file does not exist";
  } else if (!outputs.insert(options.output_path).second) {
    // The insert in the condition above claims the path before the run starts. Inputs x/a.nc and
    // y/a.nc both lead to TSDsurf_a.nc, and the second is refused here instead of replacing the
    // first one's result. A missing input claims nothing.
    const std::string problem = "an earlier input of this command has the same name and wrote " + quoted(options.output_path);
    const std::string remedy = "run this one with another -o DIR";
    term.report(Refusal(problem, remedy));
    why = problem + "; " + remedy;
  } else {
    try {
      // A missing grid file comes back as a result and not as an exception, so its reason is put
      // together here, listing the directories in the order they were searched.
      if (run_zonal_mean(term, file, options) == RunEnd::grid_file_missing) {
        std::string where;
        for (const std::string& dir : options.grid_dirs) {
          where += (where.empty() ? "" : ", ") + quoted(dir.empty() ? "." : dir);
        }
        why = "its grid file is in none of " + where + "; name the grid files' directory with -g DIR";
      }
    } catch (const Refusal& refusal) {
      // The refusal goes to this file's terminal or log at once, and its text is also returned for
      // the summary at the end.
      term.report(refusal);
      why = refusal.what();
    } catch (const std::bad_alloc&) {
      // The program's own diagnostic of a failed allocation goes to standard error.
      why = "not enough memory for the arrays of this input; run on a machine with more memory or with a "
            "higher memory limit";
      // Caught per file, so that an input too large for the memory does not stop those after it.
      std::fprintf(stderr, "%s: %s.\n", kProgramName, why.c_str());
    }
  }
  return why;
}

// Writes the exit status of a file's run to `path` whole or not at all: a reader sees either no
// status or the final one.
bool write_status_file(const std::string& path, int status) {
  // The temporary file is made in the directory of the final one because rename replaces a file in
  // one step only within a file system. For logs/a.nc.status it is logs/.status- with six
  // characters that mkstemp fills in.
  std::string temporary = directory_of(path);
  temporary = (temporary.empty() ? std::string() : temporary + "/") + ".status-XXXXXX";
  const int fd = ::mkstemp(temporary.data());
  if (fd < 0) return false;
  const std::string text = std::to_string(status) + "\n";
  // A short write counts as a failure, so a truncated status is not moved into place.
  const bool written = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  // The order of the tests matters: close runs whatever the write did, so the descriptor is not
  // leaked, and rename is reached only if both succeeded.
  if (::close(fd) != 0 || !written || ::rename(temporary.c_str(), path.c_str()) != 0) {
    ::unlink(temporary.c_str());
    return false;
  }
  return true;
}

}  // namespace

int write_regions_file_of(Terminal& term, const CommandLine& cl) {
  // The parser has made sure that there is exactly one input for this action.
  const std::string& file = cl.files.front();
  RunOptions options;
  options.grid_dirs = grid_search_dirs(cl, file);
  options.source = std::string(kProgramName) + " " + ZM_VERSION;
  try {
    if (!file_exists(file)) throw Refusal("The input file " + quoted(file) + " does not exist", "check its name");
    if (write_input_regions(term, file, cl.write_regions, options) == RunEnd::grid_file_missing) return 1;
    return 0;
  } catch (const Refusal& refusal) {
    // Lines already sent to the terminal are flushed first, so that the error follows them.
    std::fflush(term.stream());
    if (!refusal.preface().empty()) std::fprintf(stderr, "%s\n", refusal.preface().c_str());
    std::fprintf(stderr, "%s --write-regions: %s\n", kProgramName, refusal.what());
    return 1;
  } catch (const std::bad_alloc&) {
    std::fprintf(stderr, "%s --write-regions: not enough memory for the grid of this input.\n", kProgramName);
    return 1;
  }
}

// Runs the inputs in the order given and returns 1 if any of them failed. Reasons are kept until
// the end, where they stand together after the output of the runs.
int run_files(Terminal& term, const CommandLine& cl) {
  std::vector<std::pair<std::string, std::string>> failures;  // file, why
  std::set<std::string> outputs;
  for (const std::string& file : cl.files) {
    std::string why;
    if (cl.log_dir.empty()) {
      why = run_one_file(term, cl, file, outputs);
    } else {
      // The file's lines go to its own log, and its exit status, once the run has ended, to a
      // file beside it: a file whose run never ended (the program killed) has no status.
      const std::string base = path_in(cl.log_dir, file_name_of(file));
      // A status left by an earlier run is removed before the log is opened, so that it cannot be
      // taken for the outcome of this one.
      const std::string status_path = base + ".status";
      ::unlink(status_path.c_str());
      // Opened for appending, so the log keeps the lines of earlier runs.
      std::FILE* log = std::fopen((base + ".log").c_str(), "a");
      if (log == nullptr) {
        why = "cannot write its log " + quoted(base + ".log") + " (" + std::strerror(errno) +
              "); check that the directory of --log-dir is writable";
      } else {
        // The log gets its lines even under --quiet, which only silences the terminal on standard
        // output.
        Terminal log_term(log);
        why = run_one_file(log_term, cl, file, outputs);
        // Buffered lines may reach the disk only on closing, so an error here can mean a lost log.
        // A reason the run itself gave is kept in preference.
        if (std::fclose(log) != 0 && why.empty()) {
          why = "cannot write its log " + quoted(base + ".log") + "; the disk may be full";
        }
        // Written after the log is closed, so whoever finds a status finds the log complete. The
        // call comes first in the condition because it must happen for failed runs too.
        if (!write_status_file(status_path, why.empty() ? 0 : 1) && why.empty()) {
          why = "cannot write its status " + quoted(status_path) + "; check that the directory of --log-dir is writable";
        }
      }
    }
    if (!why.empty()) failures.emplace_back(file, why);
  }
  // The failures on standard error, after what the runs wrote.
  std::fflush(term.stream());
  for (const auto& [file, why] : failures) std::fputs(format_line({Item::text("FAILED " + file + ": " + why)}).c_str(), stderr);
  return failures.empty() ? 0 : 1;
}

// Returns the exit status: 2 for arguments that cannot be followed, otherwise that of the action.
int run_command_line(const std::vector<std::string>& args) {
  CommandLine cl;
  try {
    cl = parse_command_line(args);
    // The arguments are joined with single spaces and no quoting, so a file name with a space in
    // it is not set apart in the recorded command.
    cl.command = kProgramName;
    for (const std::string& a : args) cl.command += " " + a;
  } catch (const UsageError& error) {
    std::fprintf(stderr, "%s: %s\n", kProgramName, error.what());
    return 2;
  }
  switch (cl.action) {
    case CommandLine::Action::help: std::fputs(help_text().c_str(), stdout); return 0;
    case CommandLine::Action::version: std::fputs(version_text().c_str(), stdout); return 0;
    case CommandLine::Action::estimate: return print_estimates(cl);
    case CommandLine::Action::write_regions: {
      // Called before the Terminal is made and any work begins; the actions that only print do
      // without it.
      guard_process();
      Terminal term(cl.quiet ? nullptr : stdout);
      return write_regions_file_of(term, cl);
    }
    case CommandLine::Action::prompt: break;  // no arguments: the caller's prompt
    case CommandLine::Action::run: {
      guard_process();
      Terminal term(cl.quiet ? nullptr : stdout);
      return run_files(term, cl);
    }
  }
  // Reached only by the prompt action, since the other cases return; a caller that wants the
  // prompt has to handle empty arguments itself.
  return 2;
}

std::string version_text() { return std::string(kProgramName) + " " + ZM_VERSION + "\n"; }

std::string help_text() {
  // The text is a raw string, so its spaces and line breaks are printed as they stand. It is
  // closed and reopened wherever the program name goes in.
  return std::string("usage: ") + kProgramName + R"(                  ask for the file name at a prompt
       )" + kProgramName + R"( [options] FILE...
       )" + kProgramName + R"( --estimate [-g DIR] [-j N] FILE...
       )" + kProgramName + R"( --write-regions REGIONS [-g DIR] FILE

Zonal means of one ocean history file (netCDF): temperature, salinity and density at every
level, and surface heat flux, freshwater flux and sea-surface height, over 360 half-degree
latitude bands for the global ocean and the Atlantic, Indian and Pacific basins, for every time
record. The result is a netCDF file TSDsurf_<name of the input>.

With no arguments the program asks for the file name ("Input file: ") and writes TSDsurf_<name>
in the working directory, where the grid file must be. With FILE arguments each file is run in
turn as if its name had been typed at the prompt in its own directory: the same lines, the same
output file, byte for byte. A file that fails does not stop the next; at the end one line on
standard error names each failed file.

Options:
  -o, --output-dir DIR  write TSDsurf_<name> into DIR (default: the working directory)
  -g, --grid-dir DIR    look for the grid file in DIR first, then beside the input, then in the
                        working directory
  -j, --workers N       workers per file (default: automatic; also ZONAL_MEAN_WORKERS)
  -q, --quiet           no terminal lines; failures still on standard error
      --cf              write the results in a CF-1.11 layout (a basin dimension, band centres
                        with bounds, region names, cell measures) instead of the legacy one
      --regions FILE    (with --cf) the zonal means of the regions of FILE, a regions file of
                        the input's grid (as --write-regions writes it), in its order, instead
                        of the four built-in ones; no band is filled
      --band-width DEG  (with --cf) bands DEG degrees wide, a divisor of 180 from 0.1 to 10,
                        tiling -90 to 90 (default 0.5: the legacy axis); no band is filled
      --counts          (with --cf) also the ocean cells and areas behind each mean
      --transports      (with --cf) also the zonal integrals of the surface heat and freshwater
                        fluxes and the northward transports they imply (PW, Sv)
      --write-regions FILE  write the masks of the four built-in regions on the grid of the one
                        input FILE as a regions file, to edit for --regions; nothing else runs
      --log-dir DIR     each file's lines in DIR/<name>.log (appended), and once its run has
                        ended its exit status in DIR/<name>.status
      --estimate        for each FILE print "<memory bytes> <bytes to read> <FILE>" and run
                        nothing (the memory of the workers -j asks for); a file that cannot be
                        estimated gets one line on standard error
  -h, --help            this text
  -V, --version         the program's version

What the input needs: dimensions lon/nlon, lat/nlat, lev/z_t and an unlimited time dimension;
a variable time or TIME; fields temp/TEMP, salt/SALT/S/s, pd/PD as (time, depth, lat, lon) and
shf/SHF, ah1/SSH, ssf/SFWF, QFLUX as (time, lat, lon). Inputs with 60 levels carry their own
grid; otherwise the grid file is chosen by the number of rows: oqa1_grid.nc (288), oqa2_grid.nc
(320), velk2_ocn.nc (384).

The output's time axis holds the input's time values with the input's units and calendar.
Missing bands hold 1.0e30. See man )" + kProgramName + R"( for the output's layout.

Exit status: 0 when every file was processed, 1 when any failed, 2 for a command line that
cannot be followed.
)";
}

}  // namespace zm
