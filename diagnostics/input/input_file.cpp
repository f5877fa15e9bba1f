#include "input_file.hpp"

#include "machine_limits.hpp"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdint>
#include <initializer_list>
#include <limits>
#include <string_view>

namespace zm {

namespace {

// The value a record of a variable of this type reads as when it was never written: the
// library's default fill value. (A _FillValue the file declares is what the writer meant for
// missing data; a time equal to it was written.)
float default_fill_value(nc_type type) {
  switch (type) {
    case NC_BYTE: return NC_FILL_BYTE;
    case NC_UBYTE: return NC_FILL_UBYTE;
    case NC_SHORT: return NC_FILL_SHORT;
    case NC_USHORT: return NC_FILL_USHORT;
    case NC_INT: return static_cast<float>(NC_FILL_INT);
    case NC_UINT: return static_cast<float>(NC_FILL_UINT);
    case NC_INT64: return static_cast<float>(NC_FILL_INT64);
    case NC_UINT64: return static_cast<float>(NC_FILL_UINT64);
    case NC_DOUBLE: return static_cast<float>(NC_FILL_DOUBLE);
    default: return NC_FILL_FLOAT;
  }
}

// A text attribute of a variable; nothing when it is missing or not text.
std::optional<std::string> text_attribute(int ncid, int varid, const char* name) {
  nc_type type = NC_NAT;
  std::size_t len = 0;
  if (nc_inq_att(ncid, varid, name, &type, &len) != NC_NOERR || type != NC_CHAR) return std::nullopt;
  std::string value(len, '\0');
  if (len > 0 && nc_get_att_text(ncid, varid, name, value.data()) != NC_NOERR) return std::nullopt;
  // Some writers count a terminating zero byte in the length.
  while (!value.empty() && value.back() == '\0') value.pop_back();
  return value;
}

std::string describe_dims(int ncid, const VarInfo& v) {
  std::string s = "(";
  for (std::size_t d = 0; d < v.dimids.size(); ++d) {
    char dname[NC_MAX_NAME + 1] = {};
    if (nc_inq_dimname(ncid, v.dimids[d], dname) != NC_NOERR) dname[0] = '?';
    if (d > 0) s += ", ";
    s += std::string(dname) + " " + std::to_string(v.dimlens[d]);
  }
  return s + ")";
}

// A field the classic reader may read: one whose values are stored as they are used (packed
// fields, with scale_factor or add_offset, are read in their stored type by the library).
bool may_read_directly(const InputFile& in, int varid, std::size_t rank) {
  for (const char* packing : {"scale_factor", "add_offset"}) {
    if (nc_inq_att(in.nc.id(), varid, packing, nullptr, nullptr) == NC_NOERR) return false;
  }
  return in.classic->covers(varid, rank, static_cast<std::size_t>(in.nlat), static_cast<std::size_t>(in.nlon));
}

}  // namespace

LevelFields::LevelFields(std::size_t points)
    : TEMP(points, kMissing), SALT(points, kMissing), PD(points, kMissing), SHF(points, kMissing),
      SSH(points, kMissing), SFWF(points, kMissing), QFLUX(points, kMissing) {}

InputFile open_input_file(Terminal& term, const std::string& name) {
  InputFile in;
  in.name = name;
  in.file = WatchedFile(name, "input file");
  in.nc = open_read_only(term, in.file);
  const int id = in.nc.id();
  const std::string failed = "Cannot inquire the input file " + quoted(name) +
                             "; the file may be damaged. Stop.";
  int ngatts = 0;
  check(term, nc_inq(id, &in.ndims, &in.nvars, &ngatts, &in.unlimdimid), failed);

  in.dim_lengths.resize(static_cast<std::size_t>(in.ndims));
  std::size_t lon = 0, lat = 0, lev = 0;
  bool have_lon = false, have_lat = false, have_lev = false;
  for (int d = 0; d < in.ndims; ++d) {
    char dname[NC_MAX_NAME + 1] = {};
    std::size_t len = 0;
    check(term, nc_inq_dim(id, d, dname, &len), failed);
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
      throw Refusal("The input file " + quoted(name) + " has no dimension " + s.names +
                    " giving the number of " + s.meaning +
                    "; it does not look like an ocean history file. Stop.");
    }
    if (s.len == 0 || s.len > static_cast<std::size_t>(INT_MAX)) {
      throw Refusal("The input file " + quoted(name) + " gives " + std::to_string(s.len) + " " +
                    s.meaning + " (dimension " + s.names + "); expected between 1 and " +
                    std::to_string(INT_MAX) + ". Stop.");
    }
    *s.out = static_cast<int>(s.len);
  }
  in.classic = ClassicSlabs::open(name);
  return in;
}

