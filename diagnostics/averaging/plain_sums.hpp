// The plain form of a level's sums, the reference the fused band sums are checked against: the
// whole level prepared in place and its weighted products formed, then added to the band sums
// point by point in row-then-column order.
#pragma once

#include <array>
#include <vector>

#include "bands.hpp"
#include "level_read.hpp"
#include "results.hpp"

namespace zm {

// The area-weighted products of one level; the surface planes are written at level 1 only.
struct LevelWeights {
  std::vector<float> wtemp, wsalt, wdens;
  std::array<std::vector<float>, 3> wsurf;  // heat flux, freshwater flux, sea-surface height
  explicit LevelWeights(std::size_t points);
};

// Prepares level k (from 1) in place and forms its weighted products.
void prepare_level(int k, int nlon, int nlat, LevelFields& f, const std::vector<int>& KMT,
                   const std::vector<float>& CELL_AREA, LevelWeights& w);

// Adds the weighted products of level k (from 1) to the band sums, point by point in row-then-
// column order, so every sum receives its terms in the same order as a band-by-band scan.
void accumulate_level(int k, const BandLookup& bands, const std::vector<int>& KMT,
                      const std::vector<float>& CELL_AREA, const LevelWeights& w, ZonalResults& r);

}  // namespace zm
