/*
 * Gives the tests their input files, a scratch directory and ways to run the built program.
 * write_history and write_grid_file complete a History with defaults and write it through
 * NcWriter. run_command runs a command to its end and collects its output, while start_held_run
 * stops the program in mid-run on a full pipe until end_held_run signals it. Failures in the
 * set-up are thrown as std::runtime_error. ScratchDir changes the working directory of the whole
 * process, and relative paths depend on it.
 */
#include "fixture.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <utility>

#ifndef ZM_PROGRAM
#error "ZM_PROGRAM must name the built program"
#endif

namespace fixture {

namespace {
void ok(int status, const std::string& what) {
  if (status != NC_NOERR) throw std::runtime_error("fixture: " + what + ": " + nc_strerror(status));
}
}  // namespace

NcWriter::NcWriter(const std::string& path, int cmode) : path_(path) {
  ok(nc_create(path.c_str(), cmode, &id_), "create " + path);
}

// The status is ignored because a destructor must not throw; call close() to learn of a failed
// close.
NcWriter::~NcWriter() {
  if (id_ >= 0) nc_close(id_);
}

int NcWriter::dim(const std::string& name, std::size_t len) {
  int d = -1;
  ok(nc_def_dim(id_, name.c_str(), len, &d), "dimension " + name);
  return d;
}

// dims lists the slowest-varying dimension first, so a level variable is time, level, latitude,
// longitude.
int NcWriter::var(const std::string& name, nc_type type, const std::vector<int>& dims) {
  int v = -1;
  ok(nc_def_var(id_, name.c_str(), type, static_cast<int>(dims.size()), dims.data(), &v), "variable " + name);
  return v;
}

void NcWriter::text(int varid, const std::string& att, const std::string& value) {
  // The length is passed explicitly, so no terminating NUL is stored in the attribute.
  ok(nc_put_att_text(id_, varid, att.c_str(), value.size(), value.data()), "attribute " + att);
}

// Dimensions, variables and attributes come before this call, values after it.
void NcWriter::end_def() { ok(nc_enddef(id_), "enddef"); }
// These overloads write the whole variable. The library gets a bare pointer, so the vector must
// hold at least as many elements as the variable; numbers are converted to the type the variable
// has in the file.
void NcWriter::put(int varid, const std::vector<float>& v) { ok(nc_put_var_float(id_, varid, v.data()), "put"); }
void NcWriter::put(int varid, const std::vector<int>& v) { ok(nc_put_var_int(id_, varid, v.data()), "put"); }
void NcWriter::put(int varid, const std::vector<double>& v) { ok(nc_put_var_double(id_, varid, v.data()), "put"); }
void NcWriter::put(int varid, const std::vector<short>& v) { ok(nc_put_var_short(id_, varid, v.data()), "put"); }

// start and count need one entry for each dimension, counted from 0, and v needs as many elements
// as the product of count. Writing beyond the last record makes the unlimited dimension grow.
void NcWriter::put_slab(int varid, const std::vector<std::size_t>& start, const std::vector<std::size_t>& count,
                        const std::vector<float>& v) {
  ok(nc_put_vara_float(id_, varid, start.data(), count.data(), v.data()), "put slab");
}

void NcWriter::put_slab(int varid, const std::vector<std::size_t>& start, const std::vector<std::size_t>& count,
                        const std::vector<double>& v) {
  ok(nc_put_vara_double(id_, varid, start.data(), count.data(), v.data()), "put slab");
}

void NcWriter::close() {
  if (id_ >= 0) ok(nc_close(id_), "close " + path_);
  // Neither a second call nor the destructor closes the file again.
  id_ = -1;
}

// Fills in only what a test left empty, so a test sets just the fields it is about. The sizes
// nlon, nlat, km and ntime must be set before, since the defaults are built from them.
void History::complete() {
  const std::size_t n = points();
  // Every column reaches the deepest level, so the default grid has no land.
  if (KMT.empty()) KMT.assign(n, km);
  if (REGION_MASK.empty()) REGION_MASK.assign(n, 2);
  // The two are made together: if one is empty, both are replaced, so a test that sets one has to
  // set the other as well.
  if (ULAT.empty() || TLONG.empty()) {
    ULAT.resize(n);
    TLONG.resize(n);
    for (int j = 1; j <= nlat; ++j) {
      for (int i = 1; i <= nlon; ++i) {
        const std::size_t p = static_cast<std::size_t>(j - 1) * static_cast<std::size_t>(nlon) + static_cast<std::size_t>(i - 1);
        // Row 1 lies at -50, row 6 at 0. The longitudes are the middles of equal cells: 45, 135,
        // 225 and 315 for nlon = 4.
        ULAT[p] = -60.0f + 10.0f * static_cast<float>(j);
        TLONG[p] = 360.0f / static_cast<float>(nlon) * (static_cast<float>(i) - 0.5f);
      }
    }
  }
  if (HTN.empty()) HTN.assign(n, 1.0e7f);
  if (HTE.empty()) HTE.assign(n, 1.0e7f);
  if (dz.empty()) dz.assign(static_cast<std::size_t>(km), 1000.0f);
  if (time.empty()) {
    for (int t = 1; t <= ntime; ++t) time.push_back(365.0 * t);
  }
  if (!value) {
    // Every index changes the value, with different steps for i and j, so swapped indices show up
    // in the results. TEMP at itime, k, i and j of 1 is 10 + 0.5 - 0.1 + 0.25 + 0.125 = 10.775.
    value = [](const std::string& var, int itime, int k, int i, int j) {
      const float base = var == "TEMP" ? 10.0f : var == "SALT" ? 35.0f : var == "PD" ? 25.0f : 1.0f;
      return base + 0.5f * static_cast<float>(itime) - 0.1f * static_cast<float>(k) + 0.25f * static_cast<float>(i) +
             0.125f * static_cast<float>(j);
    };
  }
}

namespace {

struct GridVar {
  const char* name;
  nc_type type;
  bool horizontal;
};
// put_grid_vars addresses these entries by position, so a change of order here needs the same
// change there.
constexpr GridVar kGridVars[] = {{"KMT", NC_INT, true},    {"REGION_MASK", NC_INT, true}, {"ULAT", NC_FLOAT, true},
                                 {"TLONG", NC_FLOAT, true}, {"HTN", NC_FLOAT, true},       {"HTE", NC_FLOAT, true},
                                 {"dz", NC_FLOAT, false}};

bool wanted(const History& h, const std::string& name) {
  return std::find(h.grid_vars.begin(), h.grid_vars.end(), name) != h.grid_vars.end();
}

// Adds an id for every table entry, -1 for a variable the test left out, so that the positions in
// ids stay those of kGridVars.
void write_grid_vars(NcWriter& w, const History& h, int dlat, int dlon, int dlev, std::vector<int>& ids) {
  for (const GridVar& g : kGridVars) {
    ids.push_back(wanted(h, g.name) ? w.var(g.name, g.type, g.horizontal ? std::vector<int>{dlat, dlon} : std::vector<int>{dlev})
                                    : -1);
  }
}

void put_grid_vars(NcWriter& w, const History& h, const std::vector<int>& ids) {
  if (ids[0] >= 0) w.put(ids[0], h.KMT);
  if (ids[1] >= 0) w.put(ids[1], h.REGION_MASK);
  if (ids[2] >= 0) w.put(ids[2], h.ULAT);
  if (ids[3] >= 0) w.put(ids[3], h.TLONG);
  if (ids[4] >= 0) w.put(ids[4], h.HTN);
  if (ids[5] >= 0) w.put(ids[5], h.HTE);
  if (ids[6] >= 0) w.put(ids[6], h.dz);
}

}  // namespace

// Takes the History by value: complete() fills in a copy and the caller's object stays as it was.
void write_history(const std::string& path, History h) {
  h.complete();
  NcWriter w(path);
  const int dlon = w.dim(h.lon_dim, static_cast<std::size_t>(h.nlon));
  const int dlat = w.dim(h.lat_dim, static_cast<std::size_t>(h.nlat));
  const int dlev = w.dim(h.lev_dim, static_cast<std::size_t>(h.km));
  // The length is left open and grows as records are written, so time has to be the first
  // dimension of the variables that use it.
  const int dtime = w.dim(h.time_dim, NC_UNLIMITED);
  const int vtime = w.var("time", NC_DOUBLE, {dtime});
  w.text(vtime, "units", "days since 0000-01-01");
  std::vector<int> level_ids, surface_ids, grid_ids;
  for (const std::string& v : h.level_vars) level_ids.push_back(w.var(v, NC_FLOAT, {dtime, dlev, dlat, dlon}));
  for (const std::string& v : h.surface_vars) surface_ids.push_back(w.var(v, NC_FLOAT, {dtime, dlat, dlon}));
  // Only defined here; the values can be written once end_def() has been called, and follow after
  // the records.
  if (h.grid_in_file) write_grid_vars(w, h, dlat, dlon, dlev, grid_ids);
  w.end_def();
  // One horizontal field, filled and written again for each variable, level and record, so the
  // whole history is never held in memory.
  std::vector<float> slab(h.points());
  const std::size_t nlat = static_cast<std::size_t>(h.nlat), nlon = static_cast<std::size_t>(h.nlon);
  auto fill = [&](const std::string& var, int itime, int k) {
    for (int j = 1; j <= h.nlat; ++j) {
      for (int i = 1; i <= h.nlon; ++i) {
        slab[static_cast<std::size_t>(j - 1) * nlon + static_cast<std::size_t>(i - 1)] = h.value(var, itime, k, i, j);
      }
    }
  };
  for (int t = 1; t <= h.ntime; ++t) {
    w.put_slab(vtime, {static_cast<std::size_t>(t - 1)}, {1}, std::vector<double>{h.time[static_cast<std::size_t>(t - 1)]});
    for (std::size_t v = 0; v < h.level_vars.size(); ++v) {
      for (int k = 1; k <= h.km; ++k) {
        fill(h.level_vars[v], t, k);
        w.put_slab(level_ids[v], {static_cast<std::size_t>(t - 1), static_cast<std::size_t>(k - 1), 0, 0},
                   {1, 1, nlat, nlon}, slab);
      }
    }
    for (std::size_t v = 0; v < h.surface_vars.size(); ++v) {
      // A surface variable has no level, so the value function is asked for level 1.
      fill(h.surface_vars[v], t, 1);
      w.put_slab(surface_ids[v], {static_cast<std::size_t>(t - 1), 0, 0}, {1, nlat, nlon}, slab);
    }
  }
  if (h.grid_in_file) put_grid_vars(w, h, grid_ids);
  w.close();
}

// Writes the grid variables alone, with fixed dimension names and no time; h.grid_in_file plays no
// part here.
void write_grid_file(const std::string& path, History h) {
  h.complete();
  NcWriter w(path);
  const int dlon = w.dim("nlon", static_cast<std::size_t>(h.nlon));
  const int dlat = w.dim("nlat", static_cast<std::size_t>(h.nlat));
  const int dlev = w.dim("z_t", static_cast<std::size_t>(h.km));
  std::vector<int> ids;
  write_grid_vars(w, h, dlat, dlon, dlev, ids);
  w.end_def();
  put_grid_vars(w, h, ids);
  w.close();
}

ScratchDir::ScratchDir() {
  // A writable array, because mkdtemp puts the generated name in place of the X's.
  char tmpl[] = "/tmp/zm-test-XXXXXX";
  if (mkdtemp(tmpl) == nullptr) throw std::runtime_error("fixture: cannot create a scratch directory");
  path_ = tmpl;
  char cwd[4096];
  // If the current directory cannot be determined, previous_ stays empty and the destructor does
  // not go back.
  if (getcwd(cwd, sizeof cwd) != nullptr) previous_ = cwd;
  if (chdir(path_.c_str()) != 0) throw std::runtime_error("fixture: cannot enter " + path_);
}

ScratchDir::~ScratchDir() {
  // Leaves the directory before it is removed, so that the process is not left in a deleted one.
  if (!previous_.empty() && chdir(previous_.c_str()) != 0) std::perror("chdir");
  // A test may have taken permissions away, and rm cannot empty a directory it may not write to.
  // The semicolon lets rm run even when chmod fails.
  const std::string cmd = "chmod -R u+rwx '" + path_ + "' 2>/dev/null; rm -rf '" + path_ + "'";
  if (std::system(cmd.c_str()) != 0) std::perror("rm");
}

// Uses files instead of pipes for the three streams, so output of any length cannot block the
// command while nobody reads it.
RunResult run_command(const std::string& command, const std::string& input) {
  char in_name[] = "/tmp/zm-in-XXXXXX";
  char out_name[] = "/tmp/zm-out-XXXXXX";
  char err_name[] = "/tmp/zm-err-XXXXXX";
  const int fi = mkstemp(in_name), fo = mkstemp(out_name), fe = mkstemp(err_name);
  if (fi < 0 || fo < 0 || fe < 0) throw std::runtime_error("fixture: cannot create temporary files");
  if (write(fi, input.data(), input.size()) != static_cast<ssize_t>(input.size())) {
    throw std::runtime_error("fixture: cannot write standard input");
  }
  close(fi);
  close(fo);
  close(fe);
  // The parentheses make the redirections hold for the whole command, even when it is a list or a
  // pipeline.
  const std::string full = "(" + command + ") <" + in_name + " >" + out_name + " 2>" + err_name;
  const int status = std::system(full.c_str());
  RunResult r;
  // An end by signal is reported the way a shell does it: SIGKILL, number 9, gives 137.
  r.exit_status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  r.out = read_file(out_name);
  r.err = read_file(err_name);
  unlink(in_name);
  unlink(out_name);
  unlink(err_name);
  return r;
}

RunResult run_program(const std::string& typed_name) { return run_command(ZM_PROGRAM, typed_name + "\n"); }

// The source gives up the process and the pipe, so its destructor neither kills nor closes
// anything.
HeldRun::HeldRun(HeldRun&& other) noexcept
    : pid(std::exchange(other.pid, -1)), out_fd(std::exchange(other.out_fd, -1)), partial_seen(other.partial_seen),
      running(other.running) {}

HeldRun::~HeldRun() {
  // The test matters: kill with a pid of -1 would signal every process the user may signal. The
  // wait afterwards keeps the killed child from staying a zombie.
  if (pid > 0) {
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
  }
  if (out_fd >= 0) close(out_fd);
}

// Holds the program by filling its output pipe beforehand, so that it blocks in a write as soon as
// its own output no longer fits. Nothing may read the pipe before end_held_run, or the program
// would go on.
HeldRun start_held_run(const std::string& typed_name) {
  int in_pipe[2], out_pipe[2];
  if (pipe(in_pipe) != 0 || pipe(out_pipe) != 0) throw std::runtime_error("fixture: cannot make pipes");
  const std::string typed = typed_name + "\n";
  // The room left free: 12 bytes for the prompt, 1 for the empty line and 40 for later output, 53
  // in all. A pipe of 65536 bytes thus gets 65483 bytes of junk.
  const std::size_t before_records = std::strlen("Input file: ") + 1 + 40;
  const int capacity = fcntl(out_pipe[1], F_GETPIPE_SZ);
  // Also catches a failed fcntl, which returns -1. The typed name is limited because it is written
  // before any reader exists and has to fit into the pipe at once.
  if (capacity <= static_cast<int>(before_records) || typed.size() > 4096) {
    throw std::runtime_error("fixture: pipe too small to hold the program");
  }
  const std::string junk(static_cast<std::size_t>(capacity) - before_records, 'j');
  if (write(out_pipe[1], junk.data(), junk.size()) != static_cast<ssize_t>(junk.size()) ||
      write(in_pipe[1], typed.data(), typed.size()) != static_cast<ssize_t>(typed.size())) {
    throw std::runtime_error("fixture: cannot fill the pipes");
  }
  // With the writing end closed before the fork, the program sees the end of its input after the
  // one line.
  close(in_pipe[1]);
  HeldRun run;
  run.pid = fork();
  if (run.pid < 0) throw std::runtime_error("fixture: cannot fork");
  if (run.pid == 0) {
    dup2(in_pipe[0], 0);
    dup2(out_pipe[1], 1);
    close(out_pipe[0]);
    execl(ZM_PROGRAM, ZM_PROGRAM, static_cast<char*>(nullptr));
    // _exit skips the exit handlers and stdio buffers copied from the test process, which exit
    // would run and flush a second time.
    _exit(127);
  }
  close(in_pipe[0]);
  // While the parent held this end open, end_held_run would never reach the end of the output.
  close(out_pipe[1]);
  run.out_fd = out_pipe[0];
  // Looks for a name ending in ".part" in the current directory, for about 5 seconds at most: 1000
  // tries of 5 ms. partial_seen tells the test whether one appeared.
  for (int tries = 0; tries < 1000 && !run.partial_seen; ++tries) {
    for (const std::string& f : list_dir(".")) run.partial_seen |= f.ends_with(".part");
    if (!run.partial_seen) usleep(5000);
  }
  // Gives the program another 0.3 seconds to run into the full pipe.
  usleep(300000);
  int status = 0;
  // With WNOHANG a result of 0 means that the child has not ended yet.
  run.running = waitpid(run.pid, &status, WNOHANG) == 0;
  return run;
}

// Sends the signal before it reads, since reading frees the pipe and lets a blocked program
// continue. The text begins with the junk from start_held_run, and the result is the raw wait
// status, to be taken apart with WIFEXITED, WIFSIGNALED and the like.
int end_held_run(HeldRun& run, int sig, std::string* out) {
  kill(run.pid, sig);
  std::string rest;
  char buf[65536];
  for (ssize_t n; (n = read(run.out_fd, buf, sizeof buf)) > 0;) rest.append(buf, static_cast<std::size_t>(n));
  close(run.out_fd);
  run.out_fd = -1;
  int status = 0;
  waitpid(run.pid, &status, 0);
  // The child has been waited for, so the destructor must not signal this pid, which the system
  // may give to another process.
  run.pid = -1;
  if (out != nullptr) *out = rest;
  return status;
}

bool exists(const std::string& path) {
  struct stat st {};
  // Follows links, so a link whose target is gone counts as not existing.
  return ::stat(path.c_str(), &st) == 0;
}

// A file that cannot be opened reads as an empty string, not as an error.
std::string read_file(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::ostringstream s;
  s << f.rdbuf();
  return s.str();
}

std::vector<std::string> list_dir(const std::string& path) {
  std::vector<std::string> names;
  if (DIR* d = opendir(path.c_str())) {
    while (dirent* e = readdir(d)) {
      const std::string n = e->d_name;
      if (n != "." && n != "..") names.push_back(n);
    }
    closedir(d);
  }
  // readdir returns names in no particular order; sorting makes the list comparable. A directory
  // that cannot be opened gives an empty list.
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace fixture
