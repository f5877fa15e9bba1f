#include "process_guard.hpp"

#include "features.hpp"

#if ZM_HAVE_MALLOPT
#include <malloc.h>
#endif
#include <fcntl.h>
#include <signal.h>
#if ZM_HAVE_PR_SET_PDEATHSIG
#include <sys/prctl.h>
#endif
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "terminal.hpp"

namespace zm {

namespace {

#if defined(__SANITIZE_ADDRESS__)
#define ZM_SANITIZER_OWNS_SIGNALS 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ZM_SANITIZER_OWNS_SIGNALS 1
#endif
#endif

char g_input_name[1024];  // for the line of a fatal signal

// The partial output to remove if a signal ends the run before it is renamed: the file in its
// private directory, and that directory in the output's.
char g_partial_file[4096];
char g_partial_dir_name[256];
int g_private_dir = -1, g_output_dir = -1;
std::atomic<bool> g_partial_armed{false};

void append(char* line, std::size_t& n, std::size_t cap, const char* s) {
  while (*s != '\0' && n < cap) line[n++] = *s++;
}

extern "C" void stop_on_fatal_signal(int sig) {
  remove_partial_output_now();
  const char* what = sig == SIGSEGV ? "a segmentation fault"
                     : sig == SIGBUS ? "a bus error"
                     : sig == SIGFPE ? "an arithmetic exception"
                     : sig == SIGILL ? "an illegal instruction"
                                     : "an abort";
  char line[1400];
  std::size_t n = 0;
  append(line, n, sizeof line, " The run ended on ");
  append(line, n, sizeof line, what);
  append(line, n, sizeof line, " while reading \"");
  append(line, n, sizeof line, g_input_name);
  append(line, n, sizeof line,
         "\" or its grid file, which may be damaged: check them with ncdump -h or copy them again. Stop.\n");
  [[maybe_unused]] const ssize_t written = ::write(STDOUT_FILENO, line, n);
  ::_exit(1);
}

extern "C" void stop_on_interrupt(int sig) {
  remove_partial_output_now();
  std::signal(sig, SIG_DFL);
  std::raise(sig);
}

}  // namespace

void guard_process() {
  // A file-size limit must show as a failed write, not kill the run before it can clean up.
  std::signal(SIGXFSZ, SIG_IGN);
#ifndef ZM_SANITIZER_OWNS_SIGNALS
  static char stack[1 << 16];  // a stack overflow must still reach the handler
  stack_t ss {};
  ss.ss_sp = stack;
  ss.ss_size = sizeof stack;
  ::sigaltstack(&ss, nullptr);
  struct sigaction sa {};
  sa.sa_handler = stop_on_fatal_signal;
  sa.sa_flags = SA_ONSTACK | SA_RESETHAND;
  sigemptyset(&sa.sa_mask);
  for (int sig : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT}) ::sigaction(sig, &sa, nullptr);
#endif
}

void guard_input_name(const std::string& typed) {
  const std::string name = printable(typed);  // control characters escaped, as on every line
  const std::size_t n = std::min(name.size(), sizeof g_input_name - 1);
  std::memcpy(g_input_name, name.data(), n);
  g_input_name[n] = '\0';
}

void guard_partial_output(int private_dir, const std::string& file, int output_dir, const std::string& private_name) {
  if (file.size() >= sizeof g_partial_file || private_name.size() >= sizeof g_partial_dir_name) return;
  g_partial_armed.store(false);
  std::memcpy(g_partial_file, file.c_str(), file.size() + 1);
  std::memcpy(g_partial_dir_name, private_name.c_str(), private_name.size() + 1);
  g_private_dir = private_dir;
  g_output_dir = output_dir;
  g_partial_armed.store(true);
  // A closed standard output (the program piped into head, say) is the terminal going away too,
  // and the other signals whose default is to end the process (a CPU-time limit, timers, the
  // user signals) end the run as an interrupt does. A signal that would not end the process is
  // left as it is: one ignored by whoever started the run (nohup), or one a host program handles
  // (the fuzzer's timer).
  for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE, SIGXCPU, SIGUSR1, SIGUSR2, SIGALRM, SIGVTALRM, SIGPROF}) {
    struct sigaction current {};
    if (::sigaction(sig, nullptr, &current) == 0 && current.sa_handler == SIG_DFL &&
        (current.sa_flags & SA_SIGINFO) == 0) {
      std::signal(sig, stop_on_interrupt);
    }
  }
}

void release_partial_output() { g_partial_armed.store(false); }

void remove_partial_output_now() {
  if (!g_partial_armed.load()) return;
  ::unlinkat(g_private_dir, g_partial_file, 0);
  ::unlinkat(g_output_dir, g_partial_dir_name, AT_REMOVEDIR);
}

bool end_with_parent([[maybe_unused]] int parent_pid) {
#if ZM_HAVE_PR_SET_PDEATHSIG
  ::prctl(PR_SET_PDEATHSIG, SIGKILL);
#endif
  return ::getppid() == parent_pid;
}

void reserve_array_memory([[maybe_unused]] std::size_t bytes) {
#if ZM_HAVE_MALLOPT
  constexpr std::size_t kPiece = 16u << 20;  // below the largest mmap threshold glibc accepts
  mallopt(M_MMAP_THRESHOLD, 32 << 20);
  mallopt(M_TRIM_THRESHOLD, 1 << 30);
  std::vector<char*> pieces;
  for (std::size_t got = 0; got < bytes; got += kPiece) {
    char* p = static_cast<char*>(std::malloc(kPiece));
    if (p == nullptr) break;
    pieces.push_back(p);
  }
#if ZM_HAVE_MADV_HUGEPAGE
  if (!pieces.empty()) {
    constexpr std::uintptr_t kHuge = 2u << 20;
    const std::uintptr_t first = (reinterpret_cast<std::uintptr_t>(pieces.front()) + kHuge - 1) & ~(kHuge - 1);
    const std::uintptr_t last = (reinterpret_cast<std::uintptr_t>(pieces.back()) + kPiece) & ~(kHuge - 1);
    if (last > first) madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
  }
#endif
  for (char* p : pieces) std::free(p);
#endif
  // Elsewhere the allocator's own way: an allocator that gave the pieces back at once would not
  // keep them for the arrays.
}

void give_back_pages([[maybe_unused]] void* bytes, [[maybe_unused]] std::size_t n) {
#if ZM_HAVE_MADV_DONTNEED
  const std::uintptr_t page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
  const std::uintptr_t begin = reinterpret_cast<std::uintptr_t>(bytes);
  const std::uintptr_t first = (begin + page - 1) / page * page;
  const std::uintptr_t end = (begin + n) / page * page;
  if (end > first) ::madvise(reinterpret_cast<void*>(first), end - first, MADV_DONTNEED);
#endif
}

}  // namespace zm
