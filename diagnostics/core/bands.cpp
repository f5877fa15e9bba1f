/*
 * Finds a latitude's band, on the legacy axis or a tiling, by guessing it arithmetically and then
 * stepping until the stored edges agree, so rounding in the guess cannot misplace a point. Also
 * builds the tiling's edges and packs each point's averaging data.
 */
#include "bands.hpp"

#include <algorithm>
#include <cmath>

namespace zm {

int band_of(float x, const std::array<float, kBands>& lat) {
  // Negating the whole test sends NaN, which fails both comparisons, to 0 before the cast to int.
  if (!(x >= lat[0] && x < lat[kBands - 1])) return 0;
  // A first guess from the arithmetic, then the two 32-bit comparisons decide.
  int b = static_cast<int>(std::floor((static_cast<double>(x) + 89.75) * 2.0)) + 2;
  b = std::clamp(b, 2, kBands);
  while (b > 2 && x < lat[static_cast<std::size_t>(b - 2)]) --b;
  while (b < kBands && !(x < lat[static_cast<std::size_t>(b - 1)])) ++b;
  return b;
}

std::vector<double> tiled_edges(int count) {
  std::vector<double> edges(static_cast<std::size_t>(count) + 1);
  const double n = count;
  for (int i = 0; i <= count; ++i) edges[static_cast<std::size_t>(i)] = (180.0 * i - 90.0 * n) / n;
  return edges;
}

int tiled_band_of(float x, const std::vector<double>& edges) {
  const int count = static_cast<int>(edges.size()) - 1;
  const double v = x;
  if (!(v >= edges.front() && v <= edges.back())) return 0;
  int b = static_cast<int>(std::floor((v + 90.0) * count / 180.0)) + 1;
  // With 180 bands, x = 90 guesses 181; the clamp makes it 180, and the last loop stops at count.
  b = std::clamp(b, 1, count);
  while (b > 1 && v < edges[static_cast<std::size_t>(b - 1)]) --b;
  while (b < count && !(v < edges[static_cast<std::size_t>(b)])) ++b;
  return b;
}

BandLookup::Member BandLookup::Member::of(std::uint32_t point, int kmt, int km, std::uint8_t basins) {
  // km + 1 fits: the results of 2^24 levels would not fit in any memory, and are refused before.
  constexpr int kDeepest = (1 << 24) - 1;
  // With km = 60, a KMT of 75 becomes 61 and a negative one 0.
  const int depth = std::clamp(kmt, 0, std::clamp(km + 1, 0, kDeepest));
  Member m{};
  m.point = point;
  m.kmt = static_cast<std::uint32_t>(depth) & kDeepest;
  m.basins = basins;
  return m;
}

}  // namespace zm
