// The grid: level thicknesses, the geometry of a curvilinear grid with a displaced north pole,
// the basins and their region numbers, and land and depth of every cell.
#include <algorithm>
#include <array>
#include <cmath>
#include <memory>
#include <vector>

#include "sample_internal.hpp"

namespace zm::sample::detail {
namespace {

constexpr double total_depth_m = 5500.0;

// Depth in m of the depth classes 0..9 of earth_2deg().
constexpr std::array<double, 10> class_depth_m = {100,  600,  1500, 2500, 3250,
                                                  3750, 4250, 4750, 5250, 5750};

// ---------------------------------------------------------------------------------------------
// Levels: 10 m at the top, thickening smoothly downward, 5500 m in all.

std::vector<double> level_thickness_cm(int km) {
  const double top = std::min(10.0, total_depth_m / km);
  const double bottom = std::max(250.0, 2.0 * total_depth_m / km - top);
  auto total = [&](double p) {
    double sum = 0;
    for (int k = 0; k < km; ++k) {
      const double x = km > 1 ? static_cast<double>(k) / (km - 1) : 0.0;
      sum += top + (bottom - top) * std::pow(x, p);
    }
    return sum;
  };
  double lo = 0.05, hi = 40.0;  // total() falls as p rises
  for (int it = 0; it < 100; ++it) {
    const double mid = 0.5 * (lo + hi);
    (total(mid) > total_depth_m ? lo : hi) = mid;
  }
  const double p = 0.5 * (lo + hi);
  const double scale = total_depth_m / total(p);
  std::vector<double> dz(static_cast<std::size_t>(km));
  double sum = 0;
  for (int k = 0; k < km; ++k) {
    const double x = km > 1 ? static_cast<double>(k) / (km - 1) : 0.0;
    dz[static_cast<std::size_t>(k)] = std::round((top + (bottom - top) * std::pow(x, p)) * scale * 100.0);
    sum += dz[static_cast<std::size_t>(k)];
  }
  dz.back() += total_depth_m * 100.0 - sum;  // whole centimetres, 5500 m in all
  return dz;
}

// ---------------------------------------------------------------------------------------------
// Grid geometry. Logical coordinates (longitude l, latitude f) are spaced evenly in i and in a
// stretched coordinate y in j (finest at the equator); north of 30 degrees logical latitude the
// points are rotated towards a pole displaced to 75N 320E, by an angle that grows smoothly to
// 15 degrees at the logical pole, so rows become nested circles around Greenland.

constexpr double south_edge_lat = -80.0;  // logical latitude of the southern corner row
constexpr double north_edge_lat = 89.0;   // logical latitude of the northern corner row
constexpr double stretch = 0.3;           // share of the linear term in the y -> latitude map
constexpr double pole_lon = 320.0, pole_lat = 75.0, blend_start = 30.0;

double logical_lat(double y) { return 90.0 * (stretch * y + (1 - stretch) * y * y * y); }

double y_of_lat(double lat) {
  double lo = -1, hi = 1;
  for (int it = 0; it < 80; ++it) {
    const double mid = 0.5 * (lo + hi);
    (logical_lat(mid) < lat ? lo : hi) = mid;
  }
  return 0.5 * (lo + hi);
}

struct Vec3 {
  double x, y, z;
};
double dot(const Vec3& a, const Vec3& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
Vec3 cross(const Vec3& a, const Vec3& b) {
  return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}

class GridMap {
 public:
  GridMap(int nlon, int nlat) : nlon_(nlon), nlat_(nlat) {
    y_south_ = y_of_lat(south_edge_lat);
    y_north_ = y_of_lat(north_edge_lat);
    const Vec3 n{0, 0, 1};
    const Vec3 p = unit(pole_lon, pole_lat);
    const Vec3 a = cross(n, p);
    const double len = std::sqrt(dot(a, a));
    axis_ = {a.x / len, a.y / len, a.z / len};
  }
  // Position of logical point (column position s, row position t): s = i and t = j for the
  // north-east (U) corner of cell (i, j), s = i - 1/2 and t = j - 1/2 for its centre.
  Vec3 position(double s, double t) const {
    const double l = 360.0 * s / nlon_;
    const double f = logical_lat(y_south_ + (y_north_ - y_south_) * t / nlat_);
    const Vec3 v = unit(l, f);
    const double theta = (90.0 - pole_lat) * smoothstep((f - blend_start) / (90.0 - blend_start)) * deg;
    if (theta == 0) return v;
    // Rodrigues' rotation about axis_ by theta.
    const Vec3 c = cross(axis_, v);
    const double ad = dot(axis_, v), ct = std::cos(theta), st = std::sin(theta);
    return {v.x * ct + c.x * st + axis_.x * ad * (1 - ct), v.y * ct + c.y * st + axis_.y * ad * (1 - ct),
            v.z * ct + c.z * st + axis_.z * ad * (1 - ct)};
  }
  static Vec3 unit(double lon, double lat) {
    return {std::cos(lat * deg) * std::cos(lon * deg), std::cos(lat * deg) * std::sin(lon * deg),
            std::sin(lat * deg)};
  }
  static double lat_of(const Vec3& v) { return std::asin(std::clamp(v.z, -1.0, 1.0)) / deg; }
  static double lon_of(const Vec3& v) { return wrap360(std::atan2(v.y, v.x) / deg); }
  static double distance_cm(const Vec3& a, const Vec3& b) {
    const Vec3 c = cross(a, b);
    return earth_radius_cm * std::atan2(std::sqrt(dot(c, c)), dot(a, b));
  }

 private:
  int nlon_, nlat_;
  double y_south_ = 0, y_north_ = 0;
  Vec3 axis_{};
};

// ---------------------------------------------------------------------------------------------
// Regions.

bool in_box(double lon, double lat, double lon0, double lon1, double lat0, double lat1) {
  return lat >= lat0 && lat < lat1 && lon >= lon0 && lon < lon1;
}

// Longitude east of which an ocean point between 34S and 66N lies in the Atlantic rather than the
// Pacific: a line running through the Americas.
double americas_divide(double lat) {
  static constexpr std::array<std::array<double, 2>, 10> line = {{{-34, 295},
                                                                  {-20, 295},
                                                                  {0, 283},
                                                                  {7, 281},
                                                                  {9, 279},
                                                                  {10, 277},
                                                                  {13, 274},
                                                                  {16, 268},
                                                                  {20, 259},
                                                                  {24, 256}}};
  if (lat <= line.front()[0]) return line.front()[1];
  for (std::size_t n = 1; n < line.size(); ++n)
    if (lat <= line[n][0]) {
      const double w = (lat - line[n - 1][0]) / (line[n][0] - line[n - 1][0]);
      return line[n - 1][1] + w * (line[n][1] - line[n - 1][1]);
    }
  return lat < 50 ? 256 : 250;
}

// Longitude east of which an ocean point north of 34S lies in the Pacific rather than the Indian
// Ocean: the Malay peninsula, the Sunda islands and the west of Australia.
double indonesian_divide(double lat) {
  if (lat >= 7) return 99;
  if (lat >= 0) return 103;
  if (lat >= -8) return 105;
  if (lat >= -12) return 130;
  return 145;
}

// ---------------------------------------------------------------------------------------------
// Land and depth.

// Land and depth of every cell from the built-in map, or from ETOPO60 averaged over the cell.
void lay_out_land(Grid& g, const Options& o, const RealData* real) {
  const CoherentNoise bathy(derive_seed(o.seed, 11), 10);
  std::vector<double> bottom(static_cast<std::size_t>(g.km));  // depth of the bottom of each level
  double z = 0;
  for (int k = 0; k < g.km; ++k) {
    const double t = g.dz[static_cast<std::size_t>(k)] / 100.0;
    g.z_mid[static_cast<std::size_t>(k)] = z + 0.5 * t;
    z += t;
    bottom[static_cast<std::size_t>(k)] = z;
  }
  const auto& map = earth_2deg();
  for (int j = 0; j < g.nlat; ++j)
    for (int i = 0; i < g.nlon; ++i) {
      const std::size_t n = static_cast<std::size_t>(j) * static_cast<std::size_t>(g.nlon) + static_cast<std::size_t>(i);
      const double lon = g.tlon[n], lat = g.tlat[n];
      double depth = 0;
      if (real == nullptr) {
        const int row = std::clamp(static_cast<int>(std::floor((90.0 - lat) / 2.0)), 0, 89);
        const int col = static_cast<int>(std::floor(lon / 2.0)) % 180;
        const char c = map[static_cast<std::size_t>(row)][static_cast<std::size_t>(col)];
        if (c >= '0' && c <= '9')
          depth = class_depth_m[static_cast<std::size_t>(c - '0')] *
                  (1.0 + 0.12 * bathy.value(lon, lat, 0.0));
      } else {
        // Mean relief over the 1-degree cells within the model cell's extent.
        const GlobalField& r = real->relief;
        const double half_lat = std::max(0.5, 0.5 * g.hte[n] / earth_radius_cm / deg);
        const double half_lon = std::min(
            180.0, std::max(0.5, 0.5 * g.htn[n] / (earth_radius_cm * std::max(0.05, std::cos(lat * deg))) / deg));
        double sum = 0;
        int count = 0;
        for (int rr = r.row_of(lat - half_lat); rr <= r.row_of(lat + half_lat); ++rr) {
          const int c0 = r.col_of(lon - half_lon);
          const int width = std::max(1, static_cast<int>(std::lround(2 * half_lon)));
          for (int dc = 0; dc < width; ++dc) {
            sum += r.at(0, rr, (c0 + dc) % r.nx);
            ++count;
          }
        }
        const double mean = count > 0 ? sum / count : 0.0;
        if (mean < 0) depth = std::max(-mean, 50.0);
      }
      int levels = 0;
      if (depth > 0) {
        while (levels < g.km && g.z_mid[static_cast<std::size_t>(levels)] < depth) ++levels;
        levels = std::max(levels, std::min(3, g.km));
      }
      // The first and last rows are land, as on the model's grids.
      if (j == 0 || j == g.nlat - 1) levels = 0;
      g.kmt[n] = levels;
      g.region[n] = levels > 0 ? region_of(lon, lat) : 0;
    }
}

}  // namespace

Grid make_grid(const Options& o, const RealData* real) {
  Grid g;
  g.nlon = o.nlon;
  g.nlat = o.nlat;
  g.km = o.km;
  const std::size_t size = g.size();
  for (auto* v : {&g.ulat, &g.ulon, &g.tlat, &g.tlon, &g.htn, &g.hte}) v->resize(size);
  g.kmt.resize(size);
  g.region.resize(size);
  g.dz = level_thickness_cm(g.km);
  g.z_mid.resize(static_cast<std::size_t>(g.km));

  const GridMap map(g.nlon, g.nlat);
  // Corner row j (0..nlat) of U points; row 0 is the southern edge of the first row of cells.
  auto corner_row = [&](int j) {
    std::vector<Vec3> row(static_cast<std::size_t>(g.nlon));
    for (int i = 0; i < g.nlon; ++i) row[static_cast<std::size_t>(i)] = map.position(i + 1, j);
    return row;
  };
  std::vector<Vec3> south = corner_row(0);
  for (int j = 0; j < g.nlat; ++j) {
    const std::vector<Vec3> north = corner_row(j + 1);
    for (int i = 0; i < g.nlon; ++i) {
      const std::size_t n = static_cast<std::size_t>(j) * static_cast<std::size_t>(g.nlon) + static_cast<std::size_t>(i);
      const Vec3& u = north[static_cast<std::size_t>(i)];
      const Vec3& west = north[static_cast<std::size_t>((i + g.nlon - 1) % g.nlon)];
      g.ulat[n] = GridMap::lat_of(u);
      g.ulon[n] = GridMap::lon_of(u);
      g.htn[n] = GridMap::distance_cm(west, u);
      g.hte[n] = GridMap::distance_cm(south[static_cast<std::size_t>(i)], u);
      const Vec3 t = map.position(i + 0.5, j + 0.5);
      g.tlat[n] = GridMap::lat_of(t);
      g.tlon[n] = GridMap::lon_of(t);
    }
    south = north;
  }
  lay_out_land(g, o, real);
  return g;
}

}  // namespace zm::sample::detail

namespace zm::sample {

using namespace detail;

int region_of(double lon, double lat) {
  lon = wrap360(lon);
  if (lat < -34) return 1;
  if (in_box(lon, lat, 46, 56, 36, 48)) return -14;
  if (in_box(lon, lat, 27, 42, 40.5, 47.5)) return -13;
  if (lat >= 30 && lat < 46 && (lon < 37 || (lon >= 354.5 && lat < 43))) return 7;
  if (in_box(lon, lat, 32, 44, 12.5, 30)) return 5;
  if (in_box(lon, lat, 47.5, 57, 23.5, 31)) return 4;
  if (in_box(lon, lat, 9.5, 31, 53, 60) || in_box(lon, lat, 16.5, 31, 60, 66.5)) return -12;
  if (lat >= 80) return 10;
  if (lat >= 62 && (lon >= 330 || lon < 20)) return 9;
  if (in_box(lon, lat, 265, 285, 50, 70)) return 11;
  if (lat >= 66) return 10;
  if (in_box(lon, lat, 285, 315, 50, 66)) return 8;
  if (lon >= 20 && lon < 100 && lat >= 31) return 10;  // White Sea and the like
  if (lon >= 20 && lon < indonesian_divide(lat)) return 3;
  if (lon >= americas_divide(lat) || lon < 20) return 6;
  return 2;
}

Grid build_grid(const Options& o) {
  std::unique_ptr<RealData> real;
  if (o.source == DataSource::ferret) real = std::make_unique<RealData>(read_real_data(o.data_dir));
  return make_grid(o, real.get());
}

}  // namespace zm::sample