namespace {

constexpr std::uint64_t kTooMuch = std::numeric_limits<std::uint64_t>::max();

// Each size may be up to 2^31 - 1, so products can pass 2^64: a sum or product that does not fit
// stays at the largest value, which no machine has.
std::uint64_t mul(std::uint64_t a, std::uint64_t b) {
  std::uint64_t r = 0;
  return __builtin_mul_overflow(a, b, &r) ? kTooMuch : r;
}

std::uint64_t add(std::uint64_t a, std::uint64_t b) {
  std::uint64_t r = 0;
  return __builtin_add_overflow(a, b, &r) ? kTooMuch : r;
}

}  // namespace

std::uint64_t run_memory_need(const InputFile& in, int workers) {
  // Per grid point: about 26 four-byte arrays (grid record, derived quantities, one level of
  // fields and of weighted products, band lookup). Per level: 16 result arrays of 360 bands and
  // the transposition buffer. Per record: one time value.
  constexpr std::uint64_t kBytesPerPoint = 26 * 4;
  constexpr std::uint64_t kBytesPerLevel = 17 * 360 * 4 + 2 * 4;
  // Each further worker: the two read-ahead slots of the seven fields, the points still wet and
  // its share of the results; every worker: the chunk caches.
  constexpr std::uint64_t kBytesPerPointPerWorker = (2 * 7 + 3) * 4;
  const std::uint64_t points = mul(static_cast<std::uint64_t>(in.nlon), static_cast<std::uint64_t>(in.nlat));
  const std::uint64_t extra = static_cast<std::uint64_t>(workers > 1 ? workers - 1 : 0);
  const std::uint64_t per_worker =
      add(mul(points, kBytesPerPointPerWorker), mul(static_cast<std::uint64_t>(in.km), kBytesPerLevel));
  const std::uint64_t caches =
      mul(add(chunk_cache_bytes(in.chunk_caches), in.chunks ? in.chunks->bytes() : 0),
          static_cast<std::uint64_t>(workers > 1 ? workers : 1));
  return add(add(add(mul(points, kBytesPerPoint), mul(static_cast<std::uint64_t>(in.km), kBytesPerLevel)),
                 mul(static_cast<std::uint64_t>(in.ntime), 4)),
             add(mul(extra, per_worker), caches));
}

std::size_t check_run_fits_in_memory(const InputFile& in, int workers) {
  const std::uint64_t need = run_memory_need(in, workers);
  // What the run may have: the machine's memory, or less under a limit of the process.
  const std::uint64_t have = memory_the_run_may_use();
  if (need > have || need > static_cast<std::uint64_t>(PTRDIFF_MAX)) {
    constexpr double kMiB = 1024.0 * 1024.0;
    char buf[256];
    if (need == kTooMuch) {
      std::snprintf(buf, sizeof buf, "more than 16 EiB");
    } else {
      std::snprintf(buf, sizeof buf, "about %.0f MiB", static_cast<double>(need) / kMiB);
    }
    std::string need_text = buf;
    std::snprintf(buf, sizeof buf, "%.0f MiB", static_cast<double>(have) / kMiB);
    throw Refusal("The input file " + quoted(in.name) + " has " + std::to_string(in.nlon) + " x " +
                  std::to_string(in.nlat) + " points" + (in.ntime > 0 ? ", " : " and ") + std::to_string(in.km) +
                  " levels" + (in.ntime > 0 ? " and " + std::to_string(in.ntime) + " time records" : std::string()) +
                  ", whose arrays need " + need_text +
                  " but the run may use " + buf +
                  "; check the file's dimensions or run on a larger machine. Stop.");
  }
  return static_cast<std::size_t>(need);
}

