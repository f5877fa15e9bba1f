#include "cf_layout.hpp"

#include <netcdf.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "missing_value.hpp"

namespace zm {

const std::array<std::string, kBasins> kRegionNames = {"global_ocean", "atlantic_ocean", "indian_ocean", "pacific_ocean"};

namespace {

const char* const kFull = "the disk may be full";
constexpr std::size_t kBounds = 2;

// What a result of the CF layout is: its quantity in the results, its names and units (the
// legacy unit, spelled for udunits: the same numbers).
struct CfResult {
  const char* name;
  bool level;    // (time, basin, lev, lat), else (time, basin, lat)
  int quantity;  // LevelQuantity or SurfaceQuantity
  const char* standard_name;  // null: none fits
  const char* units;
  const char* long_name;
  const char* comment;  // null: none
};

constexpr CfResult kResults[] = {
    {"temp", true, kTemp, "sea_water_potential_temperature", "degC", "zonal mean of the potential temperature", nullptr},
    {"salt", true, kSalt, "sea_water_salinity", "g kg-1", "zonal mean of the salinity", nullptr},
    {"dens", true, kDens, nullptr, "kg m-3", "zonal mean of the density",
     "On grids of 288 rows the density anomaly (density minus 1000 kg m-3) computed from the temperature and the "
     "salinity with the UNESCO 1983 equation of state at the sea-surface pressure; on other grids the mean of the "
     "input's own density field (pd or PD), in that field's units."},
    {"shf", false, kSht, "surface_downward_heat_flux_in_sea_water", "W m-2", "zonal mean of the surface heat flux",
     nullptr},
    {"sfwf", false, kSfwf, nullptr, "mm day-1", "zonal mean of the surface freshwater flux", nullptr},
    {"ssh", false, kSsh, "sea_surface_height_above_geoid", "cm", "zonal mean of the sea-surface height", nullptr},
};

const char* const kSfwfConverted =
    "The input's surface freshwater flux (ssf or SFWF) less the ice-melt part of QFLUX (over the latent heat of "
    "fusion), converted from kg m-2 s-1 to mm day-1.";
const char* const kSfwfAsRead =
    "The input's surface freshwater flux (ssf or SFWF), as the input holds it and in its units: only on grids of 320 "
    "rows is it converted to mm day-1.";

struct Ids {
  int time = -1, basin = -1, lev = -1, lat = -1, bnds = -1, strlen = -1;
};

int varid_of(int ncid, const char* name, const std::string& cannot) {
  int varid = -1;
  check(nc_inq_varid(ncid, name, &varid), cannot, kFull);
  return varid;
}

}  // namespace

double band_south(const std::array<float, kBands>& lat, int b) {
  return b == 1 ? -90.0 : static_cast<double>(lat[static_cast<std::size_t>(b - 2)]);
}

double band_north(const std::array<float, kBands>& lat, int b) { return lat[static_cast<std::size_t>(b - 1)]; }

void define_cf(int ncid, const OutputLabels& labels, int km, const std::string& cannot_define) {
  const auto text = [&](int varid, const char* att, const std::string& value) {
    check(nc_put_att_text(ncid, varid, att, value.size(), value.data()), cannot_define, kFull);
  };
  const auto var = [&](const char* name, nc_type type, std::initializer_list<int> dims) {
    int varid = -1;
    const std::vector<int> d(dims);
    check(nc_def_var(ncid, name, type, static_cast<int>(d.size()), d.data(), &varid), cannot_define, kFull);
    return varid;
  };
  std::size_t strlen = 1;
  for (const std::string& n : kRegionNames) strlen = std::max(strlen, n.size());
  Ids d;
  check(nc_def_dim(ncid, "time", NC_UNLIMITED, &d.time), cannot_define, kFull);
  check(nc_def_dim(ncid, "basin", kBasins, &d.basin), cannot_define, kFull);
  check(nc_def_dim(ncid, "lev", static_cast<std::size_t>(km), &d.lev), cannot_define, kFull);
  check(nc_def_dim(ncid, "lat", kBands, &d.lat), cannot_define, kFull);
  check(nc_def_dim(ncid, "bnds", kBounds, &d.bnds), cannot_define, kFull);
  check(nc_def_dim(ncid, "strlen", strlen, &d.strlen), cannot_define, kFull);

  int v = var("time", NC_DOUBLE, {d.time});
  text(v, "standard_name", "time");
  text(v, "long_name", "time");
  text(v, "axis", "T");
  // An input time without units counts the model's days from year 0, in its 365-day year: year 0
  // is in no calendar CF takes by default, so that calendar is named unless the input names one.
  text(v, "units", labels.time_units ? *labels.time_units : std::string("days since 0000-01-01"));
  if (labels.time_calendar) {
    text(v, "calendar", *labels.time_calendar);
  } else if (!labels.time_units) {
    text(v, "calendar", "noleap");
  }
  if (!labels.time_bounds.empty()) {
    text(v, "bounds", "time_bnds");
    var("time_bnds", NC_DOUBLE, {d.time, d.bnds});
  }

  v = var("lev", NC_DOUBLE, {d.lev});
  text(v, "standard_name", "depth");
  text(v, "long_name", "depth of the bottom of the level");
  text(v, "units", "m");
  text(v, "positive", "down");
  text(v, "axis", "Z");

  v = var("lat", NC_DOUBLE, {d.lat});
  text(v, "standard_name", "latitude");
  text(v, "long_name", "latitude of the band's centre");
  text(v, "units", "degrees_north");
  text(v, "axis", "Y");
  text(v, "bounds", "lat_bnds");
  var("lat_bnds", NC_DOUBLE, {d.lat, d.bnds});

  v = var("sector", NC_CHAR, {d.basin, d.strlen});
  text(v, "long_name", "region");
  text(v, "standard_name", "region");

  const std::string cell_methods = "longitude: mean where sea (comment: weighted by the cells' areas)";
  const auto result_attributes = [&](int varid, const char* standard_name, const std::string& units,
                                     const char* long_name) {
    if (standard_name != nullptr) text(varid, "standard_name", standard_name);
    text(varid, "long_name", long_name);
    text(varid, "units", units);
    check(nc_put_att_float(ncid, varid, "_FillValue", NC_FLOAT, 1, &kMissing), cannot_define, kFull);
    check(nc_put_att_float(ncid, varid, "missing_value", NC_FLOAT, 1, &kMissing), cannot_define, kFull);
  };
  for (const CfResult& r : kResults) {
    v = r.level ? var(r.name, NC_FLOAT, {d.time, d.basin, d.lev, d.lat}) : var(r.name, NC_FLOAT, {d.time, d.basin, d.lat});
    // The freshwater flux is in mm/day where it is converted, else in the input's units.
    const bool freshwater = std::strcmp(r.name, "sfwf") == 0;
    const std::string units = freshwater && !labels.freshwater_mm_per_day && labels.freshwater_units
                                  ? *labels.freshwater_units
                                  : std::string(r.units);
    result_attributes(v, r.standard_name, units, r.long_name);
    text(v, "coordinates", "sector");
    text(v, "cell_methods", cell_methods);
    text(v, "cell_measures", "area: band_area");
    const char* comment = r.comment;
    if (freshwater) comment = labels.freshwater_mm_per_day ? kSfwfConverted : kSfwfAsRead;
    if (comment != nullptr) text(v, "comment", comment);
  }
  v = var("band_area", NC_FLOAT, {d.basin, d.lat});
  result_attributes(v, "cell_area", "cm2", "ocean area of the band at the surface");
  text(v, "comment", "The sum of the areas of the band's ocean cells in the region: the weight of its surface means.");

  text(NC_GLOBAL, "Conventions", "CF-1.11");
  text(NC_GLOBAL, "title", trim_trailing_blanks("zonal mean fields from " + labels.title_name));
  if (!labels.source.empty()) text(NC_GLOBAL, "source", labels.source);
  if (!labels.history.empty()) text(NC_GLOBAL, "history", labels.history);
  if (!labels.input_file.empty()) text(NC_GLOBAL, "input_file", labels.input_file);
  if (!labels.grid_file.empty()) text(NC_GLOBAL, "grid_file", labels.grid_file);
}

void write_cf_axes(int ncid, const OutputLabels& labels, const DerivedGrid& d, const std::string& cannot_write) {
  std::vector<double> centres(kBands), edges(kBands * kBounds);
  for (int b = 1; b <= kBands; ++b) {
    const double south = band_south(d.lat, b), north = band_north(d.lat, b);
    const std::size_t i = static_cast<std::size_t>(b - 1);
    edges[2 * i] = south;
    edges[2 * i + 1] = north;
    centres[i] = (south + north) / 2.0;
  }
  check(nc_put_var_double(ncid, varid_of(ncid, "lat", cannot_write), centres.data()), cannot_write, kFull);
  check(nc_put_var_double(ncid, varid_of(ncid, "lat_bnds", cannot_write), edges.data()), cannot_write, kFull);
  const std::vector<double> lev(d.lev.begin(), d.lev.end());
  check(nc_put_var_double(ncid, varid_of(ncid, "lev", cannot_write), lev.data()), cannot_write, kFull);

  std::size_t strlen = 0;
  int dim = -1;
  check(nc_inq_dimid(ncid, "strlen", &dim), cannot_write, kFull);
  check(nc_inq_dimlen(ncid, dim, &strlen), cannot_write, kFull);
  std::vector<char> names(kBasins * strlen, '\0');
  for (std::size_t x = 0; x < kBasins; ++x) std::memcpy(&names[x * strlen], kRegionNames[x].data(), kRegionNames[x].size());
  check(nc_put_var_text(ncid, varid_of(ncid, "sector", cannot_write), names.data()), cannot_write, kFull);

  std::vector<float> areas;
  for (const std::vector<float>& a : labels.band_area) areas.insert(areas.end(), a.begin(), a.end());
  areas.resize(kBasins * kBands, kMissing);
  check(nc_put_var_float(ncid, varid_of(ncid, "band_area", cannot_write), areas.data()), cannot_write, kFull);
  if (!labels.time_bounds.empty()) {
    const std::size_t start[2] = {0, 0}, count[2] = {labels.time_bounds.size() / kBounds, kBounds};
    check(nc_put_vara_double(ncid, varid_of(ncid, "time_bnds", cannot_write), start, count, labels.time_bounds.data()),
          cannot_write, kFull);
  }
}

void write_cf_record(int ncid, int itime, int km, double time_value, const ZonalResults& r,
                     const std::string& cannot_write) {
  const std::size_t rec = static_cast<std::size_t>(itime - 1);
  const std::size_t levels = static_cast<std::size_t>(km);
  const std::size_t tstart[1] = {rec}, tcount[1] = {1};
  check(nc_put_vara_double(ncid, varid_of(ncid, "time", cannot_write), tstart, tcount, &time_value), cannot_write,
        kFull);
  std::vector<float> buffer;
  for (const CfResult& q : kResults) {
    const int varid = varid_of(ncid, q.name, cannot_write);
    if (q.level) {
      // In the file (basin, lev, lat), the band index fastest; in memory each basin's array holds
      // the level index fastest.
      buffer.resize(kBasins * levels * kBands);
      for (std::size_t x = 0; x < kBasins; ++x) {
        const std::vector<float>& a = r.level[static_cast<std::size_t>(q.quantity)][x];
        for (std::size_t k = 0; k < levels; ++k) {
          for (std::size_t b = 0; b < kBands; ++b) buffer[(x * levels + k) * kBands + b] = a[b * levels + k];
        }
      }
      const std::size_t start[4] = {rec, 0, 0, 0}, count[4] = {1, kBasins, levels, kBands};
      check(nc_put_vara_float(ncid, varid, start, count, buffer.data()), cannot_write, kFull);
    } else {
      buffer.resize(kBasins * kBands);
      for (std::size_t x = 0; x < kBasins; ++x) {
        const std::vector<float>& a = r.surface[static_cast<std::size_t>(q.quantity)][x];
        std::copy(a.begin(), a.end(), buffer.begin() + static_cast<std::ptrdiff_t>(x * kBands));
      }
      const std::size_t start[3] = {rec, 0, 0}, count[3] = {1, kBasins, kBands};
      check(nc_put_vara_float(ncid, varid, start, count, buffer.data()), cannot_write, kFull);
    }
  }
}

}  // namespace zm
