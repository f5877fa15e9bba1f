/*
 * Stores region masks as netCDF variables, one each, and turns such a file, edited or not, back
 * into masks. Writing defines dimensions, variables and attributes first, then puts the data, on a
 * partial output that is finished after the file has closed without error. Reading sets the
 * coordinates aside with coordinate_names, compares the recorded cell centres with the grid's,
 * then takes each remaining two-dimensional variable as a region and throws a Refusal at the first
 * thing that does not fit. Counting applies the same sorting to the header, so it agrees with
 * reading for a file that reading accepts.
 */
#include "regions_file.hpp"

#include <netcdf.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <set>
#include <sstream>

#include "netcdf_io.hpp"
#include "partial_output.hpp"
#include "refusal.hpp"
#include "text.hpp"
#include "watched_file.hpp"

namespace zm {

namespace {

const char* const kFull = "the disk may be full";
// Advice for a file of another grid or without a region: a freshly written one has this grid's
// size and centres.
const char* const kWriteAgain = "write the regions of this input with --write-regions and edit those";

// "row j, column i" of a point, both from 1.
std::string where(std::size_t p, int nlon) {
  // Longitude runs fastest, so the quotient is the row and the remainder the column: with nlon 3,
  // p = 4 is row 2, column 2.
  return "row " + std::to_string(p / static_cast<std::size_t>(nlon) + 1) + ", column " +
         std::to_string(p % static_cast<std::size_t>(nlon) + 1);
}

std::string shown(double v) {
  std::ostringstream s;
  // Nine significant digits tell any two floats apart, and a whole number stays short: 2 is shown
  // as 2, not 2.000000.
  s.precision(9);
  s << v;
  return s.str();
}

// The variables of a regions file that are coordinates, not regions.
std::set<std::string> coordinate_names(int ncid, const std::vector<VarInfo>& vars) {
  std::set<std::string> names;
  for (const VarInfo& v : vars) {
    for (const char* att : {"coordinates", "bounds"}) {
      // The attribute is a list parted by blanks: "TLONG TLAT" adds two names. Going through
      // c_str() ends the list at the first NUL, so a NUL stored with the text does not stick to
      // the last name.
      if (const std::optional<std::string> c = text_attribute(ncid, v.id, att)) {
        std::istringstream words(c->c_str());
        for (std::string w; words >> w;) names.insert(w);
      }
    }
    const std::string standard = text_attribute(ncid, v.id, "standard_name").value_or("");
    const std::string units = text_attribute(ncid, v.id, "units").value_or("");
    // Recognises a coordinate by its own attributes, so TLAT is still no region in a file where no
    // variable's "coordinates" names it.
    if (name_is(standard.c_str(), {"latitude", "longitude", "grid_latitude", "grid_longitude"}) ||
        name_is(units.c_str(), {"degrees_north", "degrees_east", "degree_north", "degree_east"})) {
      names.insert(v.name);
    }
  }
  return names;
}

}  // namespace

void write_regions_file(const std::string& path, const RegionsGrid& grid, const UserRegions& regions,
                        const std::string& source, const std::string& grid_file) {
  PartialOutput partial(path);
  const std::string cannot = "Cannot write the regions file " + quoted(path);
  int id = -1;
  // NC_NOCLOBBER makes the call fail rather than overwrite a file already at the creation path.
  // The 64-bit offset format is a classic one, with room for variables that start beyond 2 GiB.
  check(nc_create(partial.creation_path().c_str(), NC_NOCLOBBER | NC_64BIT_OFFSET, &id), cannot,
        "check that its directory exists and is writable");
  NcFile nc(id);
  const auto text = [&](int varid, const char* att, const std::string& value) {
    check(nc_put_att_text(id, varid, att, value.size(), value.data()), cannot, kFull);
  };
  // Rows first, columns second: netCDF varies the last dimension fastest, which is the order of
  // the masks and centres in memory, so they are written without rearranging.
  int dims[2];
  check(nc_def_dim(id, "nlat", static_cast<std::size_t>(grid.nlat), &dims[0]), cannot, kFull);
  check(nc_def_dim(id, "nlon", static_cast<std::size_t>(grid.nlon), &dims[1]), cannot, kFull);
  int tlat = -1, tlong = -1;
  check(nc_def_var(id, "TLAT", NC_FLOAT, 2, dims, &tlat), cannot, kFull);
  text(tlat, "standard_name", "latitude");
  text(tlat, "long_name", "latitude of the cell's centre (the mean of its corners'), which decides its band");
  text(tlat, "units", "degrees_north");
  check(nc_def_var(id, "TLONG", NC_FLOAT, 2, dims, &tlong), cannot, kFull);
  text(tlong, "standard_name", "longitude");
  text(tlong, "long_name", "longitude of the cell's centre");
  text(tlong, "units", "degrees_east");
  std::vector<int> ids;
  const signed char flags[2] = {0, 1};
  for (std::size_t x = 0; x < regions.names.size(); ++x) {
    int v = -1;
    check(nc_def_var(id, regions.names[x].c_str(), NC_BYTE, 2, dims, &v), cannot, kFull);
    // long_names may be shorter than names; a region without one is described by its name.
    text(v, "long_name", x < regions.long_names.size() ? regions.long_names[x] : regions.names[x]);
    // Read back, this attribute is what tells coordinate_names that TLONG and TLAT are not
    // regions.
    text(v, "coordinates", "TLONG TLAT");
    // CF wants flag_values in the type of the variable itself, hence bytes and not integers.
    check(nc_put_att_schar(id, v, "flag_values", NC_BYTE, 2, flags), cannot, kFull);
    text(v, "flag_meanings", "outside inside");
    ids.push_back(v);
  }
  text(NC_GLOBAL, "Conventions", "CF-1.11");
  text(NC_GLOBAL, "title", "regions of the zonal means");
  text(NC_GLOBAL, "source", source);
  text(NC_GLOBAL, "grid_file", grid_file);
  text(NC_GLOBAL, "comment",
       "Each variable on (nlat, nlon) but TLAT and TLONG is a region: 1 where a cell is in it, 0 elsewhere. Regions "
       "may overlap. Edit them, add or drop some, and give the file to --regions: the zonal means are then those of "
       "its regions, in its order, named by their variables' names.");
  // A classic file takes data only after define mode has ended, so all definitions and attributes
  // must come before this call.
  check(nc_enddef(id), cannot, kFull);
  // Both centre pointers must be set here and hold nlat x nlon values; a null one is accepted by
  // read_regions_file, not by this function.
  check(nc_put_var_float(id, tlat, grid.cell_lat->data()), cannot, kFull);
  check(nc_put_var_float(id, tlong, grid.cell_lon->data()), cannot, kFull);
  for (std::size_t x = 0; x < ids.size(); ++x) {
    const std::vector<std::uint8_t>& m = regions.masks[x];
    // The library's byte call takes signed char. The copy loses nothing, as a mask holds 0 and 1;
    // masks[x] must have nlat x nlon values.
    const std::vector<signed char> values(m.begin(), m.end());
    check(nc_put_var_schar(id, ids[x], values.data()), cannot, kFull);
  }
  // Closing can still write buffered data and fail, so it is checked, and finish() follows only
  // when it succeeded.
  check(nc.close(), cannot, kFull);
  partial.finish();
}

UserRegions read_regions_file(const std::string& path, const RegionsGrid& grid) {
  const WatchedFile file(path, "regions file");
  NcFile nc = open_read_only(file);
  const std::vector<VarInfo> vars = inquire_variables(nc.id(), path);
  const std::set<std::string> coordinates = coordinate_names(nc.id(), vars);
  const std::size_t nlat = static_cast<std::size_t>(grid.nlat), nlon = static_cast<std::size_t>(grid.nlon);
  const std::string grid_size = std::to_string(grid.nlat) + " rows and " + std::to_string(grid.nlon) + " columns";
  const std::string of_file = "the regions file " + quoted(path);
  const auto on_grid = [&](const VarInfo& v) { return v.dimlens.size() == 2 && v.dimlens[0] == nlat && v.dimlens[1] == nlon; };

  // Read a few rows at a time, into buffers that stay in the cache.
  const std::size_t rows = std::max<std::size_t>(1, (std::size_t{1} << 16) / std::max<std::size_t>(nlon, 1));
  // The cells' centres it records must be this grid's: within half a degree of the program's
  // own (a model's TLAT, taken from its history file, is not quite the mean of the corners').
  constexpr double kSameCentre = 0.5;
  for (const auto& [name, mine] : {std::pair{"TLAT", grid.cell_lat}, std::pair{"TLONG", grid.cell_lon}}) {
    const auto v = std::find_if(vars.begin(), vars.end(), [&](const VarInfo& i) { return i.name == name; });
    // The centres are an optional check: a file without them, or with ones that cannot be
    // compared, goes on to the size check of its regions.
    if (v == vars.end() || mine == nullptr || !on_grid(*v) || !v->numeric()) continue;
    const bool longitude = std::string(name) == "TLONG";
    std::vector<double> theirs;
    for (std::size_t j = 0; j < nlat; j += rows) {
      const std::size_t start[2] = {j, 0}, count[2] = {std::min(rows, nlat - j), nlon};
      theirs.resize(count[0] * nlon);
      check(nc_get_vara_double(nc.id(), v->id, start, count, theirs.data()),
            "Cannot read " + quoted(name) + " of " + of_file, "the file may be damaged");
      for (std::size_t e = 0; e < theirs.size(); ++e) {
        const std::size_t p = j * nlon + e;
        const double a = theirs[e], b = (*mine)[p];
        double apart = std::fabs(a - b);
        // Longitudes are compared round the circle: 359.9 and 0.1 differ by 359.8, whose remainder
        // is -0.2, so they are 0.2 apart and match.
        if (longitude) apart = std::fabs(std::remainder(a - b, 360.0));
        // Negating "<=" makes a NaN on one side a mismatch, where ">" would let it through. NaN on
        // both sides counts as agreement.
        if (!(apart <= kSameCentre) && !(std::isnan(a) && std::isnan(b))) {
          throw Refusal("The regions file " + quoted(path) + " is for another grid: its " + name + " is " + shown(a) +
                            " at " + where(p, grid.nlon) + ", where this input's grid has " + shown(b),
                        kWriteAgain);
        }
      }
    }
  }

  UserRegions regions;
  regions.source = path;
  for (const VarInfo& v : vars) {
    // Variables of one, three or more dimensions are passed over silently, so a file may carry
    // others beside its regions.
    if (v.dimlens.size() != 2 || coordinates.count(v.name) != 0) continue;
    if (!on_grid(v)) {
      throw Refusal("The regions file " + quoted(path) + " is for another grid: its variable " + quoted(v.name) +
                        " has " + std::to_string(v.dimlens[0]) + " rows and " + std::to_string(v.dimlens[1]) +
                        " columns, this input's grid " + grid_size,
                    kWriteAgain);
    }
    if (!v.numeric()) {
      throw Refusal("The region " + quoted(v.name) + " of " + of_file + " holds no numbers", "make it 0 and 1");
    }
    // Integers are read as integers (bytes as bytes), anything else as doubles: either holds
    // every value exactly enough to tell 0 and 1 from the rest.
    std::vector<std::uint8_t> mask(nlat * nlon);
    const bool integers = v.type == NC_BYTE || v.type == NC_UBYTE || v.type == NC_SHORT || v.type == NC_USHORT ||
                          v.type == NC_INT || v.type == NC_UINT || v.type == NC_INT64 || v.type == NC_UINT64;
    std::vector<long long> whole;
    std::vector<double> real;
    std::vector<signed char> bytes;
    for (std::size_t j = 0; j < nlat; j += rows) {
      const std::size_t start[2] = {j, 0}, count[2] = {std::min(rows, nlat - j), nlon};
      const std::size_t values = count[0] * nlon;
      const std::string cannot = "Cannot read the region " + quoted(v.name) + " of " + of_file;
      // The fast path fills the mask and tests the block in one pass, without stopping early. A
      // block with another value goes on to the general loop, which finds the point to report.
      if (v.type == NC_BYTE) {  // as --write-regions writes them
        bytes.resize(values);
        check(nc_get_vara_schar(nc.id(), v.id, start, count, bytes.data()), cannot, "the file may be damaged");
        bool zeros_and_ones = true;
        for (std::size_t e = 0; e < values; ++e) {
          zeros_and_ones = zeros_and_ones && (bytes[e] == 0 || bytes[e] == 1);
          mask[j * nlon + e] = static_cast<std::uint8_t>(bytes[e] == 1);
        }
        if (zeros_and_ones) continue;
        // `integers` is true for bytes too, so the loop below reads `whole` and needs the block
        // there.
        whole.assign(bytes.begin(), bytes.end());  // to find the value that is neither
      } else if (integers) {
        whole.resize(values);
        check(nc_get_vara_longlong(nc.id(), v.id, start, count, whole.data()), cannot, "the file may be damaged");
      } else {
        real.resize(values);
        check(nc_get_vara_double(nc.id(), v.id, start, count, real.data()), cannot, "the file may be damaged");
      }
      for (std::size_t e = 0; e < values; ++e) {
        const double value = integers ? static_cast<double>(whole[e]) : real[e];
        // NaN equals neither number and is refused, as are fill values; -0.0 passes as 0. Rounding
        // a large integer to double cannot turn it into 0 or 1.
        if (value != 0.0 && value != 1.0) {
          throw Refusal("The region " + quoted(v.name) + " of " + of_file + " holds " + shown(value) + " at " +
                            where(j * nlon + e, grid.nlon) + ": a region holds 1 where a cell is in it and 0 elsewhere",
                        "make it 0 and 1 only (no fill values)");
        }
        mask[j * nlon + e] = value == 1.0 ? 1 : 0;
      }
    }
    // The three lists grow together, so one index serves a region's name, long name and mask, in
    // the order of the file's variables.
    regions.names.push_back(v.name);
    regions.long_names.push_back(text_attribute(nc.id(), v.id, "long_name").value_or(v.name).c_str());
    regions.masks.push_back(std::move(mask));
  }
  if (regions.names.empty()) {
    throw Refusal("The regions file " + quoted(path) + " holds no region (a variable on the grid's " + grid_size +
                      " other than its coordinates)",
                  kWriteAgain);
  }
  // Comes after the last read, so that the check covers all that was taken from the file before
  // the regions are handed out.
  file.check();
  return regions;
}

// Sizes, types and values are not looked at, so a variable that read_regions_file would refuse is
// counted as well.
int count_regions(const std::string& path) {
  const WatchedFile file(path, "regions file");
  NcFile nc = open_read_only(file);
  const std::vector<VarInfo> vars = inquire_variables(nc.id(), path);
  const std::set<std::string> coordinates = coordinate_names(nc.id(), vars);
  int n = 0;
  for (const VarInfo& v : vars) n += v.dimlens.size() == 2 && coordinates.count(v.name) == 0 ? 1 : 0;
  return n;
}

}  // namespace zm
