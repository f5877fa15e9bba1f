/*
 * Sizes the arrays that hold one record's results and finds one of them by its output name. The
 * constructor zeroes the means and areas; the integrals stay empty until keep_integrals gives them
 * their shape, which is what has_integrals tests.
 */
#include "results.hpp"

#include <string>

namespace zm {

namespace {
// In the order of LevelQuantity, since find uses one index for both the name and the array.
constexpr std::array<std::string_view, 3> kLevelQuantities = {"temp", "salt", "dens"};
constexpr std::array<std::string_view, 3> kSurfaceQuantities = {"sht", "sfwf", "ssh"};
}  // namespace

ZonalResults::ZonalResults(int levels, int regions, int band_count) : km(levels), basins(regions), bands(band_count) {
  const std::size_t x = static_cast<std::size_t>(regions);
  const std::size_t nb = static_cast<std::size_t>(band_count);
  const std::size_t n = static_cast<std::size_t>(levels) * nb;
  const auto zeros = [](std::vector<std::vector<float>>& arrays, std::size_t count, std::size_t size) {
    arrays.resize(count);
    for (std::vector<float>& a : arrays) a.assign(size, 0.0f);
  };
  for (auto& q : level) zeros(q, x, n);
  for (auto& q : surface) zeros(q, x, nb);
  zeros(area_lev, x, n);
  zeros(area, x, nb);
}

void ZonalResults::keep_integrals() {
  // One zeroed row of bands is copied to each region, so calling this again also clears sums
  // already gathered.
  const std::vector<double> zeros(static_cast<std::size_t>(bands), 0.0);
  for (auto* a : {&integral, &transport}) {
    for (auto& f : *a) f.assign(static_cast<std::size_t>(basins), zeros);
  }
}

const std::vector<float>* ZonalResults::find(std::string_view name) const {
  if (basins != kBasins || bands != kBands) return nullptr;  // the legacy names are those of the built-in results
  for (std::size_t x = 0; x < kBasins; ++x) {
    // The region's letter precedes the quantity: "asfwf" is matched at x = 1, q = 1 and gives
    // surface[1][1].
    const std::string letter(1, kBasinLetters[x]);
    for (std::size_t q = 0; q < 3; ++q) {
      if (name == letter + std::string(kLevelQuantities[q])) return &level[q][x];
      if (name == letter + std::string(kSurfaceQuantities[q])) return &surface[q][x];
    }
    if (name == "area" + letter) return &area[x];
  }
  return nullptr;
}

}  // namespace zm
