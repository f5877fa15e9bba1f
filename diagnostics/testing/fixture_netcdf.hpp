// Test fixture, netCDF side: small history and grid files written by the tests themselves.
#pragma once

#include <netcdf.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

namespace fixture {

// Writes one netCDF file; every call must succeed or the test fails loudly.
class NcWriter {
 public:
  explicit NcWriter(const std::string& path, int cmode = NC_CLOBBER);
  ~NcWriter();
  NcWriter(const NcWriter&) = delete;
  NcWriter& operator=(const NcWriter&) = delete;

  int dim(const std::string& name, std::size_t len);  // NC_UNLIMITED for the record dimension
  int var(const std::string& name, nc_type type, const std::vector<int>& dims);
  void text(int varid, const std::string& att, const std::string& value);
  void end_def();
  void put(int varid, const std::vector<float>& v);
  void put(int varid, const std::vector<int>& v);
  void put(int varid, const std::vector<double>& v);
  void put(int varid, const std::vector<short>& v);
  void put_slab(int varid, const std::vector<std::size_t>& start, const std::vector<std::size_t>& count,
                const std::vector<float>& v);
  void put_slab(int varid, const std::vector<std::size_t>& start, const std::vector<std::size_t>& count,
                const std::vector<double>& v);
  void close();
  int id() const { return id_; }

 private:
  int id_ = -1;
  std::string path_;
};

// A complete, valid history file, small by default; tests change what they need.
struct History {
  int nlon = 4, nlat = 3, km = 60, ntime = 1;
  std::string lon_dim = "nlon", lat_dim = "nlat", lev_dim = "z_t", time_dim = "time";
  // Grid record, nlon x nlat with the longitude index fastest (ULAT and TLONG in degrees).
  std::vector<int> KMT, REGION_MASK;
  std::vector<float> ULAT, TLONG, HTN, HTE, dz;
  std::vector<double> time;
  bool grid_in_file = true;
  // Grid variables written (history file or grid file); tests leave some out.
  std::vector<std::string> grid_vars = {"KMT", "REGION_MASK", "ULAT", "TLONG", "HTN", "HTE", "dz"};
  // Field variables written, each (time, depth, lat, lon) or (time, lat, lon).
  std::vector<std::string> level_vars = {"TEMP", "SALT", "PD"};
  std::vector<std::string> surface_vars = {"SHF", "SSH", "SFWF", "QFLUX"};
  // Value of a field variable at record itime, level k (1 for surface fields), point (i, j), all
  // counted from 1.
  std::function<float(const std::string& var, int itime, int k, int i, int j)> value;
  // How the file is stored: its format (the mode of nc_create), the types of variables stored
  // otherwise than usual (float; KMT and REGION_MASK int, time double), by name, and the time
  // axis: time_axis > 0 puts "time" on a fixed dimension "time_axis" of that length, holding
  // 365, 730, ...; time_written >= 0 writes "time" for that many records only.
  int cmode = NC_CLOBBER;
  std::map<std::string, nc_type> types;
  // netCDF-4 only: the field variables deflated at this level (0: not), shuffled first when
  // `shuffle`, in the library's default chunks.
  int deflate_level = 0;
  bool shuffle = false;
  bool fletcher32 = false;  // netCDF-4: the fields' chunks carry a checksum
  std::size_t time_axis = 0;
  int time_written = -1;
  // Dimensions of length 3 that no variable uses (netCDF-4 stores a field of the same name under
  // another name), and, when positive, the levels of one chunk of the level fields (netCDF-4).
  std::vector<std::string> extra_dims;
  std::size_t level_chunk_depth = 0;

  // Fills every array the defaults leave empty: all ocean, full depth, region 2, a regular grid.
  void complete();
  std::size_t points() const { return static_cast<std::size_t>(nlon) * static_cast<std::size_t>(nlat); }
  // The index of point (i, j), counted from 1, in the grid arrays and a field's level.
  std::size_t index(int i, int j) const {
    return static_cast<std::size_t>(j - 1) * static_cast<std::size_t>(nlon) + static_cast<std::size_t>(i - 1);
  }
};

void write_history(const std::string& path, History h);
// A grid file ("oqa1_grid.nc" and friends) holding the grid record of h.
void write_grid_file(const std::string& path, History h);

// The number of values of variable varid of an open file: the product of its dimension lengths.
std::size_t variable_size(int ncid, int varid);

}  // namespace fixture
