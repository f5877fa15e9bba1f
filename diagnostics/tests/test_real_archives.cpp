// Files and situations from real archives: packed fields, declared fill values, inputs that
// change while they are read, special files, limits of the machine, debris of killed runs.
#include <gtest/gtest.h>
#include <netcdf.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <functional>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "field_packing.hpp"
#include "fixture.hpp"
#include "field_lookup.hpp"
#include "history.hpp"
#include "run_plan.hpp"
#include "input_file.hpp"
#include "level_read.hpp"
#include "machine_limits.hpp"
#include "netcdf_io.hpp"
#include "watched_file.hpp"

#ifndef ZM_PROGRAM
#error "ZM_PROGRAM must name the built program"
#endif

namespace {

using fixture::History;
using fixture::RunResult;
using fixture::ScratchDir;

void ok(int status, const std::string& what) {
  ASSERT_EQ(status, NC_NOERR) << what << ": " << nc_strerror(status);
}

// A small history file with 60 levels (its grid inside), rows along latitude circles and a
// column of land; fields vary with record, level and point.
History small(int ntime = 2) {
  History h;
  h.nlon = 12;
  h.nlat = 6;
  h.ntime = ntime;
  const std::size_t n = h.points();
  h.KMT.assign(n, 60);
  h.ULAT.resize(n);
  h.TLONG.resize(n);
  for (int j = 1; j <= h.nlat; ++j) {
    for (int i = 1; i <= h.nlon; ++i) {
      const std::size_t p = static_cast<std::size_t>((j - 1) * h.nlon + (i - 1));
      h.ULAT[p] = -50.0f + 20.0f * static_cast<float>(j - 1);
      h.TLONG[p] = 30.0f * static_cast<float>(i) - 15.0f;
      if (i == 3) h.KMT[p] = 0;
      if (i == 7) h.KMT[p] = 20;
    }
  }
  h.complete();
  return h;
}

// Every variable of a netCDF file as floats, by name.
std::map<std::string, std::vector<float>> read_all(const std::string& path) {
  std::map<std::string, std::vector<float>> vars;
  int id = -1, nvars = 0;
  if (nc_open(path.c_str(), NC_NOWRITE, &id) != NC_NOERR) return vars;
  nc_inq_nvars(id, &nvars);
  for (int v = 0; v < nvars; ++v) {
    char name[NC_MAX_NAME + 1] = {};
    int ndims = 0, dimids[NC_MAX_VAR_DIMS];
    nc_inq_var(id, v, name, nullptr, &ndims, dimids, nullptr);
    std::size_t count = 1;
    for (int d = 0; d < ndims; ++d) {
      std::size_t len = 0;
      nc_inq_dimlen(id, dimids[d], &len);
      count *= len;
    }
    std::vector<float>& values = vars[name];
    values.resize(count);
    if (count > 0) nc_get_var_float(id, v, values.data());
  }
  nc_close(id);
  return vars;
}

// Whether two outputs hold the same variables with the same bits (NaN included).
::testing::AssertionResult same_bits(const std::string& a, const std::string& b) {
  const auto va = read_all(a), vb = read_all(b);
  if (va.empty()) return ::testing::AssertionFailure() << "cannot read " << a;
  if (va.size() != vb.size()) return ::testing::AssertionFailure() << "different variables";
  for (const auto& [name, values] : va) {
    const auto it = vb.find(name);
    if (it == vb.end() || it->second.size() != values.size()) {
      return ::testing::AssertionFailure() << name << " differs in shape";
    }
    if (std::memcmp(values.data(), it->second.data(), values.size() * sizeof(float)) != 0) {
      for (std::size_t i = 0; i < values.size(); ++i) {
        if (std::memcmp(&values[i], &it->second[i], sizeof(float)) != 0) {
          return ::testing::AssertionFailure() << name << "[" << i << "]: " << values[i] << " vs " << it->second[i];
        }
      }
    }
  }
  return ::testing::AssertionSuccess();
}

// ---------------------------------------------------------------------------------------------
// Packed fields and declared fill values.

// A numeric attribute of a given type.
struct Att {
  nc_type type;
  double value;
};

void put_att(int ncid, int varid, const char* name, const Att& a) {
  int status = NC_NOERR;
  switch (a.type) {
    case NC_BYTE: { const signed char v = static_cast<signed char>(a.value); status = nc_put_att_schar(ncid, varid, name, a.type, 1, &v); break; }
    case NC_SHORT: { const short v = static_cast<short>(a.value); status = nc_put_att_short(ncid, varid, name, a.type, 1, &v); break; }
    case NC_USHORT: { const unsigned short v = static_cast<unsigned short>(a.value); status = nc_put_att_ushort(ncid, varid, name, a.type, 1, &v); break; }
    case NC_INT: { const int v = static_cast<int>(a.value); status = nc_put_att_int(ncid, varid, name, a.type, 1, &v); break; }
    case NC_FLOAT: { const float v = static_cast<float>(a.value); status = nc_put_att_float(ncid, varid, name, a.type, 1, &v); break; }
    default: status = nc_put_att_double(ncid, varid, name, a.type, 1, &a.value); break;
  }
  ok(status, name);
}

// How one field variable is stored.
struct Stored {
  const char* name;  // any of the names the program knows
  bool level;        // (time, depth, lat, lon), else (time, lat, lon)
  nc_type type;
  std::optional<Att> scale, offset, fill, missing;

  // The value the file holds at a point: an integer of the stored type's range, or the declared
  // fill or missing value at a few points.
  double stored(int itime, int k, int i, int j) const {
    const int at = (i * 3 + j * 5 + k + itime) % 11;
    if (at == 0 && fill) return fill->value;
    if (at == 1 && missing) return missing->value;
    const double range = type == NC_BYTE ? 100.0 : type == NC_FLOAT ? 2000.0 : 20000.0;
    const double wave = std::round(range * std::sin(0.7 * i + 1.3 * j + 0.05 * k + 0.4 * itime));
    return type == NC_USHORT ? wave + range : wave;
  }

