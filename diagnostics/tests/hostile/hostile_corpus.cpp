/*
 * Holds a catalogue of damaged, unusual and borderline netCDF inputs, with the way a run on each
 * should end. The tables pair an Expectation with a Write, a function that creates the files of
 * the case in a directory handed to it later, so building the catalogue touches no disk. Writers
 * are composed: a base history file is made, an optional Change alters it in memory, and a second
 * step may then alter the finished file through netCDF, HDF5 or raw bytes. Cases that should give
 * the results of another case name it by its id string. build() flattens the tables into one list,
 * which corpus() makes once and find_case() searches.
 */
#include "hostile_corpus.hpp"

#include <hdf5.h>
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

// A quiet NaN compares false with everything, so it passes through range tests differently from an
// infinity; the tables give the two separate expectations.
const float kNaN = std::numeric_limits<float>::quiet_NaN();
const float kInf = std::numeric_limits<float>::infinity();
constexpr float kMissing = 1.0e30f;

// Turns a failed netCDF call into an exception that names the step, so a case whose input could
// not be prepared stops there instead of running on a half-made file.
void ok(int status, const std::string& what) {
  if (status != NC_NOERR) throw std::runtime_error("hostile corpus: " + what + ": " + nc_strerror(status));
}

// ---------------------------------------------------------------------------------------------
// The small history file of most cases: 24 x 6 points and 60 levels, so the grid is in the file;
// 2 records; rows from 70 S to 55 N; land, shallow and full-depth columns; Southern Ocean,
// Atlantic, Indian, Pacific and Nordic Seas columns. Two ocean points are the targets of the
// cases that poison a value: P in the Southern Ocean (Indian sector) and Q in the Indian Ocean.
constexpr int kPi = 2, kPj = 2, kQi = 5, kQj = 4;

// Builds the history in memory with fixed formulas, so each call gives the same file and the
// reference outputs can be compared value by value. The cases depend on these numbers: changing
// the land pattern or the depths can turn P or Q into land, and a value poisoned there would no
// longer reach a mean.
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
  // One region number per row, from south to north. P lies in row 2, so it gets region 1; Q lies
  // in row 4 and gets region 3.
  constexpr int kRowRegion[6] = {1, 1, 6, 3, 2, 9};
  for (int j = 1; j <= h.nlat; ++j) {
    for (int i = 1; i <= h.nlon; ++i) {
      const std::size_t p = h.index(i, j);
      const bool land = (i + 2 * j) % 7 == 0;
      // At P, i + 2j is 6 and i * j is 4, so P is ocean with all 60 levels. At Q, i + 2j is 13 and
      // i * j is 20, so Q is ocean with 12 levels. A point such as (5, 1) gives 7 and is land.
      h.KMT[p] = land ? 0 : (i * j) % 5 == 0 ? 12 : 60;
      h.REGION_MASK[p] = land ? 0 : kRowRegion[j - 1];
      // Rows along latitude circles, so that a band holds a whole row: more than the 10 points
      // below which a band takes its southern neighbour's means.
      h.ULAT[p] = -70.0f + 25.0f * static_cast<float>(j - 1);
      // Columns lie 15 degrees apart, from 7.5 to 352.5, so a row goes round the whole circle. P
      // is at 22.5 and Q at 67.5.
      h.TLONG[p] = 15.0f * static_cast<float>(i) - 7.5f;
      // HTN varies along a row and HTE from row to row, so cells differ in area and a mix-up of
      // indexes or of the two faces changes the means.
      h.HTN[p] = 1.0e7f * (1.0f + 0.05f * static_cast<float>(i));
      h.HTE[p] = 1.1e7f * (1.0f + 0.03f * static_cast<float>(j));
    }
  }
  // Comes after the arrays above are set; dz and the time axis are not set here and are left to
  // this call.
  h.complete();
  return h;
}

// Field values that short and int variables hold exactly.
History small_integral() {
  // Starts from small() and replaces only the value function, so grid, land and record count are
  // the same as in the other small cases.
  History h = small();
  // The sums stay whole and between 8 (TEMP at record 1, level 7, i = 1, j = 6) and 179, well
  // inside a short. For TEMP at P, record 1, level 1, the value is 10 + 1 + 1 + 6 - 2 = 16.
  h.value = [](const std::string& var, int itime, int k, int i, int j) {
    const float base = var == "TEMP" ? 10.0f : var == "SALT" ? 35.0f : var == "PD" ? 25.0f : 100.0f;
    return base + static_cast<float>(itime + k % 7 + 3 * i - j);
  };
  return h;
}

// A change to a history before it is written: its values, its format, the types of its
// variables, its time axis (see fixture::History).
using Change = std::function<void(History&)>;

// The mode is captured by value, because the returned function is called long after this one has
// ended.
Change in_format(int cmode) {
  return [cmode](History& h) { h.cmode = cmode; };
}

// netCDF-4 with the fields shuffled and deflated, in the library's default chunks.
Change deflated() {
  // The format has to change together with the filters: shuffling and deflating exist only in
  // netCDF-4 files.
  return [](History& h) {
    h.cmode = NC_NETCDF4;
    h.deflate_level = 1;
    h.shuffle = true;
  };
}

// Replaces the whole type map of the history, so two such changes do not add up: the later one
// wins. Put all the types a case needs into one map.
Change stored_as(std::map<std::string, nc_type> types) {
  return [types = std::move(types)](History& h) { h.types = types; };
}

// Every field stored as type t.
Change fields_stored_as(nc_type t) {
  // The list holds the three level fields and the four surface fields. Grid variables and time are
  // not in the map and keep their default types.
  std::map<std::string, nc_type> types;
  for (const char* v : {"TEMP", "SALT", "PD", "SHF", "SSH", "SFWF", "QFLUX"}) types[v] = t;
  return stored_as(std::move(types));
}

// Sets the format along with the time axis, so a format chosen by an earlier Change is
// overwritten. Pass the wanted one as cmode, as time.unwritten-netcdf4 does.
Change with_time(std::size_t axis, int written, int cmode = NC_CLOBBER) {
  return [=](History& h) {
    h.cmode = cmode;
    h.time_axis = axis;
    h.time_written = written;
  };
}

void write_history(const fs::path& path, const History& h) { fixture::write_history(path.string(), h); }

// Replaces single values of a variable in an existing file. Values go in as floats for float
// variables (the library refuses an infinity converted from double) and as doubles otherwise.
void set_values(const fs::path& file, const std::string& var,
                const std::vector<std::pair<std::vector<std::size_t>, float>>& values) {
  // Opens the finished file for writing and changes data only, so no define mode is needed and the
  // header stays as it was written.
  int id = -1, varid = -1;
  nc_type type = NC_NAT;
  ok(nc_open(file.c_str(), NC_WRITE, &id), "open " + file.string());
  ok(nc_inq_varid(id, var.c_str(), &varid), "variable " + var);
  ok(nc_inq_vartype(id, varid, &type), "type of " + var);
  for (const auto& [index, value] : values) {
    const double d = value;
    // The library takes as many index entries as the variable has dimensions and cannot see the
    // length of the vector. The index must therefore match the rank: two entries for a grid
    // variable, three or four for a field, one for dz or time.
    ok(type == NC_FLOAT ? nc_put_var1_float(id, varid, index.data(), &value) : nc_put_var1_double(id, varid, index.data(), &d),
       "put " + var);
  }
  // The close is checked too, since buffered data may reach the disk only here.
  ok(nc_close(id), "close " + file.string());
}

