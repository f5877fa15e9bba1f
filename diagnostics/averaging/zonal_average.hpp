// Zonal means over latitude bands for each region (the global ocean and the Atlantic, Indian and
// Pacific basins, or the user's regions): a record's sums turned into means, with the fills.
#pragma once

#include <array>

#include "bands.hpp"
#include "grid_rules.hpp"
#include "results.hpp"

namespace zm {

// Starts a record: every sum and area (and integral) becomes 0.
void begin_record(ZonalResults& r);

// What the record's lines show: the Atlantic freshwater flux of band 200, its sum before it is
// divided by the band's area and its mean after the fills; only for the built-in regions on the
// legacy axis (`shown`).
struct AtlanticFreshwater200 {
  float sum = 0.0f;
  float mean = 0.0f;
  bool shown = true;
};

// Turns the record's sums into means, applies the fills and integrates the transports from the
// integrals, when r has them. The fills (the Indian fill where the rules ask for it) belong to
// the built-in regions on the legacy axis: the user's regions and other band widths have none.
AtlanticFreshwater200 average_record(const GridRules& rules, const std::array<float, kBands>& lat,
                                     const BandLookup& bands, ZonalResults& r);

}  // namespace zm
