/*
 * Builds the CF form of an open netCDF file in three steps. define_cf lays out dimensions,
 * variables and attributes while the file is in define mode; write_cf_axes, once that mode is
 * left, fills the axes, region names, surface areas and counts; write_cf_record then adds the
 * results one record at a time. The definitions and the records work from the same two tables, and
 * the writers find their variables by name. The steps share nothing but the file, so the numbers
 * of regions, levels and bands must be the same in each.
 */
#include "cf_layout.hpp"

#include <netcdf.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "missing_value.hpp"

namespace zm {

// The position is the basin index: row x of sector names the arrays that write_cf_record takes
// from index x, so the order must be that of the results. The longest name, atlantic_ocean, makes
// strlen 14 when the labels bring no names.
const std::array<std::string, kBasins> kRegionNames = {"global_ocean", "atlantic_ocean", "indian_ocean", "pacific_ocean"};

namespace {

// The CF standardized region names of oceans, seas, passages and land masses a region of the
// zonal means could be (from the CF standardized region list). A name left out here only costs
// the sector its standard name.
constexpr std::string_view kStandardRegions[] = {
    "africa", "antarctica", "arabian_sea", "aral_sea", "arctic_ocean", "asia", "atlantic_arctic_ocean",
    "atlantic_ocean", "australia", "baltic_sea", "barents_opening", "barents_sea", "beaufort_sea",
    "bellingshausen_sea", "bering_sea", "bering_strait", "black_sea", "canadian_archipelago", "caribbean_sea",
    "caspian_sea", "central_america", "chukchi_sea", "contiguous_united_states", "denmark_strait", "drake_passage",
    "east_china_sea", "english_channel", "eurasia", "europe", "faroe_scotland_channel", "florida_bahamas_strait",
    "fram_strait", "global", "global_land", "global_ocean", "great_lakes", "greenland", "gulf_of_alaska",
    "gulf_of_mexico", "hudson_bay", "iceland_faroe_channel", "indian_ocean", "indian_pacific_ocean",
    "indonesian_throughflow", "irish_sea", "lake_baykal", "lake_chad", "lake_malawi", "lake_tanganyika",
    "lake_victoria", "mediterranean_sea", "mozambique_channel", "north_america", "north_sea", "norwegian_sea",
    "pacific_equatorial_undercurrent", "pacific_ocean", "persian_gulf", "red_sea", "ross_sea", "sea_of_japan",
    "sea_of_okhotsk", "south_america", "south_china_sea", "southern_ocean", "taiwan_luzon_straits", "weddell_sea",
    "windward_passage", "yellow_sea",
};

const char* const kFull = "the disk may be full";
constexpr std::size_t kBounds = 2;

// What a result of the CF layout is: its quantity in the results, its names and units (the
// legacy unit, spelled for udunits: the same numbers).
struct CfResult {
  const char* name;
  // Decides shape and source together: true defines four dimensions and reads r.level, false
  // defines three and reads r.surface.
  bool level;    // (time, basin, lev, lat), else (time, basin, lat)
  // An index into r.level or r.surface, whichever level selects. It is a plain int, so the
  // compiler does not catch an enumerator of the wrong kind.
  int quantity;  // LevelQuantity or SurfaceQuantity
  const char* standard_name;  // null: none fits
  const char* units;
  const char* long_name;
  const char* comment;  // null: none
};

// A row added here is both defined and written, so the results must hold its array at that index.
// The null comment of sfwf is replaced in define_cf, which recognises the row by its name.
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
  // The ids come from nc_def_dim; -1 is no valid id, so a dimension used before its definition
  // makes the library fail instead of picking another one.
  int time = -1, basin = -1, lev = -1, lat = -1, bnds = -1, strlen = -1;
};

// The names of the regions of the basin dimension.
std::vector<std::string> region_names(const OutputLabels& labels) {
  // The result is never empty, so basin never gets length 0, which the library would read as
  // unlimited. define_cf and write_cf_axes both call this and need the same labels, or the names
  // would not fit the dimensions.
  if (!labels.region_names.empty()) return labels.region_names;
  return std::vector<std::string>(kRegionNames.begin(), kRegionNames.end());
}

// The integrals and transports of the fluxes: their names, units and words.
struct CfFluxResult {
  const char* name;
  // Selects the arrays within r.integral or r.transport and, in define_cf, which text on the
  // input's units is added to the comment.
  Flux flux;
  bool transport;  // else the integral
  const char* standard_name;
  const char* units;
  const char* long_name;
};

// The transports' standard names are those of the CF standard name table (canonical units W and
// kg s-1). The freshwater transport is in Sv of fresh water, 1e6 m3 s-1 at 1000 kg m-3: as a mass
// transport, which its standard name is, that is 1e9 kg s-1 (udunits reads "Sv" as the sievert).
constexpr CfFluxResult kFluxResults[] = {
    {"shf_integral", kHeat, false, nullptr, "W", "zonal integral of the surface heat flux over the band"},
    {"sfwf_integral", kFreshwater, false, nullptr, "kg s-1", "zonal integral of the surface freshwater flux over the band"},
    {"heat_transport", kHeat, true, "northward_ocean_heat_transport", "PW",
     "implied northward ocean heat transport across the band's southern edge"},
    {"freshwater_transport", kFreshwater, true, "northward_ocean_freshwater_transport", "1e9 kg s-1",
     "implied northward ocean freshwater transport across the band's southern edge (Sv of fresh water)"},
};

const char* const kTransportComment =
    "Implied by the surface flux: at the southern edge of each band (lat_bnds(lat, 0)), minus the integral of the "
    "flux (positive into the ocean) over this band and every band north of it in the region, summed in double "
    "precision from the region's northern end, where it is taken as closed, southwards; positive northward.";

// Ids are not kept between calls, so the writers ask for them by name. Some variables exist only
// on a condition (time_bnds, count, the transports), and a writer must test the same condition
// before it asks.
int varid_of(int ncid, const char* name, const std::string& cannot) {
  int varid = -1;
  check(nc_inq_varid(ncid, name, &varid), cannot, kFull);
  return varid;
}

}  // namespace