// The index of point (i, j) in a grid variable, and of a field value at record t, level k.
std::vector<std::size_t> point(int i, int j) {
  // netCDF indexes count from 0 with the slowest dimension first, so row comes before column. Q,
  // with i = 5 and j = 4, becomes {3, 4}.
  return {static_cast<std::size_t>(j - 1), static_cast<std::size_t>(i - 1)};
}
std::vector<std::size_t> level_point(int t, int k, int i, int j) {
  // Q at record 2, level 7 becomes {1, 6, 3, 4}.
  return {static_cast<std::size_t>(t - 1), static_cast<std::size_t>(k - 1), static_cast<std::size_t>(j - 1),
          static_cast<std::size_t>(i - 1)};
}
std::vector<std::size_t> surface_point(int t, int i, int j) {
  // Surface fields have no depth dimension, so their index has three entries.
  return {static_cast<std::size_t>(t - 1), static_cast<std::size_t>(j - 1), static_cast<std::size_t>(i - 1)};
}

// Decides between a four-entry and a three-entry index. A new level field has to be added here, or
// its values would be set with an index that is one entry short.
bool is_level_field(const std::string& var) { return var == "TEMP" || var == "SALT" || var == "PD"; }

// A field value at P (record 1, level 1) and at Q (record 2, level 7 for level fields).
void set_field_at_p_and_q(const fs::path& file, const std::string& var, float at_p, float at_q) {
  // Both levels lie in the water: P has 60 levels and Q has 12, so level 7 counts there. The two
  // values also sit in different records, so both records of the output are touched.
  if (is_level_field(var)) {
    set_values(file, var, {{level_point(1, 1, kPi, kPj), at_p}, {level_point(2, 7, kQi, kQj), at_q}});
  } else {
    set_values(file, var, {{surface_point(1, kPi, kPj), at_p}, {surface_point(2, kQi, kQj), at_q}});
  }
}

// A file that cannot be opened gives an empty string and no error.
std::string read_bytes(const fs::path& file) {
  std::ifstream f(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), {});
}

void write_bytes(const fs::path& file, const std::string& bytes) {
  // The old contents are dropped first, because the new ones may be shorter, as in the cases that
  // cut a file.
  std::ofstream f(file, std::ios::binary | std::ios::trunc);
  f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!f) throw std::runtime_error("hostile corpus: cannot write " + file.string());
}

// Bytes in the middle of the first chunk of a variable of a netCDF-4 file changed, as a bad
// sector or a botched transfer leaves them.
void damage_first_chunk(const fs::path& file, const char* var) {
  // Asks HDF5 where the chunk lies in the file, then changes the raw bytes there, so the damage
  // goes round the library's own filters and checksums.
  const hsize_t origin[4] = {0, 0, 0, 0};
  unsigned mask = 0;
  haddr_t address = HADDR_UNDEF;
  hsize_t size = 0;
  const hid_t f = H5Fopen(file.c_str(), H5F_ACC_RDONLY, H5P_DEFAULT);
  const hid_t d = f >= 0 ? H5Dopen2(f, var, H5P_DEFAULT) : H5I_INVALID_HID;
  // The origin has four entries for a level field of four dimensions. A chunk that was never
  // stored reports size 0, and the limit of 16 rejects it; it also keeps the eight changed bytes
  // inside the chunk. With 17 bytes, the smallest size accepted, bytes 8 to 15 change.
  const bool found = d >= 0 && H5Dget_chunk_info_by_coord(d, origin, &mask, &address, &size) >= 0 && size > 16;
  // Both handles are closed before the test below can throw, and before the file is rewritten
  // underneath the library.
  if (d >= 0) H5Dclose(d);
  if (f >= 0) H5Fclose(f);
  if (!found) throw std::runtime_error("hostile corpus: no first chunk of " + std::string(var) + " in " + file.string());
  std::string bytes = read_bytes(file);
  // XOR with a nonzero constant alters each byte whatever it held, so the damage cannot turn out
  // to be no change. The file keeps its length, and the metadata that lets it open is untouched.
  for (std::size_t i = address + size / 2; i < address + size / 2 + 8; ++i) bytes[i] = static_cast<char>(bytes[i] ^ 0x5a);
  write_bytes(file, bytes);
}

void put_u32(std::string& bytes, std::size_t at, std::uint32_t v) {
  // Classic headers store numbers with the highest byte first: 300 is written as 00 00 01 2c. The
  // four bytes are overwritten in place, so the caller must make sure they exist.
  for (int b = 0; b < 4; ++b) bytes[at + static_cast<std::size_t>(b)] = static_cast<char>((v >> (24 - 8 * b)) & 0xff);
}

// The position of a name in a classic header (it follows its 4-byte length).
std::size_t name_in_header(const std::string& bytes, const std::string& name) {
  // Names are padded with zeros to a multiple of 4 bytes: "QFLUX" gets three and fills 8 bytes,
  // and the outer remainder gives a name of 4 or 8 letters no padding. The search takes the first
  // match, so for "units" the patch lands on the first attribute of that name.
  const std::string padded = name + std::string((4 - name.size() % 4) % 4, '\0');
  const std::size_t p = bytes.find(padded);
  // A match in the first 4 bytes would leave no room for the length in front of the name, which
  // header_patched() may overwrite.
  if (p == std::string::npos || p < 4) throw std::runtime_error("hostile corpus: no " + name + " in the header");
  return p;
}

// The generator is fully specified by the C++ standard and is used without a distribution, whose
// results may differ between libraries. A seed therefore gives the same bytes everywhere, and a
// failing case can be repeated.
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
  // The own60 sample is given its two horizontal sizes and no km here; the other kind is given
  // nlon and km and no nlat.
  if (kind == sample::GridKind::own60) {
    o.nlon = 12;
    o.nlat = 10;
  } else {
    o.nlon = 6;
    // kmt.out-of-range-288 relies on this 3: it replaces KMT 3, the full depth, by 103. Change
    // both together.
    o.km = 3;
  }
  return sample::write_sample(sample::resolved(o));
}

// ---------------------------------------------------------------------------------------------
// Writers of a case's files.

// The small history file (or another base), changed, as in.nc.
Write history(Change change = nullptr, History (*base)() = small) {
  // The base is called afresh for each write, so a Change cannot leak from one case into the next.
  // A null Change gives an empty function, which is skipped.
  return [change = std::move(change), base](const fs::path& dir) {
    History h = base();
    if (change) change(h);
    write_history(dir / "in.nc", h);
  };
}

// The small history file under another name.
Write named(std::string name) {
  return [name = std::move(name)](const fs::path& dir) { write_history(dir / name, small()); };
}

