// Preparation of one level: computed density on 288-row grids, clearing of missing and
// below-floor values, the freshwater-flux conversion on 320-row grids and the area weighting.
#pragma once

#include <array>
#include <cmath>
#include <vector>

#include "input_file.hpp"

namespace zm {

// The steps that act on one value, shared by the whole-level preparation below and the fused
// pass of the averaging, so both give the same bits.

// Values beyond 1.0e10 in magnitude mark missing data and become 0; NaN compares false and stays.
inline float without_missing(float x) { return std::fabs(x) > 1.0e10f ? 0.0f : x; }

// 288-row files hold salinity in the model's unit (practical salinity / 1000).
constexpr float kModelSalinityScale = 1000.0f;

// 320-row files: the ice-melt part of QFLUX (W/m^2 over the latent heat of fusion, 334000 J/kg)
// comes off the freshwater flux, then kg/m^2/s become mm/day by two multiplications (8.64, then
// 10000). qflux is scaled in place.
inline float freshwater_mm_per_day(float sfwf, float& qflux) {
  qflux = qflux * 2.994012e-06f;
  return ((sfwf - qflux) * 8.64f) * 10000.0f;
}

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
