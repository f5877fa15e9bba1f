#include "run_plan.hpp"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <limits>

#include "machine_limits.hpp"

namespace zm {

namespace {

constexpr std::uint64_t kTooMuch = std::numeric_limits<std::uint64_t>::max();

// Each size may be up to 2^31 - 1, so products can pass 2^64: a sum or product that does not fit
// stays at the largest value, which no machine has.
std::uint64_t mul(std::uint64_t a, std::uint64_t b) {
  std::uint64_t r = 0;
  return __builtin_mul_overflow(a, b, &r) ? kTooMuch : r;
}

std::uint64_t add(std::uint64_t a, std::uint64_t b) {
  std::uint64_t r = 0;
  return __builtin_add_overflow(a, b, &r) ? kTooMuch : r;
}

}  // namespace

std::uint64_t run_memory_need(const InputFile& in, int workers) {
  // Per grid point: about 26 four-byte arrays (grid record, derived quantities, one level of
  // fields and of weighted products, band lookup). Per level: 16 result arrays of 360 bands and
  // the transposition buffer. Per record: one time value.
  constexpr std::uint64_t kBytesPerPoint = 26 * 4;
  constexpr std::uint64_t kBytesPerLevel = 17 * 360 * 4 + 2 * 4;
  // Each further worker: the two read-ahead slots of the seven fields, the points still wet and
  // its share of the results; every worker: the chunk caches.
  constexpr std::uint64_t kBytesPerPointPerWorker = (2 * 7 + 3) * 4;
  const std::uint64_t points = mul(static_cast<std::uint64_t>(in.nlon), static_cast<std::uint64_t>(in.nlat));
  const std::uint64_t extra = static_cast<std::uint64_t>(workers > 1 ? workers - 1 : 0);
  const std::uint64_t per_worker =
      add(mul(points, kBytesPerPointPerWorker), mul(static_cast<std::uint64_t>(in.km), kBytesPerLevel));
  const std::uint64_t caches =
      mul(add(chunk_cache_bytes(in.chunk_caches), in.chunks ? in.chunks->bytes() : 0),
          static_cast<std::uint64_t>(workers > 1 ? workers : 1));
  return add(add(add(mul(points, kBytesPerPoint), mul(static_cast<std::uint64_t>(in.km), kBytesPerLevel)),
                 mul(static_cast<std::uint64_t>(in.ntime), 4)),
             add(mul(extra, per_worker), caches));
}

std::size_t check_run_fits_in_memory(const InputFile& in, int workers) {
  const std::uint64_t need = run_memory_need(in, workers);
  // What the run may have: the machine's memory, or less under a limit of the process.
  const std::uint64_t have = memory_the_run_may_use();
  if (need > have || need > static_cast<std::uint64_t>(PTRDIFF_MAX)) {
    constexpr double kMiB = 1024.0 * 1024.0;
    char buf[256];
    if (need == kTooMuch) {
      std::snprintf(buf, sizeof buf, "more than 16 EiB");
    } else {
      std::snprintf(buf, sizeof buf, "about %.0f MiB", static_cast<double>(need) / kMiB);
    }
    std::string need_text = buf;
    std::snprintf(buf, sizeof buf, "%.0f MiB", static_cast<double>(have) / kMiB);
    throw Refusal("The input file " + quoted(in.name) + " has " + std::to_string(in.nlon) + " x " +
                      std::to_string(in.nlat) + " points" + (in.ntime > 0 ? ", " : " and ") + std::to_string(in.km) +
                      " levels" + (in.ntime > 0 ? " and " + std::to_string(in.ntime) + " time records" : std::string()) +
                      ", whose arrays need " + need_text + " but the run may use " + buf,
                  "check the file's dimensions or run on a larger machine");
  }
  return static_cast<std::size_t>(need);
}

bool run_fits_in_memory(const InputFile& in, int workers) {
  try {
    check_run_fits_in_memory(in, workers);
    return true;
  } catch (const Refusal&) {
    return false;
  }
}

}  // namespace zm
