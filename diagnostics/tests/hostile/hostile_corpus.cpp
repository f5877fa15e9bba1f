#include "hostile_corpus.hpp"

#include <netcdf.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <limits>
#include <map>
#include <random>
#include <stdexcept>
#include <utility>

#include "fixture_netcdf.hpp"
#include "sample_history.hpp"

namespace zm::hostile {

namespace {

namespace fs = std::filesystem;
using fixture::History;
using fixture::NcWriter;
using Write = std::function<void(const fs::path&)>;

const float kNaN = std::numeric_limits<float>::quiet_NaN();
const float kInf = std::numeric_limits<float>::infinity();
constexpr float kMissing = 1.0e30f;

void ok(int status, const std::string& what) {
  if (status != NC_NOERR) throw std::runtime_error("hostile corpus: " + what + ": " + nc_strerror(status));
}

// ---------------------------------------------------------------------------------------------
// The small history file of most cases: 24 x 6 points and 60 levels, so the grid is in the file;
// 2 records; rows from 70 S to 55 N; land, shallow and full-depth columns; Southern Ocean,
// Atlantic, Indian, Pacific and Nordic Seas columns. Two ocean points are the targets of the
// cases that poison a value: P in the Southern Ocean (Indian sector) and Q in the Indian Ocean.
constexpr int kPi = 2, kPj = 2, kQi = 5, kQj = 4;

std::size_t at(const History& h, int i, int j) {
  return static_cast<std::size_t>(j - 1) * static_cast<std::size_t>(h.nlon) + static_cast<std::size_t>(i - 1);
}

History small() {
  History h;
  h.nlon = 24;
  h.nlat = 6;
  h.km = 60;
  h.ntime = 2;
  const std::size_t n = h.points();
  h.KMT.resize(n);
  h.REGION_MASK.resize(n);
  h.ULAT.resize(n);
  h.TLONG.resize(n);
  h.HTN.resize(n);
  h.HTE.resize(n);
  constexpr int kRowRegion[6] = {1, 1, 6, 3, 2, 9};
  for (int j = 1; j <= h.nlat; ++j) {
    for (int i = 1; i <= h.nlon; ++i) {
      const std::size_t p = at(h, i, j);
      const bool land = (i + 2 * j) % 7 == 0;
      h.KMT[p] = land ? 0 : (i * j) % 5 == 0 ? 12 : 60;
      h.REGION_MASK[p] = land ? 0 : kRowRegion[j - 1];
      // Rows along latitude circles, so that a band holds a whole row: more than the 10 points
      // below which a band takes its southern neighbour's means.
      h.ULAT[p] = -70.0f + 25.0f * static_cast<float>(j - 1);
      h.TLONG[p] = 15.0f * static_cast<float>(i) - 7.5f;
      h.HTN[p] = 1.0e7f * (1.0f + 0.05f * static_cast<float>(i));
      h.HTE[p] = 1.1e7f * (1.0f + 0.03f * static_cast<float>(j));
    }
  }
  h.complete();
  return h;
}

// Field values that short and int variables hold exactly.
History small_integral() {
  History h = small();
  h.value = [](const std::string& var, int itime, int k, int i, int j) {
    const float base = var == "TEMP" ? 10.0f : var == "SALT" ? 35.0f : var == "PD" ? 25.0f : 100.0f;
    return base + static_cast<float>(itime + k % 7 + 3 * i - j);
  };
  return h;
}

// How a history file is stored: its format, the types of its variables and its time axis.
struct Layout {
  int cmode = NC_CLOBBER;
  std::map<std::string, nc_type> types;  // by variable name; the default is float (KMT,
                                         // REGION_MASK int, time double)
  std::size_t time_axis = 0;             // > 0: "time" lies on a fixed dimension of this length
  int time_written = -1;                 // records of "time" written; -1: all of them
};

Layout in_format(int cmode) {
  Layout l;
  l.cmode = cmode;
  return l;
}

Layout with_types(std::map<std::string, nc_type> types) {
  Layout l;
  l.types = std::move(types);
  return l;
}

Layout with_time(std::size_t axis, int written, int cmode = NC_CLOBBER) {
  Layout l;
  l.cmode = cmode;
  l.time_axis = axis;
  l.time_written = written;
  return l;
}

// Writes h in the layout l with the fixture's history writer.
void write_history(const fs::path& path, History h, const Layout& l = Layout{}) {
  h.cmode = l.cmode;
  h.types = l.types;
  h.time_axis = l.time_axis;
  h.time_written = l.time_written;
  fixture::write_history(path.string(), std::move(h));
}

// Replaces single values of a variable in an existing file. Values go in as floats for float
// variables (the library refuses an infinity converted from double) and as doubles otherwise.
void set_values(const fs::path& file, const std::string& var,
                const std::vector<std::pair<std::vector<std::size_t>, float>>& values) {
  int id = -1, varid = -1;
  nc_type type = NC_NAT;
  ok(nc_open(file.c_str(), NC_WRITE, &id), "open " + file.string());
  ok(nc_inq_varid(id, var.c_str(), &varid), "variable " + var);
  ok(nc_inq_vartype(id, varid, &type), "type of " + var);
  for (const auto& [index, value] : values) {
    const double d = value;
    ok(type == NC_FLOAT ? nc_put_var1_float(id, varid, index.data(), &value) : nc_put_var1_double(id, varid, index.data(), &d),
       "put " + var);
  }
  ok(nc_close(id), "close " + file.string());
}

// The index of point (i, j) in a grid variable, and of a field value at record t, level k.
std::vector<std::size_t> point(int i, int j) {
  return {static_cast<std::size_t>(j - 1), static_cast<std::size_t>(i - 1)};
}
std::vector<std::size_t> level_point(int t, int k, int i, int j) {
  return {static_cast<std::size_t>(t - 1), static_cast<std::size_t>(k - 1), static_cast<std::size_t>(j - 1),
          static_cast<std::size_t>(i - 1)};
}
std::vector<std::size_t> surface_point(int t, int i, int j) {
  return {static_cast<std::size_t>(t - 1), static_cast<std::size_t>(j - 1), static_cast<std::size_t>(i - 1)};
}

bool is_level_field(const std::string& var) { return var == "TEMP" || var == "SALT" || var == "PD"; }

// A field value at P (record 1, level 1) and at Q (record 2, level 7 for level fields).
void set_field_at_p_and_q(const fs::path& file, const std::string& var, float at_p, float at_q) {
  if (is_level_field(var)) {
    set_values(file, var, {{level_point(1, 1, kPi, kPj), at_p}, {level_point(2, 7, kQi, kQj), at_q}});
  } else {
    set_values(file, var, {{surface_point(1, kPi, kPj), at_p}, {surface_point(2, kQi, kQj), at_q}});
  }
}

std::string read_bytes(const fs::path& file) {
  std::ifstream f(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), {});
}

void write_bytes(const fs::path& file, const std::string& bytes) {
  std::ofstream f(file, std::ios::binary | std::ios::trunc);
  f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!f) throw std::runtime_error("hostile corpus: cannot write " + file.string());
}

