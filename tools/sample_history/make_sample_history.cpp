// make_sample_history: writes a deterministic synthetic ocean history file (and the grid file its
// kind needs) for trying, testing and timing the zonal-mean program.
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <iostream>
#include <string>
#include <string_view>

#include "sample_history.hpp"

namespace {

// Turns the command line into an Options value, has the library complete it and write the files,
// then reports what was written. Arguments are read once from left to right, and a repeated
// single-valued option keeps its last value, while --omit and --rename accumulate. Nothing is
// written until the whole line has been accepted. Failures travel as exceptions to the handlers at
// the end of main, where the exception's type decides between exit status 2 and 1.
constexpr const char* usage = R"(usage: make_sample_history [options]

Writes a synthetic history file of a z-level ocean model on a curvilinear grid with a displaced
north pole, and, for the kinds that need one, its grid file beside it.

  -k, --kind KIND       60   60 levels, the grid inside the file (default)
                        288  288 rows, grid file oqa1_grid.nc (salinity in model units)
                        320  320 rows, grid file oqa2_grid.nc (SFWF in kg/m^2/s, with QFLUX)
                        384  384 rows, grid file velk2_ocn.nc
      --nlon N          grid columns (default 100 for kind 60, 192 for 288/320, 160 for 384)
      --nlat N          grid rows, kind 60 only (default 116)
      --km N            levels of kinds 288/320/384, not 60 (default 25, 40, 40)
  -r, --records N       monthly time records, from January (default 3)
  -s, --seed N          seed of the random features (default 1)
  -f, --format FORMAT   classic (default), 64bit-offset or netcdf4
      --data SOURCE     synthetic (default): built-in 2-degree Earth, analytic T/S
                        ferret: ETOPO60 land and depth, Levitus T/S (Debian ferret-datasets)
      --data-dir DIR    where the ferret data sets are (default /usr/share/ferret-vis/data)
  -d, --output-dir DIR  directory to write into (default .)
  -o, --name FILE       history file name (default sample_60lev.nc, sample_288rows.nc, ...)
      --no-grid-file    do not write the grid file of kinds 288/320/384
      --omit VAR        leave variable VAR out (repeatable), e.g. --omit PD
      --rename OLD=NEW  write variable or dimension OLD as NEW (repeatable)
  -q, --quiet           print nothing on success
  -h, --help            show this help
  -V, --version         show the version

Exit status: 0 written, 1 when the files could not be written, 2 for a command line that cannot
be followed. See man make_sample_history.

Example: make_sample_history --kind 320 --nlon 96 --records 2 -d run
)";

