// Quantities derived once per run from the grid: cell-centre latitudes, cell areas and the two
// output axes.
#pragma once

#include <array>
#include <vector>

#include "bands.hpp"
#include "grid.hpp"

namespace zm {

struct DerivedGrid {
  std::vector<float> CELL_LAT;   // degrees north, nlon x nlat
  std::vector<float> CELL_AREA;  // cm^2 when HTN and HTE are in cm
  std::array<float, kBands> lat{};  // band b at entry b-1: -89.75 + 0.5 (b-1)
  std::vector<float> lev;        // depth of the bottom of each level, m when dz is in cm
};

// Every operation in 32-bit floats, in this order, with cyclic western and southern neighbours:
// band membership at the band edges depends on the last bit of CELL_LAT.
// The rows are shared among `threads` threads.
DerivedGrid derive_grid_quantities(const Grid& g, int threads = 1);

}  // namespace zm