// A small history file (changed before it is written), then a change to the written file.
Write small_then(std::function<void(const fs::path&)> change, Change before = nullptr) {
  // The two hooks act at different times. `before` alters the history in memory, where formats and
  // stored types can still be chosen; `change` gets the path of the finished file and can put in
  // what the history cannot express, such as raw damage or a single odd value.
  return [change = std::move(change), before = std::move(before)](const fs::path& dir) {
    History h = small();
    if (before) before(h);
    write_history(dir / "in.nc", h);
    change(dir / "in.nc");
  };
}

// A value at P, or at P and Q, of one variable of the small file.
Write small_at_p(std::string var, float value, Change before = nullptr) {
  // The index has two entries, so var must be a grid variable over rows and columns; fields go
  // through fields_at_p_and_q().
  return small_then([var = std::move(var), value](const fs::path& f) { set_values(f, var, {{point(kPi, kPj), value}}); },
                    std::move(before));
}

// Every field's values at P and at Q of the small file.
Write fields_at_p_and_q(float at_p, float at_q) {
  return small_then([at_p, at_q](const fs::path& f) {
    for (const char* v : {"TEMP", "SALT", "PD", "SHF", "SSH", "SFWF", "QFLUX"}) set_field_at_p_and_q(f, v, at_p, at_q);
  });
}

// From here on the bare name means this function, while sample:: still finds the namespace,
// because a name before :: is never looked up as a function.
Write sample(sample::GridKind kind, sample::FileFormat format, int records) {
  return [=](const fs::path& dir) { write_sample(dir, kind, format, records); };
}

Write sample_then(sample::GridKind kind, sample::FileFormat format, int records,
                  std::function<void(const fs::path&, const sample::Written&)> change) {
  // The change runs after the sample is complete and is told by `Written` where the history and
  // grid files are, so callers need not know their names.
  return [=](const fs::path& dir) {
    const sample::Written w = write_sample(dir, kind, format, records);
    change(dir, w);
  };
}

Write truncated_sample(sample::FileFormat format, std::function<std::size_t(std::size_t)> keep) {
  return sample_then(sample::GridKind::own60, format, 2, [keep](const fs::path&, const sample::Written& w) {
    // `keep` gets the full size and returns how many bytes to leave. A result beyond the size
    // leaves the file whole, since substr stops at the end.
    const std::string bytes = read_bytes(w.history);
    write_bytes(w.history, bytes.substr(0, keep(bytes.size())));
  });
}

Write grid288_then(std::function<void(const fs::path& grid)> change) {
  // Writes a valid history beside its grid file and hands over only the grid, so whatever goes
  // wrong in the case comes from the grid source.
  return sample_then(sample::GridKind::rows288, sample::FileFormat::classic, 1,
                     [change](const fs::path&, const sample::Written& w) { change(w.grid); });
}

Write small_patched(std::function<void(std::string&)> patch) {
  // The patch works on the bytes of a valid classic file. The callers overwrite bytes and add
  // none, so the header makes false claims about a file of unchanged length.
  return [patch = std::move(patch)](const fs::path& dir) {
    write_history(dir / "in.nc", small());
    std::string bytes = read_bytes(dir / "in.nc");
    patch(bytes);
    write_bytes(dir / "in.nc", bytes);
  };
}

// A 4-byte big-endian value at a position of the small file's classic header: a name's length,
// or at `offset` bytes after the name.
Write header_patched(std::string name, std::size_t offset, std::uint32_t value) {
  return small_patched([name = std::move(name), offset, value](std::string& b) {
    // A nonzero offset counts from the first letter of the name, padding included. After "QFLUX"
    // or "units", which fill 8 bytes, offset 8 is therefore the first value behind the name.
    put_u32(b, offset == 0 ? name_in_header(b, name) - 4 : name_in_header(b, name) + offset, value);
  });
}

Write bytes_file(std::string bytes) {
  return [bytes = std::move(bytes)](const fs::path& dir) { write_bytes(dir / "in.nc", bytes); };
}

// A file with just the dimensions of a history file and a time axis: the memory guard and the
// size checks come before anything else is looked at.
Write dimensions_only(int cmode, std::size_t nlon, std::size_t nlat, std::size_t km, bool with_kmt = false) {
  // No data is written, so the file stays tiny whatever lengths it declares. The time variable is
  // there, but has no records.
  return [=](const fs::path& dir) {
    NcWriter w((dir / "in.nc").string(), cmode);
    const int dlon = w.dim("nlon", nlon), dlat = w.dim("nlat", nlat);
    w.dim("z_t", km);
    const int dtime = w.dim("time", NC_UNLIMITED);
    w.var("time", NC_DOUBLE, {dtime});
    // KMT is declared over rows and columns but gets no values; it tells a reader that the grid is
    // in this file.
    if (with_kmt) w.var("KMT", NC_INT, {dlat, dlon});
    w.end_def();
    w.close();
  };
}

// ---------------------------------------------------------------------------------------------
// Outcomes.

struct Expectation {
  // Which of the other members count depends on this one: the texts for a refusal, the record
  // count for a completed run, the reference for a comparison, and the differing results for
  // nonfinite_only.
  Outcome outcome = Outcome::refused;
  std::vector<std::string> expect;
  std::string reference;
  std::vector<std::string> differing;
  int records = 0;
};

// These helpers fill Expectation by position, so a new or moved member of the struct means
// changing all five.
Expectation refused(std::vector<std::string> expect) { return {Outcome::refused, std::move(expect), "", {}, 0}; }
Expectation completes(int records) { return {Outcome::completes, {}, "", {}, records}; }
Expectation same_as(std::string reference) { return {Outcome::same_as, {}, std::move(reference), {}, 0}; }
Expectation nonfinite_only(std::string reference, std::vector<std::string> differing) {
  return {Outcome::nonfinite_only, {}, std::move(reference), std::move(differing), 0};
}
Expectation no_means() { return {Outcome::no_means, {}, "", {}, 0}; }

// Takes the place of a list of result names where a NaN or infinite cell area may reach all the
// means.
const std::vector<std::string> kAllResults = {"*"};
const std::vector<std::string> kCannotOpen = {"Cannot open the input file \"in.nc\" as a netCDF file"};
const std::vector<std::string> kCutShort = {"The input file \"in.nc\" is cut short"};
// Several wordings, because the point at which the output runs out of room decides which step
// reports it.
const std::vector<std::string> kWriteFailed = {"Cannot define the output file", "Cannot write", "Cannot finish"};

// One row of a table of cases; the name typed at the prompt and the setup are those of most
// cases unless the row says otherwise.
struct Row {
  // Rows are filled by position and may stop after `write`. A row that needs a setup has to spell
  // out the typed name as well, because that member comes first.
  std::string id;
  std::string description;
  Expectation expected;
  Write write;
  std::string typed = "in.nc";
  Setup setup = Setup::none;
  // Counted in KiB: 64 is a 64 KiB limit, and 4L << 20 is 4194304 KiB, or 4 GiB.
  long limit_kb = 0;
};
using Table = std::vector<Row>;

// ---------------------------------------------------------------------------------------------
// The tables, one per kind of damage.