void put_u32(std::string& bytes, std::size_t at, std::uint32_t v) {
  for (int b = 0; b < 4; ++b) bytes[at + static_cast<std::size_t>(b)] = static_cast<char>((v >> (24 - 8 * b)) & 0xff);
}

// The position of a name in a classic header (it follows its 4-byte length).
std::size_t name_in_header(const std::string& bytes, const std::string& name) {
  const std::string padded = name + std::string((4 - name.size() % 4) % 4, '\0');
  const std::size_t p = bytes.find(padded);
  if (p == std::string::npos || p < 4) throw std::runtime_error("hostile corpus: no " + name + " in the header");
  return p;
}

std::string random_bytes(std::size_t n, std::uint64_t seed) {
  std::mt19937_64 gen(seed);
  std::string s(n, '\0');
  for (char& c : s) c = static_cast<char>(gen() & 0xff);
  return s;
}

sample::Written write_sample(const fs::path& dir, sample::GridKind kind, sample::FileFormat format, int records,
                             const std::string& name = "in.nc") {
  sample::Options o;
  o.kind = kind;
  o.format = format;
  o.records = records;
  o.directory = dir;
  o.file_name = name;
  if (kind == sample::GridKind::own60) {
    o.nlon = 12;
    o.nlat = 10;
  } else {
    o.nlon = 6;
    o.km = 3;
  }
  return sample::write_sample(sample::resolved(o));
}

// ---------------------------------------------------------------------------------------------
// Case builders.

Case make(std::string id, std::string description, Write write) {
  Case c;
  c.id = std::move(id);
  c.description = std::move(description);
  c.typed = "in.nc";
  c.write = std::move(write);
  return c;
}

Case refused(Case c, std::vector<std::string> expect) {
  c.outcome = Outcome::refused;
  c.expect = std::move(expect);
  return c;
}

Case completes(Case c, int records) {
  c.outcome = Outcome::completes;
  c.records = records;
  return c;
}

Case same_as(Case c, std::string reference) {
  c.outcome = Outcome::same_as;
  c.reference = std::move(reference);
  return c;
}

Case nonfinite_only(Case c, std::string reference, std::vector<std::string> differing) {
  c.outcome = Outcome::nonfinite_only;
  c.reference = std::move(reference);
  c.differing = std::move(differing);
  return c;
}

Write history(std::function<void(History&)> change, Layout layout = Layout{}) {
  return [change = std::move(change), layout](const fs::path& dir) {
    History h = small();
    change(h);
    write_history(dir / "in.nc", h, layout);
  };
}

Write small_with(Layout layout) {
  return history([](History&) {}, std::move(layout));
}

// A small history file, then a change to the written file.
Write small_then(std::function<void(const fs::path&)> change, Layout layout = Layout{}) {
  return [change = std::move(change), layout](const fs::path& dir) {
    write_history(dir / "in.nc", small(), layout);
    change(dir / "in.nc");
  };
}

Write sample_then(sample::GridKind kind, sample::FileFormat format, int records,
                  std::function<void(const fs::path&, const sample::Written&)> change) {
  return [=](const fs::path& dir) {
    const sample::Written w = write_sample(dir, kind, format, records);
    change(dir, w);
  };
}

