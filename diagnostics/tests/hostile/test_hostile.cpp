// The program on every case of the hostile-input corpus, run as a user runs it: the case's files
// in a scratch working directory, an earlier output of the same name beside them, the name typed
// at the prompt. Every case must end without a crash, a sanitizer report or any other line on
// standard error, and leave the directory as it found it plus, on success, the output; then the
// checks of its outcome follow.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netcdf.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "fixture_netcdf.hpp"
#include "fixture_process.hpp"
#include "hostile_corpus.hpp"

#ifndef ZM_PROGRAM
#error "ZM_PROGRAM must name the built program"
#endif
#ifndef ZM_SANITIZED
#define ZM_SANITIZED 0
#endif

namespace {

namespace fs = std::filesystem;
using namespace zm::hostile;
using fixture::RunResult;

constexpr const char* kEarlier = "an earlier output of the same name\n";
constexpr float kMissing = 1.0e30f;

std::string shell_quoted(const std::string& s) {
  std::string q = "'";
  for (char ch : s) q += ch == '\'' ? std::string("'\\''") : std::string(1, ch);
  return q + "'";
}

std::string trimmed(std::string s) {
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}

std::string output_name(const Case& c) { return "TSDsurf_" + trimmed(c.typed); }

// Every file below a directory, as paths relative to it, sorted.
std::vector<std::string> tree(const fs::path& dir) {
  std::vector<std::string> names;
  for (auto it = fs::recursive_directory_iterator(dir); it != fs::recursive_directory_iterator(); ++it) {
    names.push_back(fs::relative(it->path(), dir).string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

struct Output {
  std::map<std::string, std::vector<float>> vars;
  std::size_t records = 0;
  std::string title;
};

// Every variable of an output file as 32-bit floats, read with the netCDF library.
std::optional<Output> read_output(const fs::path& path) {
  int id = -1;
  if (nc_open(path.c_str(), NC_NOWRITE, &id) != NC_NOERR) return std::nullopt;
  Output out;
  int nvars = 0, unlim = -1;
  nc_inq_nvars(id, &nvars);
  nc_inq_unlimdim(id, &unlim);
  if (unlim >= 0) nc_inq_dimlen(id, unlim, &out.records);
  std::size_t title_len = 0;
  if (nc_inq_attlen(id, NC_GLOBAL, "title", &title_len) == NC_NOERR) {
    out.title.resize(title_len);
    nc_get_att_text(id, NC_GLOBAL, "title", out.title.data());
  }
  for (int v = 0; v < nvars; ++v) {
    char name[NC_MAX_NAME + 1] = {};
    nc_inq_varname(id, v, name);
    const std::size_t n = fixture::variable_size(id, v);
    // As doubles, then floats: a double time of +inf stays +inf (the library would not convert it).
    std::vector<double> read(n);
    if (n > 0 && nc_get_var_double(id, v, read.data()) != NC_NOERR) {
      nc_close(id);
      return std::nullopt;
    }
    std::vector<float>& values = out.vars[name];
    values.assign(read.begin(), read.end());
  }
  nc_close(id);
  return out;
}

bool is_result(const std::string& var) { return var != "lat" && var != "lev" && var != "time"; }
bool same_bits(float a, float b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// What a setup needs undone whatever the test's end: a mount, an immutable or read-only directory.
struct Undo {
  std::vector<std::string> commands;
  ~Undo() {
    for (auto it = commands.rbegin(); it != commands.rend(); ++it) fixture::run_command(*it, "");
  }
};

struct Ran {
  RunResult result;
  std::vector<std::string> before;  // the working directory's files before the run
  fs::path dir;                     // the working directory
};

// Writes the case into the current (scratch) directory, prepares its setup and runs the program.
// Returns nothing, with a reason, when the setup is impossible here.
std::optional<Ran> run_case(const Case& c, Undo& undo, std::string& skip_reason) {
  Ran ran;
  ran.dir = fs::current_path();
  std::string prefix;
  if (c.setup == Setup::small_tmpfs) {
    const fs::path disk = ran.dir / "disk";
    fs::create_directory(disk);
    const RunResult m = fixture::run_command("mount -t tmpfs -o size=" + std::to_string(c.limit_kb) + "k tmpfs " +
                                                 shell_quoted(disk.string()),
                                             "");
    if (m.exit_status != 0) {
      skip_reason = "cannot mount a tmpfs here (needs mount rights): " + m.err;
      return std::nullopt;
    }
    undo.commands.push_back("umount " + shell_quoted(disk.string()));
    ran.dir = disk;
    fs::current_path(disk);
  }
  c.write(ran.dir);
  const std::string out = output_name(c);
  if (!trimmed(c.typed).empty() && out.size() <= 255) fixture::run_command("printf '%s' " + shell_quoted(kEarlier) + " > " + shell_quoted(out), "");
  ran.before = tree(ran.dir);

  switch (c.setup) {
    case Setup::none:
    case Setup::small_tmpfs:
      break;
    case Setup::file_size_limit:
      prefix = "prlimit --fsize=" + std::to_string(c.limit_kb * 1024) + " ";
      break;
    case Setup::address_space_limit:
      if (ZM_SANITIZED) {
        skip_reason = "AddressSanitizer reserves more address space than any useful limit";
        return std::nullopt;
      }
      prefix = "prlimit --as=" + std::to_string(c.limit_kb * 1024) + " ";
      break;
    case Setup::unwritable_directory: {
      const std::string d = shell_quoted(ran.dir.string());
      if (geteuid() != 0) {
        fs::permissions(ran.dir, fs::perms::owner_read | fs::perms::owner_exec);
        undo.commands.push_back("chmod u+w " + d);
        break;
      }
      // Root may write anywhere: an immutable directory stops root too.
      if (fixture::run_command("chattr +i " + d, "").exit_status == 0) {
        undo.commands.push_back("chattr -i " + d);
        break;
      }
      skip_reason = "running as root on a file system without chattr +i: no directory is unwritable to root";
      return std::nullopt;
    }
  }
  ran.result = fixture::run_command(prefix + shell_quoted(ZM_PROGRAM), c.typed + "\n");
  return ran;
}

// The output of a reference case, run in a directory of its own.
const Output& reference_output(const std::string& id) {
  static std::map<std::string, Output> cache;
  const auto it = cache.find(id);
  if (it != cache.end()) return it->second;
  const Case& c = find_case(id);
  fixture::ScratchDir dir;
  Undo undo;
  std::string reason;
  const std::optional<Ran> ran = run_case(c, undo, reason);
  if (!ran || ran->result.exit_status != 0) {
    ADD_FAILURE() << "reference " << id << " did not run: " << reason << (ran ? ran->result.out : "");
    return cache[id];
  }
  std::optional<Output> out = read_output(ran->dir / output_name(c));
  if (!out) ADD_FAILURE() << "reference " << id << " wrote no readable output";
  return cache[id] = out.value_or(Output{});
}

std::string last_line(const std::string& out) {
  std::string s = out;
  if (!s.empty() && s.back() == '\n') s.pop_back();
  const auto nl = s.rfind('\n');
  return nl == std::string::npos ? s : s.substr(nl + 1);
}

class Hostile : public testing::TestWithParam<std::string> {};

TEST_P(Hostile, EndsAsStated) {
  const Case& c = find_case(GetParam());
  SCOPED_TRACE(c.id + ": " + c.description);
  fixture::ScratchDir scratch;
  Undo undo;
  std::string skip_reason;
  const std::optional<Ran> ran = run_case(c, undo, skip_reason);
  if (!ran) GTEST_SKIP() << skip_reason;
  const RunResult& r = ran->result;
  const std::string out_name = output_name(c);
  const fs::path out_path = ran->dir / out_name;

  // Whatever the input: no crash, nothing on standard error, the prompt first.
  ASSERT_LE(r.exit_status, 1) << "crashed or killed; stderr:\n" << r.err << "\nstdout:\n" << r.out;
  EXPECT_EQ(r.err, "") << "standard error holds a report";
  EXPECT_EQ(r.out.rfind("Input file: ", 0), 0u) << r.out;

  std::vector<std::string> after = tree(ran->dir);
  if (c.outcome == Outcome::refused) {
    EXPECT_EQ(r.exit_status, 1) << r.out;
    const std::string line = last_line(r.out);
    EXPECT_TRUE(line.ends_with("Stop.") || line.ends_with("Stopping.")) << line;
    EXPECT_TRUE(std::any_of(c.expect.begin(), c.expect.end(), [&](const std::string& e) { return line.find(e) != std::string::npos; }))
        << "last line: " << line;
    // Nothing written, nothing left behind, the earlier output as it was.
    EXPECT_EQ(after, ran->before) << r.out;
    std::error_code ec;
    if (fs::exists(out_path, ec)) {
      EXPECT_EQ(fixture::read_file(out_path), kEarlier);
    }
    return;
  }

  ASSERT_EQ(r.exit_status, 0) << r.out;
  std::vector<std::string> expected = ran->before;
  if (std::find(expected.begin(), expected.end(), out_name) == expected.end()) expected.push_back(out_name);
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(after, expected) << "only the output may be new";
  const std::optional<Output> out = read_output(out_path);
  ASSERT_TRUE(out) << "the earlier output must be replaced by a readable one";
  EXPECT_EQ(out->vars.size(), 31u);
  EXPECT_EQ(out->title, trimmed("zonal mean fields from " + trimmed(c.typed)));

  switch (c.outcome) {
    case Outcome::refused:
      break;
    case Outcome::completes:
      EXPECT_EQ(out->records, static_cast<std::size_t>(c.records));
      break;
    case Outcome::same_as: {
      const Output& ref = reference_output(c.reference);
      EXPECT_EQ(out->records, ref.records);
      ASSERT_EQ(out->vars.size(), ref.vars.size());
      for (const auto& [name, values] : out->vars) {
        const auto it = ref.vars.find(name);
        ASSERT_NE(it, ref.vars.end()) << name;
        ASSERT_EQ(values.size(), it->second.size()) << name;
        std::size_t differ = 0;
        for (std::size_t i = 0; i < values.size(); ++i) differ += same_bits(values[i], it->second[i]) ? 0 : 1;
        EXPECT_EQ(differ, 0u) << name << " differs from " << c.reference;
      }
      break;
    }
    case Outcome::nonfinite_only: {
      const Output& ref = reference_output(c.reference);
      ASSERT_EQ(out->records, ref.records);
      std::size_t poisoned = 0;
      for (const auto& [name, values] : out->vars) {
        const std::vector<float>& expected_values = ref.vars.at(name);
        ASSERT_EQ(values.size(), expected_values.size()) << name;
        const bool may_differ = c.differing == std::vector<std::string>{"*"}
                                    ? is_result(name)
                                    : std::find(c.differing.begin(), c.differing.end(), name) != c.differing.end();
        for (std::size_t i = 0; i < values.size(); ++i) {
          if (same_bits(values[i], expected_values[i])) continue;
          EXPECT_TRUE(may_differ) << name << "[" << i << "] = " << values[i] << " but " << expected_values[i];
          EXPECT_TRUE(!std::isfinite(values[i]) || values[i] == kMissing)
              << name << "[" << i << "] = " << values[i] << ", a finite value where " << expected_values[i] << " was";
          ++poisoned;
        }
      }
      EXPECT_GT(poisoned, 0u) << "the non-finite input reached no output";
      break;
    }
    case Outcome::no_means: {
      std::size_t negative = 0;
      for (const auto& [name, values] : out->vars) {
        if (!is_result(name)) continue;
        const bool area = name.starts_with("area");
        for (float v : values) {
          if (area) {
            EXPECT_LE(v, 0.0f) << name;
            negative += v < 0.0f ? 1 : 0;
          } else {
            EXPECT_EQ(v, kMissing) << name;
          }
        }
      }
      EXPECT_GT(negative, 0u);
      break;
    }
  }
}

std::vector<std::string> case_ids() {
  std::vector<std::string> ids;
  for (const Case& c : corpus()) ids.push_back(c.id);
  return ids;
}

INSTANTIATE_TEST_SUITE_P(Corpus, Hostile, testing::ValuesIn(case_ids()), [](const testing::TestParamInfo<std::string>& p) {
  std::string name;
  for (char ch : p.param) name += std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
  return name;
});

}  // namespace

namespace {

// Standard output closed in the middle of the run (the program piped into head): the program may
// stop, as a pipe's writer does, but leaves no partial output and the earlier one as it was.
TEST(Interrupted, ClosedStandardOutputLeavesNoPartialFile) {
  fixture::ScratchDir scratch;
  find_case("ref.small").write(fs::current_path());
  fixture::run_command("printf '%s' " + shell_quoted(kEarlier) + " > TSDsurf_in.nc", "");
  // head takes the prompt line and the counts line, written once the output exists, and goes.
  const RunResult r = fixture::run_command("(" + shell_quoted(ZM_PROGRAM) + "; echo $? > status) | head -n 2", "in.nc\n");
  EXPECT_EQ(r.err, "");
  const std::string status = fixture::read_file("status");
  std::remove("status");
  const std::vector<std::string> files = tree(fs::current_path());
  EXPECT_EQ(files, (std::vector<std::string>{"TSDsurf_in.nc", "in.nc"}));
  if (status == "0\n") {
    EXPECT_TRUE(read_output("TSDsurf_in.nc")) << "a run that went through wrote its output";
  } else {
    EXPECT_EQ(status, std::to_string(128 + SIGPIPE) + "\n");
    EXPECT_EQ(fixture::read_file("TSDsurf_in.nc"), kEarlier);
  }
}

}  // namespace

namespace {

// A fatal signal in the middle of the run, as the HDF5 library raises on some damaged netCDF-4
// files, ends it like a refusal: one line, exit status 1, no partial output, the earlier output
// as it was. The program is held inside the run, after the output's creation, when it comes.
TEST(Interrupted, FatalSignalEndsLikeARefusal) {
  if (ZM_SANITIZED) GTEST_SKIP() << "under AddressSanitizer the sanitizer keeps the fatal signals to report them";
  for (const int sig : {SIGSEGV, SIGABRT}) {
    SCOPED_TRACE(sig);
    fixture::ScratchDir scratch;
    find_case("ref.small").write(fs::current_path());
    fixture::run_command("printf '%s' " + shell_quoted(kEarlier) + " > TSDsurf_in.nc", "");
    fixture::HeldRun run = fixture::start_held_run("in.nc");
    ASSERT_TRUE(run.partial_seen);
    ASSERT_TRUE(run.running) << "the program ended before the signal";
    std::string out;
    const int status = fixture::end_held_run(run, sig, &out);
    ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 1);
    EXPECT_TRUE(out.ends_with("\n The run ended on " + std::string(sig == SIGSEGV ? "a segmentation fault" : "an abort") +
                              " while reading \"in.nc\" or its grid file, which may be damaged: check them with "
                              "ncdump -h or copy them again. Stop.\n"))
        << out.substr(out.find("Input file"));
    EXPECT_EQ(fixture::read_file("TSDsurf_in.nc"), kEarlier);
    EXPECT_EQ(tree(fs::current_path()), (std::vector<std::string>{"TSDsurf_in.nc", "in.nc"}));
  }
}

}  // namespace