// Valid inputs whose outputs the other cases are compared with.
Table references() {
  using sample::FileFormat;
  using sample::GridKind;
  // Other tables name these ids as plain strings that nothing here checks, so an id renamed in
  // this table must be renamed in the same_as() and nonfinite_only() calls too. Each altered
  // reference changes the small file with ordinary numbers in the way a NaN, an infinity or a zero
  // face is expected to act, which gives those cases a normal run to be compared with.
  return {
      {"ref.small", "the small history file: 24 x 6 points, 60 levels, 2 records", completes(2), history()},
      {"ref.integral", "the small file with whole-number field values", completes(2), history(nullptr, small_integral)},
      {"ref.missing", "the small file with the missing value 1.0e30 at P and Q in every field", completes(2),
       fields_at_p_and_q(kMissing, kMissing)},
      {"ref.all-land", "the small file with KMT 0 everywhere", completes(2),
       history([](History& h) { h.KMT.assign(h.points(), 0); })},
      {"ref.ulat-far", "ULAT of 1.0e6 degrees at P: the four cells around it fall in no band", completes(2),
       small_at_p("ULAT", 1.0e6f)},
      {"ref.tlong-atlantic", "TLONG of 300 at P, a Southern Ocean column: its Atlantic sector", completes(2),
       small_at_p("TLONG", 300.0f)},
      {"ref.region-none", "REGION_MASK 0 at P: in no basin but the global one", completes(2),
       small_at_p("REGION_MASK", 0.0f)},
      {"ref.kmt-land", "KMT 0 at P: land", completes(2), small_at_p("KMT", 0.0f)},
      {"ref.sample60", "a model-like sample, 12 x 10 points, 60 levels, 2 records", completes(2),
       sample(GridKind::own60, FileFormat::classic, 2)},
      {"ref.sample288", "a model-like 288-row sample with its grid file oqa1_grid.nc", completes(1),
       sample(GridKind::rows288, FileFormat::classic, 1)},
  };
}

// Files cut short, as an interrupted copy leaves them.
Table cut_short() {
  using Keep = std::function<std::size_t(std::size_t)>;
  // A fixed count that ignores the size of the file, for cuts inside or just behind the header.
  auto at = [](std::size_t bytes) -> Keep { return [bytes](std::size_t) { return bytes; }; };
  // These depend on the size and cut into the data. Losing just the last byte is the smallest cut
  // there is, and it must still be noticed.
  const Keep half = [](std::size_t n) { return n / 2; }, all_but_one = [](std::size_t n) { return n - 1; };
  Table t;
  for (const auto& [where, keep] : std::vector<std::pair<std::string, Keep>>{
           {"4", at(4)}, {"100", at(100)}, {"2000", at(2000)}, {"half", half}, {"last-byte", all_but_one}}) {
    t.push_back({"cut.classic." + where, "the classic sample cut short (" + where + ")", refused(kCutShort),
                 truncated_sample(sample::FileFormat::classic, keep)});
  }
  for (const auto& [where, keep] :
       std::vector<std::pair<std::string, Keep>>{{"1000", at(1000)}, {"half", half}, {"last-byte", all_but_one}}) {
    // An HDF5 file records its own length, so the library already refuses a shorter one when it is
    // opened. That is why the expected message differs from that of the classic files.
    t.push_back({"cut.netcdf4." + where, "the netCDF-4 sample cut short (" + where + "): HDF5 refuses it",
                 refused(kCannotOpen), truncated_sample(sample::FileFormat::netcdf4, keep)});
  }
  // The cut is at a fixed 30000 bytes, so the grid file must stay longer than that; a smaller
  // sample would pass through whole.
  t.push_back({"cut.grid-file", "the grid file oqa1_grid.nc cut in half",
               refused({"The grid source \"oqa1_grid.nc\" is cut short"}),
               grid288_then([](const fs::path& g) { write_bytes(g, read_bytes(g).substr(0, 30000)); })});
  return t;
}

// Not netCDF at all.
Table not_netcdf() {
  // Random bytes behind a valid signature can fail at different checks, so three wordings are
  // listed.
  const std::vector<std::string> damaged = {"cut short", "damaged header", "Cannot open"};
  return {
      {"random.empty", "an empty file", refused(kCannotOpen), bytes_file("")},
      {"random.text", "a text file", refused(kCannotOpen), bytes_file("time,temp\n1,20.5\n")},
      {"random.bytes-1k", "1 KiB of random bytes", refused(kCannotOpen), bytes_file(random_bytes(1024, 1))},
      {"random.bytes-100k", "100 KiB of random bytes", refused(kCannotOpen), bytes_file(random_bytes(100000, 2))},
      {"random.cdf1", "the classic signature followed by random bytes", refused(damaged),
       bytes_file(std::string("CDF\x01", 4) + random_bytes(4096, 3))},
      {"random.cdf5", "the CDF-5 signature followed by random bytes", refused(damaged),
       bytes_file(std::string("CDF\x05", 4) + random_bytes(4096, 4))},
      {"random.hdf5", "the HDF5 signature followed by random bytes", refused(kCannotOpen),
       bytes_file(std::string("\x89HDF\r\n\x1a\n", 8) + random_bytes(4096, 5))},
  };
}

// Damaged classic headers that the library would misread (found by fuzzing): a 4-byte value
// written over a name's length (offset 0) or at an offset after a name.
Table damaged_headers() {
  // The offsets follow the header layout. Behind "QFLUX" come 8 bytes of padded name, 4 for the
  // number of dimensions, 12 for its three dimensions and 8 for an empty attribute list, so its
  // type is at 32; giving QFLUX an attribute would move it. Behind "units" the type is at 8 and
  // the element count at 12. The dimension count is at byte 12 of the file, after the signature,
  // the record count and the list tag.
  return {
      {"header.name-of-300-characters",
       "a variable name whose length says 300: the library would copy it past a name buffer of 257 characters",
       refused({"damaged header (a name longer than 256 characters)"}), header_patched("QFLUX", 0, 300)},
      {"header.variable-of-type-0", "a variable of type 0: the library would divide by its size of 0",
       refused({"damaged header (a variable of unknown type)"}), header_patched("QFLUX", 8 + 4 + 12 + 8, 0)},
      {"header.attribute-of-type-0", "an attribute of type 0", refused({"damaged header (an attribute of unknown type)"}),
       header_patched("units", 8, 0)},
      {"header.attribute-of-2-GiB",
       "an attribute that claims 2 GiB in a file of kilobytes: the library would allocate it before reading",
       refused(kCutShort), header_patched("units", 8 + 4, 0x7ffffff0u)},
      {"header.4-billion-dimensions", "a dimension list that claims 4 billion entries", refused(kCutShort),
       small_patched([](std::string& b) { put_u32(b, 12, 0xfffffff0u); })},
      {"header.variable-of-1-billion-dimensions", "a variable that claims 2^30 dimensions", refused(kCutShort),
       header_patched("QFLUX", 8, 0x40000000u)},
  };
}