Write truncated_sample(sample::FileFormat format, std::function<std::size_t(std::size_t)> keep) {
  return sample_then(sample::GridKind::own60, format, 2, [keep](const fs::path&, const sample::Written& w) {
    const std::string bytes = read_bytes(w.history);
    write_bytes(w.history, bytes.substr(0, keep(bytes.size())));
  });
}

Write grid288_then(std::function<void(const fs::path& grid)> change) {
  return sample_then(sample::GridKind::rows288, sample::FileFormat::classic, 1,
                     [change](const fs::path&, const sample::Written& w) { change(w.grid); });
}

Write small_patched(std::function<void(std::string&)> patch) {
  return [patch = std::move(patch)](const fs::path& dir) {
    write_history(dir / "in.nc", small());
    std::string bytes = read_bytes(dir / "in.nc");
    patch(bytes);
    write_bytes(dir / "in.nc", bytes);
  };
}

Write bytes_file(std::string bytes) {
  return [bytes = std::move(bytes)](const fs::path& dir) { write_bytes(dir / "in.nc", bytes); };
}

// A netCDF-4 file with just the dimensions of a history file and a time axis: the memory guard
// and the size checks come before anything else is looked at.
Write dimensions_only(int cmode, std::size_t nlon, std::size_t nlat, std::size_t km, bool with_kmt = false) {
  return [=](const fs::path& dir) {
    NcWriter w((dir / "in.nc").string(), cmode);
    const int dlon = w.dim("nlon", nlon), dlat = w.dim("nlat", nlat);
    w.dim("z_t", km);
    const int dtime = w.dim("time", NC_UNLIMITED);
    w.var("time", NC_DOUBLE, {dtime});
    if (with_kmt) w.var("KMT", NC_INT, {dlat, dlon});
    w.end_def();
    w.close();
  };
}

const std::vector<std::string> kAllResults = {"*"};
const std::vector<std::string> kCannotOpen = {"Cannot open the input file \"in.nc\" as a netCDF file"};
const std::vector<std::string> kCutShort = {"The input file \"in.nc\" is cut short"};
const std::vector<std::string> kWriteFailed = {"Cannot define the output file", "Cannot write", "Cannot finish"};

