#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "density.hpp"
#include "plain_sums.hpp"
#include "point_preparation.hpp"

namespace {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// One row of n columns, all ocean and 10 levels deep unless a test says otherwise.
struct Level {
  int n;
  zm::LevelFields f;
  zm::LevelWeights w;
  std::vector<int> kmt;
  std::vector<float> area;
  explicit Level(int columns) : n(columns), f(columns), w(columns), kmt(columns, 10), area(columns, 2.0f) {}
};

TEST(PrepareLevel, ValuesBeyondTenToTheTenBecomeZeroNaNStays) {
  Level l(6);
  l.f[zm::Field::TEMP] = {1.0e10f, std::nextafter(1.0e10f, 1.0e30f), -1.5e10f, kNaN, 1.0e30f, -3.0f};
  l.f[zm::Field::SALT] = l.f[zm::Field::TEMP];
  l.f[zm::Field::PD] = l.f[zm::Field::TEMP];
  zm::prepare_level(1, 6, 1, l.f, l.kmt, l.area, l.w);
  for (const std::vector<float>* field : {&l.f[zm::Field::TEMP], &l.f[zm::Field::SALT], &l.f[zm::Field::PD]}) {
    EXPECT_EQ((*field)[0], 1.0e10f);
    EXPECT_EQ((*field)[1], 0.0f);
    EXPECT_EQ((*field)[2], 0.0f);
    EXPECT_TRUE(std::isnan((*field)[3]));
    EXPECT_EQ((*field)[4], 0.0f);
    EXPECT_EQ((*field)[5], -3.0f);
  }
  // Weighted with the cell area; a NaN stays NaN.
  EXPECT_EQ(l.w.wtemp[0], 2.0e10f);
  EXPECT_EQ(l.w.wsalt[5], -6.0f);
  EXPECT_TRUE(std::isnan(l.w.wdens[3]));
}

TEST(PrepareLevel, LandAndBelowTheFloorAreZeroedQfluxIsNotMasked) {
  Level l(3);
  l.kmt = {0, 3, 10};
  for (auto* field : {&l.f[zm::Field::TEMP], &l.f[zm::Field::SALT], &l.f[zm::Field::PD], &l.f[zm::Field::SHF], &l.f[zm::Field::SSH], &l.f[zm::Field::SFWF], &l.f[zm::Field::QFLUX]}) {
    *field = {5.0f, 5.0f, 5.0f};
  }
  zm::prepare_level(1, 3, 1, l.f, l.kmt, l.area, l.w);
  EXPECT_EQ(l.f[zm::Field::SHF], (std::vector<float>{0.0f, 5.0f, 5.0f}));
  EXPECT_EQ(l.f[zm::Field::SSH], (std::vector<float>{0.0f, 5.0f, 5.0f}));
  EXPECT_EQ(l.f[zm::Field::SFWF], (std::vector<float>{0.0f, 5.0f, 5.0f}));
  EXPECT_EQ(l.f[zm::Field::QFLUX], (std::vector<float>{5.0f, 5.0f, 5.0f}));
  EXPECT_EQ(l.f[zm::Field::TEMP], (std::vector<float>{0.0f, 5.0f, 5.0f}));
  EXPECT_EQ(l.w.wsurf[0], (std::vector<float>{0.0f, 10.0f, 10.0f}));
  EXPECT_EQ(l.w.wsurf[1], (std::vector<float>{0.0f, 10.0f, 10.0f}));
  EXPECT_EQ(l.w.wsurf[2], (std::vector<float>{0.0f, 10.0f, 10.0f}));

  // Level 4: the 3-level column is below its floor; the surface planes are left alone.
  for (auto* field : {&l.f[zm::Field::TEMP], &l.f[zm::Field::SALT], &l.f[zm::Field::PD]}) *field = {5.0f, 5.0f, 5.0f};
  l.w.wsurf[0] = {-1.0f, -1.0f, -1.0f};
  zm::prepare_level(4, 3, 1, l.f, l.kmt, l.area, l.w);
  EXPECT_EQ(l.f[zm::Field::TEMP], (std::vector<float>{0.0f, 0.0f, 5.0f}));
  EXPECT_EQ(l.f[zm::Field::SALT], (std::vector<float>{0.0f, 0.0f, 5.0f}));
  EXPECT_EQ(l.f[zm::Field::PD], (std::vector<float>{0.0f, 0.0f, 5.0f}));
  EXPECT_EQ(l.w.wsurf[0], (std::vector<float>{-1.0f, -1.0f, -1.0f}));
}

TEST(PrepareLevel, On288RowsSalinityIsScaledAndDensityComputed) {
  // One column of a 288-row grid (the other rows land).
  const int nlon = 1, nlat = 288;
  zm::LevelFields f(nlat);
  zm::LevelWeights w(nlat);
  std::vector<int> kmt(nlat, 0);
  kmt[0] = 10;
  kmt[1] = 10;
  std::vector<float> area(nlat, 1.0f);
  f[zm::Field::TEMP][0] = 10.0f;
  f[zm::Field::SALT][0] = 0.035f;
  f[zm::Field::PD][0] = 999.0f;  // the file's density is never used
  f[zm::Field::TEMP][1] = 10.0f;  // a missing salinity: a thousand times 1e30, then cleared
  f[zm::Field::PD][1] = 999.0f;
  zm::prepare_level(1, nlon, nlat, f, kmt, area, w);
  float expected = 0.0f;
  zm::svannew(0.035f * 1000.0f, 10.0f, 0.0f, expected);
  EXPECT_EQ(f[zm::Field::SALT][0], 0.035f * 1000.0f);
  EXPECT_EQ(f[zm::Field::PD][0], expected);
  EXPECT_EQ(f[zm::Field::SALT][1], 0.0f);
  EXPECT_EQ(f[zm::Field::PD][1], 0.0f);  // computed from 1000 x 1e30 (overflows), then cleared: not the file's
  EXPECT_EQ(f[zm::Field::PD][2], 0.0f);  // land: missing, then cleared
}

// On 288 rows a wet point whose temperature or salinity is missing has a missing density,
// cleared to 0 like every missing value, whatever the file's fill: the library's default fill
// times 1000 overflows to infinity, and the equation of state turns that, or a missing
// temperature, into NaN.
TEST(PrepareLevel, On288RowsAMissingTemperatureOrSalinityGivesAMissingDensityNotNaN) {
  struct Case {
    float temp, salt;
  };
  const Case cases[] = {{10.0f, 1.0e30f},          {10.0f, 9.96921e36f}, {10.0f, 3.5e35f},
                        {10.0f, -9.96921e36f},     {1.0e30f, 0.035f},   {9.96921e36f, 0.035f},
                        {9.96921e36f, 9.96921e36f}};
  const int nlon = 1, nlat = 288;
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "temp " << c.temp << ", salt " << c.salt);
    zm::LevelFields f(nlat);
    zm::LevelWeights w(nlat);
    std::vector<int> kmt(nlat, 10);
    std::vector<float> area(nlat, 2.0f);
    f[zm::Field::TEMP][0] = c.temp;
    f[zm::Field::SALT][0] = c.salt;
    zm::prepare_level(1, nlon, nlat, f, kmt, area, w);
    EXPECT_EQ(f[zm::Field::PD][0], 0.0f);
    EXPECT_EQ(w.wdens[0], 0.0f);
  }
}

