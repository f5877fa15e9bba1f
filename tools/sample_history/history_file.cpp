// Writing the files: the history file of every kind in the layout the program expects of it, and
// the grid file of the kinds that need one.
#include <algorithm>
#include <array>
#include <filesystem>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include "density.hpp"
#include "sample_internal.hpp"

namespace zm::sample {

using namespace detail;

namespace {

namespace fs = std::filesystem;

constexpr float fill_value = 9.96921e+36f;  // the model's default float fill value
// Used for the missing value of kind 288 alone; the other layouts take fill_value.
constexpr float fill_value_288 = 1.0e30f;

// Middle of each month in days from the start of a 365-day year, first entry January: February has
// 31 days before it and 28 of its own, so 31 + 14 = 45.0.
constexpr std::array<double, 12> mid_month_day = {15.5,  45.0,  74.5,  105.0, 135.5, 166.0,
                                                  196.5, 227.5, 258.0, 288.5, 319.0, 349.5};

// Defines dimensions and variables under the caller's renames, leaving out omitted variables;
// writes go to nothing for an omitted variable.
class Writer {
 public:
  // Both arguments are kept as references, so the file and the options must outlive the Writer.
  Writer(NcFile& file, const Options& options) : file_(file), options_(options) {}

  // Dimensions and variables share this one lookup. A coordinate variable such as "time" or "z_t"
  // is therefore renamed together with its dimension, and the two stay linked by name.
  std::string name(const std::string& usual) const {
    const auto it = options_.rename.find(usual);
    return it == options_.rename.end() ? usual : it->second;
  }
  // Dimensions ignore the omit set, because the remaining variables still need them.
  int dim(const std::string& usual, std::size_t length) {
    int id = -1;
    check(nc_def_dim(file_.id(), name(usual).c_str(), length, &id), "dimension " + usual);
    return id;
  }
  // An omitted variable gets the id -1, which fill, chunk_by_level, put, put_slab and put_at
  // accept and skip, so callers need no test of their own. The omit set is matched against the
  // usual name, before any renaming. The order of dims is the storage order, slowest index first.
  int var(const std::string& usual, nc_type type, std::vector<int> dims) {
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
  // For NC_FLOAT variables only: netCDF wants _FillValue in the type of its variable. It has to be
  // called before end_definitions().
  void fill(int var, float value) {
    if (var == -1) return;
    check(nc_put_att_float(file_.id(), var, "_FillValue", NC_FLOAT, 1, &value), "_FillValue");
    check(nc_put_att_float(file_.id(), var, "missing_value", NC_FLOAT, 1, &value),
          "missing_value");
  }
  // One horizontal slab per chunk, so that level-by-level writes touch one chunk each.
  void chunk_by_level(int var, std::vector<std::size_t> chunks) {
    // The classic formats have no chunks, so the request is dropped for them. The vector needs one
    // entry per dimension of the variable.
    if (var == -1 || !netcdf4()) return;
    check(nc_def_var_chunking(file_.id(), var, NC_CHUNKED, chunks.data()), "chunking");
  }
  // netCDF keeps definitions and data apart: dimensions, variables and attributes come before this
  // call, and put, put_slab and put_at after it.
  void end_definitions() { check(nc_enddef(file_.id()), "end of definitions in " + file_.path()); }

  // Writes a whole variable of fixed size. netCDF takes as many values as the dimensions multiply
  // to and cannot see the length of the vector, so values must hold exactly that many. Element
  // types other than double and float go to the int call.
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
  // Start and count need one entry per dimension, and values must hold the product of the counts.
  // Writing past the current end of the time dimension adds the record.
  void put_slab(int var, std::vector<std::size_t> start, std::vector<std::size_t> count,
                const float* values) {
    if (var == -1) return;
    check(nc_put_vara_float(file_.id(), var, start.data(), count.data(), values),
          "writing " + file_.path());
  }
  // Sets one element of a one-dimensional variable; it serves the time axis, where an index beyond
  // the last record lengthens the file.
  void put_at(int var, std::size_t index, double value) {
    if (var == -1) return;
    check(nc_put_var1_double(file_.id(), var, &index, &value), "writing " + file_.path());
  }

 private:
  bool netcdf4() const { return options_.format == FileFormat::netcdf4; }
  NcFile& file_;
  const Options& options_;
};

// Every mode includes NC_CLOBBER, so an existing file of the same name is replaced.
int create_mode(FileFormat format) {
  switch (format) {
    case FileFormat::classic: return NC_CLOBBER;
    case FileFormat::offset64: return NC_CLOBBER | NC_64BIT_OFFSET;
    case FileFormat::netcdf4: return NC_CLOBBER | NC_NETCDF4;
  }
  // Reached only by a value outside the enumeration, which is treated as classic.
  return NC_CLOBBER;
}

// ---------------------------------------------------------------------------------------------
// File layouts.

struct Layout {
  // The three dimension names also serve as variable names: the depth axis always has a variable
  // named after its dimension, latitude and longitude only where coordinates is set.
  const char* lon_dim;
  const char* lat_dim;
  const char* depth_dim;
  bool lower_case;     // temp/salt/pd/shf/ah1/ssf instead of TEMP/SALT/PD/SHF/SSH/SFWF
  bool with_qflux;
  bool model_salinity; // salinity / 1000
  // Wherever layout_of() can set this, with_qflux is set too, because a reader needs QFLUX to take
  // its share out of the flux again.
  bool sfwf_si;        // SFWF in kg/m^2/s (QFLUX removed by the program)
  bool coordinates;    // 1-D lat/lon coordinate variables
  // Stored on land and below the sea floor, and declared as the fill value of the fields.
  float missing;
};

// The row count matters for own60 only. There 288 rows switch on model_salinity and 320 rows
// switch on sfwf_si, while 116 rows set neither. The braces fill Layout by position, so a new
// member needs a value in every return at the matching place.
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
  // Rows bend towards the displaced pole in the north, so a row has no single latitude there and
  // the mean stands in for it.
  std::vector<float> v(static_cast<std::size_t>(g.nlat));
  for (int j = 0; j < g.nlat; ++j) {
    double sum = 0;
    for (int i = 0; i < g.nlon; ++i) sum += g.tlat[static_cast<std::size_t>(j * g.nlon + i)];
    v[static_cast<std::size_t>(j)] = static_cast<float>(sum / g.nlon);
  }
  return v;
}
// The first row is the southernmost, where the points are not rotated and the longitudes are
// evenly spaced: 100 columns give 1.8, 5.4 and so on up to 358.2.
std::vector<float> nominal_lon(const Grid& g) {
  std::vector<float> v(static_cast<std::size_t>(g.nlon));
  for (int i = 0; i < g.nlon; ++i) v[static_cast<std::size_t>(i)] = static_cast<float>(g.tlon[static_cast<std::size_t>(i)]);
  return v;
}

// Gives 1 where the region number of a cell is in the list and 0 elsewhere. Land has region 0, so
// it stays 0 as long as 0 is not listed.
std::vector<int> mask_of(const Grid& g, std::initializer_list<int> regions) {
  std::vector<int> m(g.size());
  for (std::size_t c = 0; c < g.size(); ++c)
    m[c] = std::find(regions.begin(), regions.end(), g.region[c]) != regions.end() ? 1 : 0;
  return m;
}

// Defines the grid arrays in a file; writes them after end_definitions().
struct GridVars {
  // An id stays -1 if the kind does not define the array or the caller omitted it; write_grid()
  // treats both cases alike.
  int kmt = -1, region = -1, amask = -1, imask = -1, pmask = -1, smask = -1, ulat = -1, ulon = -1,
      tlat = -1, tlon = -1, htn = -1, hte = -1, dz = -1, z = -1, lat1d = -1, lon1d = -1;
};

// Names and the selection of arrays depend on the kind, and the ids returned are the only record
// of what was defined. Runs before end_definitions(); write_grid() then uses the ids after it.
GridVars define_grid(Writer& w, GridKind kind, int dim_lat, int dim_lon, int dim_z) {
  GridVars v;
  const std::vector<int> h = {dim_lat, dim_lon};
  // Despite its name it sets the long name and units of any array, including those in cm.
  auto degrees = [&](int var, const char* long_name, const char* units) {
    w.text(var, "long_name", long_name);
    w.text(var, "units", units);
  };
  const bool lower = kind == GridKind::rows288;
  if (kind == GridKind::rows384) {
    v.lat1d = w.var("lat", NC_FLOAT, {dim_lat});
    degrees(v.lat1d, "nominal latitude of grid row", "degrees_north");
    v.lon1d = w.var("lon", NC_FLOAT, {dim_lon});
    degrees(v.lon1d, "nominal longitude of grid column", "degrees_east");
  }
  v.kmt = w.var(lower ? "kmt" : "KMT", NC_INT, h);
  w.text(v.kmt, "long_name", "k Index of Deepest Grid Cell on T Grid");
  // Kind 288 gets four 0/1 masks in place of the signed region numbers. The Arctic, Hudson Bay and
  // the enclosed seas such as the Mediterranean belong to none of the four.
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
    // The centre longitude has a different name in each of these three kinds.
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

// Expects the ids from define_grid() for the same file and a grid whose sizes match its
// dimensions. Arrays with id -1 are skipped.
void write_grid(Writer& w, const GridVars& v, const Grid& g) {
  w.put(v.kmt, g.kmt);
  w.put(v.region, g.region);
  // The id is tested here because put() would skip the write only after the mask had been
  // computed.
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

// Runs through the same steps as the history file: dimensions, definitions, end of definitions,
// data. Sizes and geometry come from the same Grid that the history file uses, so the two files
// match cell by cell.
void write_grid_file(const fs::path& path, const Options& o, const Grid& g) {
  NcFile file = NcFile::create(path, create_mode(o.format));
  Writer w(file, o);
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
  // Closed before returning, since write_sample() asks for the file size next.
  file.close();
}

// Memory stays small because fields are produced and written one horizontal slab at a time. The
// pointer real is null for synthetic data.
void write_history_file(const fs::path& path, const Options& o, const Grid& g, const RealData* real) {
  NcFile file = NcFile::create(path, create_mode(o.format));
  int old_mode = 0;
  // Without this netCDF may first write fill values and then the data over them. In exchange every
  // element of every variable has to be written below, land included.
  check(nc_set_fill(file.id(), NC_NOFILL, &old_mode), "fill mode");
  Writer w(file, o);
  const Layout l = layout_of(o.kind, o.nlat);
  const std::size_t nlat = static_cast<std::size_t>(g.nlat), nlon = static_cast<std::size_t>(g.nlon);

  // Unlimited, so the length follows from the records written; with zero records the file has an
  // empty time axis.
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
  // Kinds 60 and 320 give depth in cm, the others in m. The same condition sets to_units further
  // down, and the two must change together.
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
  // For the other kinds the ids all stay -1 and the grid goes into a file of its own.
  GridVars grid;
  if (o.kind == GridKind::own60) grid = define_grid(w, o.kind, dlat, dlon, dz);

  // The name picked here, upper or lower case, is the one that Writer looks up in the omit and
  // rename options. A null lower name means that the field has only the upper one.
  auto field = [&](const char* upper, const char* lower, bool three_d, const char* long_name,
                   const std::string& units) {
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
  // The id -1 makes put_surface() return at once, just as for an omitted variable.
  const int qflux = l.with_qflux ? field("QFLUX", nullptr, false,
                                         "Internal Ocean Heat Flux Due to Ice Formation", "W/m^2")
                                 : -1;

  w.global("title", "synthetic ocean history file, " + std::to_string(g.nlon) + " x " +
                        std::to_string(g.nlat) + " x " + std::to_string(g.km) + " levels");
  w.global("source", source_text(o));
  w.end_definitions();

  std::vector<float> z(static_cast<std::size_t>(g.km));
  // z_mid is in m, so a midpoint of 5 m is stored as 500 in cm or as 5 in m.
  const double to_units = o.kind == GridKind::own60 || o.kind == GridKind::rows320 ? 100.0 : 1.0;
  for (std::size_t k = 0; k < z.size(); ++k) z[k] = static_cast<float>(g.z_mid[k] * to_units);
  w.put(depth, z);
  w.put(lat1d, nominal_lat(g));
  w.put(lon1d, nominal_lon(g));
  if (o.kind == GridKind::own60) write_grid(w, grid, g);

  OceanState state(g, o, real);
  const std::size_t size = g.size();
  // Buffers for one slab, reused for every level and record.
  std::vector<float> t(size), s(size), rho(size), surface(size);
  const float zero = 0.0f;
  for (int r = 0; r < o.records; ++r) {
    const std::size_t rec = static_cast<std::size_t>(r);
    // Years have 365 days and the first record lies in year 1: r = 0 gives 365 + 15.5 = 380.5, and
    // r = 13 gives 730 + 45 = 775, the middle of February a year later.
    w.put_at(time, rec, 365.0 * (1 + r / 12) + mid_month_day[static_cast<std::size_t>(r % 12)]);
    // Selects the month for the surface fields and levels read below, so it comes before them.
    state.set_record(r);
    // Computes values * factor + add * add_factor on ocean cells and puts the missing value on
    // land. For the flux in kg/m^2/s, 8.64 mm/day gives 8.64 / 86400 = 0.0001 and a QFLUX of 33.4
    // W/m^2 adds 33.4 / 334000 = 0.0001, together 0.0002. A null add leaves out the second term.
    auto put_surface = [&](int var, const std::vector<float>& values, double factor, const std::vector<float>* add,
                           double add_factor) {
      if (var == -1) return;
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
      state.level(k, l.missing, t, s);
      for (std::size_t c = 0; c < size; ++c) {
        // kmt counts the wet levels: a cell with kmt = 3 has water at k = 0, 1 and 2 and none from
        // k = 3 on; on land kmt is 0. The continue also keeps dry cells out of the division by
        // 1000 below, which would change their missing value.
        if (g.kmt[c] <= k) {
          rho[c] = l.missing;
          continue;
        }
        if (l.model_salinity) {
          // Density of the salinity as the program will see it: the stored value times 1000.
          s[c] = s[c] / 1000.0f;
          // Dividing and multiplying in float can change the last digit, so the density is taken
          // from the rounded value and agrees with the salinity in the file. The divided value
          // stays in s and is what gets written.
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

// Takes options as the caller left them and resolves them itself. One grid is built and handed to
// both files.
Written write_sample(const Options& options) {
  const Options o = resolved(options);
  // A directory that already exists is no error, so ec reports real failures only.
  std::error_code ec;
  fs::create_directories(o.directory, ec);
  if (ec) throw std::runtime_error("cannot create directory " + o.directory.string() + ": " + ec.message());
  // Must live until the history file is written, because the grid and the ocean state get only a
  // plain pointer to it.
  std::unique_ptr<RealData> real;
  if (o.source == DataSource::ferret) real = std::make_unique<RealData>(read_real_data(o.data_dir));
  const Grid g = make_grid(o, real.get());

  Written out;
  out.history = o.directory / o.file_name;
  write_history_file(out.history, o, g, real.get());
  out.bytes += fs::file_size(out.history);
  // Kind 60 carries its grid in the history file. When no grid file is written, out.grid stays
  // empty, which tells the caller so.
  if (o.kind != GridKind::own60 && o.write_grid_file) {
    out.grid = o.directory / grid_file_name(o.kind);
    write_grid_file(out.grid, o, g);
    out.bytes += fs::file_size(out.grid);
  }
  return out;
}

}  // namespace zm::sample
