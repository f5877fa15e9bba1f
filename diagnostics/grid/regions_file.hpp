// Regions files: the masks of the regions a run's zonal means are taken over, on the model grid,
// one variable each. The program writes the masks of its built-in regions for an input's grid
// (--write-regions); a user edits the file (adds regions, drops some: they may overlap and need
// not be basins) and gives it back (--regions), and the means are then those of its regions, in
// its order.
//
//   dimensions  nlat, nlon (the grid's rows and columns)
//   float TLAT(nlat, nlon), TLONG(nlat, nlon)   each cell's centre (its latitude, the mean of its
//                         corners', decides its band), the regions' auxiliary coordinates
//   byte <region name>(nlat, nlon)   1 where a cell is in the region, 0 elsewhere; long_name
//
// Read back, every two-dimensional variable but the coordinates (named in a variable's
// `coordinates` or `bounds`, or with a latitude or longitude standard name or units) is a region,
// of any numeric type, holding 0 and 1 only. TLAT and TLONG, when there, must lie within half a
// degree of this grid's cell centres.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace zm {

// Regions, each a mask of the grid's points (nlon x nlat, longitude index fastest, 1 where the
// point is in the region), in the order of the results; `source` names where they come from.
struct UserRegions {
  std::string source;
  std::vector<std::string> names, long_names;
  std::vector<std::vector<std::uint8_t>> masks;
};

// What a regions file is checked against: the grid's size, and the cells' centres it records.
struct RegionsGrid {
  int nlon = 0, nlat = 0;
  const std::vector<float>* cell_lat = nullptr;  // CELL_LAT, degrees north
  const std::vector<float>* cell_lon = nullptr;  // TLON, degrees east
};

// Writes `regions` as a regions file at `path` (replacing any file of that name once complete;
// never half-written). `source` and `grid_file` go into its global attributes.
void write_regions_file(const std::string& path, const RegionsGrid& grid, const UserRegions& regions,
                        const std::string& source, const std::string& grid_file);

// Reads the regions file at `path` for this grid. Refuses, with one line, a file that is not a
// netCDF file, holds no region, is for another grid (a region of another number of rows or
// columns, or cell centres more than half a degree from this grid's), or a region with values
// other than 0 and 1.
UserRegions read_regions_file(const std::string& path, const RegionsGrid& grid);

// The number of regions of a regions file, from its header alone (for the estimate of a run).
int count_regions(const std::string& path);

}  // namespace zm
