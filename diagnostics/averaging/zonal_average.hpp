// Zonal means over 360 half-degree latitude bands for the global ocean and the Atlantic, Indian
// and Pacific basins: a record's sums turned into means, with the fills.
#pragma once

#include <array>

#include "bands.hpp"
#include "grid_rules.hpp"
#include "results.hpp"
#include "terminal.hpp"

namespace zm {

// Starts a record: every sum and area becomes 0.
void begin_record(ZonalResults& r);

// Turns the record's sums into means, applies the fills (the Indian fill where the rules ask for it)
// and writes the three terminal lines.
void average_record(Terminal& term, const GridRules& rules, const std::array<float, kBands>& lat,
                    const BandLookup& bands, ZonalResults& r);

}  // namespace zm
