#include "history.hpp"

#include <climits>
#include <cstddef>
#include <optional>
#include <string>

namespace zm {

namespace {

// The value a record of a variable of this type reads as when it was never written: the
// library's default fill value, as a double. (A _FillValue the file declares is what the writer
// meant for missing data; a time equal to it was written.)
double default_fill_value(nc_type type) {
  switch (type) {
    case NC_BYTE: return NC_FILL_BYTE;
    case NC_UBYTE: return NC_FILL_UBYTE;
    case NC_SHORT: return NC_FILL_SHORT;
    case NC_USHORT: return NC_FILL_USHORT;
    case NC_INT: return NC_FILL_INT;
    case NC_UINT: return NC_FILL_UINT;
    case NC_INT64: return static_cast<double>(NC_FILL_INT64);
    case NC_UINT64: return static_cast<double>(NC_FILL_UINT64);
    case NC_DOUBLE: return NC_FILL_DOUBLE;
    default: return NC_FILL_FLOAT;
  }
}

// The bounds of the time variable: the variable its "bounds" attribute names, when it holds two
// numbers for each record of the time axis.
std::vector<double> time_bounds_of(const InputFile& in, const VarInfo& t, std::size_t records) {
  const std::optional<std::string> name = text_attribute(in.nc.id(), t.id, "bounds");
  int varid = -1;
  if (!name || records == 0 || nc_inq_varid(in.nc.id(), std::string(name->c_str()).c_str(), &varid) != NC_NOERR) return {};
  for (const VarInfo& v : inquire_variables(in.nc.id(), in.name)) {
    if (v.id != varid) continue;
    if (!v.numeric() || v.dimids.size() != 2 || v.dimids[0] != in.unlimdimid || v.dimlens[1] != 2 ||
        v.dimlens[0] < records) {
      return {};
    }
    std::vector<double> bounds(2 * records);
    const std::size_t start[2] = {0, 0}, count[2] = {records, 2};
    if (nc_get_vara_double(in.nc.id(), varid, start, count, bounds.data()) != NC_NOERR) return {};
    return bounds;
  }
  return {};
}

// The time variable: the last of "time" and "TIME" in file order.
VarInfo time_variable(const InputFile& in) {
  const std::vector<VarInfo> vars = inquire_variables(in.nc.id(), in.name);
  const VarInfo* time_var = nullptr;
  for (const VarInfo& v : vars) {
    if (name_is(v.name, {"time", "TIME"})) time_var = &v;  // a later one repeats the read
  }
  if (time_var == nullptr) {
    throw Refusal("The input file " + quoted(in.name) + " has no variable \"time\" or \"TIME\"",
                  "the time axis is needed");
  }
  return *time_var;
}

}  // namespace

InputFile open_input_file(const std::string& name) {
  InputFile in;
  in.name = name;
  in.file = WatchedFile(name, "input file");
  in.nc = open_read_only(in.file);
  const int id = in.nc.id();
  const std::string failed = "Cannot inquire the input file " + quoted(name);
  const std::string damaged = "the file may be damaged";
  int ngatts = 0;
  check(nc_inq(id, &in.ndims, &in.nvars, &ngatts, &in.unlimdimid), failed, damaged);

  in.dim_lengths.resize(static_cast<std::size_t>(in.ndims));
  std::size_t lon = 0, lat = 0, lev = 0;
  bool have_lon = false, have_lat = false, have_lev = false;
  for (int d = 0; d < in.ndims; ++d) {
    char dname[NC_MAX_NAME + 1] = {};
    std::size_t len = 0;
    check(nc_inq_dim(id, d, dname, &len), failed, damaged);
    in.dim_lengths[static_cast<std::size_t>(d)] = len;
    const std::string n = dname;
    // Each comparison is made whatever the earlier ones gave; the last match in file order wins.
    if (n == "lon" || n == "nlon") { lon = len; have_lon = true; }
    if (n == "lat" || n == "nlat") { lat = len; have_lat = true; }
    if (n == "lev" || n == "z_t") { lev = len; have_lev = true; }
  }

  struct Size { bool found; std::size_t len; const char* names; const char* meaning; int* out; };
  for (const Size& s : {Size{have_lon, lon, "\"lon\" or \"nlon\"", "grid columns", &in.nlon},
                        Size{have_lat, lat, "\"lat\" or \"nlat\"", "grid rows", &in.nlat},
                        Size{have_lev, lev, "\"lev\" or \"z_t\"", "levels", &in.km}}) {
    if (!s.found) {
      throw Refusal("The input file " + quoted(name) + " has no dimension " + s.names + " giving the number of " +
                        s.meaning,
                    "it does not look like an ocean history file");
    }
    if (s.len == 0 || s.len > static_cast<std::size_t>(INT_MAX)) {
      throw Refusal("The input file " + quoted(name) + " gives " + std::to_string(s.len) + " " + s.meaning +
                        " (dimension " + s.names + "); expected between 1 and " + std::to_string(INT_MAX),
                    "");
    }
    *s.out = static_cast<int>(s.len);
  }
  in.classic = ClassicSlabs::open(in.file.same_file_path());
  return in;
}

void count_time_records(InputFile& in) {
  time_variable(in);  // a file without one is refused first
  if (in.unlimdimid < 0) {
    throw Refusal("The input file " + quoted(in.name) +
                      " has no unlimited (record) dimension, which gives the number of time records",
                  "");
  }
  std::size_t records = 0;
  check(nc_inq_dimlen(in.nc.id(), in.unlimdimid, &records), "Cannot inquire the record dimension of " + quoted(in.name),
        "");
  if (records > static_cast<std::size_t>(INT_MAX)) {
    throw Refusal("The input file " + quoted(in.name) + " claims " + std::to_string(records) + " time records",
                  "the file is damaged");
  }
  in.ntime = static_cast<int>(records);
}

void read_time_values(InputFile& in) {
  const int id = in.nc.id();
  const VarInfo t = time_variable(in);
  const std::size_t records = static_cast<std::size_t>(in.ntime);
  in.time_units = text_attribute(id, t.id, "units");
  in.time_calendar = text_attribute(id, t.id, "calendar");
  const std::string variable = "The variable " + quoted(t.name) + " of " + quoted(in.name);
  if (!t.numeric() || t.dimids.size() > 1) {
    throw Refusal(variable + " must hold one number per time record",
                  "it is not a one-dimensional numeric variable");
  }
  if (t.count() < records) {
    throw Refusal(variable + " holds " + std::to_string(t.count()) + " values for " + std::to_string(records) +
                      " time records",
                  "the file is incomplete");
  }
  in.time_type = t.type;
  in.time_values.assign(records, 0.0);
  if (records == 0) return;
  const std::size_t start[1] = {0};
  const std::size_t count[1] = {records};
  const int status = t.dimids.empty() ? nc_get_var_double(id, t.id, in.time_values.data())
                                      : nc_get_vara_double(id, t.id, start, count, in.time_values.data());
  check(status, "Cannot read the variable " + quoted(t.name) + " of " + quoted(in.name),
        "the file may be damaged or cut short");
  // A record written for the fields but not for the time axis reads as the default fill value,
  // which must not become a time of the output.
  const double fill = default_fill_value(t.type);
  for (std::size_t r = 0; r < records; ++r) {
    if (in.time_values[r] == fill) {
      throw Refusal(variable + " holds no value for time record " + std::to_string(r + 1) + " (only its fill value)",
                    "the file is incomplete");
    }
  }
  in.time_bounds = time_bounds_of(in, t, records);
}

void read_time_axis(InputFile& in) {
  count_time_records(in);
  read_time_values(in);
}

int inquire_input_again(InputFile& in) {
  int ndims = 0, ngatts = 0, unlimdimid = -1;
  check(nc_inq(in.nc.id(), &ndims, &in.nvars, &ngatts, &unlimdimid),
        "Cannot inquire the input file " + quoted(in.name) + " again", "the file may be damaged");
  return in.nvars;
}

}  // namespace zm
