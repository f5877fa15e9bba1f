/*
 * Builds a synthetic ocean history file in netCDF, with a separate grid file for the kinds that do
 * not carry their own grid. write_sample resolves the options, makes one Grid and hands it to both
 * writers, so that geometry, land and levels agree between the two files. Each writer defines its
 * dimensions and variables through Writer, ends the definitions and only then stores data. For the
 * history, OceanState first derives column parameters for a record with set_record and then
 * evaluates them level by level with level, which relies on the record set last. Random fields
 * depend only on seeds derived from the options, and a failing netCDF call ends in an exception.
 */
#include "sample_history.hpp"

#include <netcdf.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <memory>
#include <numbers>
#include <stdexcept>
#include <string_view>
#include <system_error>

#include "density.hpp"

namespace zm::sample {
namespace {

namespace fs = std::filesystem;

constexpr double pi = std::numbers::pi;
constexpr double deg = pi / 180.0;
// Edge lengths and layer thicknesses are kept in centimetres, whereas level midpoints and the
// profile formulas work in metres. Conversions by 100 therefore appear wherever the two meet, as
// in lay_out_land and level_thickness_cm.
constexpr double earth_radius_cm = 6.37122e8;
constexpr double total_depth_m = 5500.0;
constexpr float fill_value = 9.96921e+36f;  // the model's default float fill value
constexpr float fill_value_288 = 1.0e30f;

// ---------------------------------------------------------------------------------------------
// The Earth at 2 degrees: 90 rows centred on 89N (first) to 89S, 180 columns centred on 1E, 3E, ...
// '#' is land; a digit is ocean of depth class 0..9 (see class_depth_m). Averaged from ETOPO60
// relief (NOAA, public domain).
const std::array<std::string_view, 90>& earth_2deg();

// Indexed by the digit of a map cell: '0' gives 100 m, '3' gives 2500 m, '9' gives 5750 m.
// lay_out_land then varies the value by a noise factor, so neighbouring cells of one class still
// differ in depth.
constexpr std::array<double, 10> class_depth_m = {100,  600,  1500, 2500, 3250,
                                                  3750, 4250, 4750, 5250, 5750};

// ---------------------------------------------------------------------------------------------
// Random numbers: mt19937-style generators differ in their distributions between standard
// libraries, so values are drawn from splitmix64 directly, which is fully defined here.
class Random {
 public:
  explicit Random(std::uint64_t seed) : state_(seed) {}
  std::uint64_t next() {
    // The state moves by an odd step modulo 2^64, so it runs through every 64-bit value before
    // repeating. The wraparound of unsigned arithmetic is part of the scheme, here and in the two
    // multiplications below.
    std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ULL);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    return z ^ (z >> 31);
  }
  // Shifting by 11 leaves 53 bits, which a double holds exactly. The largest result is therefore 1
  // - 2^-53 and 1.0 itself is not returned, a limit that integer() depends on to stay within its
  // upper bound.
  double uniform() { return static_cast<double>(next() >> 11) * 0x1.0p-53; }  // [0, 1)
  double uniform(double lo, double hi) { return lo + (hi - lo) * uniform(); }
  // Both ends are included. For integer(1, 6) the product lies in [0, 6), truncation gives 0 to 5,
  // and adding lo gives 1 to 6; a draw of 0.5 yields 4. The caller must pass lo <= hi.
  int integer(int lo, int hi) { return lo + static_cast<int>(uniform() * (hi - lo + 1)); }

 private:
  std::uint64_t state_;
};

// A smooth, large-scale random field on the sphere: a handful of travelling waves, periodic in
// longitude. value() lies roughly in [-1, 1].
class CoherentNoise {
 public:
  CoherentNoise(std::uint64_t seed, int modes) {
    // The generator is local and the draws below happen in a fixed order, so a seed and a mode
    // count determine the field completely. Adding, removing or swapping a draw changes the
    // parameters that follow it, and with them every sample file made from the same seed.
    Random rng(seed);
    double norm = 0;
    for (int m = 0; m < modes; ++m) {
      Mode md;
      md.amplitude = rng.uniform(0.3, 1.0);
      md.kx = rng.integer(1, 6);
      md.ky = rng.uniform(1.0, 8.0);
      md.phase = rng.uniform(0.0, 2 * pi);
      md.frequency = rng.uniform(-0.5, 0.5);  // radians per month
      norm += md.amplitude * md.amplitude;
      modes_.push_back(md);
    }
    // A sum of sines with random phases has a mean square of norm / 2, so this factor brings the
    // root mean square to 0.7, about that of a single sine of amplitude 1. Waves that happen to
    // align can exceed 1: with 10 modes the bound is about 3.1. Zero modes give a scale of 0
    // instead of a division by zero.
    scale_ = norm > 0 ? 1.0 / std::sqrt(2.0 * norm) * 1.4 : 0.0;
  }
  // Longitude and latitude are in degrees and month counts from the first record. The month only
  // shifts the phase of each wave, by at most half a radian per month, so fields of successive
  // records resemble each other instead of being redrawn.
  double value(double lon_deg, double lat_deg, double month) const {
    double s = 0;
    for (const Mode& md : modes_)
      s += md.amplitude *
           std::sin(md.kx * lon_deg * deg + md.ky * lat_deg * deg + md.phase + md.frequency * month);
    return s * scale_;
  }

