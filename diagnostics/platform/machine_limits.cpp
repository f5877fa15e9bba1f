#include "machine_limits.hpp"

#include "features.hpp"

#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <limits>

namespace zm {

std::uint64_t memory_the_run_may_use() {
  std::uint64_t have = std::numeric_limits<std::uint64_t>::max();
  const long pages = sysconf(_SC_PHYS_PAGES);
  const long page_size = sysconf(_SC_PAGESIZE);
  if (pages > 0 && page_size > 0) {
    const std::uint64_t p = static_cast<std::uint64_t>(pages), size = static_cast<std::uint64_t>(page_size);
    have = p > have / size ? have : p * size;
  }
  for (int resource : {RLIMIT_AS, RLIMIT_DATA}) {
    struct rlimit limit {};
    if (getrlimit(resource, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY) {
      have = std::min<std::uint64_t>(have, limit.rlim_cur);
    }
  }
  return have;
}

std::size_t read_ahead_thread_bytes() {
  std::size_t stack = 8u << 20;
  pthread_attr_t attr;
#if ZM_HAVE_PTHREAD_GETATTR_DEFAULT_NP
  const int got = pthread_getattr_default_np(&attr);
#else
  const int got = pthread_attr_init(&attr);  // the system's default for a new thread
#endif
  if (got == 0) {
    pthread_attr_getstacksize(&attr, &stack);
    pthread_attr_destroy(&attr);
  }
  // glibc gives a thread that allocates a heap arena of its own, reserving HEAP_MAX_SIZE of
  // address space for it: twice the largest mmap threshold, 64 MiB on 64-bit machines.
  constexpr std::size_t kArenaReservation = 2 * 4 * 1024 * 1024 * sizeof(long);
  const std::size_t guard = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
  return stack + guard + kArenaReservation;
}

bool read_ahead_fits_in_memory() {
  // The address space and data already in use, from /proc/self/status (kB).
  std::uint64_t in_use[2] = {0, 0};  // VmSize, VmData
  if (std::FILE* f = std::fopen("/proc/self/status", "r")) {
    char line[256];
    while (std::fgets(line, sizeof line, f) != nullptr) {
      unsigned long long kb = 0;
      if (std::sscanf(line, "VmSize: %llu kB", &kb) == 1) in_use[0] = kb * 1024;
      if (std::sscanf(line, "VmData: %llu kB", &kb) == 1) in_use[1] = kb * 1024;
    }
    std::fclose(f);
  }
  const std::uint64_t thread = read_ahead_thread_bytes();
  const int resources[2] = {RLIMIT_AS, RLIMIT_DATA};
  for (int r = 0; r < 2; ++r) {
    struct rlimit limit {};
    if (getrlimit(resources[r], &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) continue;
    if (in_use[r] > limit.rlim_cur || limit.rlim_cur - in_use[r] < thread) return false;
  }
  return true;
}

int processors_available() {
#if ZM_HAVE_SCHED_GETAFFINITY
  cpu_set_t cpus;
  CPU_ZERO(&cpus);
  if (sched_getaffinity(0, sizeof cpus, &cpus) == 0) return std::max(CPU_COUNT(&cpus), 1);
#endif
  const long online = sysconf(_SC_NPROCESSORS_ONLN);  // the machine's, whatever the process may use
  return online > 0 ? static_cast<int>(std::min(online, 4096L)) : 1;
}

}  // namespace zm
