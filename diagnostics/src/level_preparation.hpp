// Preparation of one level: computed density on 288-row grids, clearing of missing and
// below-floor values, the freshwater-flux conversion on 320-row grids and the area weighting.
#pragma once

#include <array>
#include <vector>

#include "input_file.hpp"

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

}  // namespace zm
