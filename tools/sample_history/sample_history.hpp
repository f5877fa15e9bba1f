// Deterministic synthetic history files of a z-level ocean model on a curvilinear grid, for the
// demo, the tests and the benchmarks of the zonal-mean program.
//
// Four grid kinds are written, each in the layout the program expects of it:
//   own60   60 levels; the file carries its own grid (dims nlon, nlat, z_t, time; upper-case names)
//   rows288 288 rows, grid in "oqa1_grid.nc" (dims lon, lat, lev, time; lower-case names; salinity
//           in model units, practical salinity / 1000; basin masks amaskm/imaskt/pmaskt/smaskt)
//   rows320 320 rows, grid in "oqa2_grid.nc" (SFWF in kg/m^2/s and QFLUX in W/m^2)
//   rows384 384 rows, grid in "velk2_ocn.nc" (grid file with 1-D lat/lon coordinates beside the
//           2-D grid arrays)
//
// The grid has a displaced north pole (in Greenland), so its rows in the north are tilted circles
// and nowhere follow the half-degree latitude bands. Land and depth come from a 2-degree map of the
// Earth built into the library, or optionally from ETOPO60 bathymetry and the Levitus climatology
// of Debian's ferret-datasets. Temperature, salinity and surface fluxes are analytic fields with a
// seasonal cycle and coherent noise drawn from a fixed seed; density is the UNESCO 1983 density
// anomaly of the written temperature and salinity at surface pressure. Fields are computed and
// written one level at a time, so memory does not grow with the number of levels or records.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace zm::sample {

enum class GridKind { own60, rows288, rows320, rows384 };
enum class FileFormat { classic, offset64, netcdf4 };
enum class DataSource { synthetic, ferret };

struct Options {
  GridKind kind = GridKind::own60;
  int nlon = 0;     // 0: the kind's default
  int nlat = 0;     // own60 only (the other kinds have their row count); 0: default
  int km = 0;       // 0: the kind's default; 60 for own60, anything else for the others
  int records = 3;  // monthly records, starting in January
  std::uint64_t seed = 1;
  FileFormat format = FileFormat::classic;
  DataSource source = DataSource::synthetic;
  std::filesystem::path data_dir = "/usr/share/ferret-vis/data";  // for DataSource::ferret
  std::filesystem::path directory = ".";
  std::string file_name;       // empty: default_file_name(kind)
  bool write_grid_file = true;  // rows288/320/384: also write the kind's grid file
  // For hostile and incomplete inputs, in the history file and the grid file alike: variables to
  // leave out (by their usual name), and variables or dimensions to write under another name.
  std::set<std::string> omit;
  std::map<std::string, std::string> rename;
};

struct Written {
  std::filesystem::path history;
  std::filesystem::path grid;  // empty for own60 or when no grid file was written
  std::uintmax_t bytes = 0;    // size of the files written
};

// Options with every 0 replaced by the kind's default; throws std::invalid_argument when the
// combination cannot be written (for example km = 60 for a kind that needs a grid file).
Options resolved(const Options& options);

// Writes the history file (and the grid file of its kind); throws std::runtime_error on failure.
Written write_sample(const Options& options);

std::string default_file_name(GridKind kind);
std::string grid_file_name(GridKind kind);  // "" for own60
int rows_of(GridKind kind);                 // 288, 320, 384; 0 for own60 (free)

// The grid and its land/sea layout, available on its own for tools that build other inputs.
struct Grid {
  int nlon = 0, nlat = 0, km = 0;
  // nlon x nlat, longitude index fastest; degrees and centimetres.
  std::vector<double> ulat, ulon, tlat, tlon, htn, hte;
  std::vector<int> kmt, region;
  std::vector<double> dz;       // km level thicknesses, cm
  std::vector<double> z_mid;    // km level centre depths, m
  std::size_t size() const { return static_cast<std::size_t>(nlon) * static_cast<std::size_t>(nlat); }
};

Grid build_grid(const Options& options);  // options as returned by resolved()

// Region number of an ocean point at (longitude east, latitude north) in degrees: 1 Southern,
// 2 Pacific, 3 Indian, 4 Persian Gulf, 5 Red Sea, 6 Atlantic, 7 Mediterranean, 8 Labrador Sea,
// 9 Nordic Seas, 10 Arctic, 11 Hudson Bay, -12 Baltic, -13 Black Sea, -14 Caspian.
int region_of(double lon, double lat);

}  // namespace zm::sample
