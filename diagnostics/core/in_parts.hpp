// Work over the points of the grid shared among threads: consecutive pieces, one per thread, the
// caller's own the first. Each point's result depends on that point alone, so the results are the
// same with any number of threads.
#pragma once

#include <algorithm>
#include <cstddef>
#include <system_error>
#include <thread>
#include <vector>

namespace zm {

// Calls f(part, begin, end) for `parts` consecutive pieces of [0, n), part 0 on the calling
// thread and the others on threads of their own, and returns when all are done. A piece whose
// thread cannot be had is done on the calling thread. f must not throw.
template <typename F>
void in_parts(std::size_t n, int parts, F&& f) {
  const std::size_t count = static_cast<std::size_t>(std::max(parts, 1));
  const auto begin = [&](std::size_t part) { return n / count * part + std::min(part, n % count); };
  std::vector<std::thread> threads;
  std::vector<std::size_t> left;
  for (std::size_t part = 1; part < count; ++part) {
    try {
      threads.emplace_back([&f, part, b = begin(part), e = begin(part + 1)] { f(part, b, e); });
    } catch (const std::system_error&) {
      left.push_back(part);
    }
  }
  f(std::size_t{0}, begin(0), begin(1));
  for (std::size_t part : left) f(part, begin(part), begin(part + 1));
  for (std::thread& t : threads) t.join();
}

}  // namespace zm
