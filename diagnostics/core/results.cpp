#include "results.hpp"

#include <string>

namespace zm {

namespace {
constexpr std::array<std::string_view, 3> kLevelQuantities = {"temp", "salt", "dens"};
constexpr std::array<std::string_view, 3> kSurfaceQuantities = {"sht", "sfwf", "ssh"};
}  // namespace

ZonalResults::ZonalResults(int levels) : km(levels) {
  const std::size_t n = static_cast<std::size_t>(levels) * kBands;
  for (int x = 0; x < kBasins; ++x) {
    for (auto& q : level) q[static_cast<std::size_t>(x)].assign(n, 0.0f);
    for (auto& q : surface) q[static_cast<std::size_t>(x)].assign(kBands, 0.0f);
    area_lev[static_cast<std::size_t>(x)].assign(n, 0.0f);
    area[static_cast<std::size_t>(x)].assign(kBands, 0.0f);
  }
}

const std::vector<float>* ZonalResults::find(std::string_view name) const {
  for (std::size_t x = 0; x < kBasins; ++x) {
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
