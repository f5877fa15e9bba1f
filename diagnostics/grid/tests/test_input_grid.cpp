// Reading the input history file and the grid source, on small files written here.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <limits>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "fixture.hpp"
#include "grid.hpp"
#include "classic_header.hpp"
#include "field_lookup.hpp"
#include "history.hpp"
#include "machine_limits.hpp"
#include "run_plan.hpp"
#include "input_file.hpp"
#include "level_read.hpp"

namespace {

using fixture::History;
using fixture::NcWriter;
using fixture::ScratchDir;

using fixture::Captured;
using fixture::capture;

// Opens the input and goes through every step that checks it before the grid is read.
zm::InputFile open_and_check(const std::string& name) {
  // The first step that refuses ends the sequence, so the order here decides which refusal an
  // input with several faults gives.
  zm::InputFile in = zm::open_input_file(name);
  zm::refuse_unless_it_fits(in, zm::plan_run(zm::plan_input(in, 1)), zm::memory_the_run_may_use());
  zm::read_time_axis(in);
  zm::lookup_field_variables(in);
  return in;
}

// Returns the text of the first refusal, or an empty string when the input passes. The grid is
// loaded only when a source was found; an input without one is not refused here.
std::string refusal_of(const std::string& name) {
  return capture([&] {
           zm::InputFile in = open_and_check(name);
           const auto source = zm::select_grid_source(in);
           if (source) zm::load_grid(*source, in.nlon, in.nlat, in.km);
         }).refusal;
}

// Both "lat" and "nlat" give the number of rows, "lev" and "z_t" the number of levels. Defining
// the rows in both orders shows that the position in the file decides, not the name.
TEST(OpenInput, LaterDimensionOfASizeWins) {
  ScratchDir dir;
  for (bool nlat_first : {true, false}) {
    {
      // The writer lives in a block of its own, so it is gone before the file is opened for
      // reading.
      NcWriter w("d.nc");
      w.dim("lon", 3);
      if (nlat_first) w.dim("nlat", 4);
      w.dim("lat", 5);
      if (!nlat_first) w.dim("nlat", 4);
      w.dim("lev", 2);
      w.dim("z_t", 7);
    }
    const Captured c = capture([&] {
      const zm::InputFile in = zm::open_input_file("d.nc");
      EXPECT_EQ(in.nlon, 3);
      EXPECT_EQ(in.nlat, nlat_first ? 5 : 4);
      EXPECT_EQ(in.km, 7);
      // The lengths keep the file's order and include the dimensions that lost: 3, 4, 5, 2, 7 when
      // "nlat" comes first.
      EXPECT_EQ(in.dim_lengths, (std::vector<std::size_t>{3, nlat_first ? 4u : 5u, nlat_first ? 5u : 4u, 2, 7}));
    });
    EXPECT_EQ(c.refusal, "");
  }
}

// Checks which variable supplies each field, which record, level and point its values come from,
// and what a field without a variable holds.
TEST(ReadLevelFields, AlternativeNamesAndTheLaterVariableWins) {
  ScratchDir dir;
  History h;
  h.km = 3;
  h.ntime = 2;
  h.level_vars = {"temp", "salt", "SALT", "S"};  // "S" comes last and supplies the salinity
  h.surface_vars = {"ah1", "ssf", "shf"};        // no QFLUX, no density
  // Each value spells out its origin: thousands for the variable, hundreds for the record, tens
  // for the level, then i * j. A wrong variable, record or level therefore shows in the number
  // itself.
  h.value = [](const std::string& var, int itime, int k, int i, int j) {
    const float tag = var == "temp" ? 1.0f : var == "salt" ? 2.0f : var == "SALT" ? 3.0f : var == "S" ? 4.0f
                    : var == "ah1" ? 5.0f : var == "ssf" ? 6.0f : 7.0f;
    return tag * 1000.0f + 100.0f * static_cast<float>(itime) + 10.0f * static_cast<float>(k) + static_cast<float>(i * j);
  };
  fixture::write_history("h.nc", h);
  const Captured c = capture([&] {
    zm::InputFile in = open_and_check("h.nc");
    EXPECT_EQ(in.ntime, 2);
    EXPECT_EQ(in.time_values, (std::vector<double>{365.0, 730.0}));
    zm::LevelFields f(in.points());
    // Record 2, level 1, both counted from 1: at point (1, 1) temp is 1000 + 200 + 10 + 1 = 1211.
    zm::read_level_fields(in, 2, 1, f);
    EXPECT_EQ(f[zm::Field::TEMP][0], 1210.0f + 1.0f);
    EXPECT_EQ(f[zm::Field::SALT][0], 4210.0f + 1.0f);
    // Index 5 is (2, 2) on the fixture's 4 columns, giving 4214. With latitude fastest on 3 rows
    // it would be (2, 3), giving 4216, so the order of the points is tested too.
    EXPECT_EQ(f[zm::Field::SALT][5], 4210.0f + 2.0f * 2.0f);  // point (2, 2): longitude index fastest
    // The file has no density, so the field is filled with 1.0e30 instead of being refused.
    EXPECT_EQ(f[zm::Field::PD][0], 1.0e30f);
    EXPECT_EQ(f[zm::Field::SSH][0], 5200.0f + 10.0f + 1.0f);  // surface fields of record 2
    EXPECT_EQ(f[zm::Field::SFWF][0], 6211.0f);
    EXPECT_EQ(f[zm::Field::SHF][0], 7211.0f);
    EXPECT_EQ(f[zm::Field::QFLUX][0], 1.0e30f);
    // Reads into the same f on purpose: the surface fields still hold level 1 of the last read and
    // must be overwritten with 1.0e30, not left standing.
    zm::read_level_fields(in, 1, 3, f);
    EXPECT_EQ(f[zm::Field::TEMP][0], 1130.0f + 1.0f);
    for (const auto* s : {&f[zm::Field::SHF], &f[zm::Field::SSH], &f[zm::Field::SFWF], &f[zm::Field::QFLUX]}) EXPECT_EQ((*s)[0], 1.0e30f);  // below the surface
    EXPECT_EQ(zm::inquire_input_again(in), 15);
  });
  EXPECT_EQ(c.refusal, "");
}

// Mixes names in lower and upper case with several number types, to show that each is found and
// converted to the type the grid keeps.
TEST(LoadGrid, DegreesBecomeRadiansAndAlternativeNamesFillTheRecord) {
  ScratchDir dir;
  {
    NcWriter w("g.nc");
    const int x = w.dim("nlon", 2), y = w.dim("nlat", 1), z = w.dim("z_t", 2);
    const int lat1d = w.var("lat", NC_FLOAT, {y});  // a coordinate: not a grid variable
    const int kmt = w.var("kmt", NC_DOUBLE, {y, x});
    const int ulat = w.var("ULAT", NC_FLOAT, {y, x});
    const int lon = w.var("tlong", NC_FLOAT, {y, x});
    const int htn = w.var("htn", NC_FLOAT, {y, x});
    // Stored as short and expected back as float: 100 becomes 100.0f.
    const int hte = w.var("hte", NC_SHORT, {y, x});
    const int dz = w.var("dz", NC_DOUBLE, {z});
    const int rm = w.var("REGION_MASK", NC_FLOAT, {y, x});
    w.end_def();
    w.put(lat1d, std::vector<float>{-80.0f});
    w.put(kmt, std::vector<double>{3.0, 0.0});
    w.put(ulat, std::vector<float>{45.0f, -30.0f});
    w.put(lon, std::vector<float>{10.5f, 300.0f});
    w.put(htn, std::vector<float>{1.0e6f, 2.0e6f});
    w.put(hte, std::vector<short>{100, 200});
    w.put(dz, std::vector<double>{1000.0, 2500.0});
    w.put(rm, std::vector<float>{6.0f, 3.0f});
  }
  const Captured c = capture([&] {
    const zm::Grid g = zm::load_grid("g.nc", 2, 1, 2);
    EXPECT_EQ(g.KMT, (std::vector<int>{3, 0}));
    // Must equal the single-precision quotient to the bit, since the division itself is part of
    // what is tested. The next line checks independently that 45 degrees is about pi / 4.
    EXPECT_EQ(g.ULAT[0], 45.0f / 57.2957763671875f);
    EXPECT_NEAR(g.ULAT[0], 0.785398, 1e-6);
    // Longitudes stay in degrees, unlike ULAT.
    EXPECT_EQ(g.TLON, (std::vector<float>{10.5f, 300.0f}));
    EXPECT_EQ(g.HTE, (std::vector<float>{100.0f, 200.0f}));
    EXPECT_EQ(g.dz, (std::vector<float>{1000.0f, 2500.0f}));
    // Region 6 is in amask and region 3 in imask, so the two points fall in different basins.
    EXPECT_EQ(g.amask, (std::vector<std::uint8_t>{1, 0}));
    EXPECT_EQ(g.imask, (std::vector<std::uint8_t>{0, 1}));
  });
  EXPECT_EQ(c.refusal, "");
  // Nothing may be printed either: a refusal is not the only way for a read to make itself heard.
  EXPECT_EQ(c.lines, "");
}

// A classic grid source is read without the library, in parts on threads; a netCDF-4 copy of it
// goes through the library, the reference: the same values to the bit, and the same refusal of a
// double beyond the range of floats.
TEST(LoadGrid, AClassicSourceReadOnThreadsGivesTheLibrarysValues) {
  ScratchDir dir;
  // The 35 points divide evenly by neither 2 nor 3, so equal parts are impossible with either
  // number of threads.
  constexpr std::size_t kLon = 7, kLat = 5, kPoints = kLon * kLat;
  const double largest = std::numeric_limits<float>::max();
  // Values where a conversion to float could go differently: the sign of zero, 1.0e-40, which is
  // subnormal as a float, 1.0e-46, which becomes 0, the ends of the range, and NaN.
  const double edges[] = {0.1, -0.0, 1.0e-40, 1.0e-46, largest, -largest, std::nextafter(largest, 0.0),
                          std::numeric_limits<double>::quiet_NaN(), 1.0 + 0x1p-30 /* between two floats */};
  // Beyond the largest float, though the first would round to it.
  const double beyond[] = {3.4028235677973366e38, -std::numeric_limits<double>::infinity(), 1.0e39};
  // Writes the same grid whatever the format; odd_one alone varies from call to call, and it goes
  // into HTN.
  const auto write = [&](const std::string& path, int cmode, double odd_one) {
    NcWriter w(path, cmode);
    const int x = w.dim("nlon", kLon), y = w.dim("nlat", kLat), z = w.dim("z_t", 3);
    const int kmt = w.var("KMT", NC_INT, {y, x}), rm = w.var("REGION_MASK", NC_INT, {y, x});
    const int ulat = w.var("ULAT", NC_DOUBLE, {y, x}), lon = w.var("TLONG", NC_FLOAT, {y, x});
    const int htn = w.var("HTN", NC_DOUBLE, {y, x}), hte = w.var("HTE", NC_DOUBLE, {y, x});
    const int dz = w.var("dz", NC_DOUBLE, {z});
    w.end_def();
    std::vector<int> ints(kPoints), regions(kPoints);
    std::vector<float> floats(kPoints);
    std::vector<double> doubles(kPoints), more(kPoints);
    for (std::size_t p = 0; p < kPoints; ++p) {
      // A fixed scramble rather than random numbers, so that each file gets the same values: they
      // lie between -40 and 56, negative ones included.
      ints[p] = static_cast<int>(p * 2654435761u % 97) - 40;
      // Runs from -1 to 11, and 35 points go through that range more than twice, so the basin
      // masks are compared for each of these numbers.
      regions[p] = static_cast<int>(p % 13) - 1;
      floats[p] = p == 3 ? std::numeric_limits<float>::quiet_NaN() : static_cast<float>(p) * 10.3f;
      doubles[p] = p < std::size(edges) ? edges[p] : 1.0e5 / (static_cast<double>(p) + 0.7);
      // Keeps HTN different from HTE at the ordinary points, so that mixing up the two variables
      // would show. A quarter of the largest float stays in range.
      more[p] = -doubles[p] * 0.25;
    }
    // Point 33, near the end of the variable, is replaced after the loop: 7.0 for a grid that can
    // be read, a value out of range for one that must be refused.
    more[kPoints - 2] = odd_one;
    w.put(kmt, ints);
    w.put(rm, regions);
    w.put(ulat, doubles);
    w.put(lon, floats);
    w.put(htn, more);
    w.put(hte, doubles);
    w.put(dz, std::vector<double>{1000.0, 0.1, 2500.0});
  };
  // Compares bytes because == will not do: it calls NaN different from itself and -0.0 equal to
  // 0.0.
  const auto same_bits = [](const auto& a, const auto& b) {
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof a[0]) == 0;
  };
  write("library.nc", NC_CLOBBER | NC_NETCDF4, 7.0);
  zm::Grid expected;
  EXPECT_EQ(capture([&] { expected = zm::load_grid("library.nc", kLon, kLat, 3); }).refusal, "");
  // The two classic formats store the variables' offsets in 32 and in 64 bits, so each needs its
  // own header reading.
  for (int cmode : {NC_CLOBBER, NC_CLOBBER | NC_64BIT_OFFSET}) {
    write("classic.nc", cmode, 7.0);
    for (int threads : {1, 2, 3}) {
      SCOPED_TRACE("format " + std::to_string(cmode) + ", " + std::to_string(threads) + " threads");
      zm::Grid g;
      const Captured c = capture([&] { g = zm::load_grid("classic.nc", kLon, kLat, 3, threads); });
      EXPECT_EQ(c.refusal, "");
      EXPECT_EQ(c.lines, "");
      EXPECT_EQ(g.KMT, expected.KMT);
      EXPECT_TRUE(same_bits(g.ULAT, expected.ULAT));
      EXPECT_TRUE(same_bits(g.TLON, expected.TLON));
      EXPECT_TRUE(same_bits(g.HTN, expected.HTN));
      EXPECT_TRUE(same_bits(g.HTE, expected.HTE));
      EXPECT_TRUE(same_bits(g.dz, expected.dz));
      // Pointers to members let one loop compare the four basin masks.
      for (auto m : {&zm::Grid::amask, &zm::Grid::imask, &zm::Grid::pmask, &zm::Grid::smask}) {
        EXPECT_EQ(g.*m, expected.*m);
      }
    }
  }
  for (double odd_one : beyond) {
    SCOPED_TRACE(odd_one);
    write("library.nc", NC_CLOBBER | NC_NETCDF4, odd_one);
    write("classic.nc", NC_CLOBBER, odd_one);
    const Captured library = capture([&] { zm::load_grid("library.nc", kLon, kLat, 3); });
    const Captured classic = capture([&] { zm::load_grid("classic.nc", kLon, kLat, 3, 2); });
    // Makes sure that the reference was refused, and over HTN, before the classic refusal is
    // compared with it.
    EXPECT_NE(library.refusal.find("Cannot read \"HTN\""), std::string::npos) << library.refusal;
    // The two texts may differ in the file name alone. Both names have 10 characters, which is the
    // length replaced here.
    EXPECT_EQ(classic.refusal, std::string(library.refusal).replace(library.refusal.find("library.nc"), 10, "classic.nc"));
    EXPECT_EQ(classic.lines, library.lines);
  }
}