std::vector<Case> build() {
  std::vector<Case> c;
  using sample::FileFormat;
  using sample::GridKind;

  // References: valid inputs whose outputs the other cases are compared with.
  c.push_back(completes(make("ref.small", "the small history file: 24 x 6 points, 60 levels, 2 records",
                             small_with(Layout{})),
                        2));
  c.push_back(completes(make("ref.integral", "the small file with whole-number field values",
                             [](const fs::path& dir) { write_history(dir / "in.nc", small_integral()); }),
                        2));
  c.push_back(completes(make("ref.missing", "the small file with the missing value 1.0e30 at P and Q in every field",
                             small_then([](const fs::path& f) {
                               for (const char* v : {"TEMP", "SALT", "PD", "SHF", "SSH", "SFWF", "QFLUX"})
                                 set_field_at_p_and_q(f, v, kMissing, kMissing);
                             })),
                        2));
  c.push_back(completes(make("ref.all-land", "the small file with KMT 0 everywhere",
                             history([](History& h) { h.KMT.assign(h.points(), 0); })),
                        2));
  c.push_back(completes(make("ref.ulat-far", "ULAT of 1.0e6 degrees at P: the four cells around it fall in no band",
                             small_then([](const fs::path& f) { set_values(f, "ULAT", {{point(kPi, kPj), 1.0e6f}}); })),
                        2));
  c.push_back(completes(make("ref.tlong-atlantic", "TLONG of 300 at P, a Southern Ocean column: its Atlantic sector",
                             small_then([](const fs::path& f) { set_values(f, "TLONG", {{point(kPi, kPj), 300.0f}}); })),
                        2));
  c.push_back(completes(make("ref.region-none", "REGION_MASK 0 at P: in no basin but the global one",
                             small_then([](const fs::path& f) { set_values(f, "REGION_MASK", {{point(kPi, kPj), 0.0f}}); })),
                        2));
  c.push_back(completes(make("ref.kmt-land", "KMT 0 at P: land",
                             small_then([](const fs::path& f) { set_values(f, "KMT", {{point(kPi, kPj), 0.0f}}); })),
                        2));
  c.push_back(completes(make("ref.sample60", "a model-like sample, 12 x 10 points, 60 levels, 2 records",
                             [](const fs::path& dir) { write_sample(dir, GridKind::own60, FileFormat::classic, 2); }),
                        2));
  c.push_back(completes(make("ref.sample288", "a model-like 288-row sample with its grid file oqa1_grid.nc",
                             [](const fs::path& dir) { write_sample(dir, GridKind::rows288, FileFormat::classic, 1); }),
                        1));

  // Files cut short, as an interrupted copy leaves them.
  for (const auto& [where, keep] : std::vector<std::pair<std::string, std::function<std::size_t(std::size_t)>>>{
           {"4", [](std::size_t) { return std::size_t{4}; }},
           {"100", [](std::size_t) { return std::size_t{100}; }},
           {"2000", [](std::size_t) { return std::size_t{2000}; }},
           {"half", [](std::size_t n) { return n / 2; }},
           {"last-byte", [](std::size_t n) { return n - 1; }}}) {
    c.push_back(refused(make("cut.classic." + where, "the classic sample cut short (" + where + ")",
                             truncated_sample(FileFormat::classic, keep)),
                        kCutShort));
  }
  for (const auto& [where, keep] : std::vector<std::pair<std::string, std::function<std::size_t(std::size_t)>>>{
           {"1000", [](std::size_t) { return std::size_t{1000}; }},
           {"half", [](std::size_t n) { return n / 2; }},
           {"last-byte", [](std::size_t n) { return n - 1; }}}) {
    c.push_back(refused(make("cut.netcdf4." + where, "the netCDF-4 sample cut short (" + where + "): HDF5 refuses it",
                             truncated_sample(FileFormat::netcdf4, keep)),
                        kCannotOpen));
  }
  c.push_back(refused(make("cut.grid-file", "the grid file oqa1_grid.nc cut in half",
                           grid288_then([](const fs::path& g) { write_bytes(g, read_bytes(g).substr(0, 30000)); })),
                      {"The grid source \"oqa1_grid.nc\" is cut short"}));

  // Not netCDF at all.
  c.push_back(refused(make("random.empty", "an empty file", bytes_file("")), kCannotOpen));
  c.push_back(refused(make("random.text", "a text file", bytes_file("time,temp\n1,20.5\n")), kCannotOpen));
  c.push_back(refused(make("random.bytes-1k", "1 KiB of random bytes", bytes_file(random_bytes(1024, 1))), kCannotOpen));
  c.push_back(refused(make("random.bytes-100k", "100 KiB of random bytes", bytes_file(random_bytes(100000, 2))),
                      kCannotOpen));
  c.push_back(refused(make("random.cdf1", "the classic signature followed by random bytes",
                           bytes_file(std::string("CDF\x01", 4) + random_bytes(4096, 3))),
                      {"cut short", "damaged header", "Cannot open"}));
  c.push_back(refused(make("random.cdf5", "the CDF-5 signature followed by random bytes",
                           bytes_file(std::string("CDF\x05", 4) + random_bytes(4096, 4))),
                      {"cut short", "damaged header", "Cannot open"}));
  c.push_back(refused(make("random.hdf5", "the HDF5 signature followed by random bytes",
                           bytes_file(std::string("\x89HDF\r\n\x1a\n", 8) + random_bytes(4096, 5))),
                      kCannotOpen));

  // Damaged classic headers that the library would misread (found by fuzzing).
  c.push_back(refused(make("header.name-of-300-characters",
                           "a variable name whose length says 300: the library would copy it past a "
                           "name buffer of 257 characters",
                           small_patched([](std::string& b) { put_u32(b, name_in_header(b, "QFLUX") - 4, 300); })),
                      {"damaged header (a name longer than 256 characters)"}));
  c.push_back(refused(make("header.variable-of-type-0",
                           "a variable of type 0: the library would divide by its size of 0",
                           small_patched([](std::string& b) { put_u32(b, name_in_header(b, "QFLUX") + 8 + 4 + 12 + 8, 0); })),
                      {"damaged header (a variable of unknown type)"}));
  c.push_back(refused(make("header.attribute-of-type-0", "an attribute of type 0",
                           small_patched([](std::string& b) { put_u32(b, name_in_header(b, "units") + 8, 0); })),
                      {"damaged header (an attribute of unknown type)"}));
  c.push_back(refused(make("header.attribute-of-2-GiB",
                           "an attribute that claims 2 GiB in a file of kilobytes: the library would "
                           "allocate it before reading",
                           small_patched([](std::string& b) { put_u32(b, name_in_header(b, "units") + 8 + 4, 0x7ffffff0u); })),
                      kCutShort));
  c.push_back(refused(make("header.4-billion-dimensions", "a dimension list that claims 4 billion entries",
                           small_patched([](std::string& b) { put_u32(b, 12, 0xfffffff0u); })),
                      kCutShort));
  c.push_back(refused(make("header.variable-of-1-billion-dimensions",
                           "a variable that claims 2^30 dimensions",
                           small_patched([](std::string& b) { put_u32(b, name_in_header(b, "QFLUX") + 8, 0x40000000u); })),
                      kCutShort));

  // Other formats of the same data: read exactly like classic.
  c.push_back(same_as(make("format.netcdf4", "the small file as netCDF-4 (HDF5)", small_with(in_format(NC_NETCDF4))),
                      "ref.small"));
  c.push_back(same_as(make("format.netcdf4-classic-model", "the small file as netCDF-4 in the classic model",
                           small_with(in_format(NC_NETCDF4 | NC_CLASSIC_MODEL))),
                      "ref.small"));
  c.push_back(same_as(make("format.64bit-offset", "the small file in the 64-bit offset format",
                           small_with(in_format(NC_64BIT_OFFSET))),
                      "ref.small"));
  c.push_back(same_as(make("format.64bit-data", "the small file in the CDF-5 format", small_with(in_format(NC_64BIT_DATA))),
                      "ref.small"));
  c.push_back(same_as(make("format.netcdf4-sample", "the model-like sample as netCDF-4",
                           [](const fs::path& dir) { write_sample(dir, GridKind::own60, FileFormat::netcdf4, 2); }),
                      "ref.sample60"));
  c.push_back(same_as(make("format.netcdf4-sample288", "the 288-row sample and its grid file as netCDF-4",
                           [](const fs::path& dir) { write_sample(dir, GridKind::rows288, FileFormat::netcdf4, 1); }),
                      "ref.sample288"));

  // Variables stored in other types: the library converts, the results are the same.
  auto fields_in = [](nc_type t) {
    Layout l;
    for (const char* v : {"TEMP", "SALT", "PD", "SHF", "SSH", "SFWF", "QFLUX"}) l.types[v] = t;
    return l;
  };
  c.push_back(same_as(make("types.fields-double", "every field stored as double", small_with(fields_in(NC_DOUBLE))),
                      "ref.small"));
  c.push_back(same_as(make("types.fields-short", "every field stored as short",
                           [fields_in](const fs::path& dir) { write_history(dir / "in.nc", small_integral(), fields_in(NC_SHORT)); }),
                      "ref.integral"));
  c.push_back(same_as(make("types.fields-int", "every field stored as int",
                           [fields_in](const fs::path& dir) { write_history(dir / "in.nc", small_integral(), fields_in(NC_INT)); }),
                      "ref.integral"));
  c.push_back(same_as(make("types.grid-double", "every grid variable stored as double, KMT and REGION_MASK too",
                           small_with(with_types(
                                       {{"KMT", NC_DOUBLE}, {"REGION_MASK", NC_DOUBLE}, {"ULAT", NC_DOUBLE},
                                        {"TLONG", NC_DOUBLE}, {"HTN", NC_DOUBLE}, {"HTE", NC_DOUBLE}, {"dz", NC_DOUBLE}}))),
                      "ref.small"));
  c.push_back(same_as(make("types.region-float", "REGION_MASK stored as float", small_with(with_types({{"REGION_MASK", NC_FLOAT}}))),
                      "ref.small"));
  c.push_back(same_as(make("types.region-fractional",
                           "REGION_MASK as double with 0.25 added: the library cuts the fraction off",
                           [](const fs::path& dir) {
                             write_history(dir / "in.nc", small(), with_types({{"REGION_MASK", NC_DOUBLE}}));
                             const History h = small();
                             std::vector<std::pair<std::vector<std::size_t>, float>> v;
                             for (int j = 1; j <= h.nlat; ++j)
                               for (int i = 1; i <= h.nlon; ++i)
                                 v.push_back({point(i, j), static_cast<float>(h.REGION_MASK[at(h, i, j)]) + 0.25f});
                             set_values(dir / "in.nc", "REGION_MASK", v);
                           }),
                      "ref.small"));
  c.push_back(same_as(make("types.time-int", "the time axis stored as int", small_with(with_types({{"time", NC_INT}}))),
                      "ref.small"));
  c.push_back(refused(make("types.field-beyond-float", "TEMP as double holding 1e300 at record 2",
                           small_then([](const fs::path& f) {
                             int id = -1, varid = -1;
                             const double big = 1.0e300;
                             const std::vector<std::size_t> index = level_point(2, 3, kQi, kQj);
                             ok(nc_open(f.c_str(), NC_WRITE, &id), "open");
                             ok(nc_inq_varid(id, "TEMP", &varid), "TEMP");
                             ok(nc_put_var1_double(id, varid, index.data(), &big), "put");
                             ok(nc_close(id), "close");
                           }, with_types({{"TEMP", NC_DOUBLE}}))),
                      {"Cannot read \"TEMP\" of \"in.nc\" at record 2, level 3"}));
  c.push_back(refused(make("types.kmt-beyond-int", "KMT as double holding 1e12",
                           small_then([](const fs::path& f) { set_values(f, "KMT", {{point(kQi, kQj), 1.0e12f}}); },
                                      with_types({{"KMT", NC_DOUBLE}}))),
                      {"Cannot read \"KMT\""}));

  // Dimension lengths of 0, and lengths whose products pass 32 and 64 bits.
  for (const char* dim : {"nlon", "nlat", "z_t"}) {
    const std::string d = dim;
    c.push_back(refused(make(std::string("dims.") + dim + "-zero", std::string("dimension ") + dim + " of length 0 (netCDF-4)",
                             [d](const fs::path& dir) {
                               NcWriter w((dir / "in.nc").string(), NC_NETCDF4);
                               for (const char* n : {"nlon", "nlat", "z_t"}) w.dim(n, n == d ? NC_UNLIMITED : 4);
                               w.var("time", NC_DOUBLE, {w.dim("time", NC_UNLIMITED)});
                               w.end_def();
                               w.close();
                             }),
                        {d == "nlon" ? "gives 0 grid columns" : d == "nlat" ? "gives 0 grid rows" : "gives 0 levels"}));
  }
  c.push_back(completes(make("dims.records-zero", "no time records: the output holds the axes only",
                             history([](History& h) { h.ntime = 0; h.time.clear(); })),
                        0));
  c.push_back(refused(make("dims.points-beyond-32-bits", "65536 x 65536 points in a classic file of a few bytes",
                           dimensions_only(NC_CLOBBER, 65536, 65536, 60)),
                      {"has 65536 x 65536 points and 60 levels, whose arrays need about"}));
  c.push_back(refused(make("dims.levels-beyond-memory", "2^31 - 1 levels", dimensions_only(NC_64BIT_DATA, 4, 4, 2147483647)),
                      {"2147483647 levels, whose arrays need about"}));
  c.push_back(refused(make("dims.points-beyond-64-bits",
                           "1543503872 x 1838648207 points, whose 104 bytes each wrap 64 bits to 2.5 GiB: "
                           "the guard once let them through to an uncaught length_error",
                           dimensions_only(NC_NETCDF4, 1543503872, 1838648207, 60, true)),
                      {"whose arrays need more than 16 EiB"}));
  {
    Case x = refused(make("dims.records-beyond-memory",
                          "a netCDF-4 time axis of 2^31 - 1 records (one value written), run under a 4 GiB "
                          "address-space limit: refused before the 8 GiB axis is allocated",
                          [](const fs::path& dir) {
                            NcWriter w((dir / "in.nc").string(), NC_NETCDF4);
                            w.dim("nlon", 4);
                            w.dim("nlat", 4);
                            w.dim("z_t", 60);
                            const int t = w.var("time", NC_DOUBLE, {w.dim("time", NC_UNLIMITED)});
                            w.end_def();
                            w.put_slab(t, {2147483646}, {1}, std::vector<double>{1.0});
                            w.close();
                          }),
                     {"2147483647 time records, whose arrays need about"});
    x.setup = Setup::address_space_limit;
    x.limit_kb = 4L << 20;
    c.push_back(x);
  }

  // The time variable longer and shorter than the record dimension, or not written for a record.
  c.push_back(same_as(make("time.longer", "time holds 5 values for 2 records: the first 2 are the times",
                           small_with(with_time(5, -1))),
                      "ref.small"));
  c.push_back(refused(make("time.shorter", "time holds 1 value for 2 records", small_with(with_time(1, -1))),
                      {"holds 1 values for 2 time records"}));
  c.push_back(refused(make("time.unwritten-classic", "the fields have 2 records, time only 1 (its fill value after)",
                           small_with(with_time(0, 1))),
                      {"holds no value for time record 2"}));
  c.push_back(refused(make("time.unwritten-netcdf4", "as time.unwritten-classic, in netCDF-4",
                           small_with(with_time(0, 1, NC_NETCDF4))),
                      {"holds no value for time record 2"}));

  // KMT out of its range: negative is land, beyond km is every level.
  c.push_back(same_as(make("kmt.negative", "KMT -5 where the reference has 0",
                           history([](History& h) { for (int& k : h.KMT) if (k == 0) k = -5; })),
                      "ref.small"));
  c.push_back(same_as(make("kmt.beyond-km", "KMT 1000 where the reference has 60",
                           history([](History& h) { for (int& k : h.KMT) if (k == 60) k = 1000; })),
                      "ref.small"));
  c.push_back(same_as(make("kmt.out-of-range-288",
                           "288 rows, whose density depends on KMT: -3 for 0 and km + 100 for km",
                           grid288_then([](const fs::path& g) {
                             int id = -1, varid = -1;
                             ok(nc_open(g.c_str(), NC_WRITE, &id), "open grid");
                             ok(nc_inq_varid(id, "kmt", &varid), "kmt");
                             std::size_t n = 1;
                             int nd = 0, dims[NC_MAX_VAR_DIMS];
                             ok(nc_inq_var(id, varid, nullptr, nullptr, &nd, dims, nullptr), "kmt dims");
                             for (int d = 0; d < nd; ++d) {
                               std::size_t len = 0;
                               ok(nc_inq_dimlen(id, dims[d], &len), "dim");
                               n *= len;
                             }
                             std::vector<int> kmt(n);
                             ok(nc_get_var_int(id, varid, kmt.data()), "get kmt");
                             for (int& k : kmt) k = k == 0 ? -3 : k == 3 ? 103 : k;
                             ok(nc_put_var_int(id, varid, kmt.data()), "put kmt");
                             ok(nc_close(id), "close");
                           })),
                      "ref.sample288"));

  // NaN and infinities in every field. An infinity is beyond 1.0e10, so it counts as missing; a
  // NaN is not a missing mark and poisons the means it enters, and only those.
  c.push_back(same_as(make("inf.fields", "+inf at P and -inf at Q in every field: as the missing value",
                           small_then([](const fs::path& f) {
                             for (const char* v : {"TEMP", "SALT", "PD", "SHF", "SSH", "SFWF", "QFLUX"})
                               set_field_at_p_and_q(f, v, kInf, -kInf);
                           })),
                      "ref.missing"));
  for (const auto& [var, outputs] : std::vector<std::pair<std::string, std::string>>{
           {"TEMP", "temp"}, {"SALT", "salt"}, {"PD", "dens"}, {"SHF", "sht"}, {"SSH", "ssh"}, {"SFWF", "sfwf"}}) {
    std::vector<std::string> differing;
    for (const char* basin : {"g", "a", "i", "p"}) differing.push_back(basin + outputs);
    c.push_back(nonfinite_only(make("nan." + var, "NaN in " + var + " at P and Q: only the " + outputs + " means change",
                                    small_then([var = var](const fs::path& f) { set_field_at_p_and_q(f, var, kNaN, kNaN); })),
                               "ref.small", differing));
  }
  c.push_back(same_as(make("nan.QFLUX", "NaN in QFLUX, which only 320-row inputs use",
                           small_then([](const fs::path& f) { set_field_at_p_and_q(f, "QFLUX", kNaN, kNaN); })),
                      "ref.small"));

  // NaN and infinities in every grid variable.
  for (const auto& [what, value] : std::vector<std::pair<std::string, float>>{{"nan", kNaN}, {"inf", kInf}, {"neg-inf", -kInf}}) {
    const float v = value;
    c.push_back(same_as(make(what + ".ULAT", what + " in ULAT at P: the cells around it fall in no band",
                             small_then([v](const fs::path& f) { set_values(f, "ULAT", {{point(kPi, kPj), v}}); })),
                        "ref.ulat-far"));
    c.push_back(same_as(make(what + ".TLONG", what + " in TLONG at P, a Southern Ocean column",
                             small_then([v](const fs::path& f) { set_values(f, "TLONG", {{point(kPi, kPj), v}}); })),
                        std::isnan(v) ? "ref.region-none" : "ref.tlong-atlantic"));
  }
  for (const char* var : {"HTN", "HTE"}) {
    const std::string n = var;
    c.push_back(nonfinite_only(make("nan." + n, "NaN in " + n + " at P: the areas of its cells are NaN",
                                    small_then([n](const fs::path& f) { set_values(f, n, {{point(kPi, kPj), kNaN}}); })),
                               "ref.small", kAllResults));
    c.push_back(nonfinite_only(make("inf." + n, "+inf in " + n + " at P and -inf at Q",
                                    small_then([n](const fs::path& f) {
                                      set_values(f, n, {{point(kPi, kPj), kInf}, {point(kQi, kQj), -kInf}});
                                    })),
                               "ref.small", kAllResults));
  }
  c.push_back(nonfinite_only(make("nan.dz", "NaN in dz at level 10: the depths from level 10 down",
                                  small_then([](const fs::path& f) { set_values(f, "dz", {{{9}, kNaN}}); })),
                             "ref.small", {"lev"}));
  c.push_back(nonfinite_only(make("inf.dz", "+inf in dz at level 10", small_then([](const fs::path& f) {
                                    set_values(f, "dz", {{{9}, kInf}});
                                  })),
                             "ref.small", {"lev"}));
  c.push_back(nonfinite_only(make("nan.time", "NaN as the time of record 1", small_then([](const fs::path& f) {
                                    set_values(f, "time", {{{0}, kNaN}});
                                  })),
                             "ref.small", {"time"}));
  c.push_back(refused(make("inf.time", "+inf as the time of record 2, stored as double: no 32-bit time",
                           small_then([](const fs::path& f) { set_values(f, "time", {{{1}, kInf}}); })),
                      {"Cannot read the variable \"time\""}));
  c.push_back(nonfinite_only(make("inf.time-float", "+inf as the time of record 2, stored as float",
                                  small_then([](const fs::path& f) { set_values(f, "time", {{{1}, kInf}}); },
                                             with_types({{"time", NC_FLOAT}}))),
                             "ref.small", {"time"}));
  c.push_back(same_as(make("nan.KMT", "KMT stored as float with NaN at P: read as the lowest int, land",
                           small_then([](const fs::path& f) { set_values(f, "KMT", {{point(kPi, kPj), kNaN}}); },
                                      with_types({{"KMT", NC_FLOAT}}))),
                      "ref.kmt-land"));
  c.push_back(refused(make("inf.KMT", "KMT stored as float with +inf at P",
                           small_then([](const fs::path& f) { set_values(f, "KMT", {{point(kPi, kPj), kInf}}); },
                                      with_types({{"KMT", NC_FLOAT}}))),
                      {"Cannot read \"KMT\""}));
  c.push_back(same_as(make("nan.REGION_MASK", "REGION_MASK stored as float with NaN at P: in no basin",
                           small_then([](const fs::path& f) { set_values(f, "REGION_MASK", {{point(kPi, kPj), kNaN}}); },
                                      with_types({{"REGION_MASK", NC_FLOAT}}))),
                      "ref.region-none"));

  // Cell faces of zero or negative length.
  c.push_back(same_as(make("faces.HTN-zero", "HTN 0 everywhere: no cell has area, as if all were land",
                           history([](History& h) { h.HTN.assign(h.points(), 0.0f); })),
                      "ref.all-land"));
  c.push_back(same_as(make("faces.HTE-zero", "HTE 0 everywhere", history([](History& h) { h.HTE.assign(h.points(), 0.0f); })),
                      "ref.all-land"));
  c.push_back(same_as(make("faces.both-negative", "HTN and HTE negated: the areas are the same",
                           history([](History& h) {
                             for (float& x : h.HTN) x = -x;
                             for (float& x : h.HTE) x = -x;
                           })),
                      "ref.small"));
  {
    Case x = make("faces.HTN-negative", "HTN negated: every area is negative, no mean has ocean to divide by",
                  history([](History& h) { for (float& f : h.HTN) f = -f; }));
    x.outcome = Outcome::no_means;
    c.push_back(x);
  }

  // Grid files that are no grid files.
  c.push_back(refused(make("grid.not-netcdf", "oqa1_grid.nc is a text file",
                           grid288_then([](const fs::path& g) { write_bytes(g, "lat lon kmt\n"); })),
                      {"Cannot open the grid source \"oqa1_grid.nc\" as a netCDF file"}));
  c.push_back(refused(make("grid.empty", "oqa1_grid.nc is empty", grid288_then([](const fs::path& g) { write_bytes(g, ""); })),
                      {"Cannot open the grid source \"oqa1_grid.nc\" as a netCDF file"}));
  c.push_back(refused(make("grid.directory", "oqa1_grid.nc is a directory", grid288_then([](const fs::path& g) {
                             fs::remove(g);
                             fs::create_directory(g);
                           })),
                      {"The grid source \"oqa1_grid.nc\" is a directory"}));
  c.push_back(refused(make("grid.missing", "the 288-row input without its grid file",
                           grid288_then([](const fs::path& g) { fs::remove(g); })),
                      {"Stopping."}));

  // Inputs that are no files.
  c.push_back(refused(make("input.directory", "the input is a directory",
                           [](const fs::path& dir) { fs::create_directory(dir / "in.nc"); }),
                      {"The input file \"in.nc\" is a directory"}));
  c.push_back(refused(make("input.dangling-link", "the input is a symbolic link to nothing",
                           [](const fs::path& dir) { fs::create_symlink("nowhere.nc", dir / "in.nc"); }),
                      {"Ocean tape in.nc missing. Stop."}));

  // Names with blanks, shell characters and more than the output's name can take.
  {
    const std::string shell = "run 1 $(touch pwned) `touch pwned2`; & | > 'q' \"dq\" \\ *?[a].nc";
    Case x = same_as(make("name.shell-characters", "a name full of shell characters, used as typed",
                          [shell](const fs::path& dir) { write_history(dir / shell, small()); }),
                     "ref.small");
    x.typed = shell;
    c.push_back(x);
  }
  {
    const std::string name = "Meßdaten März – Lauf 2.nc";
    Case x = same_as(make("name.utf8-and-blanks", "a UTF-8 name with blanks",
                          [name](const fs::path& dir) { write_history(dir / name, small()); }),
                     "ref.small");
    x.typed = name;
    c.push_back(x);
  }
  {
    Case x = same_as(make("name.leading-blank", "a name that begins with a blank keeps it",
                          [](const fs::path& dir) { write_history(dir / " in.nc", small()); }),
                     "ref.small");
    x.typed = " in.nc";
    c.push_back(x);
  }
  {
    Case x = same_as(make("name.trailing-blanks", "trailing blanks of the typed name are dropped", small_with(Layout{})),
                     "ref.small");
    x.typed = "in.nc   ";
    c.push_back(x);
  }
  {
    const std::string name = std::string(245, 'x') + ".nc";
    Case x = refused(make("name.too-long-for-the-output",
                          "a 248-character name: \"TSDsurf_\" makes it longer than a file name can be",
                          [name](const fs::path& dir) { write_history(dir / name, small()); }),
                     {"Cannot give the output file its name"});
    x.typed = name;
    c.push_back(x);
  }

  // Output that cannot be written.
  {
    Case x = refused(make("output.unwritable-directory", "the working directory does not let the program create files",
                          small_with(Layout{})),
                     {"Cannot create the output file \"TSDsurf_in.nc\""});
    x.setup = Setup::unwritable_directory;
    c.push_back(x);
  }
  {
    Case x = refused(make("output.file-size-limit", "ulimit -f 64: the output stops growing within record 1",
                          small_with(Layout{})),
                     kWriteFailed);
    x.setup = Setup::file_size_limit;
    x.limit_kb = 64;
    c.push_back(x);
  }
  {
    Case x = refused(make("output.file-size-limit-late", "ulimit -f 1500: record 1 fits, record 2 does not",
                          small_with(Layout{})),
                     kWriteFailed);
    x.setup = Setup::file_size_limit;
    x.limit_kb = 1500;
    c.push_back(x);
  }
  {
    Case x = refused(make("output.disk-full", "a tmpfs of 700 KiB as the working directory fills up during the write",
                          small_with(Layout{})),
                     kWriteFailed);
    x.setup = Setup::small_tmpfs;
    x.limit_kb = 700;
    c.push_back(x);
  }
  return c;
}

}  // namespace

const std::vector<Case>& corpus() {
  static const std::vector<Case> cases = build();
  return cases;
}

const Case& find_case(const std::string& id) {
  for (const Case& c : corpus()) {
    if (c.id == id) return c;
  }
  throw std::out_of_range("no hostile case " + id);
}

const char* outcome_name(Outcome o) {
  switch (o) {
    case Outcome::refused: return "refused";
    case Outcome::completes: return "completes";
    case Outcome::same_as: return "same-as";
    case Outcome::nonfinite_only: return "nonfinite-only";
    case Outcome::no_means: return "no-means";
  }
  return "?";
}

const char* setup_name(Setup s) {
  switch (s) {
    case Setup::none: return "";
    case Setup::unwritable_directory: return "unwritable directory";
    case Setup::file_size_limit: return "ulimit -f";
    case Setup::small_tmpfs: return "small tmpfs";
    case Setup::address_space_limit: return "ulimit -v";
  }
  return "?";
}

}  // namespace zm::hostile
