// The results of one record: band means of every quantity for every basin, and the band areas.
#pragma once

#include <array>
#include <cstddef>
#include <string_view>
#include <vector>

#include "bands.hpp"

namespace zm {

enum Basin { kGlobal = 0, kAtlantic = 1, kIndian = 2, kPacific = 3 };
constexpr int kBasins = 4;
constexpr std::array<char, kBasins> kBasinLetters = {'g', 'a', 'i', 'p'};

// The quantities of the results, as their output names end: temperature, salinity and density at
// every level; heat flux, freshwater flux and sea-surface height at the surface.
enum LevelQuantity { kTemp = 0, kSalt = 1, kDens = 2 };
enum SurfaceQuantity { kSht = 0, kSfwf = 1, kSsh = 2 };
constexpr int kQuantities = 3;

// Element (k, b) of a level result array, both counted from 1.
inline std::size_t level_index(int k, int b, int km) {
  return static_cast<std::size_t>(b - 1) * static_cast<std::size_t>(km) + static_cast<std::size_t>(k - 1);
}

// The 28 results of one record and the level areas that divide them. Level arrays are
// km x 360 with the level index fastest: element (k, b) at (b-1)*km + (k-1).
struct ZonalResults {
  int km = 0;
  std::array<std::array<std::vector<float>, kBasins>, kQuantities> level;    // [LevelQuantity][Basin]
  std::array<std::vector<float>, kBasins> area_lev;                          // garea_lev ... parea_lev
  std::array<std::array<std::vector<float>, kBasins>, kQuantities> surface;  // [SurfaceQuantity][Basin], 360
  std::array<std::vector<float>, kBasins> area;                              // areag ... areap

  explicit ZonalResults(int levels);
  // The result array of an output variable ("gtemp", "asfwf", "areap", ...), or null.
  const std::vector<float>* find(std::string_view name) const;
};

}  // namespace zm
