// Random numbers and smooth shapes: the generator's only source of randomness, fully defined here
// so that every machine writes the same files.
#include <algorithm>
#include <cmath>
#include <cstdint>

#include "sample_internal.hpp"

namespace zm::sample::detail {
namespace {

// ---------------------------------------------------------------------------------------------
// Random numbers: mt19937-style generators differ in their distributions between standard
// libraries, so values are drawn from splitmix64 directly, which is fully defined here.
class Random {
 public:
  explicit Random(std::uint64_t seed) : state_(seed) {}
  std::uint64_t next() {
    std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ULL);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    return z ^ (z >> 31);
  }
  double uniform() { return static_cast<double>(next() >> 11) * 0x1.0p-53; }  // [0, 1)
  double uniform(double lo, double hi) { return lo + (hi - lo) * uniform(); }
  int integer(int lo, int hi) { return lo + static_cast<int>(uniform() * (hi - lo + 1)); }

 private:
  std::uint64_t state_;
};

}  // namespace

CoherentNoise::CoherentNoise(std::uint64_t seed, int modes) {
  Random rng(seed);
  double norm = 0;
  for (int m = 0; m < modes; ++m) {
    Mode md;
    md.amplitude = rng.uniform(0.3, 1.0);
    md.kx = rng.integer(1, 6);
    md.ky = rng.uniform(1.0, 8.0);
    md.phase = rng.uniform(0.0, 2 * pi);
    md.frequency = rng.uniform(-0.5, 0.5);  // radians per month
    norm += md.amplitude * md.amplitude;
    modes_.push_back(md);
  }
  scale_ = norm > 0 ? 1.0 / std::sqrt(2.0 * norm) * 1.4 : 0.0;
}

double CoherentNoise::value(double lon_deg, double lat_deg, double month) const {
  double s = 0;
  for (const Mode& md : modes_)
    s += md.amplitude *
         std::sin(md.kx * lon_deg * deg + md.ky * lat_deg * deg + md.phase + md.frequency * month);
  return s * scale_;
}

std::uint64_t derive_seed(std::uint64_t seed, std::uint64_t stream) {
  Random r(seed * 0x100000001B3ULL + stream);
  r.next();
  return r.next();
}

double gauss(double x, double centre, double width) {
  const double d = (x - centre) / width;
  return std::exp(-d * d);
}

double smoothstep(double x) {
  x = std::clamp(x, 0.0, 1.0);
  return x * x * (3 - 2 * x);
}

double wrap360(double lon) {
  double l = std::fmod(lon, 360.0);
  if (l < 0) l += 360.0;
  if (l >= 360.0) l -= 360.0;
  return l;
}

}  // namespace zm::sample::detail
