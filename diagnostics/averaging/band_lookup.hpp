// The band and basins of every grid point, found once per run.
#pragma once

#include "bands.hpp"
#include "derived_grid.hpp"
#include "grid.hpp"

namespace zm {

// The points are shared among `threads` threads.
BandLookup build_band_lookup(const Grid& g, const DerivedGrid& d, int threads = 1);

}  // namespace zm
