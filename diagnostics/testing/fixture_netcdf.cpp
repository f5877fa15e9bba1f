/*
 * Writes small netCDF files from a History, and turns the status of a failed library call into a
 * std::runtime_error. The data takes one path: History::complete fills what the test left empty,
 * the dimensions and variables are defined, end_def closes the definitions, and the values are put
 * by the ids the definitions gave. Storage settings such as chunking belong before end_def. The
 * grid variables go through one table shared by history and grid files, and their ids are matched
 * to arrays by position.
 */
#include "fixture_netcdf.hpp"

#include <algorithm>
#include <stdexcept>

namespace fixture {

namespace {
void ok(int status, const std::string& what) {
  if (status != NC_NOERR) throw std::runtime_error("fixture: " + what + ": " + nc_strerror(status));
}
}  // namespace

NcWriter::NcWriter(const std::string& path, int cmode) : path_(path) {
  ok(nc_create(path.c_str(), cmode, &id_), "create " + path);
}

// Closes the file when an exception skipped close(). The status is dropped, since a destructor
// must not throw.
NcWriter::~NcWriter() {
  if (id_ >= 0) nc_close(id_);
}

int NcWriter::dim(const std::string& name, std::size_t len) {
  int d = -1;
  ok(nc_def_dim(id_, name.c_str(), len, &d), "dimension " + name);
  return d;
}

int NcWriter::var(const std::string& name, nc_type type, const std::vector<int>& dims) {
  int v = -1;
  ok(nc_def_var(id_, name.c_str(), type, static_cast<int>(dims.size()), dims.data(), &v), "variable " + name);
  return v;
}

// The length is passed, so no terminating null is stored with the attribute.
void NcWriter::text(int varid, const std::string& att, const std::string& value) {
  ok(nc_put_att_text(id_, varid, att.c_str(), value.size(), value.data()), "attribute " + att);
}

void NcWriter::end_def() { ok(nc_enddef(id_), "enddef"); }
// The library takes the count from the variable's shape, not from v, so v must hold a value for
// every element. The same goes for the overloads below.
void NcWriter::put(int varid, const std::vector<float>& v) { ok(nc_put_var_float(id_, varid, v.data()), "put"); }
void NcWriter::put(int varid, const std::vector<int>& v) { ok(nc_put_var_int(id_, varid, v.data()), "put"); }
void NcWriter::put(int varid, const std::vector<double>& v) { ok(nc_put_var_double(id_, varid, v.data()), "put"); }
void NcWriter::put(int varid, const std::vector<short>& v) { ok(nc_put_var_short(id_, varid, v.data()), "put"); }

void NcWriter::put_slab(int varid, const std::vector<std::size_t>& start, const std::vector<std::size_t>& count,
                        const std::vector<float>& v) {
  ok(nc_put_vara_float(id_, varid, start.data(), count.data(), v.data()), "put slab");
}

void NcWriter::put_slab(int varid, const std::vector<std::size_t>& start, const std::vector<std::size_t>& count,
                        const std::vector<double>& v) {
  ok(nc_put_vara_double(id_, varid, start.data(), count.data(), v.data()), "put slab");
}

void NcWriter::close() {
  if (id_ >= 0) ok(nc_close(id_), "close " + path_);
  id_ = -1;
}

// Sizes come from nlon, nlat, km and ntime, so a test sets those first. Arrays it has filled must
// already match them, as their lengths are not adjusted here.
void History::complete() {
  const std::size_t n = points();
  if (KMT.empty()) KMT.assign(n, km);
  if (REGION_MASK.empty()) REGION_MASK.assign(n, 2);
  // The two are filled as a pair: a test that sets only one of them has it overwritten.
  if (ULAT.empty() || TLONG.empty()) {
    ULAT.resize(n);
    TLONG.resize(n);
    for (int j = 1; j <= nlat; ++j) {
      for (int i = 1; i <= nlon; ++i) {
        const std::size_t p = index(i, j);
        // On the default 4 x 3 grid the rows lie at -50, -40 and -30 degrees, and the columns at
        // 45, 135, 225 and 315.
        ULAT[p] = -60.0f + 10.0f * static_cast<float>(j);
        TLONG[p] = 360.0f / static_cast<float>(nlon) * (static_cast<float>(i) - 0.5f);
      }
    }
  }
  if (HTN.empty()) HTN.assign(n, 1.0e7f);
  if (HTE.empty()) HTE.assign(n, 1.0e7f);
  if (dz.empty()) dz.assign(static_cast<std::size_t>(km), 1000.0f);
  if (time.empty()) {
    for (int t = 1; t <= ntime; ++t) time.push_back(365.0 * t);
  }
  if (!value) {
    value = [](const std::string& var, int itime, int k, int i, int j) {
      // Each index has its own step, so values differ between neighbouring records, levels and
      // points. TEMP at record 1, level 1, point (1, 1) is 10 + 0.5 - 0.1 + 0.25 + 0.125 = 10.775.
      const float base = var == "TEMP" ? 10.0f : var == "SALT" ? 35.0f : var == "PD" ? 25.0f : 1.0f;
      return base + 0.5f * static_cast<float>(itime) - 0.1f * static_cast<float>(k) + 0.25f * static_cast<float>(i) +
             0.125f * static_cast<float>(j);
    };
  }
}

namespace {

struct GridVar {
  const char* name;
  nc_type type;
  bool horizontal;
};
// The order is part of the contract: write_grid_vars pushes ids in this order and put_grid_vars
// picks them by position 0 to 6. An entry moved or added here needs the same change there.
constexpr GridVar kGridVars[] = {{"KMT", NC_INT, true},    {"REGION_MASK", NC_INT, true}, {"ULAT", NC_FLOAT, true},
                                 {"TLONG", NC_FLOAT, true}, {"HTN", NC_FLOAT, true},       {"HTE", NC_FLOAT, true},
                                 {"dz", NC_FLOAT, false}};

bool wanted(const History& h, const std::string& name) {
  return std::find(h.grid_vars.begin(), h.grid_vars.end(), name) != h.grid_vars.end();
}

// Changes only the type in the file. The puts still pass the usual type in memory, and the library
// converts.
nc_type type_of(const History& h, const std::string& name, nc_type usual) {
  const auto it = h.types.find(name);
  return it == h.types.end() ? usual : it->second;
}

// A variable left out still pushes -1, which keeps the later ids at their positions and tells
// put_grid_vars to skip it.
void write_grid_vars(NcWriter& w, const History& h, int dlat, int dlon, int dlev, std::vector<int>& ids) {
  for (const GridVar& g : kGridVars) {
    ids.push_back(wanted(h, g.name) ? w.var(g.name, type_of(h, g.name, g.type),
                                            g.horizontal ? std::vector<int>{dlat, dlon} : std::vector<int>{dlev})
                                    : -1);
  }
}

void put_grid_vars(NcWriter& w, const History& h, const std::vector<int>& ids) {
  if (ids[0] >= 0) w.put(ids[0], h.KMT);
  if (ids[1] >= 0) w.put(ids[1], h.REGION_MASK);
  if (ids[2] >= 0) w.put(ids[2], h.ULAT);
  if (ids[3] >= 0) w.put(ids[3], h.TLONG);
  if (ids[4] >= 0) w.put(ids[4], h.HTN);
  if (ids[5] >= 0) w.put(ids[5], h.HTE);
  if (ids[6] >= 0) w.put(ids[6], h.dz);
}

}  // namespace

// h is taken by value, so completing it leaves the test's own description as it was.
void write_history(const std::string& path, History h) {
  h.complete();
  NcWriter w(path, h.cmode);
  const int dlon = w.dim(h.lon_dim, static_cast<std::size_t>(h.nlon));
  const int dlat = w.dim(h.lat_dim, static_cast<std::size_t>(h.nlat));
  const int dlev = w.dim(h.lev_dim, static_cast<std::size_t>(h.km));
  const int dtime = w.dim(h.time_dim, NC_UNLIMITED);
  const int daxis = h.time_axis > 0 ? w.dim("time_axis", h.time_axis) : -1;
  for (const std::string& name : h.extra_dims) w.dim(name, 3);
  const int vtime = w.var("time", type_of(h, "time", NC_DOUBLE), {h.time_axis > 0 ? daxis : dtime});
  w.text(vtime, "units", "days since 0000-01-01");
  std::vector<int> level_ids, surface_ids, grid_ids;
  for (const std::string& v : h.level_vars) level_ids.push_back(w.var(v, type_of(h, v, NC_FLOAT), {dtime, dlev, dlat, dlon}));
  for (const std::string& v : h.surface_vars) surface_ids.push_back(w.var(v, type_of(h, v, NC_FLOAT), {dtime, dlat, dlon}));
  // A chunk spans one record and the whole horizontal grid. With 60 levels and a depth of 20, each
  // record of a level field takes three chunks.
  if (h.level_chunk_depth > 0) {
    const std::size_t chunk[4] = {1, h.level_chunk_depth, static_cast<std::size_t>(h.nlat),
                                  static_cast<std::size_t>(h.nlon)};
    for (int v : level_ids) ok(nc_def_var_chunking(w.id(), v, NC_CHUNKED, chunk), "chunking");
  }
  if (h.fletcher32) {
    for (const std::vector<int>* ids : {&level_ids, &surface_ids}) {
      for (int v : *ids) ok(nc_def_var_fletcher32(w.id(), v, NC_FLETCHER32), "fletcher32");
    }
  }
  if (h.deflate_level > 0) {
    for (const std::vector<int>* ids : {&level_ids, &surface_ids}) {
      for (int v : *ids) ok(nc_def_var_deflate(w.id(), v, h.shuffle ? 1 : 0, 1, h.deflate_level), "deflate");
    }
  }
  if (h.grid_in_file) write_grid_vars(w, h, dlat, dlon, dlev, grid_ids);
  w.end_def();
  // The whole axis is written at once, and its length need not equal ntime. The record loop below
  // then leaves "time" alone.
  if (h.time_axis > 0) {
    std::vector<double> axis(h.time_axis);
    for (std::size_t r = 0; r < axis.size(); ++r) axis[r] = 365.0 * static_cast<double>(r + 1);
    w.put_slab(vtime, {0}, {h.time_axis}, axis);
  }
  // One buffer serves every level and surface field. History::index puts longitude fastest, which
  // is the order of the file's last two dimensions, so the slab can be written as it stands.
  std::vector<float> slab(h.points());
  const std::size_t nlat = static_cast<std::size_t>(h.nlat), nlon = static_cast<std::size_t>(h.nlon);
  auto fill = [&](const std::string& var, int itime, int k) {
    for (int j = 1; j <= h.nlat; ++j) {
      for (int i = 1; i <= h.nlon; ++i) {
        slab[h.index(i, j)] = h.value(var, itime, k, i, j);
      }
    }
  };
  for (int t = 1; t <= h.ntime; ++t) {
    // With ntime 3 and time_written 2, the fields still create the third record, but its time is
    // never put.
    if (h.time_axis == 0 && (h.time_written < 0 || t <= h.time_written)) {
      w.put_slab(vtime, {static_cast<std::size_t>(t - 1)}, {1}, std::vector<double>{h.time[static_cast<std::size_t>(t - 1)]});
    }
    for (std::size_t v = 0; v < h.level_vars.size(); ++v) {
      for (int k = 1; k <= h.km; ++k) {
        fill(h.level_vars[v], t, k);
        // Records and levels count from 1 in History and from 0 in the file.
        w.put_slab(level_ids[v], {static_cast<std::size_t>(t - 1), static_cast<std::size_t>(k - 1), 0, 0},
                   {1, 1, nlat, nlon}, slab);
      }
    }
    for (std::size_t v = 0; v < h.surface_vars.size(); ++v) {
      fill(h.surface_vars[v], t, 1);
      w.put_slab(surface_ids[v], {static_cast<std::size_t>(t - 1), 0, 0}, {1, nlat, nlon}, slab);
    }
  }
  // Needs the same condition as the definitions above: without them grid_ids is empty and could
  // not be indexed.
  if (h.grid_in_file) put_grid_vars(w, h, grid_ids);
  // Closed here rather than by the destructor, so that an error while the last data goes out is
  // thrown.
  w.close();
}

// Uses fixed dimension names, whatever names h gives, and writes neither time nor fields.
// grid_vars and types still apply; grid_in_file does not.
void write_grid_file(const std::string& path, History h) {
  h.complete();
  NcWriter w(path, h.cmode);
  const int dlon = w.dim("nlon", static_cast<std::size_t>(h.nlon));
  const int dlat = w.dim("nlat", static_cast<std::size_t>(h.nlat));
  const int dlev = w.dim("z_t", static_cast<std::size_t>(h.km));
  std::vector<int> ids;
  write_grid_vars(w, h, dlat, dlon, dlev, ids);
  w.end_def();
  put_grid_vars(w, h, ids);
  w.close();
}

std::size_t variable_size(int ncid, int varid) {
  int ndims = 0, dims[NC_MAX_VAR_DIMS];
  ok(nc_inq_var(ncid, varid, nullptr, nullptr, &ndims, dims, nullptr), "dimensions of a variable");
  // Starting from 1 gives a scalar one value, while a record dimension without records makes the
  // product 0. A default level field with one record has 1 * 60 * 3 * 4 = 720.
  std::size_t n = 1;
  for (int d = 0; d < ndims; ++d) {
    std::size_t len = 0;
    ok(nc_inq_dimlen(ncid, dims[d], &len), "dimension length");
    n *= len;
  }
  return n;
}

}  // namespace fixture
