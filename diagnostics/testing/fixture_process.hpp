// Test fixture, process side: scratch working directories, running commands and the built
// program as a user does, and reading what they leave behind.
#pragma once

#include <string>
#include <vector>

namespace fixture {

// A fresh directory that is removed with everything in it when the owner goes away; while it
// lives it is the working directory.
class ScratchDir {
 public:
  ScratchDir();
  ~ScratchDir();
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;
  const std::string& path() const { return path_; }
  std::string file(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
  std::string previous_;
};

struct RunResult {
  int exit_status = -1;
  std::string out;  // standard output
  std::string err;  // standard error
};

// Runs a command through the shell in the working directory with the given standard input.
RunResult run_command(const std::string& command, const std::string& input);

// Runs the built program with the name typed at its prompt (a line end is added).
RunResult run_program(const std::string& typed_name);

// The built program started with `typed_name` at its prompt and a standard output pipe that has
// room for the prompt, the empty line and the counts line only: the counts line follows the
// creation of the output, so the program is then held in its next write, inside the run.
// start_held_run returns once the temporary output has appeared in the working directory and the
// program has had time to reach that write.
struct HeldRun {
  int pid = -1;
  int out_fd = -1;            // the read end of the program's standard output
  bool partial_seen = false;  // the partial output appeared (is_partial_output)
  bool running = false;       // the program had not ended when start_held_run returned
  HeldRun() = default;
  HeldRun(HeldRun&& other) noexcept;
  HeldRun& operator=(HeldRun&&) = delete;
  ~HeldRun();  // a program not ended by end_held_run is killed, so no test leaves one behind
};
HeldRun start_held_run(const std::string& typed_name);
// Sends `sig` to the held program, reads the rest of its standard output and waits for it; gives
// its wait status and what it wrote after the held point.
int end_held_run(HeldRun& run, int sig, std::string* out = nullptr);

bool exists(const std::string& path);
// Whether an entry of a directory is a partial output of the program: its private directory
// (".TSDsurf-<digest>-XXXXXX"), or an older version's hidden ".part" file.
bool is_partial_output(const std::string& name);
std::string read_file(const std::string& path);
std::vector<std::string> list_dir(const std::string& path);

}  // namespace fixture