// The numbers run from -1, so region r stands at index r + 1. Region 1 is in smask, 2 in pmask, 3
// in imask, and 6, 8 and 9 in amask; the others, 7 among them, are in none.
TEST(BuildBasinMasks, EveryRegionNumber) {
  zm::Grid g;
  g.REGION_MASK = {-1, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};
  zm::build_basin_masks(g);
  EXPECT_EQ(g.smask, (std::vector<std::uint8_t>{0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(g.pmask, (std::vector<std::uint8_t>{0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(g.imask, (std::vector<std::uint8_t>{0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(g.amask, (std::vector<std::uint8_t>{0, 0, 0, 0, 0, 0, 0, 1, 0, 1, 1, 0, 0}));
}

// REGION_MASK and "amaskm" both supply amask here and contradict each other, so the result tells
// which was applied last.
TEST(LoadGrid, MaskVariablesAndRegionMaskInFileOrder) {
  ScratchDir dir;
  for (bool mask_after_region : {false, true}) {
    History h;
    h.nlon = 2;
    h.nlat = 1;
    h.km = 1;
    h.REGION_MASK = {6, 2};
    fixture::write_grid_file("grid.nc", h);
    // Append an Atlantic mask variable before or after REGION_MASK by rewriting the file.
    {
      NcWriter w("g.nc");
      const int x = w.dim("nlon", 2), y = w.dim("nlat", 1), z = w.dim("z_t", 1);
      std::vector<int> ids;
      // Variables keep the order in which they are defined, so defining "amaskm" here or after
      // REGION_MASK is the whole difference between the two runs; -1 marks the place not used.
      const int am_before = mask_after_region ? -1 : w.var("amaskm", NC_INT, {y, x});
      const int rm = w.var("REGION_MASK", NC_INT, {y, x});
      const int am_after = mask_after_region ? w.var("amaskm", NC_INT, {y, x}) : -1;
      const int kmt = w.var("KMT", NC_INT, {y, x}), ulat = w.var("ULAT", NC_FLOAT, {y, x}),
                lon = w.var("TLON", NC_FLOAT, {y, x}), htn = w.var("HTN", NC_FLOAT, {y, x}),
                hte = w.var("HTE", NC_FLOAT, {y, x}), dz = w.var("dz", NC_FLOAT, {z});
      w.end_def();
      w.put(mask_after_region ? am_after : am_before, std::vector<int>{2, 1});  // only 1 is in the basin
      w.put(rm, std::vector<int>{6, 2});
      for (int v : {kmt}) w.put(v, std::vector<int>{1, 1});
      for (int v : {ulat, lon, htn, hte}) w.put(v, std::vector<float>{1.0f, 1.0f});
      w.put(dz, std::vector<float>{1.0f});
    }
    const Captured c = capture([&] {
      const zm::Grid g = zm::load_grid("g.nc", 2, 1, 1);
      // REGION_MASK {6, 2} puts the first point in amask, "amaskm" {2, 1} the second. The variable
      // later in the file decides.
      EXPECT_EQ(g.amask, mask_after_region ? (std::vector<std::uint8_t>{0, 1}) : (std::vector<std::uint8_t>{1, 0}));
      // The Pacific point comes from REGION_MASK in both orders: "amaskm" must leave pmask alone.
      EXPECT_EQ(g.pmask, (std::vector<std::uint8_t>{0, 1}));
    });
    EXPECT_EQ(c.refusal, "");
  }
}

TEST(SelectGridSource, SixtyLevelsReadTheirOwnGridOthersNeedTheirFile) {
  ScratchDir dir;
  History h;
  h.nlat = 320;
  h.nlon = 2;
  h.km = 40;
  h.grid_in_file = false;
  fixture::write_history("h.nc", h);
  // With 320 rows but no grid file in the directory, the result is an empty optional and not a
  // refusal, which leaves the decision to the caller.
  const Captured missing = capture([&] {
    const zm::InputFile in = open_and_check("h.nc");
    EXPECT_FALSE(zm::select_grid_source(in).has_value());
  });
  EXPECT_EQ(missing.refusal, "");
  // The same input is tried again once the grid file exists, so its presence is all that changes
  // the answer.
  fixture::write_grid_file("oqa2_grid.nc", h);
  const Captured found = capture([&] {
    const zm::InputFile in = open_and_check("h.nc");
    EXPECT_EQ(zm::select_grid_source(in).value(), "oqa2_grid.nc");
  });
  EXPECT_EQ(found.lines, "");
  EXPECT_EQ(zm::grid_file_name(288), "oqa1_grid.nc");
  EXPECT_EQ(zm::grid_file_name(384), "velk2_ocn.nc");
  // A number of rows without a grid file of its own gives an empty name.
  EXPECT_EQ(zm::grid_file_name(100), "");

  History own;
  own.nlat = 7;  // any number of rows: the grid is in the file
  fixture::write_history("own.nc", own);
  const Captured self = capture([&] {
    const zm::InputFile in = open_and_check("own.nc");
    EXPECT_EQ(zm::select_grid_source(in).value(), "own.nc");
  });
  EXPECT_EQ(self.refusal, "");
}

// Each case writes an input that cannot be used and names what the refusal must mention.
struct BadInput {
  // Used in the failure messages and also compared by the loop to pick out the one accepted case,
  // so rewording that case's text here means changing it there.
  const char* what;
  std::function<void()> write;
  // Each must occur somewhere in the refusal. With an empty list only the general form of the
  // refusal would be checked.
  std::vector<std::string> mentions;
};

TEST(Refusals, EveryUnusableInputIsRefusedWithOneClearLine) {
  ScratchDir dir;
  auto history = [](const std::function<void(History&)>& change) {
    // Captures `change` by value: the returned function is kept in the table and runs later, when
    // the argument no longer exists.
    return [change] {
      History h;
      change(h);
      fixture::write_history("in.nc", h);
    };
  };
  // For shapes that a change to the History fixture does not give, the file is built dimension by
  // dimension.
  auto raw = [](const std::function<void(NcWriter&)>& body) {
    return [body] {
      NcWriter w("in.nc");
      body(w);
    };
  };
  const BadInput cases[] = {
      {"no longitude dimension", history([](History& h) { h.lon_dim = "x"; }), {"\"lon\" or \"nlon\"", "grid columns"}},
      {"no level dimension", history([](History& h) { h.lev_dim = "depth"; }), {"\"lev\" or \"z_t\""}},
      {"a size of 0", raw([](NcWriter& w) { w.dim("nlon", 2); w.dim("nlat", NC_UNLIMITED); w.dim("z_t", 3); }),
       {"0 grid rows"}},
      {"no time variable", raw([](NcWriter& w) {
         // The dimension "time" alone is not enough: the variable of that name is what is missing.
         w.dim("nlon", 2); w.dim("nlat", 2); w.dim("z_t", 60); w.dim("time", NC_UNLIMITED); }),
       {"no variable \"time\" or \"TIME\""}},
      {"no record dimension", raw([](NcWriter& w) {
         // Here "time" has a fixed length of 1, so the variable exists but the file has no
         // unlimited dimension.
         w.dim("nlon", 2); w.dim("nlat", 2); const int t = w.dim("time", 1); w.dim("z_t", 60);
         w.var("time", NC_DOUBLE, {t}); }),
       {"no unlimited"}},
      {"time shorter than the records", raw([](NcWriter& w) {
         const int x = w.dim("nlon", 2), y = w.dim("nlat", 2), z = w.dim("z_t", 60), t = w.dim("time", NC_UNLIMITED);
         const int one = w.dim("one", 1);
         w.var("TIME", NC_DOUBLE, {one});
         const int v = w.var("TEMP", NC_FLOAT, {t, z, y, x});
         w.end_def();
         // Starting at record index 1, counted from 0, stretches the file to 2 records, while
         // "TIME" lies on a dimension of length 1.
         w.put_slab(v, {1, 0, 0, 0}, {1, 1, 2, 2}, std::vector<float>(4, 1.0f)); }),
       {"\"TIME\"", "1 values for 2 time records"}},
      {"no grid file for the rows", history([](History& h) { h.km = 40; h.nlat = 100; }),
       {"40 levels and 100 grid rows", "288, 320 and 384"}},
      {"level field without depth", raw([](NcWriter& w) {
         const int x = w.dim("nlon", 2), y = w.dim("nlat", 2), t = w.dim("time", NC_UNLIMITED);
         w.dim("z_t", 60);
         w.var("time", NC_DOUBLE, {t});
         w.var("SALT", NC_FLOAT, {t, y, x}); }),
       {"\"SALT\"", "(time 0, nlat 2, nlon 2)", "level field", "depth >= 60"}},
      {"level field too shallow", history([](History& h) { h.km = 60; h.lev_dim = "z_t"; h.level_vars = {"TEMP"}; }), {}},
      {"surface field with depth", raw([](NcWriter& w) {
         const int x = w.dim("nlon", 2), y = w.dim("nlat", 2), z = w.dim("z_t", 60), t = w.dim("time", NC_UNLIMITED);
         w.var("time", NC_DOUBLE, {t});
         w.var("SHF", NC_FLOAT, {t, z, y, x}); }),
       {"\"SHF\"", "surface field", "(time, latitude >= 2, longitude >= 2)"}},
      {"field not on the record dimension", raw([](NcWriter& w) {
         // "month" has length 1 and stands where the record dimension should, so PD has the right
         // number of dimensions and only the first is wrong.
         const int x = w.dim("nlon", 2), y = w.dim("nlat", 2), z = w.dim("z_t", 60), t = w.dim("time", NC_UNLIMITED);
         const int other = w.dim("month", 1);
         w.var("time", NC_DOUBLE, {t});
         w.var("PD", NC_FLOAT, {other, z, y, x}); }),
       {"\"PD\"", "record dimension"}},
      {"sixty levels without a grid", history([](History& h) { h.grid_in_file = false; }), {"no variable for KMT"}},
      {"grid without HTN", history([](History& h) { h.grid_vars = {"KMT", "REGION_MASK", "ULAT", "TLONG", "HTE", "dz"}; }),
       {"no variable for HTN", "\"htn\" or \"HTN\" with 4 x 3 values"}},
      {"grid without masks", history([](History& h) { h.grid_vars = {"KMT", "ULAT", "TLONG", "HTN", "HTE", "dz"}; }),
       {"no variable for amask", "\"REGION_MASK\" or \"amaskm\""}},
      {"dz of the wrong length", raw([](NcWriter& w) {
         const int x = w.dim("nlon", 2), y = w.dim("nlat", 2), z = w.dim("z_t", 60), t = w.dim("time", NC_UNLIMITED);
         // One value short of the 60 levels, so "dz" has the right name but the wrong length and
         // must not be taken.
         const int other = w.dim("other", 59);
         w.var("time", NC_DOUBLE, {t});
         std::vector<int> ids;
         for (const char* n : {"KMT", "REGION_MASK", "ULAT", "TLONG", "HTN", "HTE"}) ids.push_back(w.var(n, NC_FLOAT, {y, x}));
         ids.push_back(w.var("dz", NC_FLOAT, {other}));
         w.end_def();
         // The first six variables lie on the 2 x 2 grid and take 4 values each; the seventh is
         // dz.
         for (std::size_t v = 0; v < 6; ++v) w.put(ids[v], std::vector<float>(4, 1.0f));
         w.put(ids[6], std::vector<float>(59, 1.0f));
         (void)z; }),
       {"no variable for dz", "\"dz\" with 60 values"}},
      {"not a netCDF file", [] { std::ofstream("in.nc") << "this is text, not data\n"; }, {"Cannot open the input file \"in.nc\""}},
  };
  for (const BadInput& c : cases) {
    c.write();
    const std::string refusal = refusal_of("in.nc");
    if (std::string(c.what) == "level field too shallow") {
      EXPECT_EQ(refusal, "") << c.what;  // the fixture's TEMP has all 60 levels: accepted
      continue;
    }
    // An assertion that ends the test, as the checks below would say little about an empty text.
    ASSERT_FALSE(refusal.empty()) << c.what;
    EXPECT_EQ(refusal.find('\n'), std::string::npos) << c.what;
    EXPECT_TRUE(refusal.ends_with("Stop.")) << c.what << ": " << refusal;
    for (const std::string& m : c.mentions) EXPECT_NE(refusal.find(m), std::string::npos) << c.what << ": " << refusal;
    std::remove("in.nc");
  }
}

TEST(Refusals, OneDimensionalLatIsNoGridVariable) {
  ScratchDir dir;
  {
    NcWriter w("g.nc");
    const int x = w.dim("nlon", 3), y = w.dim("nlat", 2), z = w.dim("z_t", 1);
    const int lat = w.var("lat", NC_FLOAT, {y});
    w.end_def();
    // "lat" is the file's sole variable, so the refusal has to be about KMT, the grid variable not
    // found, and not about the shape of "lat".
    w.put(lat, std::vector<float>{1.0f, 2.0f});
    (void)x;
    (void)z;
  }
  const Captured c = capture([&] { zm::load_grid("g.nc", 3, 2, 1); });
  EXPECT_NE(c.refusal.find("no variable for KMT"), std::string::npos) << c.refusal;
  // A 1-D "lat" beside a 2-D "ULAT" is no obstacle (the fixture history has no "lat" variable
  // of its own, so add one).
  {
    History h;
    h.nlon = 3;
    h.nlat = 2;
    h.km = 1;
    fixture::write_grid_file("good.nc", h);
  }
  const Captured ok = capture([&] {
    const zm::Grid g = zm::load_grid("good.nc", 3, 2, 1);
    // 3 columns by 2 rows: ULAT is filled from the two-dimensional variable.
    EXPECT_EQ(g.ULAT.size(), 6u);
  });
  EXPECT_EQ(ok.refusal, "");
}

TEST(Refusals, FileCutShortIsRefusedWhereverItEnds) {
  ScratchDir dir;
  History h;
  h.km = 60;
  h.ntime = 2;
  fixture::write_history("h.nc", h);
  const std::string data = fixture::read_file("h.nc");
  // The end worked out from the header must be the exact size of a whole file; otherwise cutting
  // one byte would not be sure to remove data.
  ASSERT_EQ(zm::classic_data_end("h.nc").value(), data.size());
  // In the header the library itself refuses (its message line first); in the data the size the
  // header describes is missing.
  for (std::size_t keep : {std::size_t{10}, std::size_t{300}, data.size() / 2, data.size() - 1}) {
    // The temporary stream closes at the end of this statement, so the shortened file is complete
    // on disk before it is opened.
    std::ofstream("cut.nc", std::ios::binary) << data.substr(0, keep);
    // The grid is not loaded here: the checks made on opening the input must notice the cut by
    // themselves.
    const Captured c = capture([&] { open_and_check("cut.nc"); });
    ASSERT_FALSE(c.refusal.empty()) << keep;
    EXPECT_TRUE(c.refusal.find("cut short") != std::string::npos ||
                (c.refusal.find("Cannot open") != std::string::npos && c.lines.size() == 82u))
        << keep << ": " << c.lines << c.refusal;
  }
}

}  // namespace