// Other formats of the same data: read exactly like classic.
Table formats() {
  using sample::FileFormat;
  using sample::GridKind;
  // Only the container changes, so the results must equal those of the classic file. In the two
  // damaged cases the metadata is intact and the file opens; the damage shows when the first chunk
  // of TEMP is decoded, so the message names record 1, level 1.
  return {
      {"format.netcdf4", "the small file as netCDF-4 (HDF5)", same_as("ref.small"), history(in_format(NC_NETCDF4))},
      {"format.netcdf4-classic-model", "the small file as netCDF-4 in the classic model", same_as("ref.small"),
       history(in_format(NC_NETCDF4 | NC_CLASSIC_MODEL))},
      {"format.64bit-offset", "the small file in the 64-bit offset format", same_as("ref.small"),
       history(in_format(NC_64BIT_OFFSET))},
      {"format.64bit-data", "the small file in the CDF-5 format", same_as("ref.small"), history(in_format(NC_64BIT_DATA))},
      {"format.netcdf4-deflated", "the small file as netCDF-4, its fields shuffled and deflated", same_as("ref.small"),
       history(deflated())},
      {"format.netcdf4-named-like-dimensions",
       "the deflated netCDF-4 small file with dimensions named TEMP, SALT and SHF beside the fields",
       same_as("ref.small"), history([](History& h) {
         // Makes the deflating Change and applies it at once, so that the extra dimensions can be
         // added to the same history.
         deflated()(h);
         h.extra_dims = {"TEMP", "SALT", "SHF"};
       })},
      {"format.netcdf4-named-like-dimensions-deep-chunks",
       "the same, not deflated, in chunks 4 levels deep (read through the library with a cache of its own)",
       same_as("ref.small"), history([](History& h) {
         h.cmode = NC_NETCDF4;
         h.level_chunk_depth = 4;
         h.extra_dims = {"TEMP", "SALT", "SHF"};
       })},
      {"format.netcdf4-damaged-chunk", "the deflated netCDF-4 small file with bytes of TEMP's first chunk changed",
       refused({"Cannot read \"TEMP\" of \"in.nc\" at record 1, level 1"}),
       small_then([](const fs::path& f) { damage_first_chunk(f, "TEMP"); }, deflated())},
      {"format.netcdf4-checksum-damaged",
       "netCDF-4 with checksummed chunks, bytes of TEMP's first chunk changed: the library's read fails, and says "
       "so in one line, without the HDF5 library's error stack",
       refused({"Cannot read \"TEMP\" of \"in.nc\" at record 1, level 1"}),
       small_then([](const fs::path& f) { damage_first_chunk(f, "TEMP"); },
                  [](History& h) {
                    // The checksum is used without deflating, so the mismatch itself makes the
                    // read fail, not a broken compressed stream.
                    h.cmode = NC_NETCDF4;
                    h.fletcher32 = true;
                  })},
      {"format.netcdf4-sample", "the model-like sample as netCDF-4", same_as("ref.sample60"),
       sample(GridKind::own60, FileFormat::netcdf4, 2)},
      {"format.netcdf4-sample288", "the 288-row sample and its grid file as netCDF-4", same_as("ref.sample288"),
       sample(GridKind::rows288, FileFormat::netcdf4, 1)},
  };
}

// Variables stored in other types: the library converts, the results are the same.
Table types() {
  // A float survives storage as double unchanged, so those cases compare with ref.small. Short and
  // int hold whole numbers only, so those cases use small_integral() and compare with
  // ref.integral.
  return {
      {"types.fields-double", "every field stored as double", same_as("ref.small"), history(fields_stored_as(NC_DOUBLE))},
      {"types.fields-short", "every field stored as short", same_as("ref.integral"),
       history(fields_stored_as(NC_SHORT), small_integral)},
      {"types.fields-int", "every field stored as int", same_as("ref.integral"),
       history(fields_stored_as(NC_INT), small_integral)},
      {"types.grid-double", "every grid variable stored as double, KMT and REGION_MASK too", same_as("ref.small"),
       history(stored_as({{"KMT", NC_DOUBLE}, {"REGION_MASK", NC_DOUBLE}, {"ULAT", NC_DOUBLE}, {"TLONG", NC_DOUBLE},
                          {"HTN", NC_DOUBLE}, {"HTE", NC_DOUBLE}, {"dz", NC_DOUBLE}}))},
      {"types.region-float", "REGION_MASK stored as float", same_as("ref.small"),
       history(stored_as({{"REGION_MASK", NC_FLOAT}}))},
      {"types.region-fractional", "REGION_MASK as double with 0.25 added: the library cuts the fraction off",
       same_as("ref.small"),
       small_then(
           [](const fs::path& f) {
             // Rebuilds the same history to learn the region of each point, since small() gives
             // the same values on each call.
             const History h = small();
             std::vector<std::pair<std::vector<std::size_t>, float>> v;
             // All 144 points are changed: 6 becomes 6.25 and is read back as 6, and land at 0.25
             // is read back as 0.
             for (int j = 1; j <= h.nlat; ++j)
               for (int i = 1; i <= h.nlon; ++i)
                 v.push_back({point(i, j), static_cast<float>(h.REGION_MASK[h.index(i, j)]) + 0.25f});
             set_values(f, "REGION_MASK", v);
           },
           stored_as({{"REGION_MASK", NC_DOUBLE}}))},
      {"types.time-int", "the time axis stored as int", same_as("ref.small"), history(stored_as({{"time", NC_INT}}))},
      {"types.field-beyond-float", "TEMP as double holding 1e300 at record 2",
       refused({"Cannot read \"TEMP\" of \"in.nc\" at record 2, level 3"}),
       small_then(
           [](const fs::path& f) {
             int id = -1, varid = -1;
             // This value does not fit a float, and set_values() takes floats, so the library is
             // called directly. The 1e12 of the KMT case does fit one and needs no such detour.
             const double big = 1.0e300;
             // Becomes {1, 2, 3, 4}, which is why the expected message names record 2, level 3.
             const std::vector<std::size_t> index = level_point(2, 3, kQi, kQj);
             ok(nc_open(f.c_str(), NC_WRITE, &id), "open");
             ok(nc_inq_varid(id, "TEMP", &varid), "TEMP");
             ok(nc_put_var1_double(id, varid, index.data(), &big), "put");
             ok(nc_close(id), "close");
           },
           stored_as({{"TEMP", NC_DOUBLE}}))},
      {"types.kmt-beyond-int", "KMT as double holding 1e12", refused({"Cannot read \"KMT\""}),
       small_then([](const fs::path& f) { set_values(f, "KMT", {{point(kQi, kQj), 1.0e12f}}); },
                  stored_as({{"KMT", NC_DOUBLE}}))},
  };
}

