/*
 * Computes the latitude and area of each cell from its corners and edges, then the band and depth
 * axes. Rows are split among threads, each writing only its own rows while the grid is just read,
 * so no locking is needed.
 */
#include "derived_grid.hpp"

#include "in_parts.hpp"

namespace zm {

DerivedGrid derive_grid_quantities(const Grid& g, int threads) {
  DerivedGrid d;
  const std::size_t nlon = static_cast<std::size_t>(g.nlon);
  const std::size_t nlat = static_cast<std::size_t>(g.nlat);
  d.CELL_LAT.resize(nlon * nlat);
  d.CELL_AREA.resize(nlon * nlat);
  const float dpr = deg_per_rad();
  in_parts(nlat, threads, [&](std::size_t, std::size_t first_row, std::size_t end_row) {
  for (std::size_t j = first_row; j < end_row; ++j) {
    // Adding nlat before subtracting 1 keeps the unsigned index from wrapping below zero at j = 0.
    const std::size_t js = (j + nlat - 1) % nlat;  // southern row; row 1's is the top row
    for (std::size_t i = 0; i < nlon; ++i) {
      const std::size_t iw = (i + nlon - 1) % nlon;  // western column; column 1's is the last
      const std::size_t p = j * nlon + i;
      const float s1 = g.ULAT[js * nlon + iw] + g.ULAT[js * nlon + i];
      const float s2 = g.ULAT[j * nlon + iw] + g.ULAT[p];
      // load_grid leaves ULAT in radians; the mean of the four corners returns to degrees here.
      d.CELL_LAT[p] = ((s1 + s2) * 0.25f) * dpr;
      const float dy2 = g.HTE[j * nlon + iw] + g.HTE[p];
      const float dx2 = g.HTN[js * nlon + i] + g.HTN[p];
      // Both are sums of two edges, so the quarter gives the product of their means: edges 2, 2
      // and 3, 3 give 4 * (6 * 0.25) = 6.
      d.CELL_AREA[p] = dy2 * (dx2 * 0.25f);
    }
  }
  });
  for (int b = 1; b <= kBands; ++b) {
    d.lat[static_cast<std::size_t>(b - 1)] = static_cast<float>(b - 1) * 0.5f + (-89.75f);
  }
  const std::size_t km = g.dz.size();
  d.lev.resize(km);
  // Sums first and scales afterwards: thicknesses 1000 and 2000 give 1000 and 3000, then 10 and
  // 30.
  for (std::size_t k = 0; k < km; ++k) d.lev[k] = k == 0 ? g.dz[0] : g.dz[k] + d.lev[k - 1];
  for (float& x : d.lev) x = x * 0.01f;
  return d;
}

}  // namespace zm
