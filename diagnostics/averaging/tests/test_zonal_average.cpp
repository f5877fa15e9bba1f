/*
 * Tests the zonal averaging against a slow reference and against small grids whose results can be
 * worked out by hand. BandGrid holds the points and their weighted fields; fast_path sends them
 * through the band lookup, accumulate_level and average_record, while reference scans the whole
 * grid for each band, and expect_same compares the two. A second group starts from raw fields and
 * requires BandSums to give the sums of prepare_level and accumulate_level, whether it takes
 * levels singly, in pairs or by ranges of bands. The remaining tests pin band edges, basin shares,
 * fills and terminal lines.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "band_lookup.hpp"
#include "checks.hpp"
#include "band_sums.hpp"
#include "plain_sums.hpp"
#include "zonal_average.hpp"

namespace {

// The arrays of a level (LevelFields holds mappings too, which are not copied).
zm::LevelFields copy_of(const zm::LevelFields& f) {
  zm::LevelFields c(0);
  c.values = f.values;
  return c;
}

using zm::kBands;

// A grid given point by point, with its weighted fields for every level.
struct BandGrid {
  int nlon = 0, nlat = 1, km = 1;
  zm::Grid grid;
  zm::DerivedGrid derived;
  std::vector<std::vector<float>> wtemp, wsalt, wdens;  // [k-1][point]
  std::array<std::vector<float>, 3> wsurf;

  // As built, each point is ocean at all levels, has area 1 and lies in no basin, so it counts in
  // the global mean only, and a weighted value equals the plain one. points must be a multiple of
  // rows, or nlon * nlat falls short of the arrays.
  BandGrid(int points, int levels, int rows = 1) : nlon(points / rows), nlat(rows), km(levels) {
    const std::size_t n = static_cast<std::size_t>(points);
    grid.nlon = nlon;
    grid.nlat = nlat;
    grid.km = levels;
    grid.KMT.assign(n, levels);
    grid.amask.assign(n, 0);
    grid.imask.assign(n, 0);
    grid.pmask.assign(n, 0);
    grid.smask.assign(n, 0);
    grid.TLON.assign(n, 0.0f);
    derived.CELL_LAT.assign(n, 0.0f);
    derived.CELL_AREA.assign(n, 1.0f);
    // Axis values run from lat(1) = -89.75 through lat(181) = 0.25 to lat(360) = 89.75, in steps
    // that a float holds exactly.
    for (int b = 1; b <= kBands; ++b) derived.lat[static_cast<std::size_t>(b - 1)] = static_cast<float>(b - 1) * 0.5f + (-89.75f);
    for (auto* w : {&wtemp, &wsalt, &wdens}) w->assign(static_cast<std::size_t>(levels), std::vector<float>(n, 0.0f));
    for (auto& s : wsurf) s.assign(n, 0.0f);
  }
};

struct Output {
  zm::ZonalResults results;
  std::string terminal;
};

using fixture::capture;

// The three lines of a record as the program writes them from what average_record gives.
std::string record_lines(const zm::AtlanticFreshwater200& band200) {
  // The sum is band 200's before the division by area, the mean is what stands there after it.
  return zm::format_line({zm::Item::text("test case")}) +
         zm::format_line({zm::Item::text("asf(200)="), zm::Item::real(band200.sum)}) +
         zm::format_line({zm::Item::text("asf(200)="), zm::Item::real(band200.mean)});
}

// The program's way: bands found once, one pass over the points per level.
Output fast_path(const BandGrid& s, int nlat_kind) {
  // nlat_kind selects the rules by number of rows without regard to s.nlat, so a grid of a few
  // points can be averaged as a 288-row one.
  Output o{zm::ZonalResults(s.km), {}};
  const zm::BandLookup bands = zm::build_band_lookup(s.grid, s.derived);
  zm::begin_record(o.results);
  zm::LevelWeights w(s.derived.CELL_AREA.size());
  w.wsurf = s.wsurf;
  // The fields of s are already weighted by area, so prepare_level is not called and each level's
  // planes are simply put in place.
  for (int k = 1; k <= s.km; ++k) {
    w.wtemp = s.wtemp[static_cast<std::size_t>(k - 1)];
    w.wsalt = s.wsalt[static_cast<std::size_t>(k - 1)];
    w.wdens = s.wdens[static_cast<std::size_t>(k - 1)];
    zm::accumulate_level(k, bands, s.grid.KMT, s.derived.CELL_AREA, w, o.results);
  }
  o.terminal = record_lines(zm::average_record(zm::GridRules::for_rows(nlat_kind), s.derived.lat, bands, o.results));
  return o;
}

// A plain transcription of the band-by-band description: 359 scans of the whole grid, every
// point tested against both edges of the band.
Output reference(const BandGrid& s, int nlat_kind) {
  Output o{zm::ZonalResults(s.km), {}};
  auto& r = o.results;
  const int km = s.km;
  const auto& lat = s.derived.lat;
  // Levels run fastest and both indices start at 1: with km = 6, level 2 of band 3 is at 2 * 6 + 1
  // = 13.
  auto at = [km](int k, int b) { return static_cast<std::size_t>((b - 1) * km + (k - 1)); };
  o.terminal = capture([&](zm::Terminal& term) {
    term.line({zm::Item::text("test case")});
    // Band 1 has no southern edge on the axis (lat[b - 2] would lie before the array), so it is
    // set missing with area 0 instead of being scanned.
    for (int b = 1; b <= 1; ++b) {
      for (int x = 0; x < 4; ++x) {
        for (int k = 1; k <= km; ++k) {
          for (int q = 0; q < 3; ++q) r.level[q][x][at(k, 1)] = 1.0e30f;
        }
        for (int q = 0; q < 3; ++q) r.surface[q][x][0] = 1.0e30f;
        r.area[x][0] = 0.0f;
      }
    }
    for (int b = 2; b <= kBands; ++b) {
      int band_points = 0;
      for (int j = 1; j <= s.nlat; ++j) {
        for (int i = 1; i <= s.nlon; ++i) {
          const std::size_t p = static_cast<std::size_t>((j - 1) * s.nlon + (i - 1));
          const float cl = s.derived.CELL_LAT[p];
          // Written as a negated test so that a NaN latitude, which fails both comparisons, is
          // skipped.
          if (!(cl >= lat[b - 2] && cl < lat[b - 1])) continue;
          // Counted before the depth test, so land points count too; the fill for sparse bands
          // below depends on this number.
          ++band_points;
          for (int k = 1; k <= km; ++k) {
            if (!(k <= s.grid.KMT[p])) continue;
            const float lon = s.grid.TLON[p];
            // Southern Ocean points go to one basin each by longitude: above 290 or up to 20 to
            // the Atlantic, above 20 up to 145 to the Indian, above 145 up to 290 to the Pacific.
            const bool sm = s.grid.smask[p] == 1;
            const bool in[4] = {true, s.grid.amask[p] == 1 || (sm && (lon > 290.0f || lon <= 20.0f)),
                                s.grid.imask[p] == 1 || (sm && 20.0f < lon && lon <= 145.0f),
                                s.grid.pmask[p] == 1 || (sm && 145.0f < lon && lon <= 290.0f)};
            for (int x = 0; x < 4; ++x) {
              if (!in[x]) continue;
              r.level[0][x][at(k, b)] += s.wtemp[k - 1][p];
              r.area_lev[x][at(k, b)] += s.derived.CELL_AREA[p];
              r.level[1][x][at(k, b)] += s.wsalt[k - 1][p];
              r.level[2][x][at(k, b)] += s.wdens[k - 1][p];
              if (k == 1) {
                for (int q = 0; q < 3; ++q) r.surface[q][x][b - 1] += s.wsurf[q][p];
              }
            }
          }
        }
      }
      // Must come before the divisions below, which overwrite the sum with the mean.
      if (b == 200) term.line({zm::Item::text("asf(200)="), zm::Item::real(r.surface[1][1][199])});
      for (int x = 0; x < 4; ++x) {
        // The surface quantities are divided by the area of level 1, the ocean area at the
        // surface; an area of 0 gives the missing value instead of a division by zero.
        const float a = r.area_lev[x][at(1, b)];
        for (int q = 0; q < 3; ++q) {
          if (a > 0.0f) r.surface[q][x][b - 1] /= a; else r.surface[q][x][b - 1] = 1.0e30f;
        }
        // Recorded here and left alone by the fills, so a filled band shows its neighbour's means
        // beside its own area.
        r.area[x][b - 1] = a;
      }
      for (int k = 1; k <= km; ++k) {
        for (int x = 0; x < 4; ++x) {
          const float a = r.area_lev[x][at(k, b)];
          for (int q = 0; q < 3; ++q) {
            if (a > 0.0f) r.level[q][x][at(k, b)] /= a; else r.level[q][x][at(k, b)] = 1.0e30f;
          }
        }
      }
      // Band b - 1 has already had its own fills, so a value can travel north through a run of
      // filled bands. Neither area nor area_lev is copied.
      auto copy = [&](bool indian_only) {
        for (int x = 0; x < 4; ++x) {
          if (indian_only && x != 2) continue;
          for (int q = 0; q < 3; ++q) {
            for (int k = 1; k <= km; ++k) r.level[q][x][at(k, b)] = r.level[q][x][at(k, b - 1)];
            if (indian_only && q == 1) {
              r.surface[1][x][b - 1] = r.surface[1][x][b - 2];
            } else {
              r.surface[q][x][b - 1] = r.surface[q][x][b - 2];
            }
          }
        }
      };
      if (band_points <= 10 && lat[b - 1] > -75.5f) copy(false);
      // True for the axis values -16.75, -16.25 and -15.75, that is bands 147 to 149, however many
      // points they have.
      if (-17.0f < lat[b - 1] && lat[b - 1] < -15.5f) copy(false);
      // Tested after the other fills, as these may have just given the band an Indian value or a
      // missing one. The level-1 temperature decides for all the Indian quantities.
      if (nlat_kind == 288 && r.level[0][2][at(1, b)] > 1.0e10f && lat[b - 1] > 2.0f) copy(true);
    }
    // Printed after the last band, so it is the mean as the fills left it.
    term.line({zm::Item::text("asf(200)="), zm::Item::real(r.surface[1][1][199])});
  }).lines;
  return o;
}

void expect_bitwise_equal(const std::vector<float>& a, const std::vector<float>& b, const std::string& what) {
  EXPECT_TRUE(fixture::same_bits(a, b)) << what;
}

void expect_same(const Output& a, const Output& b) {
  EXPECT_EQ(a.terminal, b.terminal);
  for (int x = 0; x < 4; ++x) {
    const std::string basin(1, zm::kBasinLetters[static_cast<std::size_t>(x)]);
    for (int q = 0; q < 3; ++q) {
      expect_bitwise_equal(a.results.level[q][x], b.results.level[q][x], basin + " level quantity " + std::to_string(q));
      expect_bitwise_equal(a.results.surface[q][x], b.results.surface[q][x], basin + " surface quantity " + std::to_string(q));
    }
    expect_bitwise_equal(a.results.area[x], b.results.area[x], basin + " area");
    expect_bitwise_equal(a.results.area_lev[x], b.results.area_lev[x], basin + " level area");
  }
}

// A random grid chosen to reach the awkward cases: points on band edges, outside the axis or at
// NaN, land, columns deeper than the grid, and basins with gaps. The fixed seed repeats the same
// grid at each run.
TEST(AverageRecord, MatchesTheBandByBandScanBitForBit) {
  std::mt19937 gen(20261215);
  std::uniform_real_distribution<float> unit(0.0f, 1.0f);
  for (int nlat_kind : {288, 320}) {
    const int n = 3000, km = 6;
    BandGrid s(n, km, 50);  // 60 columns, 50 rows
    const float edges[] = {-90.0f, -89.75f, -75.5f, -16.75f, 9.25f, 9.75f, 89.75f, 89.8f, 0.25f};
    for (std::size_t p = 0; p < static_cast<std::size_t>(n); ++p) {
      const float u = unit(gen);
      // Dense bands in the tropics, sparse elsewhere, some points exactly on band edges.
      float cl = u < 0.5f ? -25.0f + 50.0f * unit(gen) : -91.0f + 182.0f * unit(gen);
      // Draws between 0.95 and 0.995 land on a listed latitude; those above 0.995 are then
      // overwritten with NaN.
      if (u > 0.95f) cl = edges[p % std::size(edges)];
      if (u > 0.995f) cl = std::numeric_limits<float>::quiet_NaN();
      s.derived.CELL_LAT[p] = cl;
      s.derived.CELL_AREA[p] = 1.0e12f * (0.5f + unit(gen));
      // Truncating 0 to 9 and taking off 1 gives -1 to 7: land at -1 and 0, and at 7 a column
      // deeper than the 6 levels.
      s.grid.KMT[p] = static_cast<int>(unit(gen) * static_cast<float>(km + 3)) - 1;
      // Regions 0 to 3 set one mask each; 4 sets none, so the point counts only in the global
      // sums.
      const int region = static_cast<int>(unit(gen) * 5.0f);
      s.grid.amask[p] = region == 0;
      s.grid.imask[p] = region == 1 && unit(gen) < 0.7f;  // Indian bands with gaps
      s.grid.pmask[p] = region == 2;
      s.grid.smask[p] = region == 3;
      // The limits of the longitude ranges and values just past them, to test on which side each
      // limit falls.
      const float lons[] = {20.0f, 20.5f, 145.0f, 290.0f, 290.5f, 0.0f};
      s.grid.TLON[p] = unit(gen) < 0.2f ? lons[p % 6] : 360.0f * unit(gen);
      for (int k = 0; k < km; ++k) {
        s.wtemp[k][p] = s.derived.CELL_AREA[p] * (30.0f * unit(gen) - 2.0f);
        s.wsalt[k][p] = s.derived.CELL_AREA[p] * (30.0f + 8.0f * unit(gen));
        s.wdens[k][p] = s.derived.CELL_AREA[p] * (20.0f + 8.0f * unit(gen));
      }
      for (auto& plane : s.wsurf) plane[p] = s.derived.CELL_AREA[p] * (unit(gen) - 0.5f);
    }
    const Output fast = fast_path(s, nlat_kind);
    const Output ref = reference(s, nlat_kind);
    expect_same(fast, ref);
    // Index 200 * km is level 1 of band 201. Without this check the comparison would also pass if
    // both sides held nothing but missing values.
    EXPECT_NE(fast.results.level[0][0][static_cast<std::size_t>(200 * km)], 1.0e30f);  // not all missing
  }
}

// Here the grids really have 288, 320 or 384 rows, as prepare_level takes the row count itself.
// The plain sums are formed once, and each way of driving BandSums must then reproduce them.
TEST(AccumulateFields, FusedPassMatchesPrepareThenAccumulateBitForBit) {
  // Raw fields with missing values, NaN, values on the 1e10 boundary, land and shallow columns,
  // through both forms for the three kinds of grid treatment.
  std::mt19937 gen(42);
  std::uniform_real_distribution<float> unit(0.0f, 1.0f);
  for (int nlat : {288, 320, 384}) {
    const int nlon = 7, km = 4;
    const std::size_t n = static_cast<std::size_t>(nlon * nlat);
    zm::Grid grid;
    grid.nlon = nlon;
    grid.nlat = nlat;
    grid.km = km;
    zm::DerivedGrid derived;
    for (int b = 1; b <= kBands; ++b) derived.lat[static_cast<std::size_t>(b - 1)] = static_cast<float>(b - 1) * 0.5f + (-89.75f);
    grid.KMT.resize(n);
    grid.TLON.resize(n);
    derived.CELL_LAT.resize(n);
    derived.CELL_AREA.resize(n);
    for (auto* m : {&grid.amask, &grid.imask, &grid.pmask, &grid.smask}) m->assign(n, 0);
    for (std::size_t p = 0; p < n; ++p) {
      derived.CELL_LAT[p] = -80.0f + 170.0f * unit(gen);
      derived.CELL_AREA[p] = 1.0e13f * (0.2f + unit(gen));
      // Gives -1 to 4, so about a third of the points are land and the rest are spread evenly over
      // the possible depths.
      grid.KMT[p] = static_cast<int>(unit(gen) * static_cast<float>(km + 2)) - 1;
      grid.TLON[p] = 360.0f * unit(gen);
      const int region = static_cast<int>(unit(gen) * 5.0f);
      grid.amask[p] = region == 0;
      grid.imask[p] = region == 1;
      grid.pmask[p] = region == 2;
      grid.smask[p] = region == 3;
    }
    const zm::BandLookup bands = zm::build_band_lookup(grid, derived);
    for (int threads : {2, 3}) {  // the points shared among threads: the same lookup
      const zm::BandLookup shared = zm::build_band_lookup(grid, derived, threads);
      EXPECT_EQ(shared.band, bands.band);
      EXPECT_EQ(shared.basins, bands.basins);
      EXPECT_EQ(shared.band_points, bands.band_points);
      EXPECT_EQ(shared.first, bands.first);
      ASSERT_EQ(shared.members.size(), bands.members.size());
      for (std::size_t m = 0; m < bands.members.size(); ++m) {
        const zm::BandLookup::Member &a = shared.members[m], &b = bands.members[m];
        ASSERT_TRUE(a.point == b.point && a.kmt == b.kmt && a.basins == b.basins) << threads << " threads, member " << m;
      }
    }
    // About 5 % of the values are 1e30, 2 % are -1e10 and 1 % NaN; the rest lie between 0.5 and
    // 1.5 times the typical value.
    auto raw = [&](float typical) {
      const float u = unit(gen);
      if (u < 0.05f) return 1.0e30f;
      if (u < 0.07f) return -1.0e10f;
      if (u < 0.08f) return std::numeric_limits<float>::quiet_NaN();
      return typical * (0.5f + unit(gen));
    };
    zm::ZonalResults plain(km), fused(km);
    zm::begin_record(plain);
    zm::begin_record(fused);
    zm::LevelWeights w(n);
    std::vector<zm::LevelFields> levels;
    for (int k = 1; k <= km; ++k) {
      // The reference holds only until the next emplace_back, which may move the elements; it is
      // not used beyond this pass of the loop.
      zm::LevelFields& f = levels.emplace_back(n);
      for (std::size_t p = 0; p < n; ++p) {
        f[zm::Field::TEMP][p] = raw(15.0f);
        f[zm::Field::SALT][p] = raw(nlat == 288 ? 0.035f : 35.0f);
        f[zm::Field::PD][p] = raw(25.0f);
        if (k == 1) {
          f[zm::Field::SHF][p] = raw(100.0f);
          f[zm::Field::SSH][p] = raw(20.0f);
          f[zm::Field::SFWF][p] = raw(2.0e-5f);
          f[zm::Field::QFLUX][p] = raw(30.0f);
        }
      }
      // prepare_level changes its fields in place, so it works on a copy; the raw ones in levels
      // are needed again by each of the BandSums runs below.
      zm::LevelFields prepared = copy_of(f);
      zm::prepare_level(k, nlon, nlat, prepared, grid.KMT, derived.CELL_AREA, w);
      zm::accumulate_level(k, bands, grid.KMT, derived.CELL_AREA, w, plain);
    }
    // Levels in order, as a run takes them (the points still wet narrow from level to level),
    // a second record, then levels out of order, which start again from the band lookup.
    zm::BandSums sums(bands, derived.CELL_AREA, zm::GridRules::for_rows(nlat));
    // No begin_record stands between the repeats, yet the sums must still equal those of a single
    // pass: adding a level again has to replace its sums, not add to them.
    for (int k : {1, 2, 3, 4, 1, 2, 3, 4, 3, 4, 2, 1, 4}) {
      const zm::LevelFields& f = levels[static_cast<std::size_t>(k - 1)];
      const zm::LevelFields as_read = copy_of(f);
      ASSERT_TRUE(sums.add_level(k, f, fused));
      // Compared as bytes because the fields hold NaN, which is unequal to itself.
      ASSERT_EQ(std::memcmp(f[zm::Field::TEMP].data(), as_read[zm::Field::TEMP].data(), n * 4), 0);  // fields left as read
      const std::string where = std::to_string(nlat) + " rows, level " + std::to_string(k);
      for (std::size_t x = 0; x < 4; ++x) {
        // Picks level k out of all bands. During the first four turns the deeper levels of fused
        // are not summed yet, so the whole arrays cannot be compared until the loop is done.
        const auto level_k = [&](const std::vector<float>& a) {
          std::vector<float> v;
          for (int b = 1; b <= kBands; ++b) v.push_back(a[static_cast<std::size_t>((b - 1) * km + (k - 1))]);
          return v;
        };
        for (std::size_t q = 0; q < 3; ++q) {
          expect_bitwise_equal(level_k(fused.level[q][x]), level_k(plain.level[q][x]), where);
        }
        expect_bitwise_equal(level_k(fused.area_lev[x]), level_k(plain.area_lev[x]), where);
      }
    }
    for (int x = 0; x < 4; ++x) {
      for (int q = 0; q < 3; ++q) {
        expect_bitwise_equal(fused.level[q][x], plain.level[q][x], "level " + std::to_string(nlat));
        expect_bitwise_equal(fused.surface[q][x], plain.surface[q][x], "surface " + std::to_string(nlat));
      }
      expect_bitwise_equal(fused.area_lev[x], plain.area_lev[x], "area " + std::to_string(nlat));
    }
    // By ranges of bands, as threads share a level: each level started, its bands summed in
    // disjoint ranges taken in an order not their own (split in one, in two, band by band), then
    // ended; in order, a second record, and out of order.
    {
      zm::ZonalResults ranged(km);
      zm::begin_record(ranged);
      zm::BandSums by_bands(bands, derived.CELL_AREA, zm::GridRules::for_rows(nlat));
      const int first = by_bands.first_band(), last = by_bands.last_band();
      // The third split below takes the first and the last band as separate ranges, so they must
      // differ, or one band would be summed twice.
      ASSERT_LT(first, last);
      const int middle = (first + last) / 2;
      const std::vector<std::vector<std::pair<int, int>>> splits = {
          {{first, last}},
          {{middle + 1, last}, {first, middle}},
          {{last, last}, {first + 1, last - 1}, {first, first}},
      };
      int turn = 0;
      for (int k : {1, 2, 3, 4, 1, 2, 3, 4, 3, 2, 1}) {
        const zm::LevelFields& f = levels[static_cast<std::size_t>(k - 1)];
        by_bands.start_level(k);
        // Requires ocean points at each level, so that the comparison at the end is not one of
        // empty sums.
        std::size_t wet = 0;
        for (int b = first; b <= last; ++b) wet += by_bands.wet_points(b);
        EXPECT_GT(wet, 0u);
        // The splits take turns over the whole sequence, not by level: level 2 comes at turns 1, 5
        // and 9 and so is summed with splits 1, 2 and 0.
        for (const auto& [from, to] : splits[static_cast<std::size_t>(turn++) % splits.size()]) {
          by_bands.add_level_bands(k, f, ranged, from, to);
        }
        if (k == 1) by_bands.add_surface_integrals_of(f, ranged);
        by_bands.end_level(k);
      }
      for (int x = 0; x < 4; ++x) {
        for (int q = 0; q < 3; ++q) {
          expect_bitwise_equal(ranged.level[q][x], plain.level[q][x], "bands, level " + std::to_string(nlat));
          expect_bitwise_equal(ranged.surface[q][x], plain.surface[q][x], "bands, surface " + std::to_string(nlat));
        }
        expect_bitwise_equal(ranged.area_lev[x], plain.area_lev[x], "bands, area " + std::to_string(nlat));
      }
    }
    // Two levels at a time: in order, and out of order (level 3 after level 4), which sums them
    // one at a time.
    zm::ZonalResults paired(km);
    zm::begin_record(paired);
    zm::BandSums two_at_a_time(bands, derived.CELL_AREA, zm::GridRules::for_rows(nlat));
    ASSERT_TRUE(two_at_a_time.add_level(1, levels[0], paired));
    ASSERT_TRUE(two_at_a_time.add_two_levels(2, levels[1], levels[2], paired));
    // Takes level 4 alone, so that the pair starting at level 3 goes back to a shallower level.
    // Levels 3 and 4 have then both been summed before, and the pair must replace them.
    ASSERT_TRUE(two_at_a_time.add_level(4, levels[3], paired));
    ASSERT_TRUE(two_at_a_time.add_two_levels(3, levels[2], levels[3], paired));
    ASSERT_TRUE(two_at_a_time.add_level(1, levels[0], paired));
    ASSERT_TRUE(two_at_a_time.add_two_levels(2, levels[1], levels[2], paired));
    for (int x = 0; x < 4; ++x) {
      for (int q = 0; q < 3; ++q) {
        expect_bitwise_equal(paired.level[q][x], plain.level[q][x], "two levels " + std::to_string(nlat));
      }
      expect_bitwise_equal(paired.area_lev[x], plain.area_lev[x], "two levels, area " + std::to_string(nlat));
    }
  }
}

// A band takes in its southern edge and leaves out its northern one. Band 1 is never the answer:
// -90 lies south of the axis and gives 0, while -89.75 already belongs to band 2.
TEST(BandOf, TwoComparisonsAgainstTheAxis) {
  // Needed only for its axis values; the single point plays no part.
  BandGrid s(1, 1);
  const auto& lat = s.derived.lat;
  struct Case { float x; int band; };
  const Case cases[] = {
      {-90.0f, 0}, {-89.75f, 2}, {-89.5f, 2}, {-89.25f, 3}, {9.25f, 200}, {9.749999f, 200}, {9.75f, 201},
      {89.7f, 360}, {89.75f, 0}, {89.8f, 0}, {std::numeric_limits<float>::quiet_NaN(), 0},
      {std::nextafter(0.25f, 0.0f), 181}, {0.25f, 182}, {1.0e-30f, 181}, {-1.0e-30f, 181},
  };
  for (const Case& c : cases) EXPECT_EQ(zm::band_of(c.x, lat), c.band) << c.x;
  // Every float between the first and last edge lands where a linear search puts it.
  std::mt19937 gen(7);
  std::uniform_real_distribution<float> d(-90.5f, 90.5f);
  for (int t = 0; t < 20000; ++t) {
    const float x = d(gen);
    // Stays 0 for draws beyond either end of the axis, which the range of 90.5 degrees provides.
    // The bands do not overlap, so at most one of them can match.
    int expected = 0;
    for (int b = 2; b <= kBands; ++b) {
      if (lat[b - 2] <= x && x < lat[b - 1]) expected = b;
    }
    ASSERT_EQ(zm::band_of(x, lat), expected) << x;
  }
}

// Band b is filled from the strip just south of its axis value: a point at lat(b) - 0.25.
float in_band(int b) { return -89.75f + 0.5f * static_cast<float>(b - 1) - 0.25f; }

// Places one ocean point at a limit of the longitude ranges and checks that it counts in the
// global sums and in exactly one basin.
TEST(AverageRecord, SouthernOceanIsSharedOutByLongitude) {
  const float lons[] = {20.0f, 20.5f, 145.0f, 290.0f, 290.5f, 0.0f};
  const int expected_basin[] = {zm::kAtlantic, zm::kIndian, zm::kIndian, zm::kPacific, zm::kAtlantic, zm::kAtlantic};
  for (int c = 0; c < 6; ++c) {
    BandGrid s(20, 1);  // a dense band (20 points) so no fill applies
    for (std::size_t p = 0; p < 20; ++p) {
      s.derived.CELL_LAT[p] = in_band(100);
      // The other 19 points are land but still count towards the band's points; with a count of 10
      // or fewer the band would repeat band 99 and the value would be lost.
      s.grid.KMT[p] = p == 0 ? 1 : 0;  // one ocean point
      s.grid.smask[p] = 1;
      s.grid.TLON[p] = lons[c];
    }
    // The point has area 1, so this weighted value is also the mean expected below.
    s.wtemp[0][0] = 3.0f;
    const Output o = fast_path(s, 320);
    for (int x = 0; x < 4; ++x) {
      const bool counted = x == zm::kGlobal || x == expected_basin[c];
      EXPECT_EQ(o.results.area[static_cast<std::size_t>(x)][99], counted ? 1.0f : 0.0f) << lons[c] << " basin " << x;
      // A basin without the point has area 0, and its mean is therefore the missing value.
      EXPECT_EQ(o.results.level[0][static_cast<std::size_t>(x)][99], counted ? 3.0f : 1.0e30f) << lons[c];
    }
  }
}

TEST(AverageRecord, FillsCopyTheBandToTheSouth) {
  // Band 40 (lat -70.25) has 10 points and is filled; band 41 has 11 and is not; band 29
  // (-75.75) has 1 point and keeps its own mean; bands 147-149 always repeat band 146.
  const int km = 2;
  // Pairs of band and number of points, set around the limit of 10 points and the limit of -75.5
  // degrees.
  std::vector<std::pair<int, int>> bands = {{28, 15}, {29, 1}, {39, 12}, {40, 10}, {41, 11}, {146, 12}, {147, 12}, {148, 12}, {149, 12}};
  int n = 0;
  for (const auto& b : bands) n += b.second;
  BandGrid s(n, km);
  std::size_t p = 0;
  for (const auto& [band, count] : bands) {
    for (int c = 0; c < count; ++c, ++p) {
      s.derived.CELL_LAT[p] = in_band(band);
      // Each band holds its own number as value, so a mean tells which band it came from.
      for (int k = 0; k < km; ++k) s.wtemp[k][p] = static_cast<float>(band);
      s.wsurf[0][p] = static_cast<float>(band);
    }
  }
  const Output o = fast_path(s, 320);
  const auto& gtemp = o.results.level[0][zm::kGlobal];
  auto mean = [&](int b) { return gtemp[static_cast<std::size_t>((b - 1) * km)]; };
  EXPECT_EQ(mean(29), 29.0f);
  // 10 points is still sparse, and -70.25 is north of -75.5, so band 40 takes the 39 of its
  // neighbour.
  EXPECT_EQ(mean(40), 39.0f);
  EXPECT_EQ(mean(41), 41.0f);
  for (int b : {147, 148, 149}) {
    // Band 147 copies 146, then 148 copies the filled 147, and 149 the filled 148. With 12 points
    // each, the rule for sparse bands does not apply to them.
    EXPECT_EQ(mean(b), 146.0f);
    EXPECT_EQ(o.results.surface[0][zm::kGlobal][static_cast<std::size_t>(b - 1)], 146.0f);
    EXPECT_EQ(o.results.area[zm::kGlobal][static_cast<std::size_t>(b - 1)], 12.0f);  // its own area
  }
  // Band 42, empty, sparse: it repeats band 41; band 100, empty, too.
  EXPECT_EQ(mean(42), 41.0f);
  // Bands 42 to 100 are all empty, so the value of band 41 is handed on from one to the next.
  EXPECT_EQ(mean(100), 41.0f);
  EXPECT_EQ(o.results.area[zm::kGlobal][41], 0.0f);
  // Band 2 is empty and too far south to be filled; band 1 never has values.
  EXPECT_EQ(mean(2), 1.0e30f);
  EXPECT_EQ(mean(1), 1.0e30f);
  EXPECT_EQ(o.results.area[zm::kGlobal][0], 0.0f);
}

// Each band has 12 points, so the fill of sparse bands stays out of the way and only the Indian
// rule can act.
TEST(AverageRecord, IndianFillOn288RowGridsOnly) {
  // Band 190 (lat 4.75) has Indian ocean, band 191 has none: on 288 rows band 191 repeats 190's
  // Indian means, elsewhere it stays missing.
  BandGrid s(24, 1);
  for (std::size_t p = 0; p < 24; ++p) {
    s.derived.CELL_LAT[p] = in_band(p < 12 ? 190 : 191);
    s.grid.imask[p] = p < 12;
    s.grid.pmask[p] = p >= 12;
    s.wtemp[0][p] = 8.0f;
  }
  for (int kind : {288, 384}) {
    const Output o = fast_path(s, kind);
    EXPECT_EQ(o.results.level[0][zm::kIndian][190], kind == 288 ? 8.0f : 1.0e30f) << kind;
    // Band 190 has no Pacific points, so a copy of the whole band would have made this missing:
    // only the Indian means may be taken over.
    EXPECT_EQ(o.results.level[0][zm::kPacific][190], 8.0f);
    // The area stays 0 even where the means were filled.
    EXPECT_EQ(o.results.area[zm::kIndian][190], 0.0f);
  }
}

// The columns end at level 5, so levels 6 to 8 of the band have area 0 and must come out missing,
// although their weighted fields hold values.
TEST(AverageRecord, ShallowBasinHasMeansOnlyWhereItHasOcean) {
  const int km = 8;
  BandGrid s(12, km);
  for (std::size_t p = 0; p < 12; ++p) {
    s.derived.CELL_LAT[p] = in_band(250);
    s.grid.KMT[p] = 5;
    s.grid.amask[p] = 1;
    for (int k = 0; k < km; ++k) s.wtemp[k][p] = 2.0f;
  }
  const Output o = fast_path(s, 320);
  for (int k = 1; k <= km; ++k) {
    // 249 * km is where band 250 starts, and k - 1 the level within it.
    EXPECT_EQ(o.results.level[0][zm::kAtlantic][static_cast<std::size_t>(249 * km + k - 1)], k <= 5 ? 2.0f : 1.0e30f) << k;
  }
}

// The sum is 12 * 0.5 = 6 and the area 12 * 2 = 24, so the mean is 0.25. Twelve points keep the
// band from being filled from band 199.
TEST(AverageRecord, TerminalLinesShowBand200SumThenMean) {
  BandGrid s(12, 1);
  for (std::size_t p = 0; p < 12; ++p) {
    s.derived.CELL_LAT[p] = 9.5f;  // band 200
    s.derived.CELL_AREA[p] = 2.0f;
    s.grid.amask[p] = 1;
    s.wsurf[1][p] = 0.5f;
  }
  const Output o = fast_path(s, 320);
  EXPECT_EQ(o.terminal, " test case\n asf(200)=    6.000000    \n asf(200)=   0.2500000    \n");
  // Without Atlantic ocean the sum is 0 and the mean missing.
  for (auto& a : s.grid.amask) a = 0;
  // The points remain in the global sums, but the Atlantic area is now 0, which gives 1e30 for the
  // mean.
  EXPECT_EQ(fast_path(s, 320).terminal, " test case\n asf(200)=    0.000000    \n asf(200)=   1.0000000E+30\n");
}

// Runs the same record twice through one ZonalResults and expects the same global temperatures.
TEST(AverageRecord, EachRecordStartsAfresh) {
  BandGrid s(15, 2);
  for (std::size_t p = 0; p < 15; ++p) {
    s.derived.CELL_LAT[p] = in_band(180 + static_cast<int>(p % 3));
    s.wtemp[0][p] = s.wtemp[1][p] = 1.5f * static_cast<float>(p);
  }
  const zm::BandLookup bands = zm::build_band_lookup(s.grid, s.derived);
  zm::ZonalResults r(2);
  zm::LevelWeights w(15);
  std::vector<std::vector<float>> firsts;
  for (int record = 0; record < 2; ++record) {
    // accumulate_level adds to what r holds, and average_record has put means where the sums were,
    // so each record has to begin here before its first level is added.
    zm::begin_record(r);
    for (int k = 1; k <= 2; ++k) {
      w.wtemp = s.wtemp[static_cast<std::size_t>(k - 1)];
      zm::accumulate_level(k, bands, s.grid.KMT, s.derived.CELL_AREA, w, r);
    }
    zm::average_record(zm::GridRules::for_rows(320), s.derived.lat, bands, r);
    // Kept as a copy, since the next record reuses r.
    firsts.push_back(r.level[0][0]);
  }
  EXPECT_EQ(firsts[0], firsts[1]);
}

}  // namespace