TEST(PrepareLevel, On320RowsFreshwaterFluxBecomesMillimetresPerDay) {
  const int nlon = 2, nlat = 320;
  for (bool with_qflux : {true, false}) {
    zm::LevelFields f(nlon * nlat);
    zm::LevelWeights w(nlon * nlat);
    std::vector<int> kmt(nlon * nlat, 5);
    std::vector<float> area(nlon * nlat, 1.0f);
    // A value where two multiplications (8.64 then 10000) and one by 86400 differ in 32 bits.
    const float sfwf = 1.1e-5f;
    ASSERT_NE((sfwf * 8.64f) * 10000.0f, sfwf * 86400.0f);
    f[zm::Field::SFWF][0] = sfwf;
    if (with_qflux) f[zm::Field::QFLUX][0] = 50.0f;
    f[zm::Field::SHF][0] = 7.0f;
    zm::prepare_level(1, nlon, nlat, f, kmt, area, w);
    const float q = with_qflux ? 50.0f * 2.994012e-06f : 0.0f;
    EXPECT_EQ(f[zm::Field::SFWF][0], ((sfwf - q) * 8.64f) * 10000.0f) << with_qflux;
    EXPECT_EQ(f[zm::Field::SFWF][1], 0.0f);  // missing: cleared, no QFLUX term
    EXPECT_EQ(f[zm::Field::SHF][0], 7.0f);
    if (!with_qflux) {
      EXPECT_NE(f[zm::Field::SFWF][0], sfwf * 86400.0f);
    }
  }
}

TEST(PrepareLevel, OtherGridsKeepFreshwaterFluxAndFileDensity) {
  for (int nlat : {288 + 96, 40}) {
    zm::LevelFields f(nlat);
    zm::LevelWeights w(nlat);
    std::vector<int> kmt(nlat, 5);
    std::vector<float> area(nlat, 1.0f);
    f[zm::Field::SFWF][0] = 1.1e-5f;
    f[zm::Field::QFLUX][0] = 50.0f;
    f[zm::Field::PD][0] = 26.5f;
    f[zm::Field::SALT][0] = 0.035f;
    zm::prepare_level(1, 1, nlat, f, kmt, area, w);
    EXPECT_EQ(f[zm::Field::SFWF][0], 1.1e-5f);
    EXPECT_EQ(f[zm::Field::PD][0], 26.5f);
    EXPECT_EQ(f[zm::Field::SALT][0], 0.035f);
  }
}

}  // namespace
