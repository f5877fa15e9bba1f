// Zonal means over 360 half-degree latitude bands for the global ocean and the Atlantic, Indian
// and Pacific basins: a record's sums turned into means, with the fills.
#pragma once

#include <array>

#include "bands.hpp"
#include "grid_rules.hpp"
#include "results.hpp"

namespace zm {

// Starts a record: every sum and area becomes 0.
void begin_record(ZonalResults& r);

// What the record's lines show: the Atlantic freshwater flux of band 200, its sum before it is
// divided by the band's area and its mean after the fills.
struct AtlanticFreshwater200 {
  float sum = 0.0f;
  float mean = 0.0f;
};

// Turns the record's sums into means and applies the fills (the Indian fill where the rules ask
// for it).
AtlanticFreshwater200 average_record(const GridRules& rules, const std::array<float, kBands>& lat,
                                     const BandLookup& bands, ZonalResults& r);

}  // namespace zm