void count_time_records(Terminal& term, InputFile& in) {
  if (in.unlimdimid < 0) {
    throw Refusal("The input file " + quoted(in.name) +
                  " has no unlimited (record) dimension, which gives the number of time records. Stop.");
  }
  std::size_t records = 0;
  check(term, nc_inq_dimlen(in.nc.id(), in.unlimdimid, &records),
        "Cannot inquire the record dimension of " + quoted(in.name) + ". Stop.");
  if (records > static_cast<std::size_t>(INT_MAX)) {
    throw Refusal("The input file " + quoted(in.name) + " claims " + std::to_string(records) +
                  " time records; the file is damaged. Stop.");
  }
  in.ntime = static_cast<int>(records);
}

bool run_fits_in_memory(const InputFile& in, int workers) {
  try {
    check_run_fits_in_memory(in, workers);
    return true;
  } catch (const Refusal&) {
    return false;
  }
}

void read_time_axis(Terminal& term, InputFile& in) {
  const int id = in.nc.id();
  const std::vector<VarInfo> vars = inquire_variables(term, id, in.name);
  const VarInfo* time_var = nullptr;
  for (const VarInfo& v : vars) {
    if (name_is(v.name, {"time", "TIME"})) time_var = &v;  // a later one repeats the read
  }
  if (time_var == nullptr) {
    throw Refusal("The input file " + quoted(in.name) +
                  " has no variable \"time\" or \"TIME\"; the time axis is needed. Stop.");
  }
  count_time_records(term, in);
  const std::size_t records = static_cast<std::size_t>(in.ntime);
  check_run_fits_in_memory(in);  // now with the time axis
  const VarInfo& t = *time_var;
  in.time_units = text_attribute(id, t.id, "units");
  in.time_calendar = text_attribute(id, t.id, "calendar");
  if (!t.numeric() || t.dimids.size() > 1) {
    throw Refusal("The variable " + quoted(t.name) + " of " + quoted(in.name) +
                  " must hold one number per time record; it is not a one-dimensional numeric variable. Stop.");
  }
  if (t.count() < records) {
    throw Refusal("The variable " + quoted(t.name) + " of " + quoted(in.name) + " holds " +
                  std::to_string(t.count()) + " values for " + std::to_string(records) +
                  " time records; the file is incomplete. Stop.");
  }
  in.time_values.assign(records, 0.0f);
  if (records > 0) {
    const std::size_t start[1] = {0};
    const std::size_t count[1] = {records};
    const int status = t.dimids.empty() ? nc_get_var_float(id, t.id, in.time_values.data())
                                        : nc_get_vara_float(id, t.id, start, count, in.time_values.data());
    check(term, status, "Cannot read the variable " + quoted(t.name) + " of " + quoted(in.name) +
                            "; the file may be damaged or cut short. Stop.");
    // A record written for the fields but not for the time axis reads as the default fill value,
    // which must not become a time of the output.
    const float fill = default_fill_value(t.type);
    for (std::size_t r = 0; r < records; ++r) {
      if (in.time_values[r] == fill) {
        throw Refusal("The variable " + quoted(t.name) + " of " + quoted(in.name) + " holds no value for time record " +
                      std::to_string(r + 1) + " (only its fill value); the file is incomplete. Stop.");
      }
    }
  }
}