// Dimension lengths of 0, and lengths whose products pass 32 and 64 bits.
Table dimensions() {
  auto zero = [](std::string dim) -> Write {
    return [dim = std::move(dim)](const fs::path& dir) {
      NcWriter w((dir / "in.nc").string(), NC_NETCDF4);
      // A fixed dimension cannot be defined with length 0, because 0 is the value of NC_UNLIMITED.
      // An unlimited dimension without records has length 0 instead, and netCDF-4 allows several
      // of them, so one can stand beside time. The comparison is between texts, since `dim` is a
      // std::string.
      for (const char* n : {"nlon", "nlat", "z_t"}) w.dim(n, n == dim ? NC_UNLIMITED : 4);
      w.var("time", NC_DOUBLE, {w.dim("time", NC_UNLIMITED)});
      w.end_def();
      w.close();
    };
  };
  // The lengths are picked at the edges of the arithmetic: 65536 x 65536 is 2^32, which becomes 0
  // in 32 bits, and 2147483647 is the largest int. The files themselves stay small, so a refusal
  // has to come from the declared sizes.
  return {
      {"dims.nlon-zero", "dimension nlon of length 0 (netCDF-4)", refused({"gives 0 grid columns"}), zero("nlon")},
      {"dims.nlat-zero", "dimension nlat of length 0 (netCDF-4)", refused({"gives 0 grid rows"}), zero("nlat")},
      {"dims.z_t-zero", "dimension z_t of length 0 (netCDF-4)", refused({"gives 0 levels"}), zero("z_t")},
      {"dims.records-zero", "no time records: the output holds the axes only", completes(0), history([](History& h) {
         // The times made by small() are cleared along with the record count, so that the two
         // agree.
         h.ntime = 0;
         h.time.clear();
       })},
      {"dims.points-beyond-32-bits", "65536 x 65536 points in a classic file of a few bytes",
       refused({"has 65536 x 65536 points and 60 levels, whose arrays need about"}),
       dimensions_only(NC_CLOBBER, 65536, 65536, 60)},
      {"dims.levels-beyond-memory", "2^31 - 1 levels", refused({"2147483647 levels, whose arrays need about"}),
       dimensions_only(NC_64BIT_DATA, 4, 4, 2147483647)},
      {"dims.points-beyond-64-bits",
       "1543503872 x 1838648207 points, whose 104 bytes each wrap 64 bits to 2.5 GiB: "
       "the guard once let them through to an uncaught length_error",
       refused({"whose arrays need more than 16 EiB"}), dimensions_only(NC_NETCDF4, 1543503872, 1838648207, 60, true)},
      {"dims.records-beyond-memory",
       "a netCDF-4 time axis of 2^31 - 1 records (one value written), run under a 4 GiB "
       "address-space limit: refused before the 8 GiB axis is allocated",
       refused({"2147483647 time records, whose arrays need about"}),
       [](const fs::path& dir) {
         NcWriter w((dir / "in.nc").string(), NC_NETCDF4);
         w.dim("nlon", 4);
         w.dim("nlat", 4);
         w.dim("z_t", 60);
         const int t = w.var("time", NC_DOUBLE, {w.dim("time", NC_UNLIMITED)});
         w.end_def();
         // Writing index 2147483646 stretches the time axis to 2147483647 records. The chunks in
         // between are not stored, so the file does not grow with them.
         w.put_slab(t, {2147483646}, {1}, std::vector<double>{1.0});
         w.close();
       },
       "in.nc", Setup::address_space_limit, 4L << 20},
  };
}

// The small file with one record; then, as a writer stopped after writing the time of a second
// leaves it, that time and the fields `written` of the second record (the others never
// written, so they read as their fill values: the library's default, or `fill` declared).
Write one_record_then(int cmode, std::vector<std::string> written, float fill = 0.0f) {
  // Writes a valid one-record file first and reopens it to begin the second record, so the library
  // itself produces the fill values that an interrupted writer would leave.
  return [=](const fs::path& dir) {
    History h = small();
    h.ntime = 1;
    h.time.clear();
    // NC_CLASSIC_MODEL serves here only as a mark for the classic format and is replaced by
    // NC_CLOBBER; other modes pass through.
    h.cmode = cmode == NC_CLASSIC_MODEL ? NC_CLOBBER : cmode;
    const fs::path path = dir / "in.nc";
    write_history(path, h);
    int id = -1, varid = -1;
    ok(nc_open(path.c_str(), NC_WRITE, &id), "open");
    // A fill of 0 means that none is declared, so 0 itself cannot be asked for. The attributes
    // must be in place before the second record begins, because its unwritten values are filled as
    // the record is added.
    if (fill != 0.0f) {
      // A classic file takes new attributes only in define mode, and takes data again only after
      // nc_enddef.
      ok(nc_redef(id), "redef");
      for (const char* v : {"TEMP", "SALT", "PD", "SHF", "SSH", "SFWF", "QFLUX"}) {
        ok(nc_inq_varid(id, v, &varid), v);
        ok(nc_put_att_float(id, varid, "_FillValue", NC_FLOAT, 1, &fill), "_FillValue");
      }
      ok(nc_enddef(id), "enddef");
    }
    const std::size_t second = 1, one = 1;
    const double t = 730.0;
    ok(nc_inq_varid(id, "time", &varid), "time");
    // Writing time at index 1 makes the record dimension 2 long for all record variables, the
    // fields included. From here on, a field left out of `written` reads as fill values there.
    ok(nc_put_vara_double(id, varid, &second, &one, &t), "time");
    const std::size_t n = h.points();
    // An ordinary value that is neither the library's default fill nor -99, so these fields count
    // as written.
    std::vector<float> plane(n, 5.0f);
    for (const std::string& v : written) {
      ok(nc_inq_varid(id, v.c_str(), &varid), v);
      for (std::size_t k = 0; k < static_cast<std::size_t>(h.km); ++k) {
        // Four entries, with the level in the second, so `written` may name level fields only.
        const std::size_t start[4] = {1, k, 0, 0};
        const std::size_t count[4] = {1, 1, static_cast<std::size_t>(h.nlat), static_cast<std::size_t>(h.nlon)};
        ok(nc_put_vara_float(id, varid, start, count, plane.data()), v);
      }
    }
    ok(nc_close(id), "close");
  };
}

// The time variable longer and shorter than the record dimension, or not written for a record.
Table time_axes() {
  // In fields.unwritten-surface all three level fields are written, so SHF is the first field
  // found empty; in the other fields.* cases TEMP is. A change in the order in which the program
  // looks at the fields would change the names in these messages.
  return {
      {"time.longer", "time holds 5 values for 2 records: the first 2 are the times", same_as("ref.small"),
       history(with_time(5, -1))},
      {"time.shorter", "time holds 1 value for 2 records", refused({"holds 1 values for 2 time records"}),
       history(with_time(1, -1))},
      {"time.unwritten-classic", "the fields have 2 records, time only 1 (its fill value after)",
       refused({"holds no value for time record 2"}), history(with_time(0, 1))},
      {"time.unwritten-netcdf4", "as time.unwritten-classic, in netCDF-4", refused({"holds no value for time record 2"}),
       history(with_time(0, 1, NC_NETCDF4))},
      {"fields.unwritten-classic", "one record of fields, then the time of a second and none of its fields",
       refused({"The variable \"TEMP\" of \"in.nc\" holds only fill values at record 2"}),
       one_record_then(NC_CLASSIC_MODEL, {})},
      {"fields.unwritten-netcdf4", "as fields.unwritten-classic, in netCDF-4 (chunks never written)",
       refused({"The variable \"TEMP\" of \"in.nc\" holds only fill values at record 2"}), one_record_then(NC_NETCDF4, {})},
      {"fields.unwritten-surface", "the second record's time and level fields written, not its surface fields",
       refused({"The variable \"SHF\" of \"in.nc\" holds only fill values at record 2"}),
       one_record_then(NC_CLASSIC_MODEL, {"TEMP", "SALT", "PD"})},
      {"fields.unwritten-declared-fill", "as fields.unwritten-classic, the fields declaring _FillValue -99",
       refused({"The variable \"TEMP\" of \"in.nc\" holds only fill values at record 2"}),
       one_record_then(NC_CLASSIC_MODEL, {}, -99.0f)},
  };
}

