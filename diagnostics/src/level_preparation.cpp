/*
 * Turns one level's fields into area-weighted products, overwriting the fields on the way. Order
 * matters: salinity scaling and density come first, then missing values and cells below the floor
 * become 0, then freshwater is converted, and the weighting reads the results.
 */
#include "level_preparation.hpp"

#include <cmath>

#include "density.hpp"

namespace zm {

namespace {

void clear_missing(std::vector<float>& field) {
  for (float& x : field) x = without_missing(x);
}

}  // namespace

// prepare_level indexes these without resizing, so points must be at least nlon * nlat.
LevelWeights::LevelWeights(std::size_t points)
    : wtemp(points), wsalt(points), wdens(points),
      wsurf{std::vector<float>(points), std::vector<float>(points), std::vector<float>(points)} {}

void prepare_level(int k, int nlon, int nlat, LevelFields& f, const std::vector<int>& KMT,
                   const std::vector<float>& CELL_AREA, LevelWeights& w) {
  const std::size_t n = static_cast<std::size_t>(nlon) * static_cast<std::size_t>(nlat);
  if (nlat == 288) {
    // These files hold salinity in the model's unit (practical salinity / 1000) and no usable
    // density: the density anomaly is computed at the sea-surface pressure.
    for (float& s : f.SALT) s = s * kModelSalinityScale;
    density(nlon, nlat, f.TEMP, f.SALT, f.PD, KMT, k, 0.0f);
  }
  // A missing salinity scaled by 1000 is still beyond the 1.0e10 limit, so it is caught here.
  clear_missing(f.PD);
  clear_missing(f.SALT);
  clear_missing(f.TEMP);
  if (k == 1) {
    clear_missing(f.SSH);
    clear_missing(f.SHF);
    clear_missing(f.QFLUX);
    clear_missing(f.SFWF);
    for (std::size_t p = 0; p < n; ++p) {
      if (KMT[p] < 1) {
        f.SSH[p] = 0.0f;
        f.SHF[p] = 0.0f;
        f.SFWF[p] = 0.0f;
      }
    }
  }
  for (std::size_t p = 0; p < n; ++p) {
    // A column with KMT 5 keeps levels 1 to 5 and is zeroed from level 6.
    if (KMT[p] < k) {
      f.PD[p] = 0.0f;
      f.SALT[p] = 0.0f;
      f.TEMP[p] = 0.0f;
    }
  }
  if (nlat == 320 && k == 1) {
    // Runs after the clearing, so a missing QFLUX subtracts 0.
    for (std::size_t p = 0; p < n; ++p) f.SFWF[p] = freshwater_mm_per_day(f.SFWF[p], f.QFLUX[p]);
  }
  for (std::size_t p = 0; p < n; ++p) {
    w.wtemp[p] = f.TEMP[p] * CELL_AREA[p];
    w.wsalt[p] = CELL_AREA[p] * f.SALT[p];
    w.wdens[p] = CELL_AREA[p] * f.PD[p];
  }
  if (k == 1) {
    for (std::size_t p = 0; p < n; ++p) {
      w.wsurf[0][p] = CELL_AREA[p] * f.SHF[p];
      w.wsurf[1][p] = CELL_AREA[p] * f.SFWF[p];
      w.wsurf[2][p] = CELL_AREA[p] * f.SSH[p];
    }
  }
}

}  // namespace zm