void lookup_field_variables(Terminal& term, InputFile& in) {
  const int id = in.nc.id();
  const std::vector<VarInfo> vars = inquire_variables(term, id, in.name);
  auto require_slab = [&](const VarInfo& v, bool level) {
    const std::size_t rank = level ? 4 : 3;
    bool ok = v.numeric() && v.dimids.size() == rank && v.dimids[0] == in.unlimdimid;
    if (ok) {
      const std::size_t n = rank;
      ok = v.dimlens[n - 2] >= static_cast<std::size_t>(in.nlat) &&
           v.dimlens[n - 1] >= static_cast<std::size_t>(in.nlon) &&
           (!level || v.dimlens[1] >= static_cast<std::size_t>(in.km));
    }
    if (ok) return;
    const std::string expected =
        level ? "(time, depth >= " + std::to_string(in.km) + ", latitude >= " + std::to_string(in.nlat) +
                    ", longitude >= " + std::to_string(in.nlon) + ")"
              : "(time, latitude >= " + std::to_string(in.nlat) + ", longitude >= " + std::to_string(in.nlon) + ")";
    throw Refusal("The variable " + quoted(v.name) + " of " + quoted(in.name) + " has dimensions " +
                  describe_dims(id, v) + (v.numeric() ? "" : " and is not numeric") + "; a " +
                  (level ? "level" : "surface") + " field needs numbers over " + expected +
                  " with time the record dimension. Fix or rename the variable. Stop.");
  };
  for (const VarInfo& v : vars) {
    const std::string& n = v.name;
    // Level fields: the first matching line only.
    int* level_slot = name_is(n, {"temp", "TEMP"})             ? &in.vars.TEMP
                      : name_is(n, {"salt", "SALT", "S", "s"}) ? &in.vars.SALT
                      : name_is(n, {"pd", "PD"})               ? &in.vars.PD
                                                               : nullptr;
    FieldPacking* level_packing = level_slot == &in.vars.TEMP   ? &in.packing.TEMP
                                  : level_slot == &in.vars.SALT ? &in.packing.SALT
                                                                : &in.packing.PD;
    if (level_slot != nullptr) {
      require_slab(v, true);
      *level_slot = v.id;
      *level_packing = read_field_packing(id, v.id, v.type, v.name, in.name);
    }
    int* surface_slot = name_is(n, {"shf", "SHF"})    ? &in.vars.SHF
                        : name_is(n, {"ah1", "SSH"})  ? &in.vars.SSH
                        : name_is(n, {"ssf", "SFWF"}) ? &in.vars.SFWF
                        : n == "QFLUX"                ? &in.vars.QFLUX
                                                      : nullptr;
    FieldPacking* surface_packing = surface_slot == &in.vars.SHF    ? &in.packing.SHF
                                    : surface_slot == &in.vars.SSH  ? &in.packing.SSH
                                    : surface_slot == &in.vars.SFWF ? &in.packing.SFWF
                                                                    : &in.packing.QFLUX;
    if (surface_slot != nullptr) {
      require_slab(v, false);
      *surface_slot = v.id;
      *surface_packing = read_field_packing(id, v.id, v.type, v.name, in.name);
    }
  }
  in.chunk_caches = plan_chunk_caches(id, {{in.vars.TEMP, true}, {in.vars.SALT, true}, {in.vars.PD, true},
                                           {in.vars.SHF, false}, {in.vars.SSH, false}, {in.vars.SFWF, false},
                                           {in.vars.QFLUX, false}},
                                      static_cast<std::size_t>(in.nlat), static_cast<std::size_t>(in.nlon));
  // The unpacked float fields of a netCDF-4 file whose chunks are deflated: inflated here, with
  // no cache in the library.
  if (!in.chunk_caches.empty()) in.chunks = Netcdf4Chunks::open(in.name);
  for (ChunkCache& c : in.chunk_caches) {
    const bool level = c.varid == in.vars.TEMP || c.varid == in.vars.SALT || c.varid == in.vars.PD;
    if (nc_inq_att(id, c.varid, "scale_factor", nullptr, nullptr) == NC_NOERR ||
        nc_inq_att(id, c.varid, "add_offset", nullptr, nullptr) == NC_NOERR) {
      continue;
    }
    if (in.chunks && in.chunks->take(id, c.varid, level ? 4 : 3, static_cast<std::size_t>(in.nlat),
                                     static_cast<std::size_t>(in.nlon))) {
      c.bytes = 0;
    }
  }
  if (in.chunks && in.chunks->bytes() == 0) in.chunks.reset();  // none taken
  check_run_fits_in_memory(in);  // now with the chunk caches
  check(term, set_chunk_caches(id, in.chunk_caches),
        "Cannot set the chunk caches of the fields of " + quoted(in.name) + "; the file may be damaged. Stop.");
  // Which fields the classic reader takes: unpacked 32-bit floats, as the library would read them.
  in.read_directly.assign(vars.size(), 0);
  if (in.classic) {
    for (int varid : {in.vars.TEMP, in.vars.SALT, in.vars.PD}) {
      if (varid >= 0) in.read_directly[static_cast<std::size_t>(varid)] = may_read_directly(in, varid, 4);
    }
    for (int varid : {in.vars.SHF, in.vars.SSH, in.vars.SFWF, in.vars.QFLUX}) {
      if (varid >= 0) in.read_directly[static_cast<std::size_t>(varid)] = may_read_directly(in, varid, 3);
    }
    // Fields that can be mapped: all present, read directly, used as stored.
    const auto mappable = [&](std::initializer_list<std::pair<int, const FieldPacking*>> fields) {
      for (const auto& [varid, packing] : fields) {
        if (varid < 0 || !in.read_directly[static_cast<std::size_t>(varid)] || !packing->changes_nothing()) return false;
      }
      return true;
    };
    in.map_level_fields =
        mappable({{in.vars.TEMP, &in.packing.TEMP}, {in.vars.SALT, &in.packing.SALT}, {in.vars.PD, &in.packing.PD}});
    // A file system that cannot map files (some network and user-space ones): the fields are read.
    MappedSlab probe;
    if (in.map_level_fields && in.ntime > 0 &&
        in.classic->map(in.vars.TEMP, 0, 0, 1, static_cast<std::size_t>(in.nlon), probe) != NC_NOERR) {
      in.map_level_fields = false;
    }
    in.map_surface_fields = in.map_level_fields && mappable({{in.vars.SHF, &in.packing.SHF}, {in.vars.SSH, &in.packing.SSH},
                                                             {in.vars.SFWF, &in.packing.SFWF},
                                                             {in.vars.QFLUX, &in.packing.QFLUX}});
  }
}