// KMT out of its range: negative is land, beyond km is every level.
Table kmt_range() {
  return {
      {"kmt.negative", "KMT -5 where the reference has 0", same_as("ref.small"), history([](History& h) {
         // Touches just the land points; the columns of 12 and 60 levels keep their depth.
         for (int& k : h.KMT)
           if (k == 0) k = -5;
       })},
      {"kmt.beyond-km", "KMT 1000 where the reference has 60", same_as("ref.small"), history([](History& h) {
         // 60 is the km of the small file, so only full-depth columns change.
         for (int& k : h.KMT)
           if (k == 60) k = 1000;
       })},
      {"kmt.out-of-range-288", "288 rows, whose density depends on KMT: -3 for 0 and km + 100 for km",
       same_as("ref.sample288"), grid288_then([](const fs::path& g) {
         // The grid file has its own variable, named "kmt" in small letters, and its size is asked
         // of the file because it depends on the sample.
         int id = -1, varid = -1;
         ok(nc_open(g.c_str(), NC_WRITE, &id), "open grid");
         ok(nc_inq_varid(id, "kmt", &varid), "kmt");
         std::vector<int> kmt(fixture::variable_size(id, varid));
         ok(nc_get_var_int(id, varid, kmt.data()), "get kmt");
         // With km = 3, 0 becomes -3 and 3 becomes 103, while 1 and 2 stay, so partly deep columns
         // still test the normal path.
         for (int& k : kmt) k = k == 0 ? -3 : k == 3 ? 103 : k;
         ok(nc_put_var_int(id, varid, kmt.data()), "put kmt");
         ok(nc_close(id), "close");
       })},
  };
}

// NaN and infinities in every field. An infinity is beyond 1.0e10, so it counts as missing; a
// NaN is not a missing mark and poisons the means it enters, and only those.
Table nonfinite_fields() {
  Table t = {{"inf.fields", "+inf at P and -inf at Q in every field: as the missing value", same_as("ref.missing"),
              fields_at_p_and_q(kInf, -kInf)}};
  // Pairs each input field with the ending of its output names.
  for (const auto& [var, outputs] : std::vector<std::pair<std::string, std::string>>{
           {"TEMP", "temp"}, {"SALT", "salt"}, {"PD", "dens"}, {"SHF", "sht"}, {"SSH", "ssh"}, {"SFWF", "sfwf"}}) {
    std::vector<std::string> differing;
    // TEMP gives gtemp, atemp, itemp and ptemp: one name for each basin letter.
    for (const char* basin : {"g", "a", "i", "p"}) differing.push_back(basin + outputs);
    // The name is copied into the lambda by an initializer, both because the writer outlives the
    // loop and because older C++ standards do not let a structured binding be captured directly.
    t.push_back({"nan." + var, "NaN in " + var + " at P and Q: only the " + outputs + " means change",
                 nonfinite_only("ref.small", differing),
                 small_then([var = var](const fs::path& f) { set_field_at_p_and_q(f, var, kNaN, kNaN); })});
  }
  t.push_back({"nan.QFLUX", "NaN in QFLUX, which only 320-row inputs use", same_as("ref.small"),
               small_then([](const fs::path& f) { set_field_at_p_and_q(f, "QFLUX", kNaN, kNaN); })});
  return t;
}

// NaN and infinities in every grid variable.
Table nonfinite_grid() {
  Table t;
  // The same three values go into ULAT and TLONG. In ULAT they should act alike, as a latitude
  // outside all bands.
  for (const auto& [what, v] : std::vector<std::pair<std::string, float>>{{"nan", kNaN}, {"inf", kInf}, {"neg-inf", -kInf}}) {
    t.push_back({what + ".ULAT", what + " in ULAT at P: the cells around it fall in no band", same_as("ref.ulat-far"),
                 small_at_p("ULAT", v)});
    // The two infinities share one reference, the column moved to the Atlantic sector; NaN has
    // another, the column in no basin but the global one.
    t.push_back({what + ".TLONG", what + " in TLONG at P, a Southern Ocean column",
                 same_as(std::isnan(v) ? "ref.region-none" : "ref.tlong-atlantic"), small_at_p("TLONG", v)});
  }
  for (const std::string n : {"HTN", "HTE"}) {
    // HTN and HTE enter the cell areas, which weight all the means, so no single output can be
    // named as the one that changes.
    t.push_back({"nan." + n, "NaN in " + n + " at P: the areas of its cells are NaN", nonfinite_only("ref.small", kAllResults),
                 small_at_p(n, kNaN)});
    t.push_back({"inf." + n, "+inf in " + n + " at P and -inf at Q", nonfinite_only("ref.small", kAllResults),
                 small_then([n](const fs::path& f) { set_values(f, n, {{point(kPi, kPj), kInf}, {point(kQi, kQj), -kInf}}); })});
  }
  // For variables of one dimension. The index counts from 0, so level 10 is 9 and record 1 is 0.
  auto at_index = [](std::string var, std::size_t index, float value) {
    return small_then([var = std::move(var), index, value](const fs::path& f) { set_values(f, var, {{{index}, value}}); });
  };
  // An int variable cannot hold a NaN or an infinity, so the KMT and REGION_MASK rows first store
  // the variable as float and then set the value.
  const Table rest = {
      {"nan.dz", "NaN in dz at level 10: the depths from level 10 down", nonfinite_only("ref.small", {"lev"}),
       at_index("dz", 9, kNaN)},
      {"inf.dz", "+inf in dz at level 10", nonfinite_only("ref.small", {"lev"}), at_index("dz", 9, kInf)},
      {"nan.time", "NaN as the time of record 1", nonfinite_only("ref.small", {"time"}), at_index("time", 0, kNaN)},
      {"inf.time", "+inf as the time of record 2, stored as double: copied as it stands",
       nonfinite_only("ref.small", {"time"}), at_index("time", 1, kInf)},
      {"inf.time-float", "+inf as the time of record 2, stored as float", nonfinite_only("ref.small", {"time"}),
       small_then([](const fs::path& f) { set_values(f, "time", {{{1}, kInf}}); }, stored_as({{"time", NC_FLOAT}}))},
      {"nan.KMT", "KMT stored as float with NaN at P: read as the lowest int, land", same_as("ref.kmt-land"),
       small_at_p("KMT", kNaN, stored_as({{"KMT", NC_FLOAT}}))},
      {"inf.KMT", "KMT stored as float with +inf at P", refused({"Cannot read \"KMT\""}),
       small_at_p("KMT", kInf, stored_as({{"KMT", NC_FLOAT}}))},
      {"nan.REGION_MASK", "REGION_MASK stored as float with NaN at P: in no basin", same_as("ref.region-none"),
       small_at_p("REGION_MASK", kNaN, stored_as({{"REGION_MASK", NC_FLOAT}}))},
  };
  // Added at the end because the rows above come from loops, while these are written out one by
  // one.
  t.insert(t.end(), rest.begin(), rest.end());
  return t;
}