// Marks a mistake in the command line itself. It derives from std::runtime_error, the type
// write_sample throws on failure, so only its own handler in main keeps the two apart and gives
// status 2 instead of 1.
struct UsageError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Parses the whole of text as a decimal number within lo..hi, both ends included, or throws
// UsageError naming the option. Callers cast the result to a narrower type, so hi must fit that
// type.
long long to_integer(std::string_view option, std::string_view text, long long lo, long long hi) {
  long long value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // from_chars stops quietly at the first character it cannot use, so "12x" parses as 12 and only
  // the end test rejects it. Empty text, a leading '+' or blank, and a number too large for long
  // long are reported through ec.
  if (ec != std::errc() || end != text.data() + text.size() || value < lo || value > hi)
    throw UsageError(std::string(option) + ": expected a whole number from " + std::to_string(lo) +
                     " to " + std::to_string(hi) + ", got '" + std::string(text) + "'");
  return value;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace zm::sample;
  Options options;
  bool quiet = false;
  try {
    for (int a = 1; a < argc; ++a) {
      const std::string_view arg = argv[a];
      // Takes the argument after the current option and moves a onto it, so the loop's own ++a
      // then passes to the next option. Call it exactly once per option. The next word is taken
      // even if it starts with '-': in "--name -q", "-q" becomes the file name.
      auto value = [&]() -> std::string_view {
        if (a + 1 >= argc) throw UsageError(std::string(arg) + " needs a value");
        return argv[++a];
      };
      // Help and version return at once, so later arguments are not looked at, but a bad argument
      // before them still ends with status 2.
      if (arg == "-h" || arg == "--help") {
        std::cout << usage;
        return 0;
      } else if (arg == "-V" || arg == "--version") {
        std::cout << "make_sample_history " << ZM_VERSION << "\n";
        return 0;
      } else if (arg == "-k" || arg == "--kind") {
        const std::string_view v = value();
        if (v == "60") options.kind = GridKind::own60;
        else if (v == "288") options.kind = GridKind::rows288;
        else if (v == "320") options.kind = GridKind::rows320;
        else if (v == "384") options.kind = GridKind::rows384;
        else throw UsageError("--kind: expected 60, 288, 320 or 384, got '" + std::string(v) + "'");
      } else if (arg == "--nlon") {
        // The lower bound of 4 also keeps out 0, which in Options means the kind's default.
        options.nlon = static_cast<int>(to_integer(arg, value(), 4, 100000));
      } else if (arg == "--nlat") {
        options.nlat = static_cast<int>(to_integer(arg, value(), 4, 100000));
      } else if (arg == "--km") {
        options.km = static_cast<int>(to_integer(arg, value(), 1, 10000));
      } else if (arg == "-r" || arg == "--records") {
        // Zero is accepted here and means no records, not a default.
        options.records = static_cast<int>(to_integer(arg, value(), 0, 100000));
      } else if (arg == "-s" || arg == "--seed") {
        // The range has no negative numbers, so the cast to unsigned keeps the value.
        options.seed = static_cast<std::uint64_t>(to_integer(arg, value(), 0, 1LL << 62));
      } else if (arg == "-f" || arg == "--format") {
        const std::string_view v = value();
        if (v == "classic") options.format = FileFormat::classic;
        else if (v == "64bit-offset") options.format = FileFormat::offset64;
        else if (v == "netcdf4") options.format = FileFormat::netcdf4;
        else throw UsageError("--format: expected classic, 64bit-offset or netcdf4, got '" + std::string(v) + "'");
      } else if (arg == "--data") {
        const std::string_view v = value();
        if (v == "synthetic") options.source = DataSource::synthetic;
        else if (v == "ferret") options.source = DataSource::ferret;
        else throw UsageError("--data: expected synthetic or ferret, got '" + std::string(v) + "'");
      } else if (arg == "--data-dir") {
        options.data_dir = std::string(value());
      } else if (arg == "-d" || arg == "--output-dir") {
        options.directory = std::string(value());
      } else if (arg == "-o" || arg == "--name") {
        options.file_name = std::string(value());
        // Only '/' is refused.
        if (options.file_name.find('/') != std::string::npos)
          throw UsageError("--name: a file name without directory (use --output-dir)");
      } else if (arg == "--no-grid-file") {
        options.write_grid_file = false;
      } else if (arg == "--omit") {
        options.omit.insert(std::string(value()));
      } else if (arg == "--rename") {
        const std::string_view v = value();
        const auto eq = v.find('=');
        // The first '=' splits the pair, so "A=B=C" renames A to "B=C". Both sides must be
        // non-empty; "=B" and "A=" are refused.
        if (eq == std::string_view::npos || eq == 0 || eq + 1 == v.size())
          throw UsageError("--rename: expected OLD=NEW, got '" + std::string(v) + "'");
        // A second --rename of the same OLD replaces the first.
        options.rename[std::string(v.substr(0, eq))] = std::string(v.substr(eq + 1));
      } else if (arg == "-q" || arg == "--quiet") {
        quiet = true;
      } else {
        throw UsageError("unknown option '" + std::string(arg) + "'");
      }
    }
    // Checked after the loop because options may come in any order: --km may precede the --kind it
    // has to agree with. From here on use o, since options may still hold zeros that stand for
    // defaults.
    const Options o = resolved(options);
    const Written w = write_sample(o);
    if (!quiet) {
      std::printf("wrote %s: %d x %d, %d levels, %d record%s\n", w.history.c_str(), o.nlon, o.nlat,
                  o.km, o.records, o.records == 1 ? "" : "s");
      // The grid path is empty when no separate grid file was written, as for kind 60.
      if (!w.grid.empty()) std::printf("wrote %s: its grid\n", w.grid.c_str());
      // Decimal megabytes: 2500000 bytes print as 2.5 MB.
      std::printf("%.1f MB in all\n", static_cast<double>(w.bytes) / 1.0e6);
    }
    // resolved() throws std::invalid_argument for a combination that cannot be written, so it
    // counts as a usage error.
    return 0;
  } catch (const std::invalid_argument& e) {
    std::fprintf(stderr, "make_sample_history: %s\n(make_sample_history --help lists the options)\n", e.what());
    return 2;
  } catch (const UsageError& e) {
    std::fprintf(stderr, "make_sample_history: %s\n(make_sample_history --help lists the options)\n", e.what());
    // This handler must stay ahead of the std::exception one, which would also match UsageError
    // and return 1.
    return 2;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "make_sample_history: %s\n", e.what());
    return 1;
  }
}