  // What the program must make of it: stored * scale_factor + add_offset in the arithmetic of
  // the attributes' type, the missing value 1.0e30 for a declared fill or missing value.
  float unpacked(double s) const {
    if (!scale && !offset) {  // declared values compared after conversion to float
      const float f = static_cast<float>(s);
      const bool flagged = (fill && f == static_cast<float>(fill->value)) || (missing && f == static_cast<float>(missing->value));
      return flagged ? 1.0e30f : f;
    }
    if ((fill && s == fill->value) || (missing && s == missing->value)) return 1.0e30f;
    const nc_type math = scale ? scale->type : offset->type;
    const double sd = scale ? scale->value : 1.0, od = offset ? offset->value : 0.0;
    if (math == NC_DOUBLE) return static_cast<float>(s * sd + od);
    const float product = static_cast<float>(s) * static_cast<float>(sd);
    return product + static_cast<float>(od);
  }
};

// The fixture's name of the field a variable name stands for.
std::string usual_name(const std::string& name) {
  const std::map<std::string, std::string> usual = {{"temp", "TEMP"}, {"salt", "SALT"}, {"S", "SALT"}, {"s", "SALT"},
                                                    {"pd", "PD"},     {"shf", "SHF"},   {"ah1", "SSH"}, {"ssf", "SFWF"}};
  const auto it = usual.find(name);
  return it == usual.end() ? name : it->second;
}

// h without the fields that `packed` supplies.
History without(History h, const std::vector<Stored>& packed) {
  for (const Stored& s : packed) {
    auto& list = s.level ? h.level_vars : h.surface_vars;
    std::erase_if(list, [&](const std::string& v) { return v == usual_name(s.name); });
  }
  return h;
}

// Writes h into `path` with the variables of `packed` stored as they say, the others as floats.
void write_packed_history(const std::string& path, History h, const std::vector<Stored>& packed, bool netcdf4) {
  fixture::write_history(path, without(h, packed));
  if (netcdf4) {
    // The fixture writes the classic format; nccopy turns the file into netCDF-4.
    const RunResult r = fixture::run_command("nccopy -k nc4 '" + path + "' '" + path + ".4' && mv '" + path + ".4' '" + path + "'", "");
    ASSERT_EQ(r.exit_status, 0) << r.err;
  }
  int id = -1;
  ok(nc_open(path.c_str(), NC_WRITE, &id), "open");
  ok(nc_redef(id), "redef");
  int dlon = -1, dlat = -1, dlev = -1, dtime = -1;
  ok(nc_inq_dimid(id, "nlon", &dlon), "nlon");
  ok(nc_inq_dimid(id, "nlat", &dlat), "nlat");
  ok(nc_inq_dimid(id, "z_t", &dlev), "z_t");
  ok(nc_inq_dimid(id, "time", &dtime), "time");
  std::vector<int> ids;
  for (const Stored& s : packed) {
    const int dims4[4] = {dtime, dlev, dlat, dlon};
    const int dims3[3] = {dtime, dlat, dlon};
    int v = -1;
    ok(nc_def_var(id, s.name, s.type, s.level ? 4 : 3, s.level ? dims4 : dims3, &v), s.name);
    if (s.fill) put_att(id, v, "_FillValue", *s.fill);
    if (s.missing) put_att(id, v, "missing_value", *s.missing);
    if (s.scale) put_att(id, v, "scale_factor", *s.scale);
    if (s.offset) put_att(id, v, "add_offset", *s.offset);
    ids.push_back(v);
  }
  ok(nc_enddef(id), "enddef");
  const std::size_t nlat = static_cast<std::size_t>(h.nlat), nlon = static_cast<std::size_t>(h.nlon);
  std::vector<double> slab(h.points());
  for (std::size_t s = 0; s < packed.size(); ++s) {
    const Stored& p = packed[s];
    for (int t = 1; t <= h.ntime; ++t) {
      for (int k = 1; k <= (p.level ? h.km : 1); ++k) {
        for (int j = 1; j <= h.nlat; ++j) {
          for (int i = 1; i <= h.nlon; ++i) slab[static_cast<std::size_t>(j - 1) * nlon + static_cast<std::size_t>(i - 1)] = p.stored(t, k, i, j);
        }
        const std::size_t start4[4] = {static_cast<std::size_t>(t - 1), static_cast<std::size_t>(k - 1), 0, 0};
        const std::size_t count4[4] = {1, 1, nlat, nlon};
        const std::size_t start3[3] = {static_cast<std::size_t>(t - 1), 0, 0};
        const std::size_t count3[3] = {1, nlat, nlon};
        ok(nc_put_vara_double(id, ids[s], p.level ? start4 : start3, p.level ? count4 : count3, slab.data()), p.name);
      }
    }
  }
  ok(nc_close(id), "close");
}

// The same history with the packed variables written as the floats they stand for.
void write_unpacked_history(const std::string& path, History h, const std::vector<Stored>& packed) {
  h = without(h, packed);
  for (const Stored& s : packed) (s.level ? h.level_vars : h.surface_vars).push_back(s.name);
  h.complete();
  const auto base = h.value;
  h.value = [base, packed](const std::string& var, int itime, int k, int i, int j) {
    for (const Stored& s : packed) {
      if (var == s.name) return s.unpacked(s.stored(itime, k, i, j));
    }
    return base(var, itime, k, i, j);
  };
  fixture::write_history(path, h);
}

TEST(PackedFields, AverageAsTheValuesTheyStandFor) {
  const Att f_scale{NC_FLOAT, 0.001}, f_offset{NC_FLOAT, 15.0};
  const Att d_scale{NC_DOUBLE, 0.0007}, d_offset{NC_DOUBLE, 34.5};
  struct Case {
    const char* what;
    std::vector<Stored> fields;
    bool netcdf4 = false;
  };
  const Case cases[] = {
      {"every field short, float and double attributes, fill and missing values declared",
       {{"TEMP", true, NC_SHORT, f_scale, f_offset, Att{NC_SHORT, -32767}, std::nullopt},
        {"SALT", true, NC_SHORT, d_scale, d_offset, std::nullopt, Att{NC_SHORT, -999}},
        {"PD", true, NC_SHORT, Att{NC_FLOAT, 0.0001}, Att{NC_FLOAT, 25.0}, Att{NC_SHORT, -32767}, Att{NC_SHORT, 32000}},
        {"SHF", false, NC_SHORT, Att{NC_FLOAT, 0.01}, std::nullopt, Att{NC_SHORT, -32767}, std::nullopt},
        {"SSH", false, NC_BYTE, std::nullopt, Att{NC_DOUBLE, -40.0}, std::nullopt, Att{NC_BYTE, 127}},
        {"SFWF", false, NC_INT, Att{NC_DOUBLE, 1.0e-9}, std::nullopt, Att{NC_INT, -2147483647}, std::nullopt},
        {"QFLUX", false, NC_SHORT, Att{NC_FLOAT, 0.5}, Att{NC_FLOAT, 1.0}, std::nullopt, std::nullopt}}},
      {"the other names, a missing_value given as a float for a short field",
       {{"temp", true, NC_SHORT, f_scale, f_offset, std::nullopt, Att{NC_FLOAT, -32767.0}},
        {"S", true, NC_SHORT, d_scale, d_offset, Att{NC_SHORT, 32767}, std::nullopt},
        {"pd", true, NC_INT, Att{NC_FLOAT, 0.0001}, Att{NC_FLOAT, 25.0}, std::nullopt, std::nullopt},
        {"shf", false, NC_SHORT, Att{NC_FLOAT, 0.01}, std::nullopt, std::nullopt, std::nullopt},
        {"ah1", false, NC_SHORT, Att{NC_DOUBLE, 0.01}, std::nullopt, Att{NC_SHORT, -1}, std::nullopt},
        {"ssf", false, NC_SHORT, Att{NC_FLOAT, 1.0e-7f}, std::nullopt, std::nullopt, std::nullopt}}},
      {"floats without scale and offset, fill and missing values declared",
       {{"TEMP", true, NC_FLOAT, std::nullopt, std::nullopt, Att{NC_FLOAT, -999.0}, Att{NC_FLOAT, -1.0}},
        {"SHF", false, NC_FLOAT, std::nullopt, std::nullopt, std::nullopt, Att{NC_DOUBLE, 5.0}}}},
      {"netCDF-4: unsigned short and byte",
       {{"TEMP", true, NC_USHORT, f_scale, Att{NC_FLOAT, -10.0}, Att{NC_USHORT, 65535}, std::nullopt},
        {"SSH", false, NC_BYTE, d_scale, std::nullopt, Att{NC_BYTE, -127}, std::nullopt}},
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchDir dir;
    const History h = small();
    write_packed_history("packed.nc", h, c.fields, c.netcdf4);
    write_unpacked_history("plain.nc", h, c.fields);
    const RunResult packed = fixture::run_program("packed.nc");
    const RunResult plain = fixture::run_program("plain.nc");
    ASSERT_EQ(plain.exit_status, 0) << plain.out;
    ASSERT_EQ(packed.exit_status, 0) << packed.out;
    EXPECT_TRUE(same_bits("TSDsurf_packed.nc", "TSDsurf_plain.nc"));
  }
}

// The unpacking of one slab, value by value, in both arithmetics.
TEST(PackedFields, UnpackInTheArithmeticOfTheirAttributes) {
  ScratchDir dir;
  struct Case {
    Stored field;
    std::vector<double> values;
  };
  const Case cases[] = {
      // 0.1 and 0.7 are not floats: float arithmetic (two roundings) and double arithmetic (one)
      // differ for some of these values.
      {{"TEMP", true, NC_SHORT, Att{NC_FLOAT, 0.1}, Att{NC_FLOAT, 0.7}, Att{NC_SHORT, -32767}, std::nullopt},
       {1, 3, 7, 29, 1234, -32767, -32766, 32767}},
      {{"TEMP", true, NC_SHORT, Att{NC_DOUBLE, 0.1}, Att{NC_DOUBLE, 0.7}, std::nullopt, Att{NC_SHORT, 7}},
       {1, 3, 7, 29, 1234, -32767, -32766, 32767}},
      {{"TEMP", true, NC_INT, std::nullopt, Att{NC_DOUBLE, 0.7}, Att{NC_INT, 123456789}, std::nullopt},
       {123456789, 123456788, 16777217, -5}},
      {{"TEMP", true, NC_BYTE, Att{NC_FLOAT, 0.25}, std::nullopt, std::nullopt, Att{NC_DOUBLE, 3.5}},  // 3.5: no byte
       {3, 4, -128, 127}},
      {{"TEMP", true, NC_FLOAT, std::nullopt, std::nullopt, Att{NC_FLOAT, -999.0}, Att{NC_DOUBLE, 0.1}},
       {-999.0, 0.5, static_cast<float>(0.1), 0.1, 2.0e10}},
  };
  int differing = 0;  // values whose float and double unpacking differ
  for (const Case& c : cases) {
    const Stored& f = c.field;
    SCOPED_TRACE(testing::Message() << "type " << f.type << (f.scale || f.offset ? " packed" : " plain"));
    int id = -1, v = -1, d = -1;
    ok(nc_create("a.nc", NC_CLOBBER, &id), "create");
    ok(nc_def_dim(id, "x", c.values.size(), &d), "dim");
    ok(nc_def_var(id, "TEMP", f.type, 1, &d, &v), "var");
    if (f.fill) put_att(id, v, "_FillValue", *f.fill);
    if (f.missing) put_att(id, v, "missing_value", *f.missing);
    if (f.scale) put_att(id, v, "scale_factor", *f.scale);
    if (f.offset) put_att(id, v, "add_offset", *f.offset);
    ok(nc_enddef(id), "enddef");
    ok(nc_put_var_double(id, v, c.values.data()), "put");
    ok(nc_close(id), "close");

    ok(nc_open("a.nc", NC_NOWRITE, &id), "open");
    const zm::FieldPacking p = zm::read_field_packing(id, v, f.type, "TEMP", "a.nc");
    EXPECT_EQ(p.packed, f.scale.has_value() || f.offset.has_value());
    std::vector<unsigned char> raw(c.values.size() * p.stored_size());
    std::vector<float> out(c.values.size());
    ok(p.packed ? nc_get_var(id, v, raw.data()) : nc_get_var_float(id, v, out.data()), "read");
    nc_close(id);
    zm::unpack_slab(p, raw.data(), out.data(), out.size());
    for (std::size_t i = 0; i < c.values.size(); ++i) {
      const double s = f.type == NC_FLOAT ? static_cast<double>(static_cast<float>(c.values[i])) : c.values[i];
      const float expected = f.unpacked(s);
      EXPECT_EQ(std::bit_cast<std::uint32_t>(out[i]), std::bit_cast<std::uint32_t>(expected))
          << "stored " << c.values[i] << ": " << out[i] << " instead of " << expected;
      if (f.scale && f.scale->value == 0.1 && expected != 1.0e30f) {
        const float in_float = static_cast<float>(s) * 0.1f + 0.7f;
        const float in_double = static_cast<float>(s * 0.1 + 0.7);
        differing += in_float != in_double;
      }
    }
  }
  EXPECT_GT(differing, 0) << "the cases do not tell float from double arithmetic";
}

TEST(PackedFields, RefuseAScaleThatIsNotOneNumber) {
  ScratchDir dir;
  History h = small(1);
  fixture::write_history("h.nc", h);
  int id = -1, v = -1;
  ok(nc_open("h.nc", NC_WRITE, &id), "open");
  ok(nc_redef(id), "redef");
  ok(nc_inq_varid(id, "SALT", &v), "SALT");
  const float two[2] = {0.1f, 0.2f};
  ok(nc_put_att_float(id, v, "scale_factor", NC_FLOAT, 2, two), "scale_factor");
  ok(nc_close(id), "close");
  const RunResult r = fixture::run_program("h.nc");
  EXPECT_EQ(r.exit_status, 1);
  EXPECT_TRUE(r.out.ends_with(" The variable \"SALT\" of \"h.nc\" has a scale_factor that is not a single number, so "
                              "its values cannot be unpacked; fix the attribute or unpack the file (ncpdq -U). Stop.\n"))
      << r.out;
  EXPECT_EQ(fixture::list_dir("."), std::vector<std::string>{"h.nc"});
}

// ---------------------------------------------------------------------------------------------
// The time axis: a time equal to a declared fill value is a time; a record never written reads
// as the library's default fill value and is refused.

TEST(TimeAxis, OnlyTheDefaultFillValueMarksAnUnwrittenRecord) {
  struct Case {
    const char* what;
    std::vector<double> time;
    std::optional<double> declared_fill;
    int exit_status;
  };
  const Case cases[] = {
      {"a time equal to the declared _FillValue", {0.0, 31.0}, 0.0, 0},
      {"a time equal to a declared negative _FillValue", {-1.0, 31.0}, -1.0, 0},
      {"a time equal to the default fill value", {0.0, NC_FILL_DOUBLE}, std::nullopt, 1},
      {"a time equal to the default fill value, another one declared", {0.0, NC_FILL_DOUBLE}, 5.0, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchDir dir;
    History h = small(2);
    h.time = c.time;
    fixture::write_history("h.nc", h);
    if (c.declared_fill) {
      int id = -1, v = -1;
      ok(nc_open("h.nc", NC_WRITE, &id), "open");
      ok(nc_redef(id), "redef");
      ok(nc_inq_varid(id, "time", &v), "time");
      ok(nc_put_att_double(id, v, "_FillValue", NC_DOUBLE, 1, &*c.declared_fill), "_FillValue");
      ok(nc_close(id), "close");
    }
    const RunResult r = fixture::run_program("h.nc");
    EXPECT_EQ(r.exit_status, c.exit_status) << r.out;
    if (c.exit_status == 0) {
      const auto out = read_all("TSDsurf_h.nc");
      ASSERT_EQ(out.count("time"), 1u);
      EXPECT_EQ(out.at("time"), (std::vector<float>{static_cast<float>(c.time[0]), static_cast<float>(c.time[1])}));
    } else {
      EXPECT_TRUE(r.out.ends_with(" The variable \"time\" of \"h.nc\" holds no value for time record 2 (only its fill "
                                  "value); the file is incomplete. Stop.\n"))
          << r.out;
    }
  }
}

}  // namespace

namespace {

// ---------------------------------------------------------------------------------------------
// An input that changes while it is read: what identifies it is noted at open and checked again.

void write_bytes(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

TEST(WatchedFile, NoticesAFileChangedInPlaceOrReplaced) {
  ScratchDir dir;
  const std::string original(1000, 'a');
  struct Case {
    const char* what;
    std::function<void()> change;
    std::string seen;      // what change() says; empty: nothing
    bool path_names_it;    // check_path_still_names_it() passes
  };
  const Case cases[] = {
      {"left alone", [] {}, "", true},
      {"read", [] { (void)fixture::read_file("f"); }, "", true},
      {"cut to half its size", [] { ASSERT_EQ(truncate("f", 500), 0); }, "its size went from 1000 to 500 bytes", true},
      {"grown", [] { std::ofstream("f", std::ios::app) << "more"; }, "its size went from 1000 to 1004 bytes", true},
      {"copied over with a file of the same size", [] { write_bytes("f", std::string(1000, 'b')); }, "it was modified", true},
      {"replaced under its name", [] { write_bytes("g", std::string(1000, 'a')); ASSERT_EQ(rename("g", "f"), 0); },
       "it was deleted or replaced by another file", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    write_bytes("f", original);
    // Times of long ago, so that any write gives new ones whatever the clock's granularity.
    const struct timespec old[2] = {{946684800, 0}, {946684800, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, "f", old, 0), 0);
    const zm::WatchedFile watched("f", "input file");
    c.change();
    EXPECT_EQ(watched.change(), c.seen);
    if (c.seen.empty()) {
      EXPECT_NO_THROW(watched.check());
    } else {
      try {
        watched.check();
        ADD_FAILURE() << "no refusal";
      } catch (const zm::Refusal& r) {
        EXPECT_EQ(std::string(r.what()), "The input file \"f\" changed while it was read (" + c.seen +
                                             "); run again on the complete file. Stop.");
      }
    }
    if (c.path_names_it) {
      EXPECT_NO_THROW(watched.check_path_still_names_it());
    } else {
      EXPECT_THROW(watched.check_path_still_names_it(), zm::Refusal);
    }
  }
}

// ---------------------------------------------------------------------------------------------
// Special files: named pipes and devices are refused before they are opened; the library's
// run-control files are not read.

// The program with a time limit: a run that hangs fails the test instead of holding it.
RunResult run_with_limit(const std::string& typed) {
  return fixture::run_command("timeout 20 " + std::string(ZM_PROGRAM), typed + "\n");
}

// A history of 288 rows whose grid comes from oqa1_grid.nc.
History rows288() {
  History h;
  h.nlon = 2;
  h.nlat = 288;
  h.km = 3;
  h.grid_in_file = false;
  h.complete();
  return h;
}

TEST(SpecialFiles, AreRefusedForWhatTheyAre) {
  struct Case {
    const char* what;
    std::function<void()> setup;
    std::string last_line;
  };
  const std::string pipe_line = " The input file \"in.nc\" is a named pipe (FIFO), not a netCDF file; name the file itself. Stop.\n";
  const Case cases[] = {
      {"the input is a named pipe", [] { ASSERT_EQ(mkfifo("in.nc", 0644), 0); }, pipe_line},
      {"the input is a link to a named pipe",
       [] {
         ASSERT_EQ(mkfifo("pipe", 0644), 0);
         ASSERT_EQ(symlink("pipe", "in.nc"), 0);
       },
       pipe_line},
      {"the input is a link to a character device", [] { ASSERT_EQ(symlink("/dev/zero", "in.nc"), 0); },
       " The input file \"in.nc\" is a character device, not a netCDF file; name the file itself. Stop.\n"},
      {"the grid file is a named pipe",
       [] {
         fixture::write_history("in.nc", rows288());
         ASSERT_EQ(mkfifo("oqa1_grid.nc", 0644), 0);
       },
       " The grid source \"oqa1_grid.nc\" is a named pipe (FIFO), not a netCDF file; name the file itself. Stop.\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchDir dir;
    c.setup();
    const std::vector<std::string> before = fixture::list_dir(".");
    const RunResult r = run_with_limit("in.nc");
    EXPECT_EQ(r.exit_status, 1);
    EXPECT_TRUE(r.out.ends_with(c.last_line)) << r.out;
    EXPECT_EQ(fixture::list_dir("."), before);
  }
}

TEST(SpecialFiles, RunControlFilesOfTheLibraryAreNotRead) {
  for (const char* name : {".ncrc", ".daprc", ".dodsrc"}) {
    SCOPED_TRACE(name);
    ScratchDir dir;
    fixture::write_history("in.nc", small(1));
    // Anyone who can write to a shared working directory could leave one of these.
    ASSERT_EQ(mkfifo(name, 0644), 0);
    const RunResult r = run_with_limit("in.nc");
    EXPECT_EQ(r.exit_status, 0) << r.out;
    EXPECT_TRUE(fixture::exists("TSDsurf_in.nc"));
  }
}

TEST(SpecialFiles, LibrariesInTheWorkingDirectoryAreNotLoaded) {
  ScratchDir dir;
  fixture::write_history("in.nc", small(1));
  // Files with the names of the libraries the program loads, left in a shared data directory.
  const RunResult ldd = fixture::run_command(std::string("ldd ") + ZM_PROGRAM, "");
  ASSERT_EQ(ldd.exit_status, 0) << ldd.err;
  std::istringstream lines(ldd.out);
  int planted = 0;
  for (std::string line; std::getline(lines, line);) {
    std::istringstream words(line);
    std::string name;
    words >> name;
    if (name.rfind("lib", 0) != 0) continue;
    std::ofstream(name) << "not a library\n";
    ++planted;
  }
  ASSERT_GE(planted, 3);
  const RunResult r = run_with_limit("in.nc");
  EXPECT_EQ(r.exit_status, 0) << r.out << r.err;
  EXPECT_TRUE(fixture::exists("TSDsurf_in.nc"));
}

// ---------------------------------------------------------------------------------------------
// A netCDF-4 input that a writer holds open (the model still running).

TEST(InUse, ANetcdf4InputOpenForWritingIsSaidToBeInUse) {
  ScratchDir dir;
  fixture::write_history("classic.nc", small(1));
  const RunResult copy = fixture::run_command("nccopy -k nc4 classic.nc in.nc", "");
  ASSERT_EQ(copy.exit_status, 0) << copy.err;
  int writer = -1;
  ok(nc_open("in.nc", NC_WRITE, &writer), "open for writing");
  const RunResult r = fixture::run_program("in.nc");
  EXPECT_EQ(r.exit_status, 1);
  EXPECT_TRUE(r.out.ends_with(" The input file \"in.nc\" is in use: another program has it open for writing (the model "
                              "may still be running). Run again once that program has closed it. Stop.\n"))
      << r.out;
  EXPECT_FALSE(fixture::exists("TSDsurf_in.nc"));
  ok(nc_close(writer), "close");
  const RunResult after = fixture::run_program("in.nc");
  EXPECT_EQ(after.exit_status, 0) << after.out;
}

}  // namespace

namespace {

// ---------------------------------------------------------------------------------------------
// The terminal: control characters from a file or the typed line are shown escaped; a NUL byte
// in the typed name names no file.

// A file whose TEMP has a dimension named `dimension` (written as "QQQ", then patched: the
// library refuses such names on writing but reads them), so the refusal of its shape names it.
void write_with_dimension_name(const std::string& path, const std::string& dimension) {
  int id = -1, d[5], v = -1;
  ok(nc_create(path.c_str(), NC_CLOBBER, &id), "create");
  ok(nc_def_dim(id, "nlon", 4, &d[0]), "nlon");
  ok(nc_def_dim(id, "nlat", 3, &d[1]), "nlat");
  ok(nc_def_dim(id, "z_t", 60, &d[2]), "z_t");
  ok(nc_def_dim(id, "time", NC_UNLIMITED, &d[3]), "time");
  ok(nc_def_dim(id, "QQQ", 2, &d[4]), "QQQ");
  ok(nc_def_var(id, "time", NC_DOUBLE, 1, &d[3], &v), "time");
  const int dims[4] = {d[3], d[4], d[1], d[0]};
  ok(nc_def_var(id, "TEMP", NC_FLOAT, 4, dims, &v), "TEMP");
  ok(nc_close(id), "close");
  std::string bytes = fixture::read_file(path);
  const std::size_t at = bytes.find("QQQ");
  ASSERT_NE(at, std::string::npos);
  bytes.replace(at, 3, dimension);
  write_bytes(path, bytes);
}

TEST(TerminalSafety, ControlCharactersAreShownEscaped) {
  struct Case {
    std::string raw;
    std::string shown;
  };
  const Case cases[] = {
      {"\x1b]0", "\\x1b]0"},  // the start of a sequence that retitles the window
      {"a\x7f" "b", "a\\x7fb"},
      {"\x07\x08\x0c", "\\x07\\x08\\x0c"},
      {"\t\n\r", "\\x09\\x0a\\x0d"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.shown);
    ScratchDir dir;
    write_with_dimension_name("in.nc", c.raw);
    const RunResult r = fixture::run_program("in.nc");
    EXPECT_EQ(r.exit_status, 1);
    EXPECT_TRUE(r.out.ends_with(" The variable \"TEMP\" of \"in.nc\" has dimensions (time 0, " + c.shown +
                                " 2, nlat 3, nlon 4); a level field needs numbers over (time, depth >= 60, latitude >= 3, "
                                "longitude >= 4) with time the record dimension. Fix or rename the variable. Stop.\n"))
        << r.out;
    for (const char ch : r.out) {
      const unsigned char u = static_cast<unsigned char>(ch);
      EXPECT_TRUE((u >= 0x20 && u != 0x7f) || ch == '\n') << "byte " << static_cast<int>(u) << " reached the terminal";
    }
  }
  // The typed name, too.
  ScratchDir dir;
  const RunResult r = fixture::run_program("x\x1b[2Jy.nc");
  EXPECT_EQ(r.exit_status, 1);
  EXPECT_EQ(r.out, "Input file: \n Ocean tape x\\x1b[2Jy.nc missing. Stop.\n");
}

TEST(TerminalSafety, ANameWithANulByteNamesNoFile) {
  ScratchDir dir;
  fixture::write_history("in.nc", small(1));
  const RunResult r = fixture::run_program(std::string("in.nc\0rest", 10));
  EXPECT_EQ(r.exit_status, 1);
  EXPECT_EQ(r.out, "Input file: \n Ocean tape in.nc\\x00rest missing. Stop.\n");
  EXPECT_EQ(fixture::list_dir("."), std::vector<std::string>{"in.nc"});
}

}  // namespace

namespace {

// ---------------------------------------------------------------------------------------------
// Limits of the machine: without room for a second thread, or without a thread to be had, the
// run reads level by level on one thread and writes the same file.

std::uint64_t address_space_in_use() {
  std::uint64_t kb = 0;
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with("VmSize:")) kb = std::stoull(line.substr(7));
  }
  return kb * 1024;
}

TEST(Limits, TheReadAheadThreadIsCountedInTheMemoryCheck) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "AddressSanitizer reserves more address space than any useful limit";
#endif
  struct rlimit saved {};
  ASSERT_EQ(getrlimit(RLIMIT_AS, &saved), 0);
  const std::uint64_t thread = zm::read_ahead_thread_bytes();
  EXPECT_GE(thread, std::uint64_t{64} << 20) << "the allocator's arena reservation is missing";
  struct Case {
    std::int64_t room_beyond_thread;  // bytes of address space left beyond the thread's
    bool fits;
  };
  for (const Case c : {Case{-(std::int64_t{1} << 20), false}, Case{std::int64_t{16} << 20, true}}) {
    SCOPED_TRACE(c.room_beyond_thread);
    struct rlimit tight = saved;
    tight.rlim_cur = static_cast<rlim_t>(static_cast<std::int64_t>(address_space_in_use() + thread) + c.room_beyond_thread);
    ASSERT_EQ(setrlimit(RLIMIT_AS, &tight), 0);
    const bool fits = zm::read_ahead_fits_in_memory();
    ASSERT_EQ(setrlimit(RLIMIT_AS, &saved), 0);
    EXPECT_EQ(fits, c.fits);
  }
  EXPECT_TRUE(zm::read_ahead_fits_in_memory());
}

TEST(Limits, WithoutASecondThreadTheRunIsTheSame) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "AddressSanitizer reserves more address space than any useful limit";
#endif
  ScratchDir dir;
  ASSERT_EQ(chmod(".", 0777), 0);  // for the run as another user
  fixture::write_history("in.nc", small(2));
  const RunResult reference = fixture::run_program("in.nc");
  ASSERT_EQ(reference.exit_status, 0) << reference.out;
  ASSERT_EQ(rename("TSDsurf_in.nc", "reference.nc"), 0);

  // The address space the program holds once it has created its output, just before it would
  // start the thread: a limit a little above it leaves no room for the thread's stack.
  std::uint64_t held_kb = 0;
  {
    fixture::HeldRun held = fixture::start_held_run("in.nc");
    ASSERT_TRUE(held.running);
    std::ifstream status("/proc/" + std::to_string(held.pid) + "/status");
    for (std::string line; std::getline(status, line);) {
      if (line.starts_with("VmSize:")) held_kb = std::stoull(line.substr(7));
    }
    fixture::end_held_run(held, SIGKILL);
  }
  ASSERT_GT(held_kb, 0u);
  for (const std::string& f : fixture::list_dir(".")) {
    if (fixture::is_partial_output(f)) std::filesystem::remove_all(f);
  }

  struct Case {
    const char* what;
    std::string prefix;
  };
  const Case cases[] = {
      {"one process per user",
       geteuid() == 0 ? "prlimit --nproc=1 setpriv --reuid=65534 --regid=65534 --clear-groups " : "prlimit --nproc=1 "},
      {"an address-space limit 4 MiB above the program's arrays",
       "prlimit --as=" + std::to_string((held_kb + 4096) * 1024) + " "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const RunResult r = fixture::run_command(c.prefix + ZM_PROGRAM, "in.nc\n");
    EXPECT_EQ(r.exit_status, 0) << r.out << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, reference.out);
    EXPECT_TRUE(same_bits("TSDsurf_in.nc", "reference.nc"));
    std::remove("TSDsurf_in.nc");
  }
}

// ---------------------------------------------------------------------------------------------
// Races at the moment of an open: the program, stopped at one of its opens (pause_at_open.c),
// waits while this process, its watcher, changes the files; then it goes on.

class PausedRun {
 public:
  // Starts `command` (through sh, in the working directory) to stop at the count-th open of a
  // path of `match` ('|'-separated; "FD" any /proc/self/fd/N, "FD/" any path under one).
  PausedRun(const std::string& command, const std::string& match, int count) {
    ::mkfifo("paused", 0600);
    ::mkfifo("go", 0600);
    pid_ = ::fork();
    if (pid_ == 0) {
      ::setenv("LD_PRELOAD", ZM_PAUSE_AT_OPEN, 1);
      ::setenv("ZM_PAUSE_MATCH", match.c_str(), 1);
      ::setenv("ZM_PAUSE_COUNT", std::to_string(count).c_str(), 1);
      const std::string here = std::filesystem::current_path().string();
      ::setenv("ZM_PAUSE_DIR", here.c_str(), 1);
      const std::string full = "exec " + command + " >run.out 2>run.err </dev/null";
      ::execl("/bin/sh", "sh", "-c", full.c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
    paused_ = ::open("paused", O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  }
  PausedRun(const PausedRun&) = delete;
  PausedRun& operator=(const PausedRun&) = delete;
  ~PausedRun() {
    if (pid_ > 0 && status_ < 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    if (paused_ >= 0) ::close(paused_);
    std::remove("paused");
    std::remove("go");
  }
  // The path the program stopped at; nothing when it ended first (it made fewer such opens).
  std::optional<std::string> wait_for_pause() {
    std::string line;
    for (;;) {
      pollfd p{paused_, POLLIN, 0};
      if (::poll(&p, 1, 50) > 0 && (p.revents & POLLIN) != 0) {
        char c = 0;
        while (::read(paused_, &c, 1) == 1 && c != '\n') line += c;
        return line;
      }
      int status = 0;
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        status_ = status;
        return std::nullopt;
      }
    }
  }
  void resume() {
    const int go = ::open("go", O_WRONLY | O_CLOEXEC);
    if (go >= 0) {
      (void)!::write(go, "\n", 1);
      ::close(go);
    }
  }
  // The program's exit status.
  int finish() {
    if (status_ < 0) ::waitpid(pid_, &status_, 0);
    return WIFEXITED(status_) ? WEXITSTATUS(status_) : 128 + WTERMSIG(status_);
  }

 private:
  pid_t pid_ = -1;
  int paused_ = -1;
  int status_ = -1;
};

// The input is a link (as the batch tool makes them) that another link is renamed over while
// the program runs, at each of its opens in turn: the program reads one file throughout, the
// one the name named when it was opened, whatever the name names by the later opens; with
// workers, and for classic and deflated netCDF-4 files (their own readers open the file too).
TEST(Races, AnInputLinkReplacedAtAnyOpenGivesTheResultsOfOneFile) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "AddressSanitizer's runtime must be the first library loaded, before the pause";
#endif
  ScratchDir dir;
  for (const bool netcdf4 : {false, true}) {
    for (const char* workers : {"-j 1", "-j 2"}) {
      SCOPED_TRACE(std::string(netcdf4 ? "netCDF-4 deflated, " : "classic, ") + workers);
      for (const char* which : {"a", "b"}) {
        History h = small(2);
        if (netcdf4) {
          h.cmode = NC_NETCDF4;
          h.deflate_level = 1;
        }
        const float shift = *which == 'a' ? 0.0f : 3.0f;
        const auto value = h.value;
        h.value = [=](const std::string& v, int t, int k, int i, int j) { return value(v, t, k, i, j) + shift; };
        h.KMT[5] = *which == 'a' ? 60 : 10;  // the grids differ too
        fixture::write_history(std::string(which) + ".nc", h);
        ASSERT_EQ(::symlink((std::string(which) + ".nc").c_str(), "in.nc"), 0);
        ASSERT_EQ(fixture::run_command(std::string(ZM_PROGRAM) + " -q in.nc", "").exit_status, 0);
        ASSERT_EQ(std::rename("TSDsurf_in.nc", (std::string("ref_") + which + ".nc").c_str()), 0);
        std::remove("in.nc");
      }
      int paused = 0;
      for (int count = 2;; ++count) {
        SCOPED_TRACE(count);
        ASSERT_EQ(::symlink("a.nc", "in.nc"), 0);
        ASSERT_EQ(::symlink("b.nc", "other.nc"), 0);
        PausedRun run(std::string(ZM_PROGRAM) + " -q " + workers + " in.nc", "in.nc|./in.nc|FD", count);
        const std::optional<std::string> at = run.wait_for_pause();
        if (at) {
          ++paused;
          ASSERT_EQ(std::rename("other.nc", "in.nc"), 0);  // another link renamed over the name
          run.resume();
        }
        const int status = run.finish();
        if (status == 0) {
          EXPECT_TRUE(same_bits("TSDsurf_in.nc", "ref_a.nc")) << (at ? *at : "no pause");
        } else {
          EXPECT_NE(fixture::read_file("run.err").find("changed while it was read"), std::string::npos)
              << fixture::read_file("run.err");
        }
        std::remove("TSDsurf_in.nc");
        std::remove("in.nc");
        std::remove("other.nc");
        if (!at) break;
      }
      EXPECT_GE(paused, 3) << "the program opens the input at least this often";
      for (const char* f : {"a.nc", "b.nc", "ref_a.nc", "ref_b.nc"}) std::remove(f);
    }
  }
}

// The output is made in a private directory beside it, which another user who may write the
// output directory can rename away and stand in for, with a link to a file of the victim's in
// it, at the moment the netCDF library creates the file there: the library creates it in the
// directory the program made all the same, the link's target is untouched, and the output is
// complete.
TEST(Races, ThePrivateDirectoryReplacedAtTheOutputsCreateHarmsNoOtherFile) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "AddressSanitizer's runtime must be the first library loaded, before the pause";
#endif
  ScratchDir dir;
  fixture::write_history("in.nc", small(2));
  ASSERT_EQ(fixture::run_command(std::string(ZM_PROGRAM) + " -q in.nc", "").exit_status, 0);
  ASSERT_EQ(std::rename("TSDsurf_in.nc", "reference.nc"), 0);
  const std::string victim = std::filesystem::absolute("victim.txt").string();
  { std::ofstream(victim) << "the victim's own file\n"; }

  PausedRun run(std::string(ZM_PROGRAM) + " -q in.nc", "FD/", 1);
  const std::optional<std::string> at = run.wait_for_pause();
  ASSERT_TRUE(at) << "the output is created under an open directory";
  EXPECT_NE(at->find("/TSDsurf_in.nc"), std::string::npos) << *at;
  std::string hidden;
  for (const std::string& f : fixture::list_dir(".")) {
    if (fixture::is_partial_output(f)) hidden = f;
  }
  ASSERT_FALSE(hidden.empty());
  ASSERT_EQ(std::rename(hidden.c_str(), "moved-away"), 0);
  ASSERT_EQ(::mkdir(hidden.c_str(), 0777), 0);
  ASSERT_EQ(::symlink(victim.c_str(), (hidden + "/TSDsurf_in.nc").c_str()), 0);
  ASSERT_EQ(::symlink(victim.c_str(), (hidden + "/TSDsurf_in.nc.part").c_str()), 0);
  run.resume();
  const int status = run.finish();

  EXPECT_EQ(fixture::read_file(victim), "the victim's own file\n");
  if (status == 0) {
    struct stat st {};
    ASSERT_EQ(::lstat("TSDsurf_in.nc", &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_TRUE(same_bits("TSDsurf_in.nc", "reference.nc"));
  } else {
    EXPECT_FALSE(fixture::exists("TSDsurf_in.nc")) << fixture::read_file("run.err");
  }
  std::filesystem::remove_all(hidden);
  std::filesystem::remove_all("moved-away");
}

// The output directory renamed away while the run writes, and another made in its place: the
// output goes, complete, into the directory the run started in, wherever it is now, and
// nothing hidden is left in either.
TEST(Races, AnOutputDirectoryMovedDuringTheRunGetsTheOutputAndNothingHidden) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "AddressSanitizer's runtime must be the first library loaded, before the pause";
#endif
  ScratchDir dir;
  fixture::write_history("in.nc", small(2));
  ASSERT_EQ(fixture::run_command(std::string(ZM_PROGRAM) + " -q in.nc", "").exit_status, 0);
  ASSERT_EQ(std::rename("TSDsurf_in.nc", "reference.nc"), 0);
  ASSERT_EQ(::mkdir("out", 0755), 0);
  PausedRun run(std::string(ZM_PROGRAM) + " -q -o out in.nc", "FD/", 1);
  ASSERT_TRUE(run.wait_for_pause());
  ASSERT_EQ(std::rename("out", "moved"), 0);
  ASSERT_EQ(::mkdir("out", 0755), 0);
  run.resume();
  EXPECT_EQ(run.finish(), 0) << fixture::read_file("run.err");
  EXPECT_EQ(fixture::list_dir("out"), std::vector<std::string>{});
  EXPECT_EQ(fixture::list_dir("moved"), std::vector<std::string>{"TSDsurf_in.nc"});
  EXPECT_TRUE(same_bits("moved/TSDsurf_in.nc", "reference.nc"));
}

// A umask that leaves the owner without write permission (222, 277) still gives the output, with
// the mode `cp` would give it.
TEST(OutputPlace, AUmaskWithoutWritePermissionGivesTheOutputItsMode) {
  ScratchDir dir;
  fixture::write_history("in.nc", small(1));
  struct Case {
    const char* umask;
    mode_t mode;
  };
  for (const Case c : {Case{"222", 0444}, Case{"277", 0400}, Case{"027", 0640}}) {
    SCOPED_TRACE(c.umask);
    const RunResult r =
        fixture::run_command(std::string("sh -c 'umask ") + c.umask + " && exec " + ZM_PROGRAM + " -q in.nc'", "");
    EXPECT_EQ(r.exit_status, 0) << r.err;
    struct stat st {};
    ASSERT_EQ(::stat("TSDsurf_in.nc", &st), 0);
    EXPECT_EQ(st.st_mode & 0777, c.mode);
    EXPECT_EQ(fixture::list_dir("."), (std::vector<std::string>{"TSDsurf_in.nc", "in.nc"}));
    ::chmod("TSDsurf_in.nc", 0644);
    std::remove("TSDsurf_in.nc");
  }
}

// Too few open files: a soft limit is raised towards the hard one and the run is the same;
// automatic workers are fewer; a hard limit too low for the run, or for the workers asked for,
// is refused before anything is opened, with the limit to ask for.
TEST(Limits, OpenFilesLimitsAreRaisedOrRefusedNotMistakenForDamage) {
  ScratchDir dir;
  fixture::write_history("in.nc", small(2));
  const RunResult reference = fixture::run_command(std::string(ZM_PROGRAM) + " -q -j 4 in.nc", "");
  ASSERT_EQ(reference.exit_status, 0) << reference.err;
  ASSERT_EQ(rename("TSDsurf_in.nc", "reference.nc"), 0);
  struct Case {
    const char* limits;  // for bash's ulimit
    const char* workers;
    const char* refusal;  // empty: the run goes through
  };
  const Case cases[] = {
      {"-S -n 8", "-j 4", ""},
      {"-n 16", "", ""},
      {"-n 8", "", "Too few open files allowed to run \"in.nc\": the limit is 8 and a run needs 14; raise it (ulimit -n 14 or more). Stop."},
      {"-n 16", "-j 4", "with 4 workers: the limit is 16 and the run needs 20; raise it (ulimit -n 20 or more) or ask for fewer workers (-j). Stop."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.limits) + " " + c.workers);
    const RunResult r = fixture::run_command(
        std::string("bash -c 'ulimit ") + c.limits + " && exec " + ZM_PROGRAM + " -q " + c.workers + " in.nc'", "");
    if (*c.refusal == '\0') {
      EXPECT_EQ(r.exit_status, 0) << r.err;
      EXPECT_EQ(r.err, "");
      EXPECT_TRUE(same_bits("TSDsurf_in.nc", "reference.nc"));
    } else {
      EXPECT_EQ(r.exit_status, 1);
      EXPECT_NE(r.err.find(c.refusal), std::string::npos) << r.err;
      EXPECT_FALSE(fixture::exists("TSDsurf_in.nc"));
    }
    std::remove("TSDsurf_in.nc");
  }
}

}  // namespace

namespace {

// ---------------------------------------------------------------------------------------------
// The run as a whole, held (fixture::start_held_run) in the first line it writes after the
// counts line: the first record has been read and averaged.

constexpr const char* kEarlier = "an earlier output";

// Ends a held run by letting it go on (signal 0 is no signal); gives its wait status.
int release(fixture::HeldRun& run, std::string* out) { return fixture::end_held_run(run, 0, out); }

TEST(ChangingInput, IsRefusedAndLeavesNoOutput) {
  struct Case {
    const char* what;
    bool netcdf4;
    bool grid_file;  // 288 rows, the grid in oqa1_grid.nc
    std::function<void()> change;
    std::string refusal;
  };
  const auto cut_to_half = [](const char* name) {
    return [name] {
      struct stat st {};
      ASSERT_EQ(stat(name, &st), 0);
      ASSERT_EQ(truncate(name, st.st_size / 2), 0);
    };
  };
  const auto size_of = [](const char* name) {
    struct stat st {};
    return stat(name, &st) == 0 ? std::to_string(st.st_size) : std::string("?");
  };
  const Case cases[] = {
      {"classic input cut to half its size", false, false, cut_to_half("in.nc"), "size"},
      {"netCDF-4 input cut to half its size", true, false, cut_to_half("in.nc"), "size"},
      {"another file of the same size copied over it", false, false,
       [] { ASSERT_EQ(fixture::run_command("cp other.nc in.nc", "").exit_status, 0); },
       "The input file \"in.nc\" changed while it was read (it was modified); run again on the complete file. Stop."},
      // One record: the change is found by the check before the rename.
      {"the grid file cut to half its size", false, true, cut_to_half("oqa1_grid.nc"), "grid size"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchDir dir;
    History h = c.grid_file ? rows288() : small(3);
    if (c.grid_file) fixture::write_grid_file("oqa1_grid.nc", h);
    fixture::write_history("in.nc", h);
    History other = h;
    other.value = [](const std::string&, int, int, int, int) { return 5.0f; };
    fixture::write_history("other.nc", other);
    if (c.netcdf4) {
      ASSERT_EQ(fixture::run_command("nccopy -k nc4 in.nc in4.nc && mv in4.nc in.nc", "").exit_status, 0);
    }
    // Times of long ago, so that any write gives new ones whatever the clock's granularity.
    const struct timespec old[2] = {{946684800, 0}, {946684800, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, "in.nc", old, 0), 0);
    write_bytes("TSDsurf_in.nc", kEarlier);
    const std::vector<std::string> before = fixture::list_dir(".");
    const std::string input_size = size_of("in.nc"), grid_size = size_of("oqa1_grid.nc");

    fixture::HeldRun run = fixture::start_held_run("in.nc");
    ASSERT_TRUE(run.running) << "the program ended before the input could be changed";
    c.change();
    std::string out;
    const int status = release(run, &out);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 1);
    std::string refusal = c.refusal;
    if (refusal == "size") {
      refusal = "The input file \"in.nc\" changed while it was read (its size went from " + input_size + " to " +
                size_of("in.nc") + " bytes); run again on the complete file. Stop.";
    } else if (refusal == "grid size") {
      refusal = "The grid source \"oqa1_grid.nc\" changed while it was read (its size went from " + grid_size + " to " +
                size_of("oqa1_grid.nc") + " bytes); run again on the complete file. Stop.";
    }
    EXPECT_TRUE(out.ends_with(" " + refusal + "\n")) << out;
    EXPECT_EQ(fixture::read_file("TSDsurf_in.nc"), kEarlier);
    EXPECT_EQ(fixture::list_dir("."), before);
  }
}

// Signals whose default is to end the process end the run as an interrupt does: the partial
// output removed, the earlier output untouched, the process ended by the signal.
TEST(Signals, EveryTerminatingSignalRemovesThePartialOutput) {
  for (const int sig : {SIGINT, SIGTERM, SIGHUP, SIGXCPU, SIGUSR1, SIGUSR2, SIGALRM, SIGVTALRM, SIGPROF}) {
    SCOPED_TRACE(strsignal(sig));
    ScratchDir dir;
    fixture::write_history("in.nc", small(1));
    write_bytes("TSDsurf_in.nc", kEarlier);
    fixture::HeldRun run = fixture::start_held_run("in.nc");
    ASSERT_TRUE(run.partial_seen);
    ASSERT_TRUE(run.running);
    const int status = fixture::end_held_run(run, sig);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == sig) << status;
    EXPECT_EQ(fixture::read_file("TSDsurf_in.nc"), kEarlier);
    EXPECT_EQ(fixture::list_dir("."), (std::vector<std::string>{"TSDsurf_in.nc", "in.nc"}));
  }
}

// A signal ignored by whoever started the run (nohup ignores SIGHUP) stays ignored while the run
// writes its output, as the kernel's record of the process shows.
TEST(Signals, AnIgnoredSignalStaysIgnored) {
  for (const int sig : {SIGHUP, SIGUSR1}) {
    SCOPED_TRACE(strsignal(sig));
    ScratchDir dir;
    fixture::write_history("in.nc", small(1));
    struct sigaction ignore {}, before {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    ASSERT_EQ(sigaction(sig, &ignore, &before), 0);
    fixture::HeldRun run = fixture::start_held_run("in.nc");
    sigaction(sig, &before, nullptr);
    ASSERT_TRUE(run.partial_seen);
    ASSERT_TRUE(run.running);
    const std::string status_text = fixture::read_file("/proc/" + std::to_string(run.pid) + "/status");
    const std::size_t at = status_text.find("SigIgn:");
    ASSERT_NE(at, std::string::npos);
    const unsigned long long ignored = std::stoull(status_text.substr(at + 7), nullptr, 16);
    EXPECT_TRUE(ignored & (1ull << (sig - 1))) << status_text.substr(at, 30);
    const int status = fixture::end_held_run(run, SIGTERM);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << status;
    EXPECT_EQ(fixture::list_dir("."), (std::vector<std::string>{"in.nc"}));
  }
}

std::vector<std::string> partial_outputs() {
  std::vector<std::string> parts;
  for (const std::string& f : fixture::list_dir(".")) {
    if (fixture::is_partial_output(f)) parts.push_back(f);
  }
  return parts;
}

// A run killed outright (SIGKILL, the out-of-memory killer) cannot clean up: the next run of the
// same output removes its partial output, but never one that a live run is writing, nor one of
// another output.
TEST(KilledRun, ItsPartialOutputIsRemovedByTheNextRunOfTheSameOutput) {
  ScratchDir dir;
  fixture::write_history("in.nc", small(1));
  fixture::write_history("other.nc", small(1));
  {
    fixture::HeldRun killed = fixture::start_held_run("in.nc");
    ASSERT_TRUE(killed.running);
    fixture::end_held_run(killed, SIGKILL);
  }
  const std::vector<std::string> killed_in = partial_outputs();
  ASSERT_EQ(killed_in.size(), 1u) << "a killed run leaves its partial output";
  {
    fixture::HeldRun killed = fixture::start_held_run("other.nc");
    ASSERT_TRUE(killed.running);
    fixture::end_held_run(killed, SIGKILL);
  }
  const std::vector<std::string> left = partial_outputs();
  ASSERT_EQ(left.size(), 2u);

  // A live run of the same output, held while another one goes through. It has removed the
  // killed run's partial output and made its own once it is held.
  fixture::HeldRun live = fixture::start_held_run("in.nc");
  ASSERT_TRUE(live.running);
  std::vector<std::string> with_live;
  for (int polls = 0; polls < 2000; ++polls) {  // the leftovers made start_held_run return early
    with_live = partial_outputs();
    if (with_live.size() == 2 && std::find(with_live.begin(), with_live.end(), killed_in[0]) == with_live.end()) break;
    usleep(5000);
  }
  ASSERT_EQ(with_live.size(), 2u);
  ASSERT_EQ(std::find(with_live.begin(), with_live.end(), killed_in[0]), with_live.end())
      << "the killed run's partial output of the same name is still there";
  const RunResult second = fixture::run_program("in.nc");
  EXPECT_EQ(second.exit_status, 0) << second.out;
  EXPECT_EQ(partial_outputs(), with_live) << "the live run's partial output must stay";
  std::string out;
  const int status = release(live, &out);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << out;

  // Left: the killed run of other.nc, whose output no run here has made.
  const std::vector<std::string> other_left = partial_outputs();
  ASSERT_EQ(other_left.size(), 1u);
  EXPECT_NE(std::find(left.begin(), left.end(), other_left[0]), left.end());
  const RunResult other = fixture::run_program("other.nc");
  EXPECT_EQ(other.exit_status, 0);
  EXPECT_EQ(fixture::list_dir("."), (std::vector<std::string>{"TSDsurf_in.nc", "TSDsurf_other.nc", "in.nc", "other.nc"}));
}

// The output reaches the disk before it gets its name, and the name reaches the disk after.
TEST(Durability, TheOutputIsSyncedBeforeItsRenameAndTheDirectoryAfter) {
  ScratchDir dir;
  fixture::write_history("in.nc", small(1));
  const RunResult traced = fixture::run_command(
      "strace -f -y -e trace=fsync,fdatasync,rename,renameat,renameat2 -o trace.txt " + std::string(ZM_PROGRAM), "in.nc\n");
  if (traced.exit_status != 0 && !fixture::exists("TSDsurf_in.nc")) GTEST_SKIP() << "strace cannot run here: " << traced.err;
  std::vector<std::string> calls;
  {
    std::ifstream trace("trace.txt");
    for (std::string line; std::getline(trace, line);) calls.push_back(line);
  }
  const auto first = [&](const std::function<bool(const std::string&)>& is) {
    for (std::size_t i = 0; i < calls.size(); ++i) {
      if (is(calls[i])) return static_cast<long>(i);
    }
    return -1L;
  };
  const long sync_file = first([](const std::string& l) {
    return (l.find("fsync(") != std::string::npos || l.find("fdatasync(") != std::string::npos) &&
           l.find("/.TSDsurf-") != std::string::npos && l.find("/TSDsurf_in.nc>") != std::string::npos &&
           l.find("= 0") != std::string::npos;
  });
  const long renamed = first([](const std::string& l) {
    return l.find("rename") != std::string::npos && l.find("/.TSDsurf-") != std::string::npos &&
           l.find("\"TSDsurf_in.nc\"") != std::string::npos && l.find("= 0") != std::string::npos;
  });
  const long sync_dir = first([&](const std::string& l) {
    return l.find("fsync(") != std::string::npos && l.find("<" + dir.path() + ">") != std::string::npos;
  });
  std::string all;
  for (const std::string& l : calls) all += l + "\n";
  EXPECT_GE(sync_file, 0) << all;
  EXPECT_GT(renamed, sync_file) << all;
  EXPECT_GT(sync_dir, renamed) << all;
}

// An output name that cannot be given to the output is refused before any record is computed.
TEST(OutputName, ThatCannotBeGivenIsRefusedBeforeTheWork) {
  struct Case {
    const char* what;
    std::string input;
    std::function<void(const std::string&)> setup;
    std::string refusal;
  };
  const std::string long_name = std::string(245, 'x') + ".nc";  // 256 bytes with "TSDsurf_"
  const Case cases[] = {
      {"longer than the file system allows", long_name, [](const std::string&) {},
       "Cannot give the output file its name \"TSDsurf_" + long_name +
           "\": it is 256 bytes long and the file system takes names of at most 255; give the input a shorter name (a "
           "link will do). Stop."},
      {"a directory of that name", "in.nc", [](const std::string&) { ASSERT_EQ(mkdir("TSDsurf_in.nc", 0755), 0); },
       "Cannot give the output file its name \"TSDsurf_in.nc\": a directory of that name is in the way; move it away or "
       "give the input another name. Stop."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchDir dir;
    fixture::write_history(c.input, small(2));
    c.setup(c.input);
    const std::vector<std::string> before = fixture::list_dir(".");
    const RunResult r = fixture::run_program(c.input);
    EXPECT_EQ(r.exit_status, 1);
    EXPECT_EQ(r.out.find("test case"), std::string::npos) << "records were computed first";
    EXPECT_TRUE(r.out.ends_with(" " + c.refusal + "\n")) << r.out;
    EXPECT_EQ(fixture::list_dir("."), before);
  }
}

}  // namespace

namespace {

// ---------------------------------------------------------------------------------------------
// A failed allocation is the program's own diagnostic, on standard error.

// 1000 x 700 points in a netCDF-4 file of a few kilobytes: nothing but the time is written.
void write_large_empty_history(const char* path) {
  int id = -1, d[4], v = -1;
  ok(nc_create(path, NC_NETCDF4 | NC_CLOBBER, &id), "create");
  ok(nc_def_dim(id, "nlon", 1000, &d[0]), "nlon");
  ok(nc_def_dim(id, "nlat", 700, &d[1]), "nlat");
  ok(nc_def_dim(id, "z_t", 60, &d[2]), "z_t");
  ok(nc_def_dim(id, "time", NC_UNLIMITED, &d[3]), "time");
  ok(nc_def_var(id, "time", NC_DOUBLE, 1, &d[3], &v), "time");
  const int horizontal[2] = {d[1], d[0]};
  for (const char* name : {"KMT", "REGION_MASK"}) ok(nc_def_var(id, name, NC_INT, 2, horizontal, &v), name);
  for (const char* name : {"ULAT", "TLONG", "HTN", "HTE"}) ok(nc_def_var(id, name, NC_FLOAT, 2, horizontal, &v), name);
  ok(nc_def_var(id, "dz", NC_FLOAT, 1, &d[2], &v), "dz");
  ok(nc_inq_varid(id, "time", &v), "time");
  const std::size_t t0 = 0, one = 1;
  const double t = 31.0;
  ok(nc_put_vara_double(id, v, &t0, &one, &t), "time");
  ok(nc_close(id), "close");
}

TEST(OutOfMemory, TheDiagnosticGoesToStandardError) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "AddressSanitizer's allocator takes the place of the one that fails";
#endif
  ScratchDir dir;
  write_large_empty_history("big.nc");
  // The memory check lets the run through, and then the machine has no memory for the grid's
  // arrays (megabytes each) after all.
  const RunResult r = fixture::run_command(
      std::string("LD_PRELOAD=") + ZM_FAILING_MALLOC + " ZM_FAIL_MALLOC_FROM=2000000 " + ZM_PROGRAM, "big.nc\n");
  EXPECT_EQ(r.exit_status, 1);
  EXPECT_EQ(r.out.find("memory"), std::string::npos) << r.out;
  // After the lines that say which fields the file lacks, the diagnostic, last.
  EXPECT_TRUE(r.err.ends_with("\nzonal_mean_TSD_htfw_velk4_svar: not enough memory for the arrays of this input; run on "
                              "a machine with more memory or with a higher memory limit.\n"))
      << r.err;
  EXPECT_EQ(fixture::list_dir("."), std::vector<std::string>{"big.nc"});
}

// A memory limit of the control group the run is in (a batch scheduler's allocation, a
// container) is the run's limit too: refused before anything is allocated, with what the run may
// use. Needs root and a memory controller that can make a group (cgroup v2 or v1).
TEST(Limits, AControlGroupsMemoryLimitIsTheRunsToo) {
  if (geteuid() != 0) GTEST_SKIP() << "making a control group needs root";
  struct Hierarchy {
    const char* root;
    const char* check;  // a file the hierarchy's root has when it can limit memory
    const char* limit;
  };
  std::string group, limit_file;
  for (const Hierarchy& h : {Hierarchy{"/sys/fs/cgroup", "cgroup.subtree_control", "memory.max"},
                             Hierarchy{"/sys/fs/cgroup/memory", "memory.limit_in_bytes", "memory.limit_in_bytes"}}) {
    if (!fixture::exists(std::string(h.root) + "/" + h.check)) continue;
    const std::string dir = std::string(h.root) + "/zonal-mean-test-" + std::to_string(::getpid());
    if (::mkdir(dir.c_str(), 0755) != 0) continue;
    if (!fixture::exists(dir + "/" + h.limit)) {
      ::rmdir(dir.c_str());
      continue;
    }
    group = dir;
    limit_file = dir + "/" + h.limit;
    break;
  }
  if (group.empty()) GTEST_SKIP() << "no memory controller that can make a group here";
  ScratchDir dir;
  write_large_empty_history("big.nc");
  std::ofstream(limit_file) << (16u << 20) << "\n";
  const RunResult r = fixture::run_command("sh -c 'echo $$ > " + group + "/cgroup.procs && exec " + ZM_PROGRAM + "'", "big.nc\n");
  ::rmdir(group.c_str());
  EXPECT_EQ(r.exit_status, 1) << r.out << r.err;
  EXPECT_NE(r.out.find("but the run may use 16 MiB; check the file's dimensions, or raise the memory limit (ulimit -v, the batch job's memory) or run on a larger machine. Stop."),
            std::string::npos)
      << r.out;
  EXPECT_EQ(fixture::list_dir("."), std::vector<std::string>{"big.nc"});
}

}  // namespace