 private:
  // kx is an integer because a wave must complete whole cycles over 360 degrees; a fractional
  // value would leave a jump at the meridian where longitude wraps. ky may be fractional, since
  // latitude does not wrap.
  struct Mode {
    double amplitude, ky, phase, frequency;
    int kx;
  };
  std::vector<Mode> modes_;
  double scale_ = 0;
};

// Gives each noise field its own sequence from the one user seed. Stream numbers 1 to 5 belong to
// OceanState and 11 to the sea-floor noise. A new field needs an unused number: a shared one would
// produce the same waves again, even with a different mode count, because the first modes are
// drawn identically.
std::uint64_t derive_seed(std::uint64_t seed, std::uint64_t stream) {
  Random r(seed * 0x100000001B3ULL + stream);
  r.next();
  return r.next();
}

// The width is the distance at which the bell falls to 1/e, not a standard deviation, as there is
// no factor of one half. gauss(lat, 55, 15) is 1 at 55 and about 0.37 at 40 and 70. The width must
// not be zero.
double gauss(double x, double centre, double width) {
  const double d = (x - centre) / width;
  return std::exp(-d * d);
}

// Rises from exactly 0 for x <= 0 to exactly 1 for x >= 1 with zero slope at both ends, so ramps
// built from it join constant stretches without a kink. At 0.25 it gives 0.0625 * 2.5 = 0.156.
// GridMap::position relies on the exact 0.
double smoothstep(double x) {
  x = std::clamp(x, 0.0, 1.0);
  return x * x * (3 - 2 * x);
}

double wrap360(double lon) {
  // fmod keeps the sign of its argument, so -10 stays -10 and needs 360 added to become 350. A
  // tiny negative value such as -1e-20 rounds to exactly 360 in that addition; the last test turns
  // it into 0 and keeps the result in [0, 360).
  double l = std::fmod(lon, 360.0);
  if (l < 0) l += 360.0;
  if (l >= 360.0) l -= 360.0;
  return l;
}

// ---------------------------------------------------------------------------------------------
// netCDF with RAII.

void check(int status, const std::string& what) {
  // A failed status becomes an exception, so callers may use an id or a buffer directly after the
  // call. The text in what names the file or object, because nc_strerror describes only the error
  // code.
  if (status != NC_NOERR) throw std::runtime_error(what + ": " + nc_strerror(status));
}

// Owns one open netCDF id. An id_ of -1 means there is nothing to close, which is the state after
// a move or after close(). Copying is deleted because two owners would close the same id twice,
// and the private constructor leaves create and open as the ways to obtain an object.
class NcFile {
 public:
  static NcFile create(const fs::path& path, int mode) {
    NcFile f;
    f.path_ = path.string();
    check(nc_create(f.path_.c_str(), mode, &f.id_), "cannot create " + f.path_);
    return f;
  }
  static NcFile open(const fs::path& path) {
    NcFile f;
    f.path_ = path.string();
    check(nc_open(f.path_.c_str(), NC_NOWRITE, &f.id_), "cannot open " + f.path_);
    return f;
  }
  NcFile(NcFile&& other) noexcept : id_(other.id_), path_(std::move(other.path_)) { other.id_ = -1; }
  NcFile& operator=(NcFile&&) = delete;
  NcFile(const NcFile&) = delete;
  ~NcFile() {
    // The status is dropped because this also runs while an exception unwinds, where throwing
    // would end the program. Code that writes calls close() instead, so that an error in the final
    // flush is reported.
    if (id_ >= 0) nc_close(id_);
  }
  void close() {
    // id_ is cleared before nc_close is checked. If check throws, the destructor then finds -1 and
    // does not close the id a second time.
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

// Defines dimensions and variables under the caller's renames, leaving out omitted variables;
// writes go to nothing for an omitted variable.
class Writer {
 public:
  // Keeps references to both arguments, so the file and the options must outlive the Writer. The
  // variable ids it returns are meaningful only for that file.
  Writer(NcFile& file, const Options& options) : file_(file), options_(options) {}

  std::string name(const std::string& usual) const {
    // Renames are looked up by the usual name, for dimensions and variables alike. An entry for
    // "time" therefore renames both the dimension and its coordinate variable, which keeps the two
    // names equal, as the netCDF convention for coordinate variables expects.
    const auto it = options_.rename.find(usual);
    return it == options_.rename.end() ? usual : it->second;
  }
  int dim(const std::string& usual, std::size_t length) {
    // The omit list is not consulted here. Leaving out a coordinate variable still leaves its
    // dimension in the file, which the other variables need for their shape.
    int id = -1;
    check(nc_def_dim(file_.id(), name(usual).c_str(), length, &id), "dimension " + usual);
    return id;
  }
  int var(const std::string& usual, nc_type type, std::vector<int> dims) {
    // Omission is tested against the usual name, before any rename. The -1 returned is the same
    // marker that GridVars starts with, so put, put_slab, put_at, fill and chunk_by_level treat an
    // omitted variable and one that was not defined for this kind in the same way: they return
    // without a call to netCDF.
    if (options_.omit.count(usual) != 0) return -1;
    int id = -1;
    check(nc_def_var(file_.id(), name(usual).c_str(), type, static_cast<int>(dims.size()),
                     dims.data(), &id),
          "variable " + usual);
    return id;
  }
  void text(int var, const char* att, const std::string& value) {
    if (var == -1) return;
    check(nc_put_att_text(file_.id(), var, att, value.size(), value.c_str()), att);
  }
  void global(const char* att, const std::string& value) { text(NC_GLOBAL, att, value); }
  void fill(int var, float value) {
    if (var == -1) return;
    // The same number goes under two attribute names, so a reader that looks for either one finds
    // it. It has to equal the value actually stored on land, which is why both come from
    // Layout::missing.
    check(nc_put_att_float(file_.id(), var, "_FillValue", NC_FLOAT, 1, &value), "_FillValue");
    check(nc_put_att_float(file_.id(), var, "missing_value", NC_FLOAT, 1, &value),
          "missing_value");
  }
  // One horizontal slab per chunk, so that level-by-level writes touch one chunk each.
  void chunk_by_level(int var, std::vector<std::size_t> chunks) {
    // Chunking exists only in the netCDF-4 format, so the classic formats return here. For
    // netCDF-4, chunks needs one length per dimension of the variable, in the same order as the
    // dimensions.
    if (var == -1 || !netcdf4()) return;
    check(nc_def_var_chunking(file_.id(), var, NC_CHUNKED, chunks.data()), "chunking");
  }
  // Takes the file from define mode to data mode. In the classic formats dimensions, variables and
  // attributes have to be defined before this call, and data can be written only after it.
  void end_definitions() { check(nc_enddef(file_.id()), "end of definitions in " + file_.path()); }

  // The netCDF call follows the element type of the vector, and the library converts to the type
  // of the variable. The vector must hold as many elements as the whole variable, since netCDF
  // reads that many from data() without knowing its size. A type other than double or float takes
  // the int branch, so only int is meant to reach it.
  template <typename T>
  void put(int var, const std::vector<T>& values) {
    if (var == -1) return;
    int status = NC_NOERR;
    if constexpr (std::is_same_v<T, double>)
      status = nc_put_var_double(file_.id(), var, values.data());
    else if constexpr (std::is_same_v<T, float>)
      status = nc_put_var_float(file_.id(), var, values.data());
    else
      status = nc_put_var_int(file_.id(), var, values.data());
    check(status, "writing " + file_.path());
  }
  void put_slab(int var, std::vector<std::size_t> start, std::vector<std::size_t> count,
                const float* values) {
    // start and count have one entry per dimension, slowest first, and values must hold the
    // product of the counts with longitude varying fastest. For level 4 of record 2 the start is
    // {2, 4, 0, 0} and the count {1, 1, nlat, nlon}.
    if (var == -1) return;
    check(nc_put_vara_float(file_.id(), var, start.data(), count.data(), values),
          "writing " + file_.path());
  }
  // Writes one element of a one-dimensional variable. Used on the unlimited time dimension, an
  // index just past the present length makes the dimension grow by a record.
  void put_at(int var, std::size_t index, double value) {
    if (var == -1) return;
    check(nc_put_var1_double(file_.id(), var, &index, &value), "writing " + file_.path());
  }

 private:
  bool netcdf4() const { return options_.format == FileFormat::netcdf4; }
  NcFile& file_;
  const Options& options_;
};

// NC_CLOBBER replaces an existing file of the same name. The classic format uses 32-bit offsets,
// which restrict large variables to about 2 GiB; the 64-bit offset form relaxes that while keeping
// the classic data model. The return after the switch covers a value outside the enumeration.
int create_mode(FileFormat format) {
  switch (format) {
    case FileFormat::classic: return NC_CLOBBER;
    case FileFormat::offset64: return NC_CLOBBER | NC_64BIT_OFFSET;
    case FileFormat::netcdf4: return NC_CLOBBER | NC_NETCDF4;
  }
  return NC_CLOBBER;
}

// ---------------------------------------------------------------------------------------------
// Levels: 10 m at the top, thickening smoothly downward, 5500 m in all.

std::vector<double> level_thickness_cm(int km) {
  // Top and bottom are chosen so that some exponent can reach the total. For km = 25 the mean is
  // 220 m, the top 10 and the bottom max(250, 430) = 430, and a linear profile gives 25 * (10 +
  // 430) / 2 = 5500 exactly. For km = 60 the bottom is 250; linear growth would give 7800, so the
  // exponent has to rise above 1. With more than 550 levels the top gets thinner than 10 m.
  const double top = std::min(10.0, total_depth_m / km);
  const double bottom = std::max(250.0, 2.0 * total_depth_m / km - top);
  auto total = [&](double p) {
    double sum = 0;
    for (int k = 0; k < km; ++k) {
      // x runs from 0 at the first level to 1 at the last. A single level would divide by zero, so
      // it takes x = 0 and counts as a top level.
      const double x = km > 1 ? static_cast<double>(k) / (km - 1) : 0.0;
      sum += top + (bottom - top) * std::pow(x, p);
    }
    return sum;
  };
  // Bisection on the exponent: a total that is too large means p must rise, so mid becomes the
  // lower end. A hundred halvings are more than a double can resolve, so the loop needs no
  // tolerance.
  double lo = 0.05, hi = 40.0;  // total() falls as p rises
  for (int it = 0; it < 100; ++it) {
    const double mid = 0.5 * (lo + hi);
    (total(mid) > total_depth_m ? lo : hi) = mid;
  }
  const double p = 0.5 * (lo + hi);
  // Corrects what bisection cannot reach. With km = 1 the sum is 10 m for every p, and this factor
  // of 550 stretches the one level to 5500 m. Where an exponent was found the factor is
  // practically 1.
  const double scale = total_depth_m / total(p);
  std::vector<double> dz(static_cast<std::size_t>(km));
  double sum = 0;
  for (int k = 0; k < km; ++k) {
    const double x = km > 1 ? static_cast<double>(k) / (km - 1) : 0.0;
    dz[static_cast<std::size_t>(k)] = std::round((top + (bottom - top) * std::pow(x, p)) * scale * 100.0);
    sum += dz[static_cast<std::size_t>(k)];
  }
  // Rounding each level to a whole centimetre moves the sum by up to half a centimetre per level,
  // at most 30 cm for 60 levels. The last level absorbs the difference so that the total stays
  // exact.
  dz.back() += total_depth_m * 100.0 - sum;  // whole centimetres, 5500 m in all
  return dz;
}

// ---------------------------------------------------------------------------------------------
// Grid geometry. Logical coordinates (longitude l, latitude f) are spaced evenly in i and in a
// stretched coordinate y in j (finest at the equator); north of 30 degrees logical latitude the
// points are rotated towards a pole displaced to 75N 320E, by an angle that grows smoothly to
// 15 degrees at the logical pole, so rows become nested circles around Greenland.

constexpr double south_edge_lat = -80.0;  // logical latitude of the southern corner row
// Stops a degree short of the logical pole, so that the northern corner row remains a small circle
// with cells of non-zero width instead of collapsing into a point.
constexpr double north_edge_lat = 89.0;   // logical latitude of the northern corner row
constexpr double stretch = 0.3;           // share of the linear term in the y -> latitude map
constexpr double pole_lon = 320.0, pole_lat = 75.0, blend_start = 30.0;

// Maps y in [-1, 1] to -90 to 90 degrees. The slope is 90 * (0.3 + 2.1 * y * y), which is 27 at
// the equator and 216 at the ends, so rows lie eight times closer together at the equator than
// they would at the poles. y = 0.5 gives 21.4 degrees.
double logical_lat(double y) { return 90.0 * (stretch * y + (1 - stretch) * y * y * y); }

// Inverts logical_lat by bisection, which works because the cubic rises throughout [-1, 1]. Eighty
// halvings exhaust double precision. A latitude outside -90 to 90 would end at the nearer limit.
double y_of_lat(double lat) {
  double lo = -1, hi = 1;
  for (int it = 0; it < 80; ++it) {
    const double mid = 0.5 * (lo + hi);
    (logical_lat(mid) < lat ? lo : hi) = mid;
  }
  return 0.5 * (lo + hi);
}

// Points on the unit sphere in Cartesian form: x towards 0E on the equator, y towards 90E, z
// towards the north pole. Rotations and distances computed this way have no special case at the
// poles or where longitude wraps.
struct Vec3 {
  double x, y, z;
};
double dot(const Vec3& a, const Vec3& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
Vec3 cross(const Vec3& a, const Vec3& b) {
  return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}

// Turns logical column and row positions into points on the sphere. It holds only the grid size,
// the limits in y and the rotation axis, so position can be called in any order, and a corner
// shared by two cells gives the same point for both.
class GridMap {
 public:
  GridMap(int nlon, int nlat) : nlon_(nlon), nlat_(nlat) {
    y_south_ = y_of_lat(south_edge_lat);
    y_north_ = y_of_lat(north_edge_lat);
    const Vec3 n{0, 0, 1};
    const Vec3 p = unit(pole_lon, pole_lat);
    // The axis is perpendicular to both the true and the displaced pole, so a turn about it
    // carries the one towards the other along the 320E meridian. The cross product has length
    // cos(75 degrees), about 0.26, and is normalised because the rotation formula needs a unit
    // axis. pole_lat must stay below 90, where that length would be zero.
    const Vec3 a = cross(n, p);
    const double len = std::sqrt(dot(a, a));
    axis_ = {a.x / len, a.y / len, a.z / len};
  }
  // Position of logical point (column position s, row position t): s = i and t = j for the
  // north-east (U) corner of cell (i, j), s = i - 1/2 and t = j - 1/2 for its centre.
  Vec3 position(double s, double t) const {
    // s = nlon gives 360 degrees, the same place as s = 0, so the grid closes on itself in
    // longitude. t runs from 0 at the southern edge to nlat at the northern edge, and half-integer
    // positions are cell centres.
    const double l = 360.0 * s / nlon_;
    const double f = logical_lat(y_south_ + (y_north_ - y_south_) * t / nlat_);
    const Vec3 v = unit(l, f);
    // The angle is 0 up to 30 degrees logical latitude, 7.5 degrees at 60, where smoothstep(0.5) =
    // 0.5, and almost 15 at the northern edge. Because it depends on latitude alone, every point
    // of a row turns by the same amount and the row stays a circle.
    const double theta = (90.0 - pole_lat) * smoothstep((f - blend_start) / (90.0 - blend_start)) * deg;
    // The exact comparison is sound because smoothstep clamps to 0 below blend_start. Returning v
    // untouched keeps those rows free of rounding from the rotation.
    if (theta == 0) return v;
    // Rodrigues' rotation about axis_ by theta.
    const Vec3 c = cross(axis_, v);
    // The dot product picks out the component along the axis, which a rotation leaves unchanged;
    // the term with 1 - ct below restores it. The result is again a unit vector, as lat_of
    // requires.
    const double ad = dot(axis_, v), ct = std::cos(theta), st = std::sin(theta);
    return {v.x * ct + c.x * st + axis_.x * ad * (1 - ct), v.y * ct + c.y * st + axis_.y * ad * (1 - ct),
            v.z * ct + c.z * st + axis_.z * ad * (1 - ct)};
  }
  static Vec3 unit(double lon, double lat) {
    return {std::cos(lat * deg) * std::cos(lon * deg), std::cos(lat * deg) * std::sin(lon * deg),
            std::sin(lat * deg)};
  }
  // Rounding can push z a hair beyond 1 near a pole, where asin would return NaN; the clamp
  // prevents that.
  static double lat_of(const Vec3& v) { return std::asin(std::clamp(v.z, -1.0, 1.0)) / deg; }
  static double lon_of(const Vec3& v) { return wrap360(std::atan2(v.y, v.x) / deg); }
  static double distance_cm(const Vec3& a, const Vec3& b) {
    // The angle comes from atan2 of the sine and the cosine. An acos of the dot product would lose
    // most of its digits for the short edges of grid cells, where the cosine is close to 1. One
    // degree gives about 1.112e7 cm.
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
  // Lower limits belong to the box and upper limits do not, so boxes that share an edge do not
  // both claim a point on it. lon0 must be less than lon1; a box across the Greenwich meridian
  // cannot be expressed and has to be tested separately, as region_of does.
  return lat >= lat0 && lat < lat1 && lon >= lon0 && lon < lon1;
}

// Longitude east of which an ocean point between 34S and 66N lies in the Atlantic rather than the
// Pacific: a line running through the Americas.
double americas_divide(double lat) {
  // Pairs of latitude and longitude with latitude rising, which the search below needs. Latitude
  // 3.5 falls between {0, 283} and {7, 281}: the weight is 0.5 and the divide lies at 282E. South
  // of the first entry its longitude holds, and north of the last entry the value is one of two
  // constants.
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
  // A staircase tested from north to south, so each value holds down to the next limit. At 10S the
  // divide is 130E, which makes 120E Indian and 135E Pacific.
  if (lat >= 7) return 99;
  if (lat >= 0) return 103;
  if (lat >= -8) return 105;
  if (lat >= -12) return 130;
  return 145;
}

// ---------------------------------------------------------------------------------------------
// Real data from ferret-datasets: ETOPO60 relief and the Levitus annual climatology, both on
// 1-degree grids with 360 columns and 180 rows (row 0 at 89.5S).

struct GlobalField {
  // A regular latitude-longitude field with cells of one degree: col_of and row_of turn degrees
  // into indices without dividing by a spacing. lat0 is the southernmost row centre, and rows run
  // northward.
  int nx = 0, ny = 0, nz = 0;
  double lon0 = 0, lat0 = 0;  // centre of cell (0, 0)
  std::vector<float> values;  // nz x ny x nx, nx fastest
  std::vector<double> depth;  // nz level depths (m)

  float at(int k, int row, int col) const {
    // Level is the slowest index and column the fastest, as netCDF delivers the data. Nothing is
    // checked here; rows and columns are expected to come from row_of and col_of, or to be reduced
    // modulo nx first.
    return values[(static_cast<std::size_t>(k) * static_cast<std::size_t>(ny) + static_cast<std::size_t>(row)) *
                      static_cast<std::size_t>(nx) +
                  static_cast<std::size_t>(col)];
  }
  int col_of(double lon) const {
    // Adding half a cell turns floor into a search for the nearest centre. With lon0 = 20.5,
    // longitude 20.2 gives 0.2 and column 0, while 19.9 gives -0.1, wrapped to 359.9 and column
    // 359.
    return static_cast<int>(std::floor(wrap360(lon - lon0 + 0.5))) % nx;
  }
  int row_of(double lat) const {
    // Latitude does not wrap, so anything beyond the first or last row takes that row.
    // lay_out_land counts on this when the extent of a cell reaches past the edge of the data.
    return std::clamp(static_cast<int>(std::floor(lat - lat0 + 0.5)), 0, ny - 1);
  }
};

std::vector<double> read_axis(int nc, const char* name, const std::string& file) {
  int var = -1, dim = -1;
  std::size_t n = 0;
  check(nc_inq_varid(nc, name, &var), file + ": no variable " + name);
  // The variable must have exactly one dimension: netCDF writes one id per dimension, and dim has
  // room for one.
  check(nc_inq_vardimid(nc, var, &dim), file);
  check(nc_inq_dimlen(nc, dim, &n), file);
  std::vector<double> v(n);
  check(nc_get_var_double(nc, var, v.data()), file);
  return v;
}

GlobalField read_global(const fs::path& path, const char* var_name, const char* x, const char* y,
                        const char* z) {
  NcFile file = NcFile::open(path);
  GlobalField g;
  const auto xs = read_axis(file.id(), x, file.path());
  const auto ys = read_axis(file.id(), y, file.path());
  g.nx = static_cast<int>(xs.size());
  g.ny = static_cast<int>(ys.size());
  g.lon0 = xs.front();
  g.lat0 = ys.front();
  // Without a depth axis the field gets a single level at depth 0, so a two-dimensional field such
  // as the relief goes through the same indexing as the climatology.
  g.depth = z != nullptr ? read_axis(file.id(), z, file.path()) : std::vector<double>{0.0};
  g.nz = static_cast<int>(g.depth.size());
  int var = -1;
  check(nc_inq_varid(file.id(), var_name, &var), file.path() + ": no variable " + var_name);
  // The size comes from the axes and not from the variable itself, so the variable must hold
  // exactly nz x ny x nx values in that order; nc_get_var_float fills the whole variable into this
  // buffer.
  g.values.resize(static_cast<std::size_t>(g.nx) * static_cast<std::size_t>(g.ny) * static_cast<std::size_t>(g.nz));
  check(nc_get_var_float(file.id(), var, g.values.data()), file.path());
  return g;
}

// Fills the missing values of each level (below -1e9) from their neighbours, sweep by sweep, and
// what remains from the level above, so that every model ocean point finds a value.
void fill_missing(GlobalField& g) {
  const std::size_t plane = static_cast<std::size_t>(g.nx) * static_cast<std::size_t>(g.ny);
  auto missing = [](float v) { return v < -1.0e9f; };
  for (int k = 0; k < g.nz; ++k) {
    float* level = g.values.data() + static_cast<std::size_t>(k) * plane;
    for (int sweep = 0; sweep < 60; ++sweep) {
      // Filled values go into a copy, and the old level is read throughout the sweep. Filling in
      // place would let a new value travel along the scan direction within a single sweep; this
      // way the fill spreads one cell per sweep in each direction, whatever the loop order.
      std::vector<float> next(level, level + plane);
      bool any = false;
      for (int r = 0; r < g.ny; ++r)
        for (int c = 0; c < g.nx; ++c) {
          const std::size_t n = static_cast<std::size_t>(r) * static_cast<std::size_t>(g.nx) + static_cast<std::size_t>(c);
          if (!missing(level[n])) continue;
          double sum = 0;
          int count = 0;
          for (int dr = -1; dr <= 1; ++dr)
            for (int dc = -1; dc <= 1; ++dc) {
              const int rr = r + dr;
              if (rr < 0 || rr >= g.ny) continue;
              // Columns wrap around the globe, and adding nx keeps the left neighbour of column 0
              // from becoming negative. Rows do not wrap and are skipped above when outside the
              // grid.
              const int cc = (c + dc + g.nx) % g.nx;
              const float v = level[static_cast<std::size_t>(rr) * static_cast<std::size_t>(g.nx) + static_cast<std::size_t>(cc)];
              if (!missing(v)) {
                sum += v;
                ++count;
              }
            }
          if (count > 0)
            next[n] = static_cast<float>(sum / count);
          else
            any = true;
        }
      std::copy(next.begin(), next.end(), level);
      // any is set only for cells that found no valid neighbour. Once it stays false, each gap of
      // this level has been filled and further sweeps would change nothing.
      if (!any) break;
    }
    // Covers cells that 60 sweeps did not reach, including a level without any data. Levels are
    // handled from the top down, so the plane before this one is already complete when it is read
    // through n - plane. The top level has nothing above it and takes 0.
    for (std::size_t n = 0; n < plane; ++n)
      if (missing(level[n])) level[n] = k > 0 ? level[n - plane] : 0.0f;
  }
}

// Linear interpolation in depth of a column of g at (row, col).
double column_value(const GlobalField& g, int row, int col, double z) {
  // Above the first and below the last data depth the end value is held instead of extrapolated.
  // Between them the search needs depths in rising order: with levels at 10 and 20 m, z = 12.5
  // gives w = 0.25 and therefore three quarters of the upper value.
  if (z <= g.depth.front()) return g.at(0, row, col);
  for (int k = 1; k < g.nz; ++k)
    if (z <= g.depth[static_cast<std::size_t>(k)]) {
      const double z0 = g.depth[static_cast<std::size_t>(k - 1)], z1 = g.depth[static_cast<std::size_t>(k)];
      const double w = (z - z0) / (z1 - z0);
      return (1 - w) * g.at(k - 1, row, col) + w * g.at(k, row, col);
    }
  return g.at(g.nz - 1, row, col);
}

// Relief has its own grid, whereas temperature and salinity come from the same axes of one file.
// OceanState uses this by looking up rows and columns once, on temp, and applying them to salt as
// well.
struct RealData {
  GlobalField relief, temp, salt;
};

RealData read_real_data(const fs::path& dir) {
  const fs::path etopo = dir / "etopo60.cdf", levitus = dir / "levitus_climatology.cdf";
  // Both files are looked for before either is opened, so a missing data set is reported with its
  // path and a hint before the larger reads begin.
  for (const fs::path& p : {etopo, levitus})
    if (!fs::exists(p))
      throw std::runtime_error(p.string() +
                               " not found (Debian package ferret-datasets, or choose --data-dir)");
  RealData d;
  d.relief = read_global(etopo, "ROSE", "ETOPO60X", "ETOPO60Y", nullptr);
  d.temp = read_global(levitus, "TEMP", "XAXLEVITR", "YAXLEVITR", "ZAXLEVITR");
  d.salt = read_global(levitus, "SALT", "XAXLEVITR", "YAXLEVITR", "ZAXLEVITR");
  fill_missing(d.temp);
  fill_missing(d.salt);
  return d;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Public helpers.

std::string default_file_name(GridKind kind) {
  switch (kind) {
    case GridKind::own60: return "sample_60lev.nc";
    case GridKind::rows288: return "sample_288rows.nc";
    case GridKind::rows320: return "sample_320rows.nc";
    case GridKind::rows384: return "sample_384rows.nc";
  }
  return "sample.nc";
}

// The kind that carries its own grid has no separate file, hence the empty name. write_sample
// checks the kind before it appends this name to the directory.
std::string grid_file_name(GridKind kind) {
  switch (kind) {
    case GridKind::own60: return "";
    case GridKind::rows288: return "oqa1_grid.nc";
    case GridKind::rows320: return "oqa2_grid.nc";
    case GridKind::rows384: return "velk2_ocn.nc";
  }
  return "";
}

// Returns 0 for the kind whose number of rows is free, so callers can tell it from the kinds with
// a fixed count.
int rows_of(GridKind kind) {
  switch (kind) {
    case GridKind::own60: return 0;
    case GridKind::rows288: return 288;
    case GridKind::rows320: return 320;
    case GridKind::rows384: return 384;
  }
  return 0;
}

Options resolved(const Options& options) {
  // Works on a copy in which 0 still means "not given". The checks on nlat and km below depend on
  // that, so they have to run before the defaults are filled in; afterwards a default could not be
  // told from a value the caller chose.
  Options o = options;
  struct Defaults {
    int nlon, nlat, km;
  };
  Defaults d{};
  switch (o.kind) {
    case GridKind::own60: d = {100, 116, 60}; break;
    case GridKind::rows288: d = {192, 288, 25}; break;
    case GridKind::rows320: d = {192, 320, 40}; break;
    case GridKind::rows384: d = {160, 384, 40}; break;
  }
  if (o.kind != GridKind::own60 && o.nlat != 0 && o.nlat != d.nlat)
    throw std::invalid_argument("a " + std::to_string(d.nlat) + "-row file has " +
                                std::to_string(d.nlat) + " rows; nlat applies to the 60-level kind only");
  if (o.kind == GridKind::own60 && o.km != 0 && o.km != 60)
    throw std::invalid_argument("the kind that carries its own grid has 60 levels");
  if (o.kind != GridKind::own60 && o.km == 60)
    throw std::invalid_argument("a file with 60 levels carries its own grid; choose another km");
  // Each size is completed on its own. For the 320-row kind with only km = 30 given, the result is
  // 192 x 320 x 30.
  if (o.nlon == 0) o.nlon = d.nlon;
  if (o.nlat == 0) o.nlat = d.nlat;
  if (o.km == 0) o.km = d.km;
  if (o.nlon < 4 || o.nlat < 4) throw std::invalid_argument("nlon and nlat must be at least 4");
  if (o.km < 1) throw std::invalid_argument("km must be at least 1");
  if (o.records < 0) throw std::invalid_argument("records must not be negative");
  // The product is formed in double, since two large ints could overflow before the comparison.
  // The limit also keeps indices such as j * nlon + i within the range of an int, which
  // nominal_lat uses.
  if (static_cast<double>(o.nlon) * o.nlat > 2.0e8)
    throw std::invalid_argument("nlon x nlat is too large");
  if (o.file_name.empty()) o.file_name = default_file_name(o.kind);
  return o;
}

// The first match wins, so small seas come before the larger areas that contain them. A point at
// 35E 43N satisfies both the test for -13 and the later one for 7, and gets -13. Moving a test can
// therefore change regions without any limit being altered.
int region_of(double lon, double lat) {
  lon = wrap360(lon);
  if (lat < -34) return 1;
  if (in_box(lon, lat, 46, 56, 36, 48)) return -14;
  if (in_box(lon, lat, 27, 42, 40.5, 47.5)) return -13;
  // This region reaches across the Greenwich meridian, so it is written as two longitude ranges
  // instead of one box. The western part, from 354.5E, ends at 43N to leave the Atlantic coast
  // farther north to the later tests.
  if (lat >= 30 && lat < 46 && (lon < 37 || (lon >= 354.5 && lat < 43))) return 7;
  if (in_box(lon, lat, 32, 44, 12.5, 30)) return 5;
  if (in_box(lon, lat, 47.5, 57, 23.5, 31)) return 4;
  if (in_box(lon, lat, 9.5, 31, 53, 60) || in_box(lon, lat, 16.5, 31, 60, 66.5)) return -12;
  if (lat >= 80) return 10;
  if (lat >= 62 && (lon >= 330 || lon < 20)) return 9;
  // Comes before the general test for 66N and above because its box reaches 70N: 275E 68N is 11
  // here and would otherwise be 10.
  if (in_box(lon, lat, 265, 285, 50, 70)) return 11;
  if (lat >= 66) return 10;
  if (in_box(lon, lat, 285, 315, 50, 66)) return 8;
  if (lon >= 20 && lon < 100 && lat >= 31) return 10;  // White Sea and the like
  // The last three tests divide what is left into Indian, Atlantic and Pacific. Longitudes from 0
  // to 20E are Atlantic, hence the extra condition on the next line, and what neither test claims
  // is Pacific: 200E on the equator lies east of 103 and west of 283, so it is region 2.
  if (lon >= 20 && lon < indonesian_divide(lat)) return 3;
  if (lon >= americas_divide(lat) || lon < 20) return 6;
  return 2;
}

namespace {

// Land and depth of every cell from the built-in map, or from ETOPO60 averaged over the cell.
void lay_out_land(Grid& g, const Options& o, const RealData* real) {
  const CoherentNoise bathy(derive_seed(o.seed, 11), 10);
  std::vector<double> bottom(static_cast<std::size_t>(g.km));  // depth of the bottom of each level
  double z = 0;
  // Thickness is in centimetres and becomes metres here. z is the top of the level until it is
  // advanced, so the midpoint has to be taken first: a first level of 1000 cm gets its midpoint at
  // 5 m, and the next one starts at 10 m.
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
        // Each map cell covers two degrees, so 89N gives floor(0.5) = row 0 and 1E gives column 0.
        // The south pole itself would give row 90, which the clamp brings back to 89.
        const int row = std::clamp(static_cast<int>(std::floor((90.0 - lat) / 2.0)), 0, 89);
        const int col = static_cast<int>(std::floor(lon / 2.0)) % 180;
        const char c = map[static_cast<std::size_t>(row)][static_cast<std::size_t>(col)];
        // A '#' leaves depth at 0, which means land below. The noise is bounded by about 3.1 in
        // size for its 10 modes, so the factor stays above 0.6 and cannot turn an ocean cell into
        // land.
        if (c >= '0' && c <= '9')
          depth = class_depth_m[static_cast<std::size_t>(c - '0')] *
                  (1.0 + 0.12 * bathy.value(lon, lat, 0.0));
      } else {
        // Mean relief over the 1-degree cells within the model cell's extent.
        const GlobalField& r = real->relief;
        // The eastern edge length divided by the radius is an angle in radians, and by deg an
        // angle in degrees: an edge of 2.224e7 cm gives a half extent of 1 degree. The lower limit
        // of half a degree keeps at least about one source cell in the average when model cells
        // are finer than the data.
        const double half_lat = std::max(0.5, 0.5 * g.hte[n] / earth_radius_cm / deg);
        // A given width spans more degrees of longitude near a pole, hence the division by
        // cos(lat). Its floor of 0.05 avoids a division by almost zero, and the cap of 180 limits
        // the span to one full circle, so that no column is counted twice.
        const double half_lon = std::min(
            180.0, std::max(0.5, 0.5 * g.htn[n] / (earth_radius_cm * std::max(0.05, std::cos(lat * deg))) / deg));
        double sum = 0;
        int count = 0;
        for (int rr = r.row_of(lat - half_lat); rr <= r.row_of(lat + half_lat); ++rr) {
          const int c0 = r.col_of(lon - half_lon);
          // The width is counted in source columns from c0 eastward and taken modulo nx in the
          // loop. A range between two column numbers would break where the cell straddles the
          // first column of the data.
          const int width = std::max(1, static_cast<int>(std::lround(2 * half_lon)));
          for (int dc = 0; dc < width; ++dc) {
            sum += r.at(0, rr, (c0 + dc) % r.nx);
            ++count;
          }
        }
        const double mean = count > 0 ? sum / count : 0.0;
        // Relief is negative below sea level, so only a negative mean makes ocean. Cells that
        // average to a shallow depth are set to 50 m at least.
        if (mean < 0) depth = std::max(-mean, 50.0);
      }
      int levels = 0;
      if (depth > 0) {
        while (levels < g.km && g.z_mid[static_cast<std::size_t>(levels)] < depth) ++levels;
        // The loop above counts the levels whose midpoint lies above the sea floor. With midpoints
        // at 5, 15 and 25 m and a depth of 20 m it stops at 2, and this line raises the count to
        // 3. Ocean cells thus have at least three levels, or all of them when km is smaller.
        levels = std::max(levels, std::min(3, g.km));
      }
      // The first and last rows are land, as on the model's grids.
      if (j == 0 || j == g.nlat - 1) levels = 0;
      // kmt is a count, so level k, numbered from 0, is water where kmt > k, and 0 marks land. The
      // region is 0 exactly where kmt is 0, which keeps the basin masks consistent with the land.
      g.kmt[n] = levels;
      g.region[n] = levels > 0 ? region_of(lon, lat) : 0;
    }
}

}  // namespace

namespace {

Grid make_grid(const Options& o, const RealData* real) {
  Grid g;
  g.nlon = o.nlon;
  g.nlat = o.nlat;
  g.km = o.km;
  const std::size_t size = g.size();
  for (auto* v : {&g.ulat, &g.ulon, &g.tlat, &g.tlon, &g.htn, &g.hte}) v->resize(size);
  g.kmt.resize(size);
  g.region.resize(size);
  // The thicknesses must exist before lay_out_land runs, because it derives z_mid from them and
  // then compares the midpoints with the depth of each cell.
  g.dz = level_thickness_cm(g.km);
  g.z_mid.resize(static_cast<std::size_t>(g.km));

  const GridMap map(g.nlon, g.nlat);
  // Corner row j (0..nlat) of U points; row 0 is the southern edge of the first row of cells.
  auto corner_row = [&](int j) {
    // Entry i holds the corner at column position i + 1, the north-east corner of cell i when the
    // row is its northern edge. The southern row uses the same indexing, so south[i] is the
    // south-east corner.
    std::vector<Vec3> row(static_cast<std::size_t>(g.nlon));
    for (int i = 0; i < g.nlon; ++i) row[static_cast<std::size_t>(i)] = map.position(i + 1, j);
    return row;
  };
  // Only two corner rows are kept. The northern row of one pass becomes the southern row of the
  // next, so each row is computed once and adjoining cells share identical corners.
  std::vector<Vec3> south = corner_row(0);
  for (int j = 0; j < g.nlat; ++j) {
    const std::vector<Vec3> north = corner_row(j + 1);
    for (int i = 0; i < g.nlon; ++i) {
      const std::size_t n = static_cast<std::size_t>(j) * static_cast<std::size_t>(g.nlon) + static_cast<std::size_t>(i);
      const Vec3& u = north[static_cast<std::size_t>(i)];
      // The north-west corner is the entry of the cell to the west. For i = 0 that is the last
      // entry, at column position nlon, which is longitude 360 and so the same place as 0.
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
  // Comes last because it reads the finished coordinates, edge lengths and thicknesses of the
  // grid, and fills kmt, region and z_mid.
  lay_out_land(g, o, real);
  return g;
}

}  // namespace

Grid build_grid(const Options& o) {
  // A null pointer selects the built-in map and analytic fields throughout. The options are used
  // as they stand, so they should already have gone through resolved(): sizes of 0 are not
  // replaced here.
  std::unique_ptr<RealData> real;
  if (o.source == DataSource::ferret) real = std::make_unique<RealData>(read_real_data(o.data_dir));
  return make_grid(o, real.get());
}

namespace {

// ---------------------------------------------------------------------------------------------
// The ocean state: per column, the parameters of an analytic profile for one record; per level,
// temperature, salinity and density evaluated from them.

constexpr std::array<double, 12> mid_month_day = {15.5,  45.0,  74.5,  105.0, 135.5, 166.0,
                                                  196.5, 227.5, 258.0, 288.5, 319.0, 349.5};

// Signed distance in [-180, 180), positive to the east. For lon = 10 and centre = 340 the
// difference of -330 plus 180 wraps to 210 and gives 30. gauss_lon needs this so that a bell near
// the Greenwich meridian is not cut off there.
double lon_distance(double lon, double centre) { return wrap360(lon - centre + 180.0) - 180.0; }
double gauss_lon(double lon, double centre, double width) {
  const double d = lon_distance(lon, centre) / width;
  return std::exp(-d * d);
}
// Groups the Atlantic with the two regions to its north that share its warmer, saltier water.
// write_grid uses the same three numbers for the Atlantic mask, so a change in one place usually
// calls for one in the other.
bool atlantic_family(int region) { return region == 6 || region == 8 || region == 9; }
bool open_ocean(int region) { return (region >= 1 && region <= 3) || region == 6; }

// Replaces the salinity at both ends of the profile and the deep temperature for one region.
// Surface temperature is not part of it and still follows the latitude curve. A region missing
// from the table keeps the open-ocean formulas.
struct MarginalSea {
  int region;
  double s_surface, s_deep, t_deep;
};
constexpr std::array<MarginalSea, 9> marginal_seas = {{{4, 39.5, 40.0, 22.0},
                                                       {5, 40.0, 40.5, 21.5},
                                                       {7, 38.2, 38.6, 13.2},
                                                       {10, 31.5, 34.9, -0.5},
                                                       {11, 29.0, 32.0, -1.2},
                                                       {-12, 7.0, 11.0, 5.0},
                                                       {-13, 18.0, 22.0, 9.0},
                                                       {-14, 12.0, 12.5, 6.0},
                                                       {9, 35.0, 34.92, -0.8}}};

// Holds the column parameters of one record at a time. set_record overwrites them for all ocean
// cells, and level and the flux accessors read whatever was set last, so set_record must run
// first. The grid and the real data are held by reference and pointer and must outlive the object.
class OceanState {
 public:
  OceanState(const Grid& g, const Options& o, const RealData* real)
      : g_(g), real_(real), noise_t_(derive_seed(o.seed, 1), 10), noise_s_(derive_seed(o.seed, 2), 10),
        noise_shf_(derive_seed(o.seed, 3), 12), noise_fw_(derive_seed(o.seed, 4), 12),
        noise_ssh_(derive_seed(o.seed, 5), 8) {
    const std::size_t n = g.size();
    for (auto* v : {&t_surface_, &t_season_, &t_deep_, &mixed_, &scale_, &t_mow_, &s_surface_,
                    &s_deep_, &s_aaiw_, &shf_, &sfwf_, &ssh_, &qflux_})
      v->resize(n);
    if (real_ != nullptr) {
      real_row_.resize(n);
      real_col_.resize(n);
      for (std::size_t c = 0; c < n; ++c) {
        // The source cell of each column is looked up once, because level needs it again for each
        // level of each record. The lookup on temp also serves salt, so the two fields must share
        // one horizontal grid.
        real_row_[c] = real_->temp.row_of(g.tlat[c]);
        real_col_[c] = real_->temp.col_of(g.tlon[c]);
      }
    }
  }

  // Column parameters and surface fields of record r (monthly, starting in January).
  void set_record(int r) {
    const double month = r;  // months since the first record
    // The cosine of this angle is 1 for r = 7 (August) and -1 for r = 1 (February). Multiplied by
    // the sign of the hemisphere it gives opposite seasons north and south of the equator. r % 12
    // repeats the cycle each year, while the noise goes on drifting with month.
    const double phase = 2 * pi * ((r % 12) - 7.0) / 12.0;  // 0 in August
    for (std::size_t c = 0; c < g_.size(); ++c) {
      // Land cells are skipped, so their parameters keep the zeros from construction. These do not
      // reach the file, since the writers put the missing value there instead.
      if (g_.kmt[c] < 1) continue;
      const double lat = g_.tlat[c], lon = g_.tlon[c], alat = std::abs(lat);
      const int region = g_.region[c];
      const double hemisphere = lat >= 0 ? 1.0 : -1.0;
      const bool atlantic = atlantic_family(region), pacific = region == 2, indian = region == 3;

      // Temperature.
      double ts = -1.8 + 30.0 / (1.0 + std::pow(lat / 42.0, 4));
      if (atlantic) ts += 4.0 * gauss(lat, 55, 15);
      // Cools the Pacific near the equator by up to 3 degrees. The ramp is 0 at 180E and complete
      // at 260E, so the western side stays warm.
      if (pacific) ts -= 3.0 * gauss(lat, -1, 5) * smoothstep((lon - 180.0) / 80.0);
      if (region == 10) ts = -1.7;
      ts += 0.4 * noise_t_.value(lon, lat, month);
      // The swing is largest at 40 degrees latitude, 3.5 degrees either way, and fades towards the
      // equator and the poles. It is kept apart from ts because level lets it decay with depth on
      // a scale of its own.
      const double season = 3.5 * gauss(alat, 40, 18) * std::cos(phase) * hemisphere;
      // Deep water warms from -0.8 south of 60S to 1.2 north of 35S, and is one degree warmer in
      // the Atlantic group, up to 2.2.
      double t_deep = -0.8 + 2.0 * smoothstep((lat + 60.0) / 25.0) + (atlantic ? 1.0 : 0.0);

      // Salinity.
      double ss = 34.6 + 1.2 * gauss(lat, 25, 10) + 1.1 * gauss(lat, -22, 10) - 0.6 * gauss(lat, 6, 5) -
                  1.0 * smoothstep((alat - 45.0) / 25.0);
      if (atlantic) ss += 0.9 * smoothstep((lat + 45.0) / 10.0);
      if (pacific) ss -= 0.8 * smoothstep((lat - 30.0) / 15.0);
      if (indian) ss += 0.3 * gauss(lat, 15, 8);
      double s_deep = atlantic ? 34.9 : 34.7;
      // Runs after the open-ocean formulas because it overwrites their results, and before the
      // noise so that these seas vary too. Only the deep temperature is replaced here; ts keeps
      // its value.
      for (const MarginalSea& m : marginal_seas)
        if (m.region == region) {
          ss = m.s_surface;
          s_deep = m.s_deep;
          t_deep = m.t_deep;
        }
      ss += 0.08 * noise_s_.value(lon, lat, month);

      // Mediterranean outflow water and Antarctic intermediate water.
      const double mow = region == 6 ? gauss_lon(lon, 340, 15) * gauss(lat, 36, 8) : 0.0;
      // A salinity deficit, held at its full -0.35 from 45S to the equator. It fades to nothing at
      // 60S on one side and at 25N on the other, and level confines it to depths around 800 m.
      const double aaiw = open_ocean(region)
                              ? -0.35 * smoothstep((lat + 60.0) / 15.0) * (1.0 - smoothstep(lat / 25.0))
                              : 0.0;

      // The floor of -1.9 applies to the value without season. level applies the same floor again,
      // because adding the season or the noise-free deep part can lower the sum once more.
      t_surface_[c] = static_cast<float>(std::max(ts, -1.9));
      t_season_[c] = static_cast<float>(season);
      t_deep_[c] = static_cast<float>(t_deep);
      // Mixed-layer depth in metres, from 20 at the equator to 80 at 60 degrees latitude. scale_
      // on the next line is the depth over which water changes below it, 250 m in general and up
      // to 700 m around 30 degrees.
      mixed_[c] = static_cast<float>(std::clamp(20.0 + 60.0 * (alat / 60.0) * (alat / 60.0), 20.0, 200.0));
      scale_[c] = static_cast<float>(250.0 + 450.0 * gauss(alat, 30, 14));
      // One number carries the strength of the outflow water for both fields: up to 2.5 degrees
      // here, and level multiplies it by 0.14 for salinity, up to 0.35.
      t_mow_[c] = static_cast<float>(2.5 * mow);
      s_surface_[c] = static_cast<float>(std::max(ss, 0.0));
      s_deep_[c] = static_cast<float>(s_deep);
      s_aaiw_[c] = static_cast<float>(aaiw);

      // Surface temperature including the season, needed only for the ice term at the end of the
      // loop. With real data it comes from the first data level, so that the ice flux agrees with
      // the temperatures that level will write.
      const double sst = real_ != nullptr
                             ? real_->temp.at(0, real_row_[c], real_col_[c]) + season
                             : std::max(ts + season, -1.9);

      // Surface heat flux (W/m^2, into the ocean).
      double shf = 50 * gauss(lat, 0, 12) - 30 * gauss(alat, 35, 12) - 20 * smoothstep((alat - 50.0) / 20.0);
      if (atlantic) shf -= 110 * gauss(lat, 38, 5) * gauss_lon(lon, 292, 10);
      if (pacific) shf -= 100 * gauss(lat, 36, 5) * gauss_lon(lon, 148, 12) -
                          40 * gauss(lat, 0, 4) * smoothstep((lon - 200.0) / 60.0);
      if (region == 1 || indian) shf -= 60 * gauss(lat, -39, 4) * gauss_lon(lon, 25, 10);
      // The shift of 1.5 months puts the peak of the heating between the June and July records in
      // the north, ahead of the August peak in temperature. The amplitude grows from 0 at the
      // equator to 110 W/m^2 from 25 degrees poleward.
      shf += 110 * std::min(1.0, alat / 25.0) * std::cos(phase + 2 * pi * 1.5 / 12.0) * hemisphere;
      shf += 12 * noise_shf_.value(lon, lat, month);

      // Surface freshwater flux (mm/day, into the ocean), the ITCZ following the sun.
      const double itcz = 7.0 + 4.0 * std::cos(phase);
      // With the rain band at 7 + 4 * cos(phase), its centre is at 11N in August and 3N in
      // February. The two negative terms are the dry subtropical belts, and the last one the rain
      // of the middle latitudes in both hemispheres.
      double fw = 4.0 * gauss(lat, itcz, 5) - 2.6 * gauss(lat, 22, 9) - 2.6 * gauss(lat, -20, 9) +
                  1.4 * gauss(alat, 50, 10);
      if (region == 6 && lat > -35 && lat < 45) fw -= 0.6;
      // Offsets in mm/day for enclosed seas, added to the latitude pattern: negative where
      // evaporation dominates, positive where rivers and rain do. Regions not listed keep the
      // pattern alone.
      switch (region) {
        case 7: fw -= 2.5; break;
        case 5: fw -= 5.0; break;
        case 4: fw -= 4.0; break;
        case -12: fw += 1.5; break;
        case -13: fw += 1.0; break;
        case 11: fw += 1.0; break;
        case 10: fw += 0.8; break;
        default: break;
      }
      fw += 0.4 * noise_fw_.value(lon, lat, month);

      // Sea-surface height (cm): the drop across the Antarctic Circumpolar Current, the
      // subtropical highs (strongest in the west), the subpolar lows, a steric seasonal cycle.
      double ssh = -130.0 * (1.0 - smoothstep((lat + 65.0) / 25.0)) + 55.0 * gauss(alat, 28, 14) -
                   40.0 * gauss(lat, 55, 8);
      if (pacific) ssh += 25.0 * gauss(lat, 25, 12) * gauss_lon(lon, 150, 40);
      if (atlantic) ssh += 20.0 * gauss(lat, 30, 10) * gauss_lon(lon, 295, 25);
      // The phase is set back by a month, so sea level peaks in the September record of the
      // northern hemisphere, one month after the surface temperature.
      ssh += 4.0 * std::cos(phase - 2 * pi / 12.0) * hemisphere * gauss(alat, 35, 15);
      ssh += 4.0 * noise_ssh_.value(lon, lat, month);

      shf_[c] = static_cast<float>(shf);
      sfwf_[c] = static_cast<float>(fw);
      ssh_[c] = static_cast<float>(ssh);
      // Zero while the surface is at 0 degrees or warmer, 15 W/m^2 at -0.9 and the full 30 from
      // -1.8 downward. Ice formation therefore sets in gradually and not at a threshold.
      qflux_[c] = static_cast<float>(30.0 * smoothstep(-sst / 1.8));
    }
  }

  // Temperature and salinity (practical salinity) of level k, missing value below the sea floor.
  void level(int k, float missing, std::vector<float>& temp, std::vector<float>& salt) const {
    // temp and salt must already have one element per grid cell, since they are written by index.
    // k counts from 0 at the surface.
    const double z = g_.z_mid[static_cast<std::size_t>(k)];
    // These two shapes depend on depth alone, so they are computed once per level. The column
    // strengths t_mow_ and s_aaiw_ scale them inside the loop.
    const double mow_shape = gauss(z, 1000, 400), aaiw_shape = gauss(z, 800, 350);
    for (std::size_t c = 0; c < g_.size(); ++c) {
      if (g_.kmt[c] <= k) {
        temp[c] = salt[c] = missing;
        continue;
      }
      // Zero inside the mixed layer, which makes the exponentials below equal to 1 and the water
      // uniform down to that depth. Beneath it the season falls to 1/e over 60 m, much faster than
      // the mean profile changes.
      const double below = std::max(0.0, z - mixed_[c]);
      const double season = t_season_[c] * std::exp(-below / 60.0);
      double t = 0, s = 0;
      if (real_ != nullptr) {
        // The climatology is an annual mean, so the seasonal swing is added to temperature;
        // salinity gets none. The analytic terms and the noise for temperature and salinity are
        // not used on this path.
        t = column_value(real_->temp, real_row_[c], real_col_[c], z) + season;
        s = column_value(real_->salt, real_row_[c], real_col_[c], z);
      } else {
        // e runs from 1 in the mixed layer towards 0 at depth and blends the surface value into
        // the deep one. One scale below the mixed layer, temperature keeps 0.37 of the difference;
        // salinity, with e to the power 1.25, keeps 0.29 and so settles over a shorter distance.
        const double e = std::exp(-below / scale_[c]);
        t = t_deep_[c] + (t_surface_[c] - t_deep_[c]) * e + t_mow_[c] * mow_shape + season;
        s = s_deep_[c] + (s_surface_[c] - s_deep_[c]) * std::pow(e, 1.25) +
            0.14 * t_mow_[c] * mow_shape + s_aaiw_[c] * aaiw_shape;
      }
      temp[c] = static_cast<float>(std::max(t, -1.9));
      salt[c] = static_cast<float>(std::max(s, 0.0));
    }
  }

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

// ---------------------------------------------------------------------------------------------
// File layouts.

struct Layout {
  // What differs between the file kinds apart from the grid arrays. layout_of fills this struct by
  // position, so a field inserted in the middle means changing each of its initialiser lists.
  const char* lon_dim;
  const char* lat_dim;
  // Names the depth dimension and, in the history file, the coordinate variable along it as well.
  const char* depth_dim;
  bool lower_case;     // temp/salt/pd/shf/ah1/ssf instead of TEMP/SALT/PD/SHF/SSH/SFWF
  bool with_qflux;
  bool model_salinity; // salinity / 1000
  bool sfwf_si;        // SFWF in kg/m^2/s (QFLUX removed by the program)
  bool coordinates;    // 1-D lat/lon coordinate variables
  // Used for the fill attributes and for the values stored on land and below the sea floor, so the
  // two cannot drift apart.
  float missing;
};

// For the kind with its own grid two flags follow the row count: the default of 116 rows sets
// neither, 288 rows switch to salinity / 1000, and 320 rows to a freshwater flux in kg/m^2/s. The
// stored values then match the conversion the reading program applies.
Layout layout_of(GridKind kind, int nlat) {
  switch (kind) {
    case GridKind::own60:
      // The program rescales salinity on every 288-row grid and converts the freshwater flux on
      // every 320-row grid, also when the grid comes with the file.
      return {"nlon", "nlat", "z_t", false, true, nlat == 288, nlat == 320, false, fill_value};
    case GridKind::rows288: return {"lon", "lat", "lev", true, false, true, false, true, fill_value_288};
    case GridKind::rows320: return {"nlon", "nlat", "z_t", false, true, false, true, false, fill_value};
    case GridKind::rows384: return {"lon", "lat", "lev", false, true, false, false, true, fill_value};
  }
  return {"nlon", "nlat", "z_t", false, true, false, false, false, fill_value};
}

// Nominal 1-D coordinates of a curvilinear grid: the mean cell-centre latitude of each row and
// the cell-centre longitude of each column along the first row.
std::vector<float> nominal_lat(const Grid& g) {
  std::vector<float> v(static_cast<std::size_t>(g.nlat));
  for (int j = 0; j < g.nlat; ++j) {
    double sum = 0;
    for (int i = 0; i < g.nlon; ++i) sum += g.tlat[static_cast<std::size_t>(j * g.nlon + i)];
    v[static_cast<std::size_t>(j)] = static_cast<float>(sum / g.nlon);
  }
  return v;
}
std::vector<float> nominal_lon(const Grid& g) {
  std::vector<float> v(static_cast<std::size_t>(g.nlon));
  // The first row lies near 80S, where GridMap does not rotate points, so these longitudes are
  // evenly spaced. With 160 columns they are 1.125, 3.375 and so on. Rows north of 30 degrees
  // would not give regular values.
  for (int i = 0; i < g.nlon; ++i) v[static_cast<std::size_t>(i)] = static_cast<float>(g.tlon[static_cast<std::size_t>(i)]);
  return v;
}

// The result is 1 where the region of a cell is in the list and 0 elsewhere, land included,
// because land has region 0 and no caller asks for that number.
std::vector<int> mask_of(const Grid& g, std::initializer_list<int> regions) {
  std::vector<int> m(g.size());
  for (std::size_t c = 0; c < g.size(); ++c)
    m[c] = std::find(regions.begin(), regions.end(), g.region[c]) != regions.end() ? 1 : 0;
  return m;
}

// Defines the grid arrays in a file; writes them after end_definitions().
struct GridVars {
  // An id stays -1 when the kind does not have the array or the caller omits it. write_grid can
  // therefore pass on the ids without knowing the kind, as Writer::put ignores -1.
  int kmt = -1, region = -1, amask = -1, imask = -1, pmask = -1, smask = -1, ulat = -1, ulon = -1,
      tlat = -1, tlon = -1, htn = -1, hte = -1, dz = -1, z = -1, lat1d = -1, lon1d = -1;
};

// Only defines, so it must run before end_definitions(), with write_grid called after it. It
// serves both the separate grid file and the history file of the kind that carries its grid.
GridVars define_grid(Writer& w, GridKind kind, int dim_lat, int dim_lon, int dim_z) {
  GridVars v;
  const std::vector<int> h = {dim_lat, dim_lon};
  auto degrees = [&](int var, const char* long_name, const char* units) {
    w.text(var, "long_name", long_name);
    w.text(var, "units", units);
  };
  // The 288-row kind spells several of its arrays in lower case, but not all: ULAT stays in upper
  // case there, and dz has the same name in every kind.
  const bool lower = kind == GridKind::rows288;
  if (kind == GridKind::rows384) {
    v.lat1d = w.var("lat", NC_FLOAT, {dim_lat});
    degrees(v.lat1d, "nominal latitude of grid row", "degrees_north");
    v.lon1d = w.var("lon", NC_FLOAT, {dim_lon});
    degrees(v.lon1d, "nominal longitude of grid column", "degrees_east");
  }
  v.kmt = w.var(lower ? "kmt" : "KMT", NC_INT, h);
  w.text(v.kmt, "long_name", "k Index of Deepest Grid Cell on T Grid");
  // This kind describes the basins by four separate 0/1 masks where the others have one array of
  // region numbers. Both forms are derived from Grid::region, so they describe the same basins.
  if (kind == GridKind::rows288) {
    v.amask = w.var("amaskm", NC_INT, h);
    w.text(v.amask, "long_name", "Atlantic basin mask (Atlantic, Labrador Sea, Nordic Seas)");
    v.imask = w.var("imaskt", NC_INT, h);
    w.text(v.imask, "long_name", "Indian basin mask");
    v.pmask = w.var("pmaskt", NC_INT, h);
    w.text(v.pmask, "long_name", "Pacific basin mask");
    v.smask = w.var("smaskt", NC_INT, h);
    w.text(v.smask, "long_name", "Southern Ocean mask");
  } else {
    v.region = w.var("REGION_MASK", NC_INT, h);
    w.text(v.region, "long_name", "basin index number (signed integers)");
    w.text(v.region, "description",
           "1 Southern, 2 Pacific, 3 Indian, 4 Persian Gulf, 5 Red Sea, 6 Atlantic, 7 Mediterranean, "
           "8 Labrador Sea, 9 Nordic Seas, 10 Arctic, 11 Hudson Bay, -12 Baltic, -13 Black Sea, "
           "-14 Caspian, 0 land");
  }
  // Only this kind stores all four coordinate arrays. The others get the corner latitude and the
  // centre longitude, and their tlat and ulon ids remain -1.
  if (kind == GridKind::own60) {
    v.tlon = w.var("TLONG", NC_DOUBLE, h);
    degrees(v.tlon, "array of t-grid longitudes", "degrees_east");
    v.tlat = w.var("TLAT", NC_DOUBLE, h);
    degrees(v.tlat, "array of t-grid latitudes", "degrees_north");
    v.ulon = w.var("ULONG", NC_DOUBLE, h);
    degrees(v.ulon, "array of u-grid longitudes", "degrees_east");
    v.ulat = w.var("ULAT", NC_DOUBLE, h);
    degrees(v.ulat, "array of u-grid latitudes", "degrees_north");
  } else {
    v.ulat = w.var("ULAT", NC_DOUBLE, h);
    degrees(v.ulat, "array of u-grid latitudes", "degrees_north");
    const char* name = kind == GridKind::rows288 ? "tlong" : kind == GridKind::rows320 ? "TLONG" : "TLON";
    v.tlon = w.var(name, NC_DOUBLE, h);
    degrees(v.tlon, "array of t-grid longitudes", "degrees_east");
  }
  v.htn = w.var(lower ? "htn" : "HTN", NC_DOUBLE, h);
  degrees(v.htn, "cell widths on North sides of T cell", "cm");
  v.hte = w.var(lower ? "hte" : "HTE", NC_DOUBLE, h);
  degrees(v.hte, "cell widths on East sides of T cell", "cm");
  v.dz = w.var("dz", NC_DOUBLE, {dim_z});
  degrees(v.dz, "thickness of layer k", "cm");
  return v;
}

void write_grid(Writer& w, const GridVars& v, const Grid& g) {
  w.put(v.kmt, g.kmt);
  w.put(v.region, g.region);
  // put would ignore an id of -1 anyway; the test avoids building a mask of the full grid size for
  // nothing. The same holds for the one-dimensional coordinates at the end.
  if (v.amask != -1) w.put(v.amask, mask_of(g, {6, 8, 9}));
  if (v.imask != -1) w.put(v.imask, mask_of(g, {3}));
  if (v.pmask != -1) w.put(v.pmask, mask_of(g, {2}));
  if (v.smask != -1) w.put(v.smask, mask_of(g, {1}));
  w.put(v.ulat, g.ulat);
  w.put(v.ulon, g.ulon);
  w.put(v.tlat, g.tlat);
  w.put(v.tlon, g.tlon);
  w.put(v.htn, g.htn);
  w.put(v.hte, g.hte);
  w.put(v.dz, g.dz);
  if (v.lat1d != -1) w.put(v.lat1d, nominal_lat(g));
  if (v.lon1d != -1) w.put(v.lon1d, nominal_lon(g));
}

std::string source_text(const Options& o) {
  return std::string("make_sample_history, seed ") + std::to_string(o.seed) +
         (o.source == DataSource::ferret ? ", land and depth from ETOPO60, temperature and salinity "
                                           "from the Levitus climatology"
                                         : ", synthetic fields on a built-in 2-degree map of the Earth");
}

void write_grid_file(const fs::path& path, const Options& o, const Grid& g) {
  NcFile file = NcFile::create(path, create_mode(o.format));
  Writer w(file, o);
  // The layout is the same one the history file uses, so the dimensions of both files carry the
  // same names, with the caller's renames applied to each.
  const Layout l = layout_of(o.kind, o.nlat);
  const int dz = w.dim(l.depth_dim, static_cast<std::size_t>(g.km));
  const int dlat = w.dim(l.lat_dim, static_cast<std::size_t>(g.nlat));
  const int dlon = w.dim(l.lon_dim, static_cast<std::size_t>(g.nlon));
  const GridVars v = define_grid(w, o.kind, dlat, dlon, dz);
  w.global("title", "ocean model grid, " + std::to_string(g.nlon) + " x " + std::to_string(g.nlat) +
                        ", displaced north pole");
  w.global("source", source_text(o));
  w.end_definitions();
  write_grid(w, v, g);
  // Closed explicitly so that a failure to flush the file raises an exception; leaving it to the
  // destructor would lose the error.
  file.close();
}

void write_history_file(const fs::path& path, const Options& o, const Grid& g, const RealData* real) {
  NcFile file = NcFile::create(path, create_mode(o.format));
  int old_mode = 0;
  // Stops netCDF from writing fill values before the real data, which would store the large arrays
  // twice. In return each element has to be written by the code below: land and points under the
  // sea floor are stored explicitly as the missing value.
  check(nc_set_fill(file.id(), NC_NOFILL, &old_mode), "fill mode");
  Writer w(file, o);
  const Layout l = layout_of(o.kind, o.nlat);
  const std::size_t nlat = static_cast<std::size_t>(g.nlat), nlon = static_cast<std::size_t>(g.nlon);

  // The unlimited dimension must come first in each variable of the classic formats, which is why
  // time leads the dimension lists below. With no records requested its length stays 0.
  const int dtime = w.dim("time", NC_UNLIMITED);
  const int dz = w.dim(l.depth_dim, static_cast<std::size_t>(g.km));
  const int dlat = w.dim(l.lat_dim, nlat);
  const int dlon = w.dim(l.lon_dim, nlon);

  const int time = w.var("time", NC_DOUBLE, {dtime});
  w.text(time, "long_name", "time");
  w.text(time, "units", "days since 0000-01-01 00:00:00");
  w.text(time, "calendar", "noleap");
  const int depth = w.var(l.depth_dim, NC_FLOAT, {dz});
  w.text(depth, "long_name", "depth from surface to midpoint of layer");
  // The choice between cm and m must agree with to_units further down, which scales the stored
  // depths by the same test on the kind.
  w.text(depth, "units", o.kind == GridKind::own60 || o.kind == GridKind::rows320 ? "cm" : "m");
  w.text(depth, "positive", "down");
  int lat1d = -1, lon1d = -1;
  if (l.coordinates) {
    lat1d = w.var(l.lat_dim, NC_FLOAT, {dlat});
    w.text(lat1d, "long_name", "nominal latitude of grid row");
    w.text(lat1d, "units", "degrees_north");
    lon1d = w.var(l.lon_dim, NC_FLOAT, {dlon});
    w.text(lon1d, "long_name", "nominal longitude of grid column");
    w.text(lon1d, "units", "degrees_east");
  }
  GridVars grid;
  // For the other kinds the ids stay -1 and the arrays go to the separate grid file instead.
  if (o.kind == GridKind::own60) grid = define_grid(w, o.kind, dlat, dlon, dz);

  auto field = [&](const char* upper, const char* lower, bool three_d, const char* long_name,
                   const std::string& units) {
    // The name chosen here is also the one that rename and omit are looked up by, so for the
    // 288-row kind the options must say "temp" and not "TEMP". Without a lower-case name the
    // upper-case one serves.
    const char* name = l.lower_case && lower != nullptr ? lower : upper;
    const int v = three_d ? w.var(name, NC_FLOAT, {dtime, dz, dlat, dlon}) : w.var(name, NC_FLOAT, {dtime, dlat, dlon});
    w.text(v, "long_name", long_name);
    w.text(v, "units", units);
    w.fill(v, l.missing);
    if (three_d)
      w.chunk_by_level(v, {1, 1, nlat, nlon});
    else
      w.chunk_by_level(v, {1, nlat, nlon});
    return v;
  };
  const int temp = field("TEMP", "temp", true, "Potential Temperature", "degC");
  const int salt = l.model_salinity
                       ? field("SALT", "salt", true, "Salinity (practical salinity / 1000)", "g/g")
                       : field("SALT", "salt", true, "Salinity", "g/kg");
  const int pd = field("PD", "pd", true, "Potential Density anomaly (density - 1000) at surface pressure",
                       "kg/m^3");
  const int shf = field("SHF", "shf", false, "Total Surface Heat Flux, Including SW", "W/m^2");
  const int ssh = field("SSH", "ah1", false, "Sea Surface Height", "cm");
  const int sfwf = field("SFWF", "ssf", false, "Surface Freshwater Flux (P+R+M-E)",
                         l.sfwf_si ? "kg/m^2/s" : "mm/day");
  // An id of -1 makes put_surface return early for the kind without this field. The flux itself is
  // computed in any case, since set_record does not know the layout.
  const int qflux = l.with_qflux ? field("QFLUX", nullptr, false,
                                         "Internal Ocean Heat Flux Due to Ice Formation", "W/m^2")
                                 : -1;

  w.global("title", "synthetic ocean history file, " + std::to_string(g.nlon) + " x " +
                        std::to_string(g.nlat) + " x " + std::to_string(g.km) + " levels");
  w.global("source", source_text(o));
  w.end_definitions();

  std::vector<float> z(static_cast<std::size_t>(g.km));
  const double to_units = o.kind == GridKind::own60 || o.kind == GridKind::rows320 ? 100.0 : 1.0;
  for (std::size_t k = 0; k < z.size(); ++k) z[k] = static_cast<float>(g.z_mid[k] * to_units);
  w.put(depth, z);
  w.put(lat1d, nominal_lat(g));
  w.put(lon1d, nominal_lon(g));
  if (o.kind == GridKind::own60) write_grid(w, grid, g);

  // Built once for all records, because the noise waves and the lookup of source cells do not
  // change; only set_record inside the loop moves it forward in time.
  OceanState state(g, o, real);
  const std::size_t size = g.size();
  std::vector<float> t(size), s(size), rho(size), surface(size);
  const float zero = 0.0f;
  for (int r = 0; r < o.records; ++r) {
    const std::size_t rec = static_cast<std::size_t>(r);
    // Days in a calendar of 365 days, starting in year 1. The division r / 12 is an integer one
    // and counts whole years: r = 0 gives 365 + 15.5 = 380.5, and r = 13 gives 730 + 45 = 775.
    w.put_at(time, rec, 365.0 * (1 + r / 12) + mid_month_day[static_cast<std::size_t>(r % 12)]);
    // Must come before the surface fields and the levels of this record are written, as both read
    // the parameters it sets.
    state.set_record(r);
    auto put_surface = [&](int var, const std::vector<float>& values, double factor, const std::vector<float>* add,
                           double add_factor) {
      if (var == -1) return;
      // One buffer serves all surface fields and is overwritten by each call, so it has to be
      // written out before the next field is prepared. Land takes the missing value, unscaled.
      for (std::size_t c = 0; c < size; ++c)
        surface[c] = g.kmt[c] > 0 ? static_cast<float>(values[c] * factor +
                                                       (add != nullptr ? (*add)[c] * add_factor : 0.0))
                                  : l.missing;
      w.put_slab(var, {rec, 0, 0}, {1, nlat, nlon}, surface.data());
    };
    put_surface(shf, state.shf(), 1.0, nullptr, 0.0);
    put_surface(ssh, state.ssh(), 1.0, nullptr, 0.0);
    // In kg/m^2/s the flux carries QFLUX / 334000 (latent heat of fusion), which the program
    // removes again, so that every kind ends with the same flux in mm/day.
    if (l.sfwf_si)
      put_surface(sfwf, state.sfwf_mm_per_day(), 1.0 / 86400.0, &state.qflux(), 1.0 / 334000.0);
    else
      put_surface(sfwf, state.sfwf_mm_per_day(), 1.0, nullptr, 0.0);
    put_surface(qflux, state.qflux(), 1.0, nullptr, 0.0);

    for (int k = 0; k < g.km; ++k) {
      // Fills t and s for the whole level, missing values included, and leaves rho to the loop
      // below.
      state.level(k, l.missing, t, s);
      for (std::size_t c = 0; c < size; ++c) {
        // Skipping these points also keeps the missing value in s from being divided by 1000,
        // after which it would no longer match the fill attribute.
        if (g.kmt[c] <= k) {
          rho[c] = l.missing;
          continue;
        }
        if (l.model_salinity) {
          // Density of the salinity as the program will see it: the stored value times 1000.
          s[c] = s[c] / 1000.0f;
          // Multiplying the rounded float back need not restore the last digit of the original
          // salinity. Using this value and not the original makes the stored density agree with
          // what a reader computes from the file.
          const float practical = s[c] * 1000.0f;
          zm::svannew(practical, t[c], zero, rho[c]);
        } else {
          zm::svannew(s[c], t[c], zero, rho[c]);
        }
      }
      const std::size_t kk = static_cast<std::size_t>(k);
      w.put_slab(temp, {rec, kk, 0, 0}, {1, 1, nlat, nlon}, t.data());
      w.put_slab(salt, {rec, kk, 0, 0}, {1, 1, nlat, nlon}, s.data());
      w.put_slab(pd, {rec, kk, 0, 0}, {1, 1, nlat, nlon}, rho.data());
    }
  }
  file.close();
}

}  // namespace

Written write_sample(const Options& options) {
  // Invalid options throw here, before a directory or file has been created.
  const Options o = resolved(options);
  std::error_code ec;
  // A directory that already exists is not an error. The overload with an error code lets the
  // failure be reported in the same form as the other errors, with the path in the message.
  fs::create_directories(o.directory, ec);
  if (ec) throw std::runtime_error("cannot create directory " + o.directory.string() + ": " + ec.message());
  std::unique_ptr<RealData> real;
  // Read once and used twice, for the land and depth in make_grid and for the temperature and
  // salinity in write_history_file. A missing data set stops the run before any output file is
  // opened.
  if (o.source == DataSource::ferret) real = std::make_unique<RealData>(read_real_data(o.data_dir));
  const Grid g = make_grid(o, real.get());

  Written out;
  out.history = o.directory / o.file_name;
  write_history_file(out.history, o, g, real.get());
  // The size is final at this point because write_history_file closes the file before it returns;
  // buffered data would otherwise be missing from the count.
  out.bytes += fs::file_size(out.history);
  if (o.kind != GridKind::own60 && o.write_grid_file) {
    out.grid = o.directory / grid_file_name(o.kind);
    write_grid_file(out.grid, o, g);
    out.bytes += fs::file_size(out.grid);
  }
  return out;
}

}  // namespace zm::sample

// ---------------------------------------------------------------------------------------------

namespace zm::sample {
namespace {

// The table is a function-local static, built on the first call and shared afterwards, and its
// views refer to string literals, so the reference stays valid for the whole run. Rows go from
// north to south and columns from 0E eastward. lay_out_land indexes it without a bounds check, so
// each of the 90 rows needs its full 180 characters.
const std::array<std::string_view, 90>& earth_2deg() {
  static const std::array<std::string_view, 90> rows = {
    "666666666666666666666666666666666666666666666666666666666666666655544333344444444445555555555555555555555555555555555444444433333333333333333333333333334444555555556666666666666666",
    "666666666666555555555555555555554555555556666666666666666666666665432222334455555555555555555555555544443333333333333333333333333333333322333333332222222223333344445555556666666666",
    "555555444444444555555555555555555555555555444554444555555555666666665333333334444554443333333323333333333333333333333332222222222222222222222222221211112222333333222222223334555555",
    "44444444455555555554443333333222333333333344444444544444444355666665532223333333334443333333333444434444333334444555555544333333222222211211111100111111111111010#####01112233344434",
    "321112222221111111111100100000001111111111111011122234444445445554544322233333333333333332233444444555555555555555544433333222211111100#############0#######################00012344",
    "333210######0000111111111111001111111100000100000#00111223334344433332111100011122222333222223333222333455555555555433322111111111100##########1#10#######################0000001133",
    "33333211#000000110011111111000001111100000000000000##0000011111110000000000000000000011122222332111222235555555554432110000001101000#100#####0111#########################0010011234",
    "4443332110000111111111111000##01000000000000#############000000000000###00#00000000000000011111111222355555555554431111111100110000000######11111221111###################0012334454",
    "33333321111111111111111110##0100000#0000###################000##000000##000000000000000000000000000123355555444333210#####01100010#0##10#0#0#11123322111#################01123333333",
    "3443333211111111111110000000000000###############################0##########000000000000000000000000000122222222111011110#######0000##00########112232110################11222222333",
    "333333211########000000000000#######0#####################################################00000000#############0#0######10#0#0##000#0##00##000####01221110#############1112222223444",
    "3222110#############00#0#####################################################################000000########################################0000#####11110##########11111111112223444",
    "321110#####0######00######################################################################00##00########################################0#010#0####1011110######111222100####0123444",
    "2111#####00###############################################################################00000000####################################00000000000##01122221####122333221112221111222",
    "010######00###################################################################000#####22321000000####################################00000000###0111113334321##233333222233332111111",
    "001######000###########################################################000000000##233245553110000000###00123321######################00000000#####0#01344444322344332233333222221000",
    "000000##000##########################################################000100111###24543555555311000000#0124655542######################00000000#######0134455444443323333322212310##0",
    "0000##0000###########################################################001111111###463445543555532100112466565544320#######################0000#########1123454444332333433322332100#0",
    "0000###################################################################0222110#148576433433543223567776766655554330########################00###########01355555443344555434210##0##",
    "00####################################################################0#12221114988567866455678887777777776655554431##################################0#01134666555543555567321000#0",
    "######################################################################0#122232799999688788888888887777777776665554332##############################0010#0012335666655345666773210000",
    "#######################0000##########################################1103443388889997999999999999888888887777666543331##############################0010000011466666543456777776420#",
    "######0########0111####0000#########################################12102227988899998799999999999888888888777666553332############################0#00012101367666554333466677777620",
    "##232##01#####1232321###00#######################################123431#1498899998888789999999999999888888776666554432###########################0011235642367776555333445668742##1#",
    "#233122#11##0#11##12#####00######################################34443#28888999998898788999999999999888877777766554442#########################000146778776567777664333455788852####",
    "1233123212##1###########000################################000##233232#39899999887889897889999889989888888788887777664#########################133677788888877777653222457788661####",
    "22331111342111#1#0########0##################################00#12221#1699999987778887976788889999999999888888888877762#######################13567777788888877654323333668746621#12",
    "#####0113433223322##########################################000#01###139999999866999867765658999999999999888888788877652#####################026788777778867766543333457788546651#1#",
    "######112322233222###########################################0000#1242499999987489999876668789999889999889988877777766641###################015788767778888876543445446888646652####",
    "########11###2200############################################0001156634999999977999999888888889999889998888887777776666532#################012588877778888876543456664788776532#####",
    "########################0####################################001135764499999999999999988886787788888999988777777666766655411########0001100013778887889998876545667776888763321#####",
    "#################1#######0##################################00113776764578999999999999999886676667877888888777776676666555301######022233200137788889999998764567788888877542#######",
    "#################11#######0#12222###########################012385567735788889998899999999887543477777788888777777766666555212#####134443310126889899999987754677899998876430#######",
    "##################11#########24331########################012679887777449988788888999987889887776456666888888887777766665554232####24531132101258899999998765467899988887641########",
    "##################11#########1444310#######000########0000133798899967644778986776889874357887666776536888888888887776665555433####13200144321233689898888765467888777877641########",
    "###################10########3554431######12222######0#1134525889998777446778988777685555656544688886668898888888887766655544443####21##36455431#265798888764567898777665432########",
    "###################11######2345554430####2333330######022454#447899787744686789997878776677668868888877888888888888776655554444443######333222354554148887764577888777643442########",
    "####################00###223456555531###234333200#####12355412689987777538899898778889876888987778999889988888777777766666554554454331####0124545676336888755567889988753641########",
    "#####################0122323466666632###344444221#0###1356531138999677646999998987777898898898887889888888887777777777666666555444456632##0245532365323677776567889999877762########",
    "######################1211355666666422##354444231#00##03532110199997766978999988556466889999897777787888888887777777776666655454445665552#23442##121112567777655778999988761########",
    "#########################2775566667532#1255544231#00001222224217998555344446788866755588999999877667688878888877777777666665554444555554421212########13457777655677788876632#######",
    "#0#######################5876446676523221555543210#00012221232#698666543333555667777557899968998776467788778877777766666666555554444555442323##########11156667765556666556762######",
    "341#####################27777655555523355666543210##00011##13744875776545667554566776768999888988764567787777777666666666666655544445443234342############13456776545566647776411322",
    "76321##################25777776544552355666654621#0#0000###3784345567645667763345666676888887888888746777777666666666766665555554444333334333#############00356666544566667777666667",
    "76532#################2578876766545534676666566630#0000####222222356654466786333466666577888888888876576666666666666677666555555444443233443###############0136666654455577667778887",
    "66532################35778767776545536777777567761##000###1221321122344433366323466666757888788988887767676667666667776666665555444444223322##############00002456666665666555667877",
    "66652###############2467786466665456477776775677751##0000#02#36221#1##2222223323345555677899887887888777777776667777776666666554445555444433##################0123557888887654566776",
    "777652#############135677742255655443788777767777752#0000011125456210####2213222333445778899888885677877777776667777766666665444455555555553#####################1367899987654456776",
    "788752#############1356666553355554338888878577888852##001123345431000####467323345567887789988875678887888765667777666666655445565556666663######################268899977654456776",
    "8987642############135656465532454536888777868888889853222212312211000001#1134322445678876787666654687877787644667776666665544456665566666661#####################277999986543456778",
    "9988742#############2355447664135454788887785888777869876676221000000000232223334553445564356677764588877777765666665555555444556665556666773####################1578899987654466788",
    "8888642#############243314766525445678887776588768878767789731000###00003466643445533333333355678855888876766666666555555444445566555556677772###################4668899887544555689",
    "888863##############2432#3766525435678878763688878999988689620######000#1234654356523443333236578887877764335356566655555444455565555566777764##################26667889887544556688",
    "888863#############132###477623544577777888558888999999844520########00##11133346565243321232488888777664443333566665555544445556556666667775463################13677888876544556788",
    "888862############1332##2676445433456778887468889999998522100############011233333362333332327878877677655666544456655555444455566666666666556773###############03667889887653457788",
    "8875431##########13332##37745655443566778774678889987875210################0132123224333452329998877677766666644555555555444555566666666665467774###############34567789887654457788",
    "8744641##########03442##477677665545666777756788998866572##################0123323423556652379999877777666777665454555444444555555555566654677664#############0135678889987654577888",
    "8844762##########13554#2678788776544556666746788886887530###################164322433566642288999988777776666666555554444344455554445545544666565###########012356678888876654567788",
    "75477631########12376623688888765554456666636777766778851###################055422433456653388899988888777545666666555544433344444555555455556667###########133466667877776544566777",
    "64877741########23577633487787666665545566645544546678883###################056322433335542598889888888877775566666655555443344444555544555566672##########0245565554677776543456677",
    "548877421######2436773336776656777665445556334333347788872##################275322334435533998998888888887777666666555555443344455555555555666660#########01345553235577766544556666",
    "667887641#####35426873235675567777766534554356665567887551####01110#########37542232332443599989888889888888877766655555554334445555555555555565#########013566676555576655544566655",
    "778887774101256644887534565457776766654345555666667888855323335773210######277763223221133899988888888888888877776555565554444445455555555556663########0136777777666556555445566456",
    "8888888765356566568775454345788776666543455555566677787888778999998731#####477776322222023688887788888889888887777777666665434556554445555556661#######00367888877776666655444555567",
    "888888677778536668875343345678887666653344555555666777677778889999999731002677777532111##3567777688877888888888887777776665434556665444556556640#####0001688888888777666554334444577",
    "67887766788743677765334445567888766665333443344455666666677778888988887300377777766311012335556776888888888888888877766665443455566655445555553#####00015888888888777776554444555677",
    "5676677777767788764334433456778876655444433333344555566666777778888877773#35777777641##22222223588878888888888888877766555443445566666555444552####000148998888888887777655445556665",
    "677777777678889864333223334567776555554444444443445555666666777777777777435577777763##122322367888888778888888888877766555433445566666665544442####000269998888888888777655445555566",
    "67755677777889864444433333456665312234444555554433444555556666666666666652367777764112222247788888888777777777887777666554434455566666666655441####000269999999999988777765543444566",
    "56645677777788766666665566666653210123445566555444444444455555555555446665446777664111112137888878778777777777777766655544434455666677766666530###0001123688887778887667666554444455",
    "34455544456666678775455666666776432112355666655555555444455566664444435556666666544111125777888888777777766666667766555443444555666777777766540##00000012233332367777656666655533334",
    "33444444444466788865333566667777665311235666665555555555556666766555444446666665563211267888888887777666666554456665554434455556666677777776652###0011123334433333445676666665543333",
    "4334577776666888987456677677777755643223667766666556656666667777766555433555566567323688888888877777665555554433445555434445556666678888877766521##233233466554432257897576766544333",
    "667888888777888898888888888877776433333246776666666666777777777777666654444455646788888888888877777665544333444445556666666666677777888888777766533565556665545444444438777766654455",
    "888889988888889988888888888888877776322222477766666667777777777777777655544344455677888877777766666655443334455566666667777777777777777888887776655555555555535433344335766556677778",
    "888888988888888888888888888877776666544332356666666666666666667777776666655443333445677776666555555544334445566667667787788888888888777777777776665455432233222343344457666778888888",
    "778888888887888888877777777776666655555533455554443455555555556666665555665544333333334555555443343333344556666777778888788888887778777777777766554321111234434566677777777888888888",
    "4356776677777777667766544333455544344444433333221111222222233332222223334444444333444434443333333445555666666667777777777777777777777767776666554211##111345667777777777777878888877",
    "6566534567666665245653221###12222212222111110#0#######1###1110##1#####01111122233333344455444445555565666666666677767767777766677777777666665542110#01111245566677777777777777777777",
    "44333223344443221121###############1111#####################################1111233333344445566656556666666666666665555445655666666666554333321111###1111234556666667777777777653344",
    "00#########0######################00###############################################1223333334566666666666666666666544433323333322222122111111100#####0111233444566666666666532211111",
    "#####################################################################################11112113455666666666666555443322222111111111###0111111110########11111112233444444432210#######",
    "##################################################################################11111111112233344555554332221111###################################1111111111111111111100#########",
    "##################################################################################11111111111111111112211###########################################01111111111111111###############",
    "####################################################################################00000000000000000################################################0000#####000###################",
    "####################################################################################################################################################################################",
    "####################################################################################################################################################################################",
    "####################################################################################################################################################################################",
    "####################################################################################################################################################################################",
    "####################################################################################################################################################################################",
  };
  return rows;
}

}  // namespace
}  // namespace zm::sample
