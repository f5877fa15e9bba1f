// What the units of the sample generator share: the noise and smooth shapes (noise.cpp), netCDF
// files with RAII, the real data of ferret-datasets (climatology.cpp), the grid (grid.cpp, with the
// built-in map of the Earth in earth_2deg.cpp) and the ocean state (ocean_state.cpp). The files are
// written in history_file.cpp, the options resolved in options.cpp. Not part of the library's
// interface (sample_history.hpp).
#pragma once

#include <netcdf.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <numbers>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "sample_history.hpp"

namespace zm::sample::detail {

constexpr double pi = std::numbers::pi;
constexpr double deg = pi / 180.0;
constexpr double earth_radius_cm = 6.37122e8;

// ---------------------------------------------------------------------------------------------
// Noise and smooth shapes (noise.cpp).

// A smooth, large-scale random field on the sphere: a handful of travelling waves, periodic in
// longitude. value() lies roughly in [-1, 1].
class CoherentNoise {
 public:
  CoherentNoise(std::uint64_t seed, int modes);
  double value(double lon_deg, double lat_deg, double month) const;

 private:
  struct Mode {
    double amplitude, ky, phase, frequency;
    int kx;
  };
  std::vector<Mode> modes_;
  double scale_ = 0;
};

// A seed of its own for each random stream of a sample.
std::uint64_t derive_seed(std::uint64_t seed, std::uint64_t stream);
double gauss(double x, double centre, double width);  // exp(-((x - centre) / width)^2)
double smoothstep(double x);                            // 0 below 0, 1 above 1, smooth between
double wrap360(double lon);                             // into [0, 360)

// ---------------------------------------------------------------------------------------------
// netCDF with RAII.

inline void check(int status, const std::string& what) {
  if (status != NC_NOERR) throw std::runtime_error(what + ": " + nc_strerror(status));
}

class NcFile {
 public:
  static NcFile create(const std::filesystem::path& path, int mode) {
    NcFile f;
    f.path_ = path.string();
    check(nc_create(f.path_.c_str(), mode, &f.id_), "cannot create " + f.path_);
    return f;
  }
  static NcFile open(const std::filesystem::path& path) {
    NcFile f;
    f.path_ = path.string();
    check(nc_open(f.path_.c_str(), NC_NOWRITE, &f.id_), "cannot open " + f.path_);
    return f;
  }
  NcFile(NcFile&& other) noexcept : id_(other.id_), path_(std::move(other.path_)) { other.id_ = -1; }
  NcFile& operator=(NcFile&&) = delete;
  NcFile(const NcFile&) = delete;
  ~NcFile() {
    if (id_ >= 0) nc_close(id_);
  }
  void close() {
    const int id = id_;
    id_ = -1;
    check(nc_close(id), "cannot close " + path_);
  }
  int id() const { return id_; }
  const std::string& path() const { return path_; }

 private:
  NcFile() = default;
  int id_ = -1;
  std::string path_;
};

// ---------------------------------------------------------------------------------------------
// Real data from ferret-datasets (climatology.cpp): ETOPO60 relief and the Levitus annual
// climatology, both on 1-degree grids with 360 columns and 180 rows (row 0 at 89.5S).

struct GlobalField {
  int nx = 0, ny = 0, nz = 0;
  double lon0 = 0, lat0 = 0;  // centre of cell (0, 0)
  std::vector<float> values;  // nz x ny x nx, nx fastest
  std::vector<double> depth;  // nz level depths (m)

  float at(int k, int row, int col) const {
    return values[(static_cast<std::size_t>(k) * static_cast<std::size_t>(ny) + static_cast<std::size_t>(row)) *
                      static_cast<std::size_t>(nx) +
                  static_cast<std::size_t>(col)];
  }
  int col_of(double lon) const {
    return static_cast<int>(std::floor(wrap360(lon - lon0 + 0.5))) % nx;
  }
  int row_of(double lat) const {
    return std::clamp(static_cast<int>(std::floor(lat - lat0 + 0.5)), 0, ny - 1);
  }
};

struct RealData {
  GlobalField relief, temp, salt;
};

// Reads etopo60.cdf and levitus_climatology.cdf from dir, the climatology's gaps filled.
RealData read_real_data(const std::filesystem::path& dir);

// Linear interpolation in depth of a column of g at (row, col).
double column_value(const GlobalField& g, int row, int col, double z);

// ---------------------------------------------------------------------------------------------
// The grid (grid.cpp).

// The Earth at 2 degrees: 90 rows centred on 89N (first) to 89S, 180 columns centred on 1E, 3E, ...
// '#' is land; a digit is ocean of depth class 0..9 (see class_depth_m in grid.cpp). Averaged from
// ETOPO60 relief (NOAA, public domain).
const std::array<std::string_view, 90>& earth_2deg();

// The grid of resolved options, its land and depth from real when given, else from earth_2deg().
Grid make_grid(const Options& o, const RealData* real);

// ---------------------------------------------------------------------------------------------
// The ocean state (ocean_state.cpp): per column, the parameters of an analytic profile for one
// record; per level, temperature and salinity evaluated from them.
class OceanState {
 public:
  OceanState(const Grid& g, const Options& o, const RealData* real);

  // Column parameters and surface fields of record r (monthly, starting in January).
  void set_record(int r);

  // Temperature and salinity (practical salinity) of level k, missing value below the sea floor.
  void level(int k, float missing, std::vector<float>& temp, std::vector<float>& salt) const;

  const std::vector<float>& shf() const { return shf_; }
  const std::vector<float>& sfwf_mm_per_day() const { return sfwf_; }
  const std::vector<float>& ssh() const { return ssh_; }
  const std::vector<float>& qflux() const { return qflux_; }

 private:
  const Grid& g_;
  const RealData* real_;
  CoherentNoise noise_t_, noise_s_, noise_shf_, noise_fw_, noise_ssh_;
  std::vector<float> t_surface_, t_season_, t_deep_, mixed_, scale_, t_mow_, s_surface_, s_deep_,
      s_aaiw_, shf_, sfwf_, ssh_, qflux_;
  std::vector<int> real_row_, real_col_;
};

}  // namespace zm::sample::detail
