// The results of one record: band means of every quantity for every region, and the band areas.
#pragma once

#include <array>
#include <cstddef>
#include <string_view>
#include <vector>

#include "bands.hpp"

namespace zm {

// The built-in regions (kBasins of them, bands.hpp), in the order of the results.
enum Basin { kGlobal = 0, kAtlantic = 1, kIndian = 2, kPacific = 3 };
constexpr std::array<char, kBasins> kBasinLetters = {'g', 'a', 'i', 'p'};

// The quantities of the results, as their output names end: temperature, salinity and density at
// every level; heat flux, freshwater flux and sea-surface height at the surface.
enum LevelQuantity { kTemp = 0, kSalt = 1, kDens = 2 };
enum SurfaceQuantity { kSht = 0, kSfwf = 1, kSsh = 2 };
constexpr int kQuantities = 3;

// The surface fluxes that are integrated over the bands.
enum Flux { kHeat = 0, kFreshwater = 1 };
constexpr int kFluxes = 2;

// Element (k, b) of a level result array, both counted from 1.
inline std::size_t level_index(int k, int b, int km) {
  return static_cast<std::size_t>(b - 1) * static_cast<std::size_t>(km) + static_cast<std::size_t>(k - 1);
}

// The results of one record and the level areas that divide them, for each region (the four
// built-in ones, or the user's) and band. Level arrays are km x bands with the level index
// fastest: element (k, b) at (b-1)*km + (k-1).
struct ZonalResults {
  int km = 0;
  int basins = kBasins;  // the regions
  int bands = kBands;
  std::array<std::vector<std::vector<float>>, kQuantities> level;    // [LevelQuantity][region]
  std::vector<std::vector<float>> area_lev;                          // garea_lev ... parea_lev
  std::array<std::vector<std::vector<float>>, kQuantities> surface;  // [SurfaceQuantity][region], bands
  std::vector<std::vector<float>> area;                              // areag ... areap
  // Only when the fluxes are integrated (keep_integrals): for each region and band the area
  // integral of the heat flux (W) and of the freshwater flux (kg s-1), from double sums, and the
  // implied northward transport across each band's southern edge (PW; 1e9 kg s-1, which is Sv
  // of fresh water at 1000 kg m-3). [Flux][region], bands.
  std::array<std::vector<std::vector<double>>, kFluxes> integral, transport;

  explicit ZonalResults(int levels, int regions = kBasins, int band_count = kBands);
  void keep_integrals();
  bool has_integrals() const { return !integral[kHeat].empty(); }
  // The result array of a legacy output variable ("gtemp", "asfwf", "areap", ...), or null.
  const std::vector<float>* find(std::string_view name) const;
};

}  // namespace zm
