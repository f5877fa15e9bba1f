#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "derived_grid.hpp"

namespace {

// ULAT(i, j) and friends, indices from 1, longitude fastest.
struct SmallGrid {
  zm::Grid g;
  SmallGrid(int nlon, int nlat, int km) {
    g.nlon = nlon;
    g.nlat = nlat;
    g.km = km;
    const std::size_t n = static_cast<std::size_t>(nlon * nlat);
    g.ULAT.assign(n, 0.0f);
    g.HTN.assign(n, 0.0f);
    g.HTE.assign(n, 0.0f);
    g.dz.assign(static_cast<std::size_t>(km), 100.0f);
  }
  std::size_t at(int i, int j) const { return static_cast<std::size_t>((j - 1) * g.nlon + (i - 1)); }
};

TEST(DegPerRad, IsTheSinglePrecisionQuotient) { EXPECT_EQ(zm::deg_per_rad(), 57.2957763671875f); }

TEST(DeriveGrid, NeighboursWrapAroundInBothDirections) {
  SmallGrid s(3, 2, 1);
  // Distinct powers of two: each sum tells which corners went into it.
  for (int j = 1; j <= 2; ++j) {
    for (int i = 1; i <= 3; ++i) {
      const float v = std::ldexp(1.0f, (j - 1) * 3 + i);  // 2, 4, 8 / 16, 32, 64
      s.g.ULAT[s.at(i, j)] = v;
      s.g.HTN[s.at(i, j)] = v;
      s.g.HTE[s.at(i, j)] = 3.0f * v;
    }
  }
  const zm::DerivedGrid d = zm::derive_grid_quantities(s.g);
  const float dpr = zm::deg_per_rad();
  // Cell (1,1): western column 3, southern row 2 (the top row).
  EXPECT_EQ(d.CELL_LAT[s.at(1, 1)], ((64.0f + 16.0f) + (8.0f + 2.0f)) * 0.25f * dpr);
  // Cell (2,2): western column 1, southern row 1.
  EXPECT_EQ(d.CELL_LAT[s.at(2, 2)], ((2.0f + 4.0f) + (16.0f + 32.0f)) * 0.25f * dpr);
  // Area of (1,1): west face HTE(3,1), east face HTE(1,1); south face HTN(1,2), north HTN(1,1).
  EXPECT_EQ(d.CELL_AREA[s.at(1, 1)], (3.0f * 8.0f + 3.0f * 2.0f) * ((16.0f + 2.0f) * 0.25f));
  EXPECT_EQ(d.CELL_AREA[s.at(3, 2)], (3.0f * 32.0f + 3.0f * 64.0f) * ((8.0f + 64.0f) * 0.25f));
  // The rows shared among threads, each row's neighbours in another's rows: the same quantities.
  for (int threads : {2, 3}) {
    const zm::DerivedGrid shared = zm::derive_grid_quantities(s.g, threads);
    EXPECT_EQ(shared.CELL_LAT, d.CELL_LAT) << threads;
    EXPECT_EQ(shared.CELL_AREA, d.CELL_AREA) << threads;
  }
}

TEST(DeriveGrid, OneColumnIsItsOwnWesternNeighbour) {
  SmallGrid s(1, 2, 1);
  s.g.ULAT = {1.0f, 3.0f};
  s.g.HTE = {5.0f, 7.0f};
  s.g.HTN = {2.0f, 6.0f};
  const zm::DerivedGrid d = zm::derive_grid_quantities(s.g);
  EXPECT_EQ(d.CELL_LAT[0], ((3.0f + 3.0f) + (1.0f + 1.0f)) * 0.25f * zm::deg_per_rad());
  EXPECT_EQ(d.CELL_AREA[1], (7.0f + 7.0f) * ((2.0f + 6.0f) * 0.25f));
}

TEST(DeriveGrid, EqualCornersGiveTheirLatitudeBack) {
  SmallGrid s(4, 3, 1);
  for (float degrees : {45.0f, -60.3f, 9.75f}) {
    for (float& u : s.g.ULAT) u = degrees / zm::deg_per_rad();
    const zm::DerivedGrid d = zm::derive_grid_quantities(s.g);
    for (float c : d.CELL_LAT) EXPECT_NEAR(c, degrees, 1e-5f * std::fabs(degrees));
  }
}

TEST(DeriveGrid, BandAxis) {
  SmallGrid s(1, 1, 1);
  const zm::DerivedGrid d = zm::derive_grid_quantities(s.g);
  const std::pair<int, float> cases[] = {{1, -89.75f}, {2, -89.25f}, {30, -75.25f}, {147, -16.75f}, {200, 9.75f}, {360, 89.75f}};
  for (const auto& [b, value] : cases) EXPECT_EQ(d.lat[static_cast<std::size_t>(b - 1)], value) << b;
}

TEST(DeriveGrid, LevelDepthsAreTheRunningSumScaledAfterwards) {
  SmallGrid s(1, 1, 3);
  s.g.dz = {1000.0f, 1234.567f, 98765.43f};
  const zm::DerivedGrid d = zm::derive_grid_quantities(s.g);
  const float sum2 = 1234.567f + 1000.0f;
  const float sum3 = 98765.43f + sum2;
  EXPECT_EQ(d.lev[0], 10.0f);
  EXPECT_EQ(d.lev[1], sum2 * 0.01f);
  EXPECT_EQ(d.lev[2], sum3 * 0.01f);
  // Scaling each thickness first would give other bits.
  EXPECT_NE(d.lev[2], 98765.43f * 0.01f + (1234.567f * 0.01f + 1000.0f * 0.01f));

  SmallGrid one(1, 1, 1);
  one.g.dz = {1000.0f};
  EXPECT_EQ(zm::derive_grid_quantities(one.g).lev, std::vector<float>{10.0f});
}

}  // namespace
