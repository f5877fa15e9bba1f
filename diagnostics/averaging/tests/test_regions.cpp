// The user's regions, other band widths, counts and the flux integrals against independent scans of
// the grid: every band and region found by its own comparisons, every sum taken point by point in
// row-then-column order.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "band_lookup.hpp"
#include "band_sums.hpp"
#include "checks.hpp"
#include "plain_sums.hpp"
#include "surface_integrals.hpp"
#include "zonal_average.hpp"

namespace {

using fixture::same_bits;

// Whether latitude x lies in band b of the axis, decided without the axis's own arrays: on the
// legacy axis by the two 32-bit comparisons with the labels; on a tiling of n bands with the
// exact edges (180 i - 90 n) / n, by comparing x n with 180 i - 90 n (both exact in double).
bool in_band(float x, int b, const zm::BandAxis& axis, const std::array<float, zm::kBands>& lat) {
  if (axis.legacy()) return b >= 2 && lat[b - 2] <= x && x < lat[b - 1];
  const double n = axis.count, xn = static_cast<double>(x) * n;
  const double south = 180.0 * (b - 1) - 90.0 * n, north = 180.0 * b - 90.0 * n;
  return xn >= south && (xn < north || (b == axis.count && xn <= north));
}

std::array<float, zm::kBands> legacy_labels() {
  std::array<float, zm::kBands> lat{};
  for (int b = 1; b <= zm::kBands; ++b) lat[static_cast<std::size_t>(b - 1)] = static_cast<float>(b - 1) * 0.5f + (-89.75f);
  return lat;
}

// A grid of random points: latitudes spread over the globe (some on band edges of every axis,
// some outside, NaN), areas, depths (land and shallow columns included), basins and longitudes.
struct RandomGrid {
  int nlon, nlat, km;
  zm::Grid grid;
  zm::DerivedGrid derived;
  RandomGrid(int columns, int rows, int levels, std::mt19937& gen) : nlon(columns), nlat(rows), km(levels) {
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    const std::size_t n = static_cast<std::size_t>(nlon * nlat);
    grid.nlon = nlon;
    grid.nlat = nlat;
    grid.km = km;
    grid.KMT.resize(n);
    grid.TLON.resize(n);
    for (auto* m : {&grid.amask, &grid.imask, &grid.pmask, &grid.smask}) m->assign(n, 0);
    derived.lat = legacy_labels();
    derived.CELL_LAT.resize(n);
    derived.CELL_AREA.resize(n);
    const float edges[] = {-90.0f, -89.75f, -89.5f, 0.0f, 0.25f, 1.0f, 2.0f, -35.0f, 89.75f, 90.0f, 90.5f, -90.5f};
    for (std::size_t p = 0; p < n; ++p) {
      const float u = unit(gen);
      float lat = -90.0f + 180.0f * unit(gen);
      if (u > 0.9f) lat = edges[p % std::size(edges)];
      if (u > 0.995f) lat = std::numeric_limits<float>::quiet_NaN();
      derived.CELL_LAT[p] = lat;
      derived.CELL_AREA[p] = 1.0e13f * (0.2f + unit(gen));
      grid.KMT[p] = static_cast<int>(unit(gen) * static_cast<float>(km + 2)) - 1;
      grid.TLON[p] = 360.0f * unit(gen);
      const int region = static_cast<int>(unit(gen) * 5.0f);
      grid.amask[p] = region == 0;
      grid.imask[p] = region == 1;
      grid.pmask[p] = region == 2;
      grid.smask[p] = region == 3;
    }
  }
  std::size_t points() const { return static_cast<std::size_t>(nlon * nlat); }
};

// Overlapping regions: every point; a random half; that half or the Pacific; south of 35 S;
// the half south of 35 S; a sparse scatter. A point lies in up to six.
zm::UserRegions overlapping_regions(const RandomGrid& s, std::mt19937& gen) {
  std::uniform_real_distribution<float> unit(0.0f, 1.0f);
  zm::UserRegions u;
  u.source = "regions.nc";
  u.names = {"all", "half", "half_or_pacific", "south", "half_south", "scatter"};
  u.masks.assign(u.names.size(), std::vector<std::uint8_t>(s.points(), 0));
  for (std::size_t p = 0; p < s.points(); ++p) {
    const bool half = unit(gen) < 0.5f, south = s.derived.CELL_LAT[p] < -35.0f;
    u.masks[0][p] = 1;
    u.masks[1][p] = half;
    u.masks[2][p] = half || s.grid.pmask[p] == 1;
    u.masks[3][p] = south;
    u.masks[4][p] = half && south;
    u.masks[5][p] = unit(gen) < 0.05f;
  }
  return u;
}

// The raw fields of km levels: typical values, missing values, values on the 1e10 boundary.
std::vector<zm::LevelFields> random_levels(const RandomGrid& s, std::mt19937& gen) {
  std::uniform_real_distribution<float> unit(0.0f, 1.0f);
  const auto raw = [&](float typical) {
    const float u = unit(gen);
    if (u < 0.05f) return 1.0e30f;
    if (u < 0.07f) return -1.0e10f;
    return typical * (0.5f + unit(gen));
  };
  std::vector<zm::LevelFields> levels;
  for (int k = 1; k <= s.km; ++k) {
    zm::LevelFields& f = levels.emplace_back(s.points());
    for (std::size_t p = 0; p < s.points(); ++p) {
      f[zm::Field::TEMP][p] = raw(15.0f);
      f[zm::Field::SALT][p] = raw(s.nlat == 288 ? 0.035f : 35.0f);
      f[zm::Field::PD][p] = raw(25.0f);
      f[zm::Field::SHF][p] = raw(100.0f) - 60.0f;
      f[zm::Field::SSH][p] = raw(20.0f);
      f[zm::Field::SFWF][p] = raw(s.nlat == 320 ? 2.0e-5f : 2.0f) - (s.nlat == 320 ? 1.2e-5f : 1.2f);
      f[zm::Field::QFLUX][p] = raw(30.0f);
    }
  }
  return levels;
}

zm::LevelFields copy_of(const zm::LevelFields& f) {
  zm::LevelFields c(0);
  c.values = f.values;
  return c;
}

// The sums and counts of every region, band and level by scanning the grid once for each band,
// from the weighted products that prepare_level forms.
struct Reference {
  zm::ZonalResults sums;
  std::vector<std::vector<std::int32_t>> counts;
  Reference(const RandomGrid& s, const zm::BandAxis& axis, const zm::UserRegions& u,
            const std::vector<zm::LevelFields>& levels)
      : sums(s.km, static_cast<int>(u.masks.size()), axis.count) {
    const int km = s.km;
    const std::size_t regions = u.masks.size();
    counts.assign(regions, std::vector<std::int32_t>(static_cast<std::size_t>(km * axis.count), 0));
    zm::LevelWeights w(s.points());
    for (int k = 1; k <= km; ++k) {
      zm::LevelFields f = copy_of(levels[static_cast<std::size_t>(k - 1)]);
      zm::prepare_level(k, s.nlon, s.nlat, f, s.grid.KMT, s.derived.CELL_AREA, w);
      for (int b = 1; b <= axis.count; ++b) {
        const std::size_t e = zm::level_index(k, b, km), bs = static_cast<std::size_t>(b - 1);
        for (int j = 1; j <= s.nlat; ++j) {
          for (int i = 1; i <= s.nlon; ++i) {
            const std::size_t p = static_cast<std::size_t>((j - 1) * s.nlon + (i - 1));
            if (!in_band(s.derived.CELL_LAT[p], b, axis, s.derived.lat) || k > s.grid.KMT[p]) continue;
            for (std::size_t x = 0; x < regions; ++x) {
              if (u.masks[x][p] == 0) continue;
              sums.level[zm::kTemp][x][e] += w.wtemp[p];
              sums.area_lev[x][e] += s.derived.CELL_AREA[p];
              sums.level[zm::kSalt][x][e] += w.wsalt[p];
              sums.level[zm::kDens][x][e] += w.wdens[p];
              ++counts[x][e];
              if (k == 1) {
                for (std::size_t q = 0; q < 3; ++q) sums.surface[q][x][bs] += w.wsurf[q][p];
              }
            }
          }
        }
      }
    }
  }
};

const zm::BandAxis kAxes[] = {zm::BandAxis{}, zm::BandAxis::tiling(720), zm::BandAxis::tiling(180),
                              zm::BandAxis::tiling(90)};

TEST(UserRegions, OverlappingRegionsOnEveryAxisMatchAnIndependentScanBitForBit) {
  std::mt19937 gen(20270105);
  for (int nlat : {288, 320, 384}) {
    const RandomGrid s(9, nlat, 5, gen);
    const zm::UserRegions u = overlapping_regions(s, gen);
    const std::vector<zm::LevelFields> levels = random_levels(s, gen);
    const zm::GridRules rules = zm::GridRules::for_rows(nlat);
    for (const zm::BandAxis& axis : kAxes) {
      const std::string where = std::to_string(nlat) + " rows, " + std::to_string(axis.count) + " bands";
      const zm::BandLookup bands = zm::build_band_lookup(s.grid, s.derived, 1, axis, &u);
      const zm::BandLookup shared = zm::build_band_lookup(s.grid, s.derived, 3, axis, &u);  // on threads: the same
      ASSERT_EQ(shared.members.size(), bands.members.size());
      for (std::size_t m = 0; m < bands.members.size(); ++m) {
        ASSERT_TRUE(shared.members[m].point == bands.members[m].point && shared.members[m].basins == bands.members[m].basins);
      }
      EXPECT_EQ(shared.set_regions, bands.set_regions);
      const Reference ref(s, axis, u, levels);

      // The fused sums, a level at a time and two at a time, and the plain ones.
      zm::ZonalResults single(s.km, bands.regions, bands.bands), paired(s.km, bands.regions, bands.bands),
          plain(s.km, bands.regions, bands.bands);
      zm::BandSums one(bands, s.derived.CELL_AREA, rules), two(bands, s.derived.CELL_AREA, rules);
      for (int k = 1; k <= s.km; ++k) ASSERT_TRUE(one.add_level(k, levels[static_cast<std::size_t>(k - 1)], single));
      ASSERT_TRUE(two.add_level(1, levels[0], paired));
      ASSERT_TRUE(two.add_two_levels(2, levels[1], levels[2], paired));
      ASSERT_TRUE(two.add_two_levels(4, levels[3], levels[4], paired));
      zm::LevelWeights w(s.points());
      for (int k = 1; k <= s.km; ++k) {
        zm::LevelFields f = copy_of(levels[static_cast<std::size_t>(k - 1)]);
        zm::prepare_level(k, s.nlon, s.nlat, f, s.grid.KMT, s.derived.CELL_AREA, w);
        zm::accumulate_level(k, bands, s.grid.KMT, s.derived.CELL_AREA, w, plain);
      }
      fixture::expect_same_results(single, ref.sums, where + ", one level at a time");
      fixture::expect_same_results(paired, ref.sums, where + ", two levels at a time");
      fixture::expect_same_results(plain, ref.sums, where + ", plain");

      EXPECT_EQ(zm::level_counts(bands, s.km), ref.counts) << where;
      const std::vector<std::vector<float>> areas = zm::band_areas(bands, s.derived.CELL_AREA);
      for (std::size_t x = 0; x < u.masks.size(); ++x) {
        std::vector<float> surface_area;
        for (int b = 1; b <= axis.count; ++b) surface_area.push_back(ref.sums.area_lev[x][zm::level_index(1, b, s.km)]);
        EXPECT_TRUE(same_bits(areas[x], surface_area)) << where << ", region " << x;
      }
      // No fill on these results: a band without ocean is missing, whatever its neighbours.
      zm::average_record(rules, s.derived.lat, bands, single);
      for (std::size_t x = 0; x < u.masks.size(); ++x) {
        for (int b = 1; b <= axis.count; ++b) {
          const std::size_t e = zm::level_index(1, b, s.km);
          if (ref.sums.area_lev[x][e] == 0.0f) {
            EXPECT_EQ(single.level[zm::kTemp][x][e], 1.0e30f) << where;
          }
        }
      }
    }
  }
}

TEST(UserRegions, MoreSetsOfRegionsThanOneRunSumsAreRefused) {
  std::mt19937 gen(9);
  const RandomGrid s(40, 40, 1, gen);
  zm::UserRegions u;
  u.source = "many.nc";
  std::uniform_int_distribution<int> bit(0, 1);
  for (int x = 0; x < 10; ++x) {  // 1024 possible sets among 1600 points
    u.names.push_back("r" + std::to_string(x));
    u.masks.emplace_back(s.points());
    for (auto& m : u.masks.back()) m = static_cast<std::uint8_t>(bit(gen));
  }
  const fixture::Captured c = fixture::capture([&] { zm::build_band_lookup(s.grid, s.derived, 1, {}, &u); });
  EXPECT_NE(c.refusal.find("\"many.nc\" overlap in more than 255 ways"), std::string::npos) << c.refusal;
}

TEST(BandAxis, TilingsHaveExactEdgesAndPutEveryLatitudeWhereTheExactEdgesDo) {
  std::mt19937 gen(3);
  std::uniform_real_distribution<float> d(-90.5f, 90.5f);
  const auto lat = legacy_labels();
  for (int n : {18, 90, 180, 720, 1800}) {
    const zm::BandAxis axis = zm::BandAxis::tiling(n);
    ASSERT_EQ(axis.edges.size(), static_cast<std::size_t>(n + 1));
    EXPECT_EQ(axis.edges.front(), -90.0);
    EXPECT_EQ(axis.edges.back(), 90.0);
    EXPECT_EQ(axis.edges[static_cast<std::size_t>(n / 2)], 0.0);
    for (int b = 1; b <= n; ++b) {
      // Each edge rounded once from (180 i - 90 n) / n: within half a unit of the last place.
      const long double exact = -90.0L + 180.0L * b / n;
      EXPECT_LE(std::fabs(static_cast<long double>(axis.edges[b]) - exact),
                std::numeric_limits<double>::epsilon() * 64.0) << n << " " << b;
      EXPECT_TRUE(axis.edges[b - 1] < axis.edges[b]);
    }
    struct Case { float x; int band; };
    const Case cases[] = {{-90.0f, 1}, {90.0f, n}, {std::nextafter(90.0f, 100.0f), 0}, {-90.5f, 0},
                          {std::numeric_limits<float>::quiet_NaN(), 0}, {0.0f, n / 2 + 1},
                          {std::nextafter(0.0f, -1.0f), n / 2}};
    for (const Case& c : cases) EXPECT_EQ(zm::tiled_band_of(c.x, axis.edges), c.band) << n << ": " << c.x;
    for (int t = 0; t < 20000; ++t) {
      const float x = t % 10 == 0 ? static_cast<float>(axis.edges[static_cast<std::size_t>(t / 10 % n)]) : d(gen);
      int expected = 0;
      for (int b = 1; b <= n && expected == 0; ++b) expected = in_band(x, b, axis, lat) ? b : 0;
      ASSERT_EQ(zm::tiled_band_of(x, axis.edges), expected) << n << ": " << x;
    }
  }
}

// The reference integral of one flux over the points of band b in a region, in double, point by
// point in row-then-column order, the flux cleared of missing values as the means clear it.
struct IntegralReference {
  std::vector<std::vector<double>> heat, freshwater;
};

TEST(SurfaceIntegrals, AgreeWithDoubleSumsAndTheTransportsWithTheirCumulativeSum) {
  std::mt19937 gen(77);
  for (int nlat : {320, 384}) {
    const RandomGrid s(11, nlat, 1, gen);
    const zm::UserRegions u = overlapping_regions(s, gen);
    const std::vector<zm::LevelFields> levels = random_levels(s, gen);
    const zm::LevelFields& f = levels[0];
    // 320 rows: SFWF in kg m-2 s-1 less QFLUX over the latent heat; else in mm/day.
    zm::FluxIntegrands how;
    how.heat = 1.0;
    how.freshwater = nlat == 320 ? 1.0 : 1.0 / 86400.0;
    how.ice_melt = nlat == 320;
    for (const zm::BandAxis& axis : {zm::BandAxis{}, zm::BandAxis::tiling(180)}) {
      const zm::BandLookup bands = zm::build_band_lookup(s.grid, s.derived, 1, axis, &u);
      zm::ZonalResults r(1, bands.regions, bands.bands);
      r.keep_integrals();
      zm::BandSums sums(bands, s.derived.CELL_AREA, zm::GridRules::for_rows(nlat));
      sums.integrate_fluxes(how);
      ASSERT_TRUE(sums.add_level(1, f, r));
      zm::average_record(zm::GridRules::for_rows(nlat), s.derived.lat, bands, r);
      const auto clean = [](float v) { return std::fabs(v) > 1.0e10f ? 0.0 : static_cast<double>(v); };
      for (std::size_t x = 0; x < u.masks.size(); ++x) {
        std::vector<double> heat(static_cast<std::size_t>(axis.count)), water(heat.size());
        for (int b = 1; b <= axis.count; ++b) {
          for (std::size_t p = 0; p < s.points(); ++p) {
            if (!in_band(s.derived.CELL_LAT[p], b, axis, s.derived.lat) || s.grid.KMT[p] < 1 || u.masks[x][p] == 0) continue;
            const double area_m2 = static_cast<double>(s.derived.CELL_AREA[p]) * 1.0e-4;
            heat[b - 1] += clean(f[zm::Field::SHF][p]) * area_m2;
            double w = clean(f[zm::Field::SFWF][p]) * how.freshwater;
            if (how.ice_melt) w -= clean(f[zm::Field::QFLUX][p]) / 334000.0;
            water[b - 1] += w * area_m2;
          }
        }
        for (auto [flux, integral, unit] : {std::tuple{zm::kHeat, &heat, 1.0e15}, std::tuple{zm::kFreshwater, &water, 1.0e9}}) {
          const std::vector<double>& got = r.integral[flux][x];
          const std::vector<double>& transport = r.transport[flux][x];
          double largest = 0.0, largest_transport = 0.0, cumulative = 0.0;
          std::vector<double> want_transport(integral->size());
          for (std::size_t b = integral->size(); b-- > 0;) {
            cumulative += (*integral)[b];
            want_transport[b] = -cumulative / unit;
            largest = std::max(largest, std::fabs((*integral)[b]));
            largest_transport = std::max(largest_transport, std::fabs(want_transport[b]));
          }
          ASSERT_GT(largest, 0.0);
          for (std::size_t b = 0; b < integral->size(); ++b) {
            EXPECT_NEAR(got[b], (*integral)[b], 1.0e-12 * largest) << nlat << " rows, region " << x << ", band " << b + 1;
            EXPECT_NEAR(transport[b], want_transport[b], 1.0e-12 * largest_transport) << "region " << x << ", band " << b + 1;
          }
        }
      }
    }
  }
}

TEST(SurfaceIntegrals, ARegionWithoutNetFluxHasNoTransportAtItsSouthernEnd) {
  // Cells of equal area (2^42 cm2): heated in bands 100 and 150, cooled in bands 250 and 300, in
  // all as much as heated; the heat goes north between them, and none crosses the region's
  // southern end.
  std::mt19937 gen(1);
  RandomGrid s(6, 1, 1, gen);
  const int band_of_cell[] = {100, 150, 150, 250, 300, 300};
  const float flux[] = {30.0f, 10.0f, 20.0f, -40.0f, -5.0f, -15.0f};
  zm::LevelFields f(6);
  for (std::size_t p = 0; p < 6; ++p) {
    s.derived.CELL_LAT[p] = -89.75f + 0.5f * static_cast<float>(band_of_cell[p] - 1) - 0.25f;
    s.derived.CELL_AREA[p] = 0x1p42f;
    s.grid.KMT[p] = 1;
    f[zm::Field::SHF][p] = flux[p];
  }
  zm::UserRegions u{"r.nc", {"region"}, {}, {std::vector<std::uint8_t>(6, 1)}};
  const zm::BandLookup bands = zm::build_band_lookup(s.grid, s.derived, 1, {}, &u);
  zm::ZonalResults r(1, 1, zm::kBands);
  r.keep_integrals();
  zm::FluxIntegrands how;
  how.heat = 1.0;
  zm::add_surface_integrals(bands, s.derived.CELL_AREA.data(), f, how, r);
  zm::implied_transports(r);
  EXPECT_EQ(r.integral[zm::kHeat][0][99], 30.0 * 0x1p42 * 1.0e-4);
  const std::vector<double>& t = r.transport[zm::kHeat][0];
  const double cell = 0x1p42 * 1.0e-4 / 1.0e15;  // PW per W m-2 of one cell
  for (int b = 1; b <= zm::kBands; ++b) {
    const double want = b <= 100 || b > 300 ? 0.0 : b <= 150 ? 30.0 * cell : b <= 250 ? 60.0 * cell : 20.0 * cell;
    EXPECT_DOUBLE_EQ(t[static_cast<std::size_t>(b - 1)], want) << "band " << b;
  }
  EXPECT_EQ(t[99], 0.0);  // the southern end: exactly none
  EXPECT_FALSE(std::signbit(t[359]));
}

TEST(SurfaceIntegrals, UnitsAreReadNotAssumed) {
  struct Case { const char* units; double heat, freshwater; };  // 0: not known
  const Case cases[] = {
      {"W/m^2", 1, 0}, {"W m-2", 1, 0}, {"watt/m2", 1, 0}, {"W.m-2", 1, 0},
      {"kg/m^2/s", 0, 1}, {"kg m-2 s-1", 0, 1}, {"mm/s", 0, 1}, {"mm/day", 0, 1.0 / 86400}, {"mm day-1", 0, 1.0 / 86400},
      {"W", 0, 0}, {"cm", 0, 0}, {"", 0, 0}, {"mm", 0, 0}, {"erg/cm2/s", 0, 0}, {"m/s", 0, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(zm::heat_flux_factor(c.units).value_or(0.0), c.heat) << c.units;
    EXPECT_EQ(zm::freshwater_flux_factor(c.units).value_or(0.0), c.freshwater) << c.units;
  }
}

}  // namespace
