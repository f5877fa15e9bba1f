// The model grid: choosing its source, reading the grid record and building the basin masks.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "input_file.hpp"
#include "watched_file.hpp"

namespace zm {

// Horizontal arrays are nlon x nlat, longitude index fastest; dz has km entries.
struct Grid {
  int nlon = 0, nlat = 0, km = 0;
  std::vector<int> KMT, REGION_MASK;
  // The basin masks: 1 where the point is in the basin (a mask variable's value 1), else 0; a byte
  // a point, since they are as large as the grid and live only until the band lookup is built.
  std::vector<std::uint8_t> amask, imask, pmask, smask;
  std::vector<float> ULAT, TLON, HTN, HTE, dz;
  WatchedFile source;  // the file the grid was read from, held for the checks of the run
  int close_status = 0;  // the library's status of closing the grid source, which the run reports
  bool read_directly = false;  // a classic-format source, read without the library
};

// 180 / (4 atan 1) in 32-bit arithmetic: 57.2957763671875.
float deg_per_rad();

// The grid file for a number of grid rows: "oqa1_grid.nc", "oqa2_grid.nc", "velk2_ocn.nc", or
// empty for any other number.
std::string grid_file_name(int nlat);

// "dir/name", or the name alone for the working directory (an empty dir).
std::string path_in(const std::string& dir, const std::string& name);

// The first of the directories (an empty one: the working directory) that holds the grid file.
std::optional<std::string> find_grid_file(const std::string& grid_name, const std::vector<std::string>& dirs);

// The file to read the grid from: the input itself for 60 levels, otherwise the grid file of the
// number of rows, looked for in grid_dirs in order (by default the working directory only).
// Nothing when that file is missing (grid_file_name says which).
std::optional<std::string> select_grid_source(const InputFile& in,
                                              const std::vector<std::string>& grid_dirs = {std::string()});

// What a variable of the grid source supplies, by its name and size (points = nlon x nlat);
// load_grid reads every variable with a role, in file order, so the later of two wins.
enum class GridRole { none, KMT, REGION_MASK, amask, imask, pmask, smask, ULAT, TLON, HTN, HTE, dz };
GridRole grid_role(const VarInfo& v, std::size_t points, int km);

// Reads the grid record from the source and builds the basin masks; a source in a classic format
// is read on `threads` threads.
Grid load_grid(const std::string& source, int nlon, int nlat, int km, int threads = 1);
// The same from a source already opened (the input itself, when it holds the grid).
Grid load_grid(WatchedFile source, int nlon, int nlat, int km, int threads = 1);

// amask (regions 6, 8, 9), imask (3), pmask (2) and smask (1) from REGION_MASK.
void build_basin_masks(Grid& g);

}  // namespace zm
