#include "machine_limits.hpp"

#include "features.hpp"

#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>

namespace zm {

namespace {

// The smallest memory limit of the process's control groups and of those above them (cgroup v2's
// memory.max, v1's memory.limit_in_bytes), found through the mounts of the process; the largest
// value when there is none.
std::uint64_t control_group_limit() {
  std::uint64_t limit = std::numeric_limits<std::uint64_t>::max();
  // The process's group in each hierarchy: "0::/path" (v2), "N:...memory...:/path" (v1).
  std::string v2_path, v1_path;
  {
    std::ifstream groups("/proc/self/cgroup");
    for (std::string line; std::getline(groups, line);) {
      const auto first = line.find(':'), second = line.find(':', first + 1);
      if (first == std::string::npos || second == std::string::npos) continue;
      const std::string controllers = line.substr(first + 1, second - first - 1);
      const std::string path = line.substr(second + 1);
      if (line.compare(0, first, "0") == 0 && controllers.empty()) v2_path = path;
      std::istringstream names(controllers);
      for (std::string name; std::getline(names, name, ',');) {
        if (name == "memory") v1_path = path;
      }
    }
  }
  // Where each hierarchy is mounted, and which of its groups the mount shows as its root.
  std::ifstream mounts("/proc/self/mountinfo");
  for (std::string line; std::getline(mounts, line);) {
    std::istringstream fields(line);
    std::string id, parent, device, root, point, options, field;
    fields >> id >> parent >> device >> root >> point >> options;
    while (fields >> field && field != "-") {
    }
    std::string type, source, super_options;
    fields >> type >> source >> super_options;
    const bool v2 = type == "cgroup2";
    const bool v1 = type == "cgroup" && ("," + super_options + ",").find(",memory,") != std::string::npos;
    const std::string& path = v2 ? v2_path : v1 ? v1_path : std::string();
    if (path.empty() || path.compare(0, root.size(), root) != 0) continue;
    const char* file = v2 ? "/memory.max" : "/memory.limit_in_bytes";
    // The group and every group above it up to the mount, each limit of its own.
    std::string group = point + (root == "/" ? path : path.substr(root.size()));
    while (group.size() >= point.size()) {
      std::ifstream f(group + file);
      unsigned long long bytes = 0;
      if (f >> bytes) limit = std::min<std::uint64_t>(limit, bytes);  // "max": no limit
      const auto slash = group.find_last_of('/');
      if (slash == std::string::npos || group.size() == point.size()) break;
      group.resize(slash);
    }
  }
  return limit;
}

}  // namespace

std::uint64_t memory_the_run_may_use() {
  std::uint64_t have = control_group_limit();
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

std::uint64_t descriptors_the_run_may_use() {
  constexpr rlim_t kEnough = 4096;
  struct rlimit limit {};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return std::numeric_limits<std::uint64_t>::max();
  if (limit.rlim_cur != RLIM_INFINITY && limit.rlim_cur < kEnough &&
      (limit.rlim_max == RLIM_INFINITY || limit.rlim_cur < limit.rlim_max)) {
    struct rlimit raised = limit;
    raised.rlim_cur = limit.rlim_max == RLIM_INFINITY ? kEnough : std::min(limit.rlim_max, kEnough);
    if (setrlimit(RLIMIT_NOFILE, &raised) == 0) limit = raised;
  }
  return limit.rlim_cur == RLIM_INFINITY ? std::numeric_limits<std::uint64_t>::max() : limit.rlim_cur;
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