// Compares whole names exactly, so case and blanks count: indian_ocean is found, Indian_Ocean is
// not.
bool is_standard_region_name(std::string_view name) {
  return std::find(std::begin(kStandardRegions), std::end(kStandardRegions), name) != std::end(kStandardRegions);
}

// Bands count from 1 and the array from 0: band 3 starts at lat[1], the label of band 2, and ends
// at lat[2]. The index is not checked, so b must lie between 1 and kBands.
double band_south(const std::array<float, kBands>& lat, int b) {
  return b == 1 ? -90.0 : static_cast<double>(lat[static_cast<std::size_t>(b - 2)]);
}

double band_north(const std::array<float, kBands>& lat, int b) { return lat[static_cast<std::size_t>(b - 1)]; }

// The file must be in define mode, which the caller ends afterwards. Dimensions come before the
// variables that use their ids, and a variable before its attributes. The sizes fixed here are
// those the writers must supply later.
void define_cf(int ncid, const OutputLabels& labels, int km, const std::string& cannot_define) {
  // The length is passed explicitly, so the attribute is stored without a terminating null.
  const auto text = [&](int varid, const char* att, const std::string& value) {
    check(nc_put_att_text(ncid, varid, att, value.size(), value.data()), cannot_define, kFull);
  };
  // Dimensions are listed slowest first; the unlimited time has to lead, as the classic format
  // demands.
  const auto var = [&](const char* name, nc_type type, std::initializer_list<int> dims) {
    int varid = -1;
    const std::vector<int> d(dims);
    check(nc_def_var(ncid, name, type, static_cast<int>(d.size()), d.data(), &varid), cannot_define, kFull);
    return varid;
  };
  const std::vector<std::string> regions = region_names(labels);
  // Starts at 1 because the library takes a length of 0 as NC_UNLIMITED, which names that are all
  // empty would otherwise give.
  std::size_t strlen = 1;
  for (const std::string& n : regions) strlen = std::max(strlen, n.size());
  Ids d;
  check(nc_def_dim(ncid, "time", NC_UNLIMITED, &d.time), cannot_define, kFull);
  check(nc_def_dim(ncid, "basin", regions.size(), &d.basin), cannot_define, kFull);
  check(nc_def_dim(ncid, "lev", static_cast<std::size_t>(km), &d.lev), cannot_define, kFull);
  check(nc_def_dim(ncid, "lat", static_cast<std::size_t>(labels.bands.count), &d.lat), cannot_define, kFull);
  check(nc_def_dim(ncid, "bnds", kBounds, &d.bnds), cannot_define, kFull);
  check(nc_def_dim(ncid, "strlen", strlen, &d.strlen), cannot_define, kFull);

  int v = var("time", NC_DOUBLE, {d.time});
  text(v, "standard_name", "time");
  text(v, "long_name", "time");
  text(v, "axis", "T");
  // An input time without units counts the model's days from year 0, in its 365-day year: year 0
  // is in no calendar CF takes by default, so that calendar is named unless the input names one.
  text(v, "units", labels.time_units ? *labels.time_units : std::string("days since 0000-01-01"));
  // Three cases: a calendar from the input is copied; with neither calendar nor units the
  // substituted units need noleap; with units alone the attribute is left out, and readers fall
  // back on CF's default calendar.
  if (labels.time_calendar) {
    text(v, "calendar", *labels.time_calendar);
  } else if (!labels.time_units) {
    text(v, "calendar", "noleap");
  }
  if (!labels.time_bounds.empty()) {
    text(v, "bounds", "time_bnds");
    // Needs no attributes of its own: under CF a bounds variable takes units and calendar from the
    // variable that names it. The same holds for lat_bnds.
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

  // The result variables name this one in their coordinates attribute, which is how a reader gets
  // from a basin index to a region.
  v = var("sector", NC_CHAR, {d.basin, d.strlen});
  text(v, "long_name", "region");
  // The names stand as they are unless every one is a standardized region name.
  if (std::all_of(regions.begin(), regions.end(), [](const std::string& n) { return is_standard_region_name(n); })) {
    text(v, "standard_name", "region");
  }

  const std::string cell_methods = "longitude: mean where sea (comment: weighted by the cells' areas)";
  const auto result_attributes = [&](int varid, const char* standard_name, const std::string& units,
                                     const char* long_name) {
    if (standard_name != nullptr) text(varid, "standard_name", standard_name);
    text(varid, "long_name", long_name);
    text(varid, "units", units);
    // The library refuses a _FillValue whose type is not the variable's, so this helper serves
    // float variables only; the double ones below set theirs separately.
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
    // band_area has no level dimension, so it is the surface area even for a level mean; the areas
    // at each level are named under ancillary_variables when counts are asked for.
    text(v, "cell_measures", "area: band_area");
    const char* comment = r.comment;
    if (freshwater) comment = labels.freshwater_mm_per_day ? kSfwfConverted : kSfwfAsRead;
    if (comment != nullptr) text(v, "comment", comment);
    // An attribute is only text, so it may name variables defined further down. The condition must
    // stay the one that defines them, or the file would point to variables it lacks.
    if (labels.counts) text(v, "ancillary_variables", r.level ? "count band_area_lev" : "count_surface band_area");
  }
  v = var("band_area", NC_FLOAT, {d.basin, d.lat});
  result_attributes(v, "cell_area", "cm2", "ocean area of the band at the surface");
  text(v, "comment", "The sum of the areas of the band's ocean cells in the region: the weight of its surface means.");

  if (labels.counts) {
    // A mean's count is the number of cells it is derived from, which is what the standard name
    // number_of_observations stands for in its ancillary variables.
    const auto count = [&](const char* name, std::initializer_list<int> dims, const char* long_name,
                           const char* comment) {
      // No _FillValue is set, because 0 is a real count and write_cf_axes also gives it to regions
      // without counts.
      const int c = var(name, NC_INT, dims);
      text(c, "standard_name", "number_of_observations");
      text(c, "long_name", long_name);
      text(c, "units", "1");
      text(c, "coordinates", "sector");
      text(c, "comment", comment);
    };
    count("count", {d.basin, d.lev, d.lat}, "ocean cells of the band at the level",
          "The cells of the region whose centre lies in the band and whose column reaches the level (KMT at least "
          "the level's number), whatever their values: a missing value counts as 0 with its area in the mean. "
          "A filled band counts its own cells.");
    count("count_surface", {d.basin, d.lat}, "ocean cells of the band at the surface",
          "The cells behind the surface means: count at the first level.");
    // Defined with the counts but written by write_cf_record, as these areas come with the results
    // and not with the labels.
    v = var("band_area_lev", NC_FLOAT, {d.basin, d.lev, d.lat});
    result_attributes(v, "cell_area", "cm2", "ocean area of the band at the level");
    text(v, "coordinates", "sector");
    text(v, "comment",
         "The sum of the areas of the cells that count at the level, in their order: the divisor, and so the "
         "weight, of the level means (at the first level the surface's band_area). A filled band has its own.");
  }
  if (labels.transports) {
    for (const CfFluxResult& f : kFluxResults) {
      v = var(f.name, NC_DOUBLE, {d.time, d.basin, d.lat});
      if (f.standard_name != nullptr) text(v, "standard_name", f.standard_name);
      text(v, "long_name", f.long_name);
      text(v, "units", f.units);
      // Widened from the float constant, so it equals exactly the missing value that
      // write_cf_record widens in the same way; a double spelled out in decimal could differ in
      // its last digits and would not be recognised.
      const double missing = kMissing;
      check(nc_put_att_double(ncid, v, "_FillValue", NC_DOUBLE, 1, &missing), cannot_define, kFull);
      check(nc_put_att_double(ncid, v, "missing_value", NC_DOUBLE, 1, &missing), cannot_define, kFull);
      text(v, "coordinates", "sector");
      const std::string& input_units = f.flux == kHeat ? labels.heat_flux_units : labels.freshwater_flux_units;
      std::string comment =
          f.transport ? std::string(kTransportComment)
                      : std::string("The sum, in double precision, of the flux times the cell area over the band's "
                                    "ocean cells in the region (an empty band integrates to 0; no band is filled).");
      if (!input_units.empty()) comment += " " + input_units;
      text(v, "comment", comment);
    }
  }

  text(NC_GLOBAL, "Conventions", "CF-1.11");
  text(NC_GLOBAL, "title", trim_trailing_blanks("zonal mean fields from " + labels.title_name));
  // The source, history and file names are left out when empty, so a missing attribute means the
  // labels gave none.
  if (!labels.source.empty()) text(NC_GLOBAL, "source", labels.source);
  if (!labels.history.empty()) text(NC_GLOBAL, "history", labels.history);
  if (!labels.input_file.empty()) text(NC_GLOBAL, "input_file", labels.input_file);
  if (!labels.grid_file.empty()) text(NC_GLOBAL, "grid_file", labels.grid_file);
}

namespace {

// A (basin, lev, lat) array of the file from a region's km x bands arrays, level index fastest.
template <typename T>
void transpose_levels(const std::vector<std::vector<T>>& regions, std::size_t levels, std::size_t bands,
                      std::vector<T>& out) {
  // Each region's array must hold levels * bands values; nothing checks it. With 2 regions, 2
  // levels and 3 bands, region index 1, level index 1 and band index 2 goes from a[5] to out[(1 *
  // 2 + 1) * 3 + 2], which is out[11], the last of 12.
  out.resize(regions.size() * levels * bands);
  for (std::size_t x = 0; x < regions.size(); ++x) {
    const std::vector<T>& a = regions[x];
    for (std::size_t k = 0; k < levels; ++k) {
      for (std::size_t b = 0; b < bands; ++b) out[(x * levels + k) * bands + b] = a[b * levels + k];
    }
  }
}

}  // namespace

// Runs after nc_enddef, with the labels define_cf was given. nc_put_var writes a whole variable
// and takes the number of values from the file's dimensions, not from the vector, so a vector that
// is too short would be read past its end.
void write_cf_axes(int ncid, const OutputLabels& labels, const DerivedGrid& d, const std::string& cannot_write) {
  const std::size_t nb = static_cast<std::size_t>(labels.bands.count);
  std::vector<double> centres(nb), edges(nb * kBounds);
  for (int b = 1; b <= labels.bands.count; ++b) {
    const std::size_t i = static_cast<std::size_t>(b - 1);
    const bool legacy = labels.bands.legacy();
    // Band b lies between labels.bands.edges[b - 1] and labels.bands.edges[b], so that vector
    // needs count + 1 values. Bounds go out in pairs: band 2 from -80 to -70 puts them at
    // positions 2 and 3 and gets the centre -75.
    const double south = legacy ? band_south(d.lat, b) : labels.bands.edges[i];
    const double north = legacy ? band_north(d.lat, b) : labels.bands.edges[i + 1];
    edges[2 * i] = south;
    edges[2 * i + 1] = north;
    centres[i] = (south + north) / 2.0;  // halfway between the bounds, as tools find it from them
  }
  check(nc_put_var_double(ncid, varid_of(ncid, "lat", cannot_write), centres.data()), cannot_write, kFull);
  check(nc_put_var_double(ncid, varid_of(ncid, "lat_bnds", cannot_write), edges.data()), cannot_write, kFull);
  // Widening is exact, so the depths equal those the legacy layout writes in single precision.
  // There must be km of them.
  const std::vector<double> lev(d.lev.begin(), d.lev.end());
  check(nc_put_var_double(ncid, varid_of(ncid, "lev", cannot_write), lev.data()), cannot_write, kFull);

  // The row length is read back from the file, so rows match the variable as defined. The copy
  // below does not check it: a name longer than strlen would run into the next row or past the
  // end.
  std::size_t strlen = 0;
  int dim = -1;
  check(nc_inq_dimid(ncid, "strlen", &dim), cannot_write, kFull);
  check(nc_inq_dimlen(ncid, dim, &strlen), cannot_write, kFull);
  const std::vector<std::string> regions = region_names(labels);
  // Shorter names are padded with nulls: at strlen 14, indian_ocean takes 12 bytes and leaves 2.
  std::vector<char> names(regions.size() * strlen, '\0');
  for (std::size_t x = 0; x < regions.size(); ++x) std::memcpy(&names[x * strlen], regions[x].data(), regions[x].size());
  check(nc_put_var_text(ncid, varid_of(ncid, "sector", cannot_write), names.data()), cannot_write, kFull);

  std::vector<float> areas;
  // Regions are laid end to end, so each must bring exactly nb values for the rows to line up.
  for (const std::vector<float>& a : labels.band_area) areas.insert(areas.end(), a.begin(), a.end());
  // Regions at the end without areas become missing, and the vector reaches the size the library
  // reads.
  areas.resize(regions.size() * nb, kMissing);
  check(nc_put_var_float(ncid, varid_of(ncid, "band_area", cannot_write), areas.data()), cannot_write, kFull);
  if (labels.counts) {
    // Must equal the km given to define_cf, which sized the level variables.
    const std::size_t levels = d.lev.size();
    std::vector<std::int32_t> counts;
    transpose_levels(labels.level_counts, levels, nb, counts);
    counts.resize(regions.size() * levels * nb, 0);
    check(nc_put_var_int(ncid, varid_of(ncid, "count", cannot_write), counts.data()), cannot_write, kFull);
    std::vector<std::int32_t> surface(regions.size() * nb, 0);
    for (std::size_t x = 0; x < regions.size(); ++x) {
      for (std::size_t b = 0; b < nb; ++b) surface[x * nb + b] = counts[(x * levels) * nb + b];
    }
    if (levels > 0) {
      check(nc_put_var_int(ncid, varid_of(ncid, "count_surface", cannot_write), surface.data()), cannot_write, kFull);
    }
  }
  if (!labels.time_bounds.empty()) {
    // The extent is given explicitly because nc_put_var would cover only the records that exist,
    // and there are none yet. The bounds of all records go in at once: 24 values make 12 records
    // of 2.
    const std::size_t start[2] = {0, 0}, count[2] = {labels.time_bounds.size() / kBounds, kBounds};
    check(nc_put_vara_double(ncid, varid_of(ncid, "time_bnds", cannot_write), start, count, labels.time_bounds.data()),
          cannot_write, kFull);
  }
}

// Records count from 1 here and from 0 in the file, so itime 1 writes index 0. The basins and
// bands of r and km must be the sizes that define_cf was given, since they set the extents of each
// write.
void write_cf_record(int ncid, int itime, int km, double time_value, const ZonalResults& r, CfRecordContents contents,
                     const std::string& cannot_write) {
  const std::size_t rec = static_cast<std::size_t>(itime - 1);
  const std::size_t levels = static_cast<std::size_t>(km);
  const std::size_t regions = static_cast<std::size_t>(r.basins), nb = static_cast<std::size_t>(r.bands);
  const std::size_t tstart[1] = {rec}, tcount[1] = {1};
  check(nc_put_vara_double(ncid, varid_of(ncid, "time", cannot_write), tstart, tcount, &time_value), cannot_write,
        kFull);
  // Shared by the fields below and resized for each, as level and surface fields differ in size.
  std::vector<float> buffer;
  for (const CfResult& q : kResults) {
    const int varid = varid_of(ncid, q.name, cannot_write);
    if (q.level) {
      // In the file (basin, lev, lat), the band index fastest; in memory each basin's array holds
      // the level index fastest.
      transpose_levels(r.level[static_cast<std::size_t>(q.quantity)], levels, nb, buffer);
      const std::size_t start[4] = {rec, 0, 0, 0}, count[4] = {1, regions, levels, nb};
      check(nc_put_vara_float(ncid, varid, start, count, buffer.data()), cannot_write, kFull);
    } else {
      // Surface arrays already run by band, so the regions are only laid end to end. Each must
      // hold nb values, or it would spill into the next region.
      buffer.resize(regions * nb);
      for (std::size_t x = 0; x < regions; ++x) {
        const std::vector<float>& a = r.surface[static_cast<std::size_t>(q.quantity)][x];
        std::copy(a.begin(), a.end(), buffer.begin() + static_cast<std::ptrdiff_t>(x * nb));
      }
      const std::size_t start[3] = {rec, 0, 0}, count[3] = {1, regions, nb};
      check(nc_put_vara_float(ncid, varid, start, count, buffer.data()), cannot_write, kFull);
    }
  }
  // band_area_lev has no time dimension, so one write is enough. It hangs on itime 1:
  // create_output_file turns the library's filling off, so without that record the variable's
  // contents would be undefined.
  if (contents.counts && itime == 1 && levels > 0) {
    // The level areas are the same in every record: the first record's are written.
    transpose_levels(r.area_lev, levels, nb, buffer);
    check(nc_put_var_float(ncid, varid_of(ncid, "band_area_lev", cannot_write), buffer.data()), cannot_write, kFull);
  }
  if (contents.transports) {
    std::vector<double> values(regions * nb, static_cast<double>(kMissing));
    for (const CfFluxResult& f : kFluxResults) {
      const auto& arrays = f.transport ? r.transport[f.flux] : r.integral[f.flux];
      for (std::size_t x = 0; x < regions && x < arrays.size(); ++x) {
        std::copy(arrays[x].begin(), arrays[x].end(), values.begin() + static_cast<std::ptrdiff_t>(x * nb));
      }
      const std::size_t start[3] = {rec, 0, 0}, count[3] = {1, regions, nb};
      check(nc_put_vara_double(ncid, varid_of(ncid, f.name, cannot_write), start, count, values.data()), cannot_write,
            kFull);
    }
  }
}

}  // namespace zm
