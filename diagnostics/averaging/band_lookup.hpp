// The band and basins of every grid point, found once per run.
#pragma once

#include "bands.hpp"
#include "results.hpp"
#include "derived_grid.hpp"
#include "grid.hpp"

namespace zm {

// The points are shared among `threads` threads.
BandLookup build_band_lookup(const Grid& g, const DerivedGrid& d, int threads = 1);

// The ocean area of every band of every basin at the surface: the cell areas of the band's ocean
// points summed in their order, as every record's sums sum them (so the same bits as each record's
// areag ... areap).
std::array<std::vector<float>, kBasins> band_areas(const BandLookup& bands, const std::vector<float>& CELL_AREA);

}  // namespace zm
