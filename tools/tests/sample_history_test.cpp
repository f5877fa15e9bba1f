// Tests of the sample history generator: the files have the layout the zonal-mean program reads for
// each grid kind, their fields agree with each other (land, sea floor, density, units), their grid
// has the geometry and the Earth-like structure it claims, and they are reproducible.
#include <gtest/gtest.h>
#include <netcdf.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <map>
#include <ostream>
#include <numeric>
#include <numbers>
#include <string>
#include <vector>

#include "density.hpp"
#include "fixture_netcdf.hpp"
#include "fixture_process.hpp"
#include "sample_history.hpp"

namespace fs = std::filesystem;
using namespace zm::sample;
using fixture::read_file;
using fixture::ScratchDir;

namespace {

// Read-only netCDF file for the checks, closed on destruction. Copying is deleted because two
// copies would close the same id. Lookups of absent names throw, which googletest reports as a
// failure of the running test.
class Nc {
 public:
  explicit Nc(const fs::path& p) {
    if (nc_open(p.c_str(), NC_NOWRITE, &id_) != NC_NOERR) throw std::runtime_error("cannot open " + p.string());
  }
  ~Nc() { nc_close(id_); }
  Nc(const Nc&) = delete;
  Nc& operator=(const Nc&) = delete;

  // Probes for a name without throwing, for tests that expect a variable to be absent or to have
  // one of several spellings.
  bool has(const std::string& name) const {
    int v = 0;
    return nc_inq_varid(id_, name.c_str(), &v) == NC_NOERR;
  }
  int var(const std::string& name) const {
    int v = -1;
    if (nc_inq_varid(id_, name.c_str(), &v) != NC_NOERR) throw std::runtime_error("no variable " + name);
    return v;
  }
  std::size_t dim(const std::string& name) const {
    int d = -1;
    std::size_t n = 0;
    if (nc_inq_dimid(id_, name.c_str(), &d) != NC_NOERR) throw std::runtime_error("no dimension " + name);
    nc_inq_dimlen(id_, d, &n);
    return n;
  }
  // Names come in the file's order, slowest-varying first, so comparing the result checks the
  // array layout as well as the set of dimensions.
  std::vector<std::string> dims_of(const std::string& name) const {
    int nd = 0, ids[NC_MAX_VAR_DIMS];
    nc_inq_varndims(id_, var(name), &nd);
    nc_inq_vardimid(id_, var(name), ids);
    std::vector<std::string> out;
    for (int d = 0; d < nd; ++d) {
      // NC_MAX_NAME leaves out the terminating null, hence the extra byte.
      char buf[NC_MAX_NAME + 1];
      nc_inq_dimname(id_, ids[d], buf);
      out.emplace_back(buf);
    }
    return out;
  }
  std::size_t size_of(const std::string& name) const { return fixture::variable_size(id_, var(name)); }
  // Reads a whole variable. netCDF converts from the stored type to T, so callers choose the type
  // they want to compare in; a T other than int or float must be double.
  template <typename T>
  std::vector<T> all(const std::string& name) const {
    std::vector<T> v(size_of(name));
    int status = NC_NOERR;
    if constexpr (std::is_same_v<T, int>)
      status = nc_get_var_int(id_, var(name), v.data());
    else if constexpr (std::is_same_v<T, float>)
      status = nc_get_var_float(id_, var(name), v.data());
    else
      status = nc_get_var_double(id_, var(name), v.data());
    if (status != NC_NOERR) throw std::runtime_error("cannot read " + name);
    return v;
  }
  // One horizontal slab of a (time, depth, lat, lon) or (time, lat, lon) field.
  std::vector<float> slab(const std::string& name, std::size_t rec, std::size_t k, std::size_t nlat,
                          std::size_t nlon) const {
    std::vector<float> v(nlat * nlon);
    // True for a field with depth, which has four dimensions. The start and count vectors need one
    // entry per dimension, so the two cases differ in length, and k is ignored for a surface
    // field.
    const bool three = dims_of(name).size() == 4;
    const std::vector<std::size_t> start = three ? std::vector<std::size_t>{rec, k, 0, 0} : std::vector<std::size_t>{rec, 0, 0};
    const std::vector<std::size_t> count = three ? std::vector<std::size_t>{1, 1, nlat, nlon} : std::vector<std::size_t>{1, nlat, nlon};
    if (nc_get_vara_float(id_, var(name), start.data(), count.data(), v.data()) != NC_NOERR)
      throw std::runtime_error("cannot read " + name);
    return v;
  }
  int format() const {
    int f = 0;
    nc_inq_format(id_, &f);
    return f;
  }
  // Both ids start at -1, and netCDF also reports -1 when a file has no unlimited dimension. The
  // test d >= 0 keeps an unknown name from matching that.
  bool unlimited(const std::string& dim_name) const {
    int u = -1, d = -1;
    nc_inq_unlimdim(id_, &u);
    nc_inq_dimid(id_, dim_name.c_str(), &d);
    return u == d && d >= 0;
  }