// Cell faces of zero or negative length.
Table cell_faces() {
  // An area is a product of the two faces: a zero in either makes it zero, two minus signs cancel,
  // and one leaves it negative. The four cases cover these outcomes.
  return {
      {"faces.HTN-zero", "HTN 0 everywhere: no cell has area, as if all were land", same_as("ref.all-land"),
       history([](History& h) { h.HTN.assign(h.points(), 0.0f); })},
      {"faces.HTE-zero", "HTE 0 everywhere", same_as("ref.all-land"),
       history([](History& h) { h.HTE.assign(h.points(), 0.0f); })},
      {"faces.both-negative", "HTN and HTE negated: the areas are the same", same_as("ref.small"),
       history([](History& h) {
         // Both arrays have to be negated in the same case; one alone is faces.HTN-negative, with
         // another outcome.
         for (float& x : h.HTN) x = -x;
         for (float& x : h.HTE) x = -x;
       })},
      {"faces.HTN-negative", "HTN negated: every area is negative, no mean has ocean to divide by", no_means(),
       history([](History& h) {
         for (float& f : h.HTN) f = -f;
       })},
  };
}

// Grid files that are no grid files, and inputs that are no files.
Table not_files() {
  const std::vector<std::string> cannot_open = {"Cannot open the grid source \"oqa1_grid.nc\" as a netCDF file"};
  return {
      {"grid.not-netcdf", "oqa1_grid.nc is a text file", refused(cannot_open),
       grid288_then([](const fs::path& g) { write_bytes(g, "lat lon kmt\n"); })},
      {"grid.empty", "oqa1_grid.nc is empty", refused(cannot_open), grid288_then([](const fs::path& g) { write_bytes(g, ""); })},
      {"grid.directory", "oqa1_grid.nc is a directory", refused({"The grid source \"oqa1_grid.nc\" is a directory"}),
       grid288_then([](const fs::path& g) {
         // The file must go first, since a directory cannot be created under a name that a file
         // holds.
         fs::remove(g);
         fs::create_directory(g);
       })},
      {"grid.missing", "the 288-row input without its grid file", refused({"Stopping."}),
       grid288_then([](const fs::path& g) { fs::remove(g); })},
      {"input.directory", "the input is a directory", refused({"The input file \"in.nc\" is a directory"}),
       [](const fs::path& dir) { fs::create_directory(dir / "in.nc"); }},
      {"input.dangling-link", "the input is a symbolic link to nothing", refused({"Ocean tape in.nc missing. Stop."}),
       [](const fs::path& dir) { fs::create_symlink("nowhere.nc", dir / "in.nc"); }},
  };
}

// Names with blanks, shell characters and more than the output's name can take.
Table names() {
  // If the name ever reached a shell unquoted, the two touch commands would run. It holds no
  // slash, so it is still a single file name, and the same string names the file and is typed at
  // the prompt.
  const std::string shell = "run 1 $(touch pwned) `touch pwned2`; & | > 'q' \"dq\" \\ *?[a].nc";
  const std::string utf8 = "Meßdaten März – Lauf 2.nc";
  // 245 + 3 = 248 characters, which the file system still accepts for the input. With the 8 of
  // "TSDsurf_" the output name has 256, one more than the usual limit of 255.
  const std::string too_long = std::string(245, 'x') + ".nc";
  return {
      {"name.shell-characters", "a name full of shell characters, used as typed", same_as("ref.small"), named(shell), shell},
      {"name.utf8-and-blanks", "a UTF-8 name with blanks", same_as("ref.small"), named(utf8), utf8},
      {"name.leading-blank", "a name that begins with a blank keeps it", same_as("ref.small"), named(" in.nc"), " in.nc"},
      {"name.trailing-blanks", "trailing blanks of the typed name are dropped", same_as("ref.small"), history(), "in.nc   "},
      {"name.too-long-for-the-output", "a 248-character name: \"TSDsurf_\" makes it longer than a file name can be",
       refused({"Cannot give the output file its name"}), named(too_long), too_long},
  };
}

// Output that cannot be written.
Table outputs() {
  // The input is valid in all these cases; the setup and its limit cause the failure. The two file
  // size limits differ so that the write breaks off once within the first record and once after
  // it.
  return {
      {"output.unwritable-directory", "the working directory does not let the program create files",
       refused({"Cannot create the output file \"TSDsurf_in.nc\""}), history(), "in.nc", Setup::unwritable_directory},
      {"output.file-size-limit", "ulimit -f 64: the output stops growing within record 1", refused(kWriteFailed),
       history(), "in.nc", Setup::file_size_limit, 64},
      {"output.file-size-limit-late", "ulimit -f 1500: record 1 fits, record 2 does not", refused(kWriteFailed),
       history(), "in.nc", Setup::file_size_limit, 1500},
      {"output.disk-full", "a tmpfs of 700 KiB as the working directory fills up during the write",
       refused(kWriteFailed), history(), "in.nc", Setup::small_tmpfs, 700},
  };
}

std::vector<Case> build() {
  std::vector<Case> cases;
  // The order here is the order of the corpus. The references come first, so whoever walks the
  // list meets a reference before the cases that name it. A new table takes effect only once it is
  // listed here.
  for (const Table& table : {references(), cut_short(), not_netcdf(), damaged_headers(), formats(), types(),
                             dimensions(), time_axes(), kmt_range(), nonfinite_fields(), nonfinite_grid(),
                             cell_faces(), not_files(), names(), outputs()}) {
    for (const Row& r : table) {
      // Flattens the nested Expectation into the case. A member added to Row or Expectation must
      // be copied here too, or it is silently lost.
      Case c;
      c.id = r.id;
      c.description = r.description;
      c.typed = r.typed;
      c.outcome = r.expected.outcome;
      c.expect = r.expected.expect;
      c.reference = r.expected.reference;
      c.differing = r.expected.differing;
      c.records = r.expected.records;
      c.setup = r.setup;
      c.limit_kb = r.limit_kb;
      // Copied, not moved, because the row is const.
      c.write = r.write;
      cases.push_back(std::move(c));
    }
  }
  return cases;
}

}  // namespace

const std::vector<Case>& corpus() {
  // Built on the first call and kept until the program ends, so references to its cases stay
  // valid. C++ makes this first initialization happen once, even with several threads.
  static const std::vector<Case> cases = build();
  return cases;
}

const Case& find_case(const std::string& id) {
  // A plain search from the front: if two cases shared an id, the first would be found and the
  // other could not be reached by name.
  for (const Case& c : corpus()) {
    if (c.id == id) return c;
  }
  // An unknown id throws, so a misspelt reference shows up when it is looked up and does not pass
  // as an empty case.
  throw std::out_of_range("no hostile case " + id);
}

const char* outcome_name(Outcome o) {
  // There is no default branch, so that a compiler can warn when an Outcome is added without a
  // name. The "?" below is for values outside the enumeration.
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
    // A case without a setup gives an empty text, not the word "none", so a caller that prints it
    // shows nothing.
    case Setup::none: return "";
    case Setup::unwritable_directory: return "unwritable directory";
    case Setup::file_size_limit: return "ulimit -f";
    case Setup::small_tmpfs: return "small tmpfs";
    case Setup::address_space_limit: return "ulimit -v";
  }
  return "?";
}

}  // namespace zm::hostile