int reopen_input(InputFile& in) {
  // The new handle first: the inherited one, closed after it, keeps the libraries set up as the
  // program set them up (closing the last netCDF-4 file would take the HDF5 library down, and it
  // comes up again with its error printing on).
  int id = -1;
  int status = open_dataset(in.name, &id);
  if (status != NC_NOERR) return status;
  in.nc = NcFile(id);
  // The library reads a variable's attributes when it is first used; here, on the thread that
  // opened the file, and not on the read-ahead thread, where the HDF5 library would print its
  // diagnostics of the attributes it looks for and does not find.
  for (int varid : {in.vars.TEMP, in.vars.SALT, in.vars.PD, in.vars.SHF, in.vars.SSH, in.vars.SFWF, in.vars.QFLUX}) {
    int no_fill = 0, natts = 0;
    if (varid >= 0) {
      nc_inq_varnatts(id, varid, &natts);
      nc_inq_var_fill(id, varid, &no_fill, nullptr);
    }
  }
  status = set_chunk_caches(id, in.chunk_caches);
  if (status != NC_NOERR) return status;
  if (in.classic && !in.classic->reopen()) return NC_EIO;
  if (in.chunks && !in.chunks->reopen()) return NC_EIO;
  return NC_NOERR;
}

void inquire_input_again(Terminal& term, InputFile& in) {
  int ndims = 0, ngatts = 0, unlimdimid = -1;
  check(term, nc_inq(in.nc.id(), &ndims, &in.nvars, &ngatts, &unlimdimid),
        "Cannot inquire the input file " + quoted(in.name) + " again; the file may be damaged. Stop.");
  term.line({Item::integer(in.ntime), Item::integer(in.km), Item::integer(in.nvars)});
}