 private:
  int id_ = -1;
};

// The first name present wins, so the order of the list sets the preference; the result is empty
// when none exists.
std::string first_of(const Nc& nc, std::initializer_list<const char*> names) {
  for (const char* n : names)
    if (nc.has(n)) return n;
  return "";
}

// Tells missing values by size instead of by an exact fill value, since physical values here stay
// far below 1e10. A NaN would count as present, because the comparison is false for it.
bool missing(float v) { return std::abs(v) > 1.0e10f; }

// Each grid kind with the names the program looks for in it.
struct KindCase {
  const char* label;
  GridKind kind;
  // For kinds with a grid file, nlat is the expected count and is not passed to the generator; the
  // same holds for km with own60.
  int nlon, nlat, km;
  FileFormat format;
  int nc_format;
  const char* lon_dim;
  const char* lat_dim;
  const char* depth_dim;
  const char* temp;
  const char* salt;
  const char* pd;
  const char* surface[3];  // heat flux, sea-surface height, freshwater flux
  // True when the file stores salinity divided by 1000, so that 0.035 stands for 35.
  bool salt_in_model_units;
  bool sfwf_in_si;
};

// googletest finds this overload through the argument's namespace and prints the label in failure
// messages instead of the raw bytes of the struct.
void PrintTo(const KindCase& c, std::ostream* os) { *os << c.label; }

// Column counts are small to keep the test quick, while row counts are bound to the kind. Together
// the cases also cover each of the three file formats.
const KindCase kind_cases[] = {
    {"own60", GridKind::own60, 36, 40, 60, FileFormat::classic, NC_FORMAT_CLASSIC, "nlon", "nlat", "z_t", "TEMP",
     "SALT", "PD", {"SHF", "SSH", "SFWF"}, false, false},
    {"rows288", GridKind::rows288, 24, 288, 7, FileFormat::offset64, NC_FORMAT_64BIT_OFFSET, "lon", "lat", "lev",
     "temp", "salt", "pd", {"shf", "ah1", "ssf"}, true, false},
    {"rows320", GridKind::rows320, 24, 320, 9, FileFormat::netcdf4, NC_FORMAT_NETCDF4, "nlon", "nlat", "z_t",
     "TEMP", "SALT", "PD", {"SHF", "SSH", "SFWF"}, false, true},
    {"rows384", GridKind::rows384, 20, 384, 6, FileFormat::classic, NC_FORMAT_CLASSIC, "lon", "lat", "lev", "TEMP",
     "SALT", "PD", {"SHF", "SSH", "SFWF"}, false, false},
};

class EveryKind : public ::testing::TestWithParam<KindCase> {};

// The file holds what the program reads, in the shapes it reads it, and its fields agree with the
// grid and with each other at every level of every record.
TEST_P(EveryKind, LayoutAndConsistencyOfFields) {
  const KindCase& c = GetParam();
  ScratchDir dir;
  Options o;
  o.kind = c.kind;
  o.nlon = c.nlon;
  // Sizes that the kind fixes are left at 0, so this also tests that the defaults match the table:
  // 60 levels for own60, and the row counts of the others.
  o.nlat = c.kind == GridKind::own60 ? c.nlat : 0;
  o.km = c.kind == GridKind::own60 ? 0 : c.km;
  // Two records are the least that show the time dimension growing and the fields being addressed
  // by record.
  o.records = 2;
  o.format = c.format;
  o.directory = dir.path();
  const Written w = write_sample(o);

  const Nc h(w.history);
  EXPECT_EQ(h.format(), c.nc_format);
  const std::size_t nlon = static_cast<std::size_t>(c.nlon), nlat = static_cast<std::size_t>(c.nlat),
                    km = static_cast<std::size_t>(c.km);
  EXPECT_EQ(h.dim(c.lon_dim), nlon);
  EXPECT_EQ(h.dim(c.lat_dim), nlat);
  EXPECT_EQ(h.dim(c.depth_dim), km);
  EXPECT_EQ(h.dim("time"), 2u);
  EXPECT_TRUE(h.unlimited("time"));
  EXPECT_EQ(h.size_of("time"), 2u);
  const std::vector<std::string> level_dims = {"time", c.depth_dim, c.lat_dim, c.lon_dim};
  const std::vector<std::string> surface_dims = {"time", c.lat_dim, c.lon_dim};
  for (const char* f : {c.temp, c.salt, c.pd}) EXPECT_EQ(h.dims_of(f), level_dims) << f;
  for (const char* f : c.surface) EXPECT_EQ(h.dims_of(f), surface_dims) << f;

  // The grid: in the file for 60 levels, otherwise in the kind's grid file beside it.
  ASSERT_EQ(w.grid.empty(), c.kind == GridKind::own60);
  // For own60 this opens the history file a second time, so the grid checks below need no separate
  // branch.
  const Nc g(c.kind == GridKind::own60 ? w.history : w.grid);
  if (c.kind != GridKind::own60) {
    EXPECT_EQ(w.grid.filename(), grid_file_name(c.kind));
    EXPECT_FALSE(h.has("KMT") || h.has("kmt")) << "the history file of a grid-file kind carries no grid";
  }
  // The kinds spell the grid variables differently. Each list holds the accepted spellings, and
  // the assertion below stops the test before an empty name is looked up.
  const std::string kmt_name = first_of(g, {"kmt", "KMT"});
  const std::string tlon_name = first_of(g, {"TLON", "tlong", "TLONG"});
  const std::string htn_name = first_of(g, {"htn", "HTN"}), hte_name = first_of(g, {"hte", "HTE"});
  ASSERT_FALSE(kmt_name.empty() || tlon_name.empty() || htn_name.empty() || hte_name.empty());
  for (const std::string& v : {kmt_name, std::string("ULAT"), tlon_name, htn_name, hte_name})
    EXPECT_EQ(g.size_of(v), nlon * nlat) << v;
  EXPECT_EQ(g.size_of("dz"), km);
  const bool masks = g.has("amaskm") && g.has("imaskt") && g.has("pmaskt") && g.has("smaskt");
  EXPECT_TRUE(g.has("REGION_MASK") || masks);

  const std::vector<int> kmt = g.all<int>(kmt_name);
  const std::vector<double> dz = g.all<double>("dz");
  EXPECT_TRUE(std::all_of(dz.begin(), dz.end(), [](double t) { return t > 0; }));
  // The same total is expected for 6 levels as for 60, so fewer levels must be thicker and not end
  // higher up. The tolerance is 1 cm.
  EXPECT_NEAR(std::accumulate(dz.begin(), dz.end(), 0.0), 5.5e5, 1.0) << "levels reach 5500 m, in cm";
  // Both ends are valid: 0 is land and km is a column with water in every level.
  EXPECT_TRUE(std::all_of(kmt.begin(), kmt.end(), [&](int k) { return k >= 0 && k <= c.km; }));

  for (std::size_t rec = 0; rec < 2; ++rec) {
    for (std::size_t k = 0; k < km; ++k) {
      const auto t = h.slab(c.temp, rec, k, nlat, nlon), s = h.slab(c.salt, rec, k, nlat, nlon),
                 pd = h.slab(c.pd, rec, k, nlat, nlon);
      for (std::size_t n = 0; n < nlon * nlat; ++n) {
        // Level k is water when more than k levels are wet, the same rule as in
        // OceanState::level().
        const bool ocean = kmt[n] > static_cast<int>(k);
        ASSERT_EQ(missing(t[n]), !ocean) << "record " << rec << " level " << k << " point " << n;
        ASSERT_EQ(missing(s[n]), !ocean);
        ASSERT_EQ(missing(pd[n]), !ocean);
        if (!ocean) continue;
        // Density is the density anomaly of the file's own temperature and salinity.
        const float salinity = c.salt_in_model_units ? s[n] * 1000.0f : s[n];
        float sigma = 0;
        zm::svannew(salinity, t[n], 0.0f, sigma);
        // Exact equality is intended: it holds only if density was computed from the values as
        // stored, and a tolerance would hide a computation from unrounded ones.
        ASSERT_EQ(pd[n], sigma) << "record " << rec << " level " << k << " point " << n;
        // The bound equals the floor applied in OceanState::level(), written as float so that a
        // value sitting on the floor passes.
        ASSERT_GE(t[n], -1.9f);
        ASSERT_LT(t[n], 35.0f);
        ASSERT_GE(salinity, 0.0f);
        ASSERT_LT(salinity, 42.0f);
      }
    }
    for (const char* f : c.surface) {
      const auto v = h.slab(f, rec, 0, nlat, nlon);
      // Surface fields are masked by land alone, so kmt == 0 is the whole condition and the depth
      // index plays no part.
      for (std::size_t n = 0; n < nlon * nlat; ++n) ASSERT_EQ(missing(v[n]), kmt[n] == 0) << f << " point " << n;
    }
  }

  // Freshwater flux: mm/day as written, or kg/m^2/s with QFLUX on 320-row grids, where
  // (SFWF - QFLUX / 334000) * 86400 is the flux in mm/day.
  const auto fw = h.slab(c.surface[2], 0, 0, nlat, nlon);
  // Stays at zero for kinds that write the flux in mm/day.
  std::vector<float> qflux(nlon * nlat, 0.0f);
  if (c.sfwf_in_si) {
    ASSERT_TRUE(h.has("QFLUX"));
    qflux = h.slab("QFLUX", 0, 0, nlat, nlon);
  }
  double largest = 0;
  for (std::size_t n = 0; n < nlon * nlat; ++n) {
    if (kmt[n] == 0) continue;
    // QFLUX in W/m^2 divided by the latent heat of fusion in J/kg is a mass flux, and 1 kg/m^2 of
    // water is 1 mm deep. A QFLUX of 30 amounts to about 7.8 mm/day, enough to spoil the bounds
    // below if it were left in.
    const double mm = c.sfwf_in_si ? (fw[n] - qflux[n] / 334000.0) * 86400.0 : fw[n];
    largest = std::max(largest, std::abs(mm));
  }
  // The two bounds catch a unit error: a flux left in kg/m^2/s would be far below 1, and one
  // scaled twice far above 15.
  EXPECT_GT(largest, 1.0) << "tropical rain reaches several mm/day";
  EXPECT_LT(largest, 15.0);
}

// The label becomes part of the test's name, so it must be unique and made of letters, digits and
// underscores.
std::string kind_label(const ::testing::TestParamInfo<KindCase>& p) { return p.param.label; }
INSTANTIATE_TEST_SUITE_P(SampleFile, EveryKind, ::testing::ValuesIn(kind_cases), kind_label);

// The geometry and the Earth-like layout of the grid.
TEST(SampleGrid, GeometryOfTheDisplacedPoleGrid) {
  Options o;
  o.nlon = 90;  // and the default 116 rows
  const Grid g = build_grid(resolved(o));
  const double radius = 6.37122e8;  // cm

  // Cells tile the sphere north of the southern edge of the first row (logical latitude -80):
  // the program's cell areas, HTE x HTN averaged over opposite faces, add up to that cap.
  double area = 0;
  for (int j = 0; j < g.nlat; ++j)
    for (int i = 0; i < g.nlon; ++i) {
      // Index of column ii in row jj, with longitude running fastest as in Grid.
      const auto at = [&](int ii, int jj) { return static_cast<std::size_t>(jj * g.nlon + ii); };
      // Columns wrap, so the western neighbour of column 0 is the last column. Rows do not: js for
      // row 0 would be the northernmost row, which is why dx2 treats j == 0 apart.
      const int iw = (i + g.nlon - 1) % g.nlon, js = (j + g.nlat - 1) % g.nlat;
      const double dy2 = g.hte[at(iw, j)] + g.hte[at(i, j)];
      const double dx2 = j == 0 ? 2 * g.htn[at(i, j)] : g.htn[at(i, js)] + g.htn[at(i, j)];
      // Each factor is the sum of two opposite faces, twice the mean, so the product is four times
      // the cell area.
      area += dy2 * dx2 * 0.25;
    }
  // Area of the sphere north of 80S, 2 pi R^2 (1 + sin 80), which is about 99 % of the whole
  // sphere.
  const double cap = 2 * std::numbers::pi * radius * radius * (1 + std::sin(80.0 * std::numbers::pi / 180));
  EXPECT_NEAR(area / cap, 1.0, 0.01);

  // Southern rows are latitude circles; northern rows are tilted circles around the displaced pole.
  auto spread_of_row = [&](int j) {
    const auto first = g.ulat.begin() + j * g.nlon;
    const auto [lo, hi] = std::minmax_element(first, first + g.nlon);
    return *hi - *lo;
  };
  // With 116 rows this looks at row 29 in the south, where all points share one latitude, and at
  // row 104 in the north, where the tilt must spread them by more than 5 degrees.
  EXPECT_LT(spread_of_row(g.nlat / 4), 1e-9);
  EXPECT_GT(spread_of_row(g.nlat * 9 / 10), 5.0);
  const double southernmost = *std::min_element(g.ulat.begin(), g.ulat.end());
  EXPECT_TRUE(southernmost > -80.0 && southernmost < -75.0) << southernmost;
  EXPECT_GT(*std::max_element(g.ulat.begin(), g.ulat.end()), 85.0);
  for (double lon : g.tlon) ASSERT_TRUE(lon >= 0.0 && lon < 360.0) << lon;
  // Rows are finer than the half-degree bands at the equator and coarser towards the poles.
  const std::size_t eq = static_cast<std::size_t>(std::lower_bound(g.tlat.begin(), g.tlat.end(), 0.0) - g.tlat.begin()) / static_cast<std::size_t>(g.nlon);
  // Column 0 of two successive rows is compared; eq is a row number because the point index was
  // divided by nlon.
  const double dlat_equator = g.tlat[(eq + 1) * static_cast<std::size_t>(g.nlon)] - g.tlat[eq * static_cast<std::size_t>(g.nlon)];
  EXPECT_LT(dlat_equator, 0.5);
  EXPECT_GT(g.tlat[static_cast<std::size_t>(g.nlon)] - g.tlat[0], 4 * dlat_equator);

  // Land and basins like the Earth's: about 70 % ocean by area; the Pacific largest, the Atlantic
  // and Indian Oceans next, all present; ocean depths of a few kilometres.
  std::map<int, double> basin_area;
  double ocean = 0, total = 0;
  int deep = 0, columns = 0;
  for (std::size_t n = 0; n < g.size(); ++n) {
    // One face of each kind is enough here, since the areas are used only in ratios and
    // comparisons.
    const double a = g.htn[n] * g.hte[n];
    total += a;
    if (g.kmt[n] == 0) {
      EXPECT_EQ(g.region[n], 0);
      continue;
    }
    ocean += a;
    basin_area[g.region[n]] += a;
    ++columns;
    // At least 45 of the 60 levels wet.
    if (g.kmt[n] >= g.km * 3 / 4) ++deep;
  }
  EXPECT_GT(ocean / total, 0.62);
  EXPECT_LT(ocean / total, 0.80);
  // Indexing the map creates a zero for an absent region, so a basin that is missing altogether
  // fails the comparison instead of throwing.
  for (int r : {1, 2, 3, 6, 10}) EXPECT_GT(basin_area[r] / ocean, 0.02) << "region " << r;
  EXPECT_GT(basin_area[2], basin_area[6]);
  EXPECT_GT(basin_area[2], basin_area[3]);
  // Counts columns, not area, so the finely spaced rows weigh more than their share of the ocean.
  EXPECT_GT(static_cast<double>(deep) / columns, 0.4);
  EXPECT_EQ(g.kmt.front(), 0);  // the first row is land, as on the model's grids
}

// Region numbers at well-known places.
TEST(SampleGrid, RegionNumbers) {
  const struct {
    double lon, lat;
    int region;
  } places[] = {{200, 0, 2},    {330, 20, 6},   {80, -10, 3},  {60, -50, 1},  {180, -60, 1},  {305, 58, 8},
                {0, 70, 9},     {180, 85, 10},  {18, 35, 7},   {38, 20, 5},   {52, 27, 4},    {275, 60, 11},
                {20, 58, -12},  {35, 43, -13},  {51, 42, -14}, {290, 15, 6},  {272, 5, 2},    {110, 10, 2},
                {95, 10, 3},    {118, -20, 3},  {160, -20, 2}, {345, 45, 6},  {240, 40, 2},  {38, 65, 10}};
  // An expectation, so one run lists every place that gets a wrong region.
  for (const auto& p : places) EXPECT_EQ(region_of(p.lon, p.lat), p.region) << p.lon << "E " << p.lat << "N";
}

TEST(SampleFile, SameSeedSameBytesOtherSeedOtherFields) {
  ScratchDir dir;
  Options o;
  o.kind = GridKind::rows320;
  o.nlon = 16;
  o.km = 5;
  o.records = 2;
  o.directory = dir.path();
  o.file_name = "a.nc";
  write_sample(o);
  // Read before the second write_sample(), which writes the grid file under the same name and
  // replaces this one.
  const std::string grid_a = read_file(dir.file("oqa2_grid.nc"));
  o.file_name = "b.nc";
  write_sample(o);
  // Comparing raw bytes covers metadata too, so anything that varies between runs, or the file's
  // own name, would make this fail if it were stored in the file.
  EXPECT_EQ(read_file(dir.file("a.nc")), read_file(dir.file("b.nc")));
  EXPECT_EQ(grid_a, read_file(dir.file("oqa2_grid.nc")));
  o.seed = 2;
  o.file_name = "c.nc";
  write_sample(o);
  const Nc a(dir.file("a.nc")), c(dir.file("c.nc"));
  // Whole arrays are compared, and one differing value is enough. Land cannot hide a difference,
  // as it is the same in both files.
  EXPECT_NE(a.all<float>("SHF"), c.all<float>("SHF"));
  EXPECT_NE(a.all<float>("TEMP"), c.all<float>("TEMP"));
}

// Believable ocean: warm tropical surface over cold deep water, stable stratification.
TEST(SampleFile, TemperatureAndDensityStructure) {
  ScratchDir dir;
  Options o;
  o.nlon = 60;
  o.nlat = 64;
  o.records = 1;
  o.directory = dir.path();
  const Written w = write_sample(o);
  const Nc h(w.history);
  const auto kmt = h.all<int>("KMT");
  const auto tlat = h.all<double>("TLAT");
  const auto z = h.all<float>("z_t");  // cm
  const std::size_t nlat = 64, nlon = 60;
  const auto t_top = h.slab("TEMP", 0, 0, nlat, nlon), pd_top = h.slab("PD", 0, 0, nlat, nlon);
  // First level centred at or below 3000 m; z_t is in centimetres, hence 3.0e5.
  const std::size_t deep_level = static_cast<std::size_t>(std::lower_bound(z.begin(), z.end(), 3.0e5f) - z.begin());
  const auto t_deep = h.slab("TEMP", 0, deep_level, nlat, nlon);
  double tropical = 0, abyssal = 0;
  int n_tropical = 0, n_abyssal = 0, stable = 0, columns = 0;
  for (std::size_t n = 0; n < nlat * nlon; ++n) {
    if (kmt[n] == 0) continue;
    if (std::abs(tlat[n]) < 10) {
      tropical += t_top[n];
      ++n_tropical;
    }
    // Only columns that reach this level count, since the others hold the missing value there and
    // would ruin the mean.
    if (kmt[n] > static_cast<int>(deep_level)) {
      abyssal += t_deep[n];
      ++n_abyssal;
    }
    // The sea floor lies at a different level in each column, so a slab is read per ocean column
    // and one value used. This is slow and a reason to keep the grid small.
    const auto pd_bottom = h.slab("PD", 0, static_cast<std::size_t>(kmt[n] - 1), nlat, nlon);
    ++columns;
    // A column with a single wet level compares with itself and counts as stable.
    if (pd_bottom[n] >= pd_top[n]) ++stable;
  }
  ASSERT_GT(n_tropical, 0);
  ASSERT_GT(n_abyssal, 0);
  EXPECT_GT(tropical / n_tropical, 24.0);
  EXPECT_LT(abyssal / n_abyssal, 4.0);
  // A tenth of the columns may fail, because noise and the seasonal cycle can upset weakly
  // stratified ones.
  EXPECT_GT(static_cast<double>(stable) / columns, 0.9);
}

TEST(SampleFile, OmitAndRenameForIncompleteInputs) {
  ScratchDir dir;
  Options o;
  o.kind = GridKind::rows384;
  o.nlon = 12;
  o.km = 3;
  o.records = 1;
  o.directory = dir.path();
  o.omit = {"PD", "HTE"};
  // One entry names a variable and the other a dimension, as the same map serves both.
  o.rename = {{"TEMP", "temperature"}, {"time", "t"}};
  const Written w = write_sample(o);
  const Nc h(w.history), g(w.grid);
  EXPECT_FALSE(h.has("PD"));
  EXPECT_FALSE(h.has("TEMP"));
  EXPECT_TRUE(h.has("temperature"));
  EXPECT_EQ(h.dim("t"), 1u);
  // HTE belongs to the grid file and PD to the history file, so together they show that omit
  // reaches both. HTN must survive, which shows that only the named variable goes.
  EXPECT_FALSE(g.has("HTE"));
  EXPECT_TRUE(g.has("HTN"));
}

TEST(SampleOptions, ImpossibleCombinationsAreRefused) {
  const struct {
    GridKind kind;
    int nlon, nlat, km, records;
  } bad[] = {
      {GridKind::own60, 10, 10, 40, 1},     // the own-grid kind has 60 levels
      {GridKind::rows320, 10, 0, 60, 1},    // 60 levels would make the program ignore the grid file
      {GridKind::rows288, 10, 100, 5, 1},   // the row count is the kind's
      {GridKind::own60, 2, 10, 0, 1},       // too small to be a grid
      {GridKind::rows384, 10, 0, 5, -1},    // negative records
  };
  // Each row breaks one rule and is otherwise acceptable, with 0 where the default should apply,
  // so a throw can be traced to that rule.
  for (const auto& b : bad) {
    Options o;
    o.kind = b.kind;
    o.nlon = b.nlon;
    o.nlat = b.nlat;
    o.km = b.km;
    o.records = b.records;
    EXPECT_THROW(resolved(o), std::invalid_argument) << grid_file_name(b.kind) << " " << b.nlon << " " << b.km;
  }
  // The counterpart of the refusals: a kind alone is enough, and the gaps are filled.
  Options fine;
  fine.kind = GridKind::rows288;
  const Options r = resolved(fine);
  EXPECT_EQ(r.nlat, 288);
  EXPECT_NE(r.km, 60);
  EXPECT_EQ(r.file_name, default_file_name(GridKind::rows288));
}

// With Debian's ferret-datasets the sample takes real land and the Levitus climatology.
TEST(SampleFile, RealDataWhenInstalled) {
  const fs::path data = "/usr/share/ferret-vis/data";
  // Both files are needed, one for land and depth and one for the climatology. GTEST_SKIP leaves
  // the test at once, so nothing below runs without them.
  if (!fs::exists(data / "levitus_climatology.cdf") || !fs::exists(data / "etopo60.cdf"))
    GTEST_SKIP() << "ferret-datasets is not installed";
  ScratchDir dir;
  Options o;
  o.nlon = 72;
  o.nlat = 80;
  o.records = 1;
  // The data directory is not set because its default in Options is the path tested above.
  o.source = DataSource::ferret;
  o.directory = dir.path();
  const Written w = write_sample(o);
  const Nc h(w.history);
  const auto kmt = h.all<int>("KMT");
  const auto tlat = h.all<double>("TLAT"), tlon = h.all<double>("TLONG");
  const auto sst = h.slab("TEMP", 0, 0, 80, 72), sss = h.slab("SALT", 0, 0, 80, 72);
  int ocean = 0, warm = 0, north_atlantic_salty = 0, north_atlantic = 0;
  for (std::size_t n = 0; n < kmt.size(); ++n) {
    if (kmt[n] == 0) continue;
    ++ocean;
    // Counts warm tropical points; one is enough below, as a check that degrees and land mask line
    // up with the climatology.
    if (std::abs(tlat[n]) < 10 && sst[n] > 24) ++warm;
    // A box in the subtropical North Atlantic, 20 to 35N and 300 to 340E, in the 0 to 360
    // longitudes the grid uses.
    if (tlat[n] > 20 && tlat[n] < 35 && tlon[n] > 300 && tlon[n] < 340) {
      ++north_atlantic;
      if (sss[n] > 36) ++north_atlantic_salty;
    }
  }
  // A share of grid points, not of area, so the bound is looser than in the geometry test.
  EXPECT_GT(static_cast<double>(ocean) / static_cast<double>(kmt.size()), 0.55);
  EXPECT_GT(warm, 0);
  // Guards the division below, which would be 0 / 0 if the box held no ocean point.
  ASSERT_GT(north_atlantic, 0);
  EXPECT_GT(static_cast<double>(north_atlantic_salty) / north_atlantic, 0.5) << "the subtropical Atlantic is salty";
}

}  // namespace
