/*
 * Runs the program from a test, either to its end through the shell with its streams in temporary
 * files, or held part way by a nearly full output pipe. A HeldRun carries the process id and the
 * pipe's read end from start_held_run to end_held_run, and its destructor cleans up if the test
 * stops in between. The working directory is shared by the whole process, so nested scratch
 * directories must end in reverse order.
 */
#include "fixture_process.hpp"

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

ScratchDir::ScratchDir() {
  char tmpl[] = "/tmp/zm-test-XXXXXX";
  if (mkdtemp(tmpl) == nullptr) throw std::runtime_error("fixture: cannot create a scratch directory");
  path_ = tmpl;
  char cwd[4096];
  if (getcwd(cwd, sizeof cwd) != nullptr) previous_ = cwd;
  if (chdir(path_.c_str()) != 0) throw std::runtime_error("fixture: cannot enter " + path_);
}

ScratchDir::~ScratchDir() {
  if (!previous_.empty() && chdir(previous_.c_str()) != 0) std::perror("chdir");
  // Permissions are restored first, because a directory a test made read-only would keep rm from
  // emptying it.
  const std::string cmd = "chmod -R u+rwx '" + path_ + "' 2>/dev/null; rm -rf '" + path_ + "'";
  if (std::system(cmd.c_str()) != 0) std::perror("rm");
}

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
  // The parentheses make the redirections cover the whole command, even a list of several.
  const std::string full = "(" + command + ") <" + in_name + " >" + out_name + " 2>" + err_name;
  const int status = std::system(full.c_str());
  RunResult r;
  // A death by signal is given as shells do: SIGKILL (9) becomes 137.
  r.exit_status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  r.out = read_file(out_name);
  r.err = read_file(err_name);
  unlink(in_name);
  unlink(out_name);
  unlink(err_name);
  return r;
}

RunResult run_program(const std::string& typed_name) { return run_command(ZM_PROGRAM, typed_name + "\n"); }

// The source is left with -1 in both, so its destructor neither kills the program nor closes the
// pipe.
HeldRun::HeldRun(HeldRun&& other) noexcept
    : pid(std::exchange(other.pid, -1)), out_fd(std::exchange(other.out_fd, -1)), partial_seen(other.partial_seen),
      running(other.running) {}

HeldRun::~HeldRun() {
  if (pid > 0) {
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
  }
  if (out_fd >= 0) close(out_fd);
}

HeldRun start_held_run(const std::string& typed_name) {
  int in_pipe[2], out_pipe[2];
  if (pipe(in_pipe) != 0 || pipe(out_pipe) != 0) throw std::runtime_error("fixture: cannot make pipes");
  const std::string typed = typed_name + "\n";
  // 12 + 1 + 40 = 53 bytes stay free; a pipe of 65536 bytes gets 65483 bytes of filler.
  const std::size_t before_records = std::strlen("Input file: ") + 1 + 40;
  const int capacity = fcntl(out_pipe[1], F_GETPIPE_SZ);
  if (capacity <= static_cast<int>(before_records) || typed.size() > 4096) {
    throw std::runtime_error("fixture: pipe too small to hold the program");
  }
  const std::string junk(static_cast<std::size_t>(capacity) - before_records, 'j');
  // Nobody reads yet, so both writes must fit in their pipes or they would block; hence the size
  // checks above.
  if (write(out_pipe[1], junk.data(), junk.size()) != static_cast<ssize_t>(junk.size()) ||
      write(in_pipe[1], typed.data(), typed.size()) != static_cast<ssize_t>(typed.size())) {
    throw std::runtime_error("fixture: cannot fill the pipes");
  }
  // Closed before the fork, so the child inherits no write end and meets end of file after the
  // typed line.
  close(in_pipe[1]);
  HeldRun run;
  run.pid = fork();
  if (run.pid < 0) throw std::runtime_error("fixture: cannot fork");
  if (run.pid == 0) {
    dup2(in_pipe[0], 0);
    dup2(out_pipe[1], 1);
    close(out_pipe[0]);
    execl(ZM_PROGRAM, ZM_PROGRAM, static_cast<char*>(nullptr));
    // Skips the exit handlers and buffered output copied from the test process.
    _exit(127);
  }
  close(in_pipe[0]);
  // While this copy stayed open, the read loop in end_held_run would never see end of file.
  close(out_pipe[1]);
  run.out_fd = out_pipe[0];
  // Waits about five seconds at most (1000 times 5 ms), then returns with partial_seen still
  // false.
  for (int tries = 0; tries < 1000 && !run.partial_seen; ++tries) {
    for (const std::string& f : list_dir(".")) run.partial_seen |= is_partial_output(f);
    if (!run.partial_seen) usleep(5000);
  }
  usleep(300000);
  int status = 0;
  run.running = waitpid(run.pid, &status, WNOHANG) == 0;
  return run;
}

int end_held_run(HeldRun& run, int sig, std::string* out) {
  // The signal goes first: reading makes room in the pipe and would let the program run on. The
  // text read begins with the filler from start_held_run.
  kill(run.pid, sig);
  std::string rest;
  char buf[65536];
  for (ssize_t n; (n = read(run.out_fd, buf, sizeof buf)) > 0;) rest.append(buf, static_cast<std::size_t>(n));
  close(run.out_fd);
  run.out_fd = -1;
  int status = 0;
  waitpid(run.pid, &status, 0);
  run.pid = -1;
  if (out != nullptr) *out = rest;
  return status;
}

bool is_partial_output(const std::string& name) { return name.starts_with(".TSDsurf-"); }

bool exists(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

// A file that cannot be opened reads as empty, so use exists to tell the two apart.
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
  // readdir promises no order; sorting lets tests compare whole lists.
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace fixture