LevelRead read_level_slabs(const InputFile& in, int itime, int k, LevelFields& f, bool map) {
  const int id = in.nc.id();
  const std::size_t lev_start[4] = {static_cast<std::size_t>(itime - 1), static_cast<std::size_t>(k - 1), 0, 0};
  const std::size_t lev_count[4] = {1, 1, static_cast<std::size_t>(in.nlat), static_cast<std::size_t>(in.nlon)};
  const std::size_t sfc_start[3] = {static_cast<std::size_t>(itime - 1), 0, 0};
  const std::size_t sfc_count[3] = {1, static_cast<std::size_t>(in.nlat), static_cast<std::size_t>(in.nlon)};
  struct Slab { int varid; const FieldPacking* packing; std::vector<float>* field; bool level; MappedSlab* mapped; };
  map = map && in.map_level_fields;
  const bool map_surface = map && in.map_surface_fields;
  // The slabs of the level before, unmapped at once; room for this level's.
  const std::size_t plane_bytes = in.points() * 4;
  const int cleared = netcdf_status_of(f.region.clear(map ? MappedSlab::room_for(plane_bytes) * (map_surface && k == 1 ? 7 : 3) : 0));
  for (MappedSlab& m : f.mapped) m.unmap();
  for (MappedSlab& m : f.mapped_surface) m.unmap();
  if (cleared != NC_NOERR) return {cleared, in.vars.TEMP};
  const auto surface = [&](std::size_t i) { return map_surface ? &f.mapped_surface[i] : nullptr; };
  const Slab slabs[] = {{in.vars.TEMP, &in.packing.TEMP, &f.TEMP, true, &f.mapped[0]},
                        {in.vars.SALT, &in.packing.SALT, &f.SALT, true, &f.mapped[1]},
                        {in.vars.PD, &in.packing.PD, &f.PD, true, &f.mapped[2]},
                        {in.vars.SHF, &in.packing.SHF, &f.SHF, false, surface(0)},
                        {in.vars.SSH, &in.packing.SSH, &f.SSH, false, surface(1)},
                        {in.vars.SFWF, &in.packing.SFWF, &f.SFWF, false, surface(2)},
                        {in.vars.QFLUX, &in.packing.QFLUX, &f.QFLUX, false, surface(3)}};
  const std::size_t n = in.points();
  for (const Slab& s : slabs) {
    if (s.varid < 0 || (!s.level && k != 1)) continue;
    const std::size_t* start = s.level ? lev_start : sfc_start;
    const std::size_t* count = s.level ? lev_count : sfc_count;
    const FieldPacking& p = *s.packing;
    const bool direct =
        static_cast<std::size_t>(s.varid) < in.read_directly.size() && in.read_directly[static_cast<std::size_t>(s.varid)];
    int status = NC_NOERR;
    if (map && s.mapped != nullptr) {
      status = in.classic->map(s.varid, static_cast<std::size_t>(itime - 1), s.level ? static_cast<std::size_t>(k - 1) : 0,
                               static_cast<std::size_t>(in.nlat), static_cast<std::size_t>(in.nlon), *s.mapped, &f.region);
      if (status != NC_NOERR) return {status, s.varid};
      continue;
    }
    if (p.packed) {
      f.raw.resize(n * p.stored_size());
      status = nc_get_vara(id, s.varid, start, count, f.raw.data());
    } else if (direct) {
      status = in.classic->read(s.varid, static_cast<std::size_t>(itime - 1), s.level ? static_cast<std::size_t>(k - 1) : 0,
                                static_cast<std::size_t>(in.nlat), static_cast<std::size_t>(in.nlon), s.field->data());
    } else if (in.chunks && in.chunks->takes(s.varid)) {
      status = in.chunks->read(s.varid, static_cast<std::size_t>(itime - 1), s.level ? static_cast<std::size_t>(k - 1) : 0,
                               static_cast<std::size_t>(in.nlat), static_cast<std::size_t>(in.nlon), s.field->data());
      // A slab over a chunk never written, or past the records the variable holds: the library
      // gives the fill value.
      if (status == Netcdf4Chunks::kLibraryReads) status = nc_get_vara_float(id, s.varid, start, count, s.field->data());
    } else {
      status = nc_get_vara_float(id, s.varid, start, count, s.field->data());
    }
    if (status != NC_NOERR) return {status, s.varid};
    if (!p.changes_nothing()) unpack_slab(p, f.raw.data(), s.field->data(), n);
  }
  return {};
}

void refuse_failed_read(Terminal& term, const InputFile& in, int itime, int k, const LevelRead& r) {
  if (r.status == NC_NOERR) return;
  // A read that fails because the file was cut or replaced during the run (the classic reader
  // finds the bytes missing) says so.
  if (in.file.is_open()) in.file.check();
  char vname[NC_MAX_NAME + 1] = {};
  nc_inq_varname(in.nc.id(), r.varid, vname);
  const bool surface = r.varid == in.vars.SHF || r.varid == in.vars.SSH || r.varid == in.vars.SFWF ||
                       r.varid == in.vars.QFLUX;
  const std::string what = "read " + quoted(vname) + " of " + quoted(in.name) + " at record " + std::to_string(itime) +
                           (surface ? std::string() : ", level " + std::to_string(k));
  check(term, r.status,
        out_of_memory(r.status) ? "Not enough memory to " + what + "; run with more memory or a higher memory limit. Stop."
                                : "Cannot " + what + "; the file may be damaged or cut short. Stop.");
}

void read_level_fields(Terminal& term, const InputFile& in, int itime, int k, LevelFields& f) {
  for (std::vector<float>* field : {&f.TEMP, &f.SALT, &f.PD, &f.SHF, &f.SSH, &f.SFWF, &f.QFLUX}) {
    std::fill(field->begin(), field->end(), kMissing);
  }
  refuse_failed_read(term, in, itime, k, read_level_slabs(in, itime, k, f));
}

}  // namespace zm
