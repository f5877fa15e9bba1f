#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <vector>

#include "density.hpp"

namespace {

float sigma(float s, float t, float p) {
  float out = 0.0f;
  zm::svannew(s, t, p, out);
  return out;
}

TEST(Svannew, PublishedCheckValues) {
  // UNESCO 1983 check values; the 32-bit evaluation may differ from the published digits by a few
  // units in the fifth decimal at high pressure.
  struct Case { float s, t, p; double published, tolerance; };
  const Case cases[] = {
      {35.0f, 0.0f, 0.0f, 28.106331, 2e-6},
      {0.0f, 4.0f, 0.0f, -0.02504, 1e-5},
      {40.0f, 40.0f, 10000.0f, 59.82037, 5e-5},
  };
  for (const Case& c : cases) {
    EXPECT_NEAR(sigma(c.s, c.t, c.p), c.published, c.tolerance) << c.s << " " << c.t << " " << c.p;
  }
}

TEST(Svannew, ThirtyTwoBitEvaluationToTheLastBit) {
  // The values of the algorithm carried out in 32-bit floats, operation by operation.
  EXPECT_EQ(std::bit_cast<std::uint32_t>(sigma(35.0f, 0.0f, 0.0f)), 0x41e0d9c4u);
  EXPECT_FLOAT_EQ(sigma(0.0f, 4.0f, 0.0f), -0.0250415802f);
  EXPECT_FLOAT_EQ(sigma(40.0f, 40.0f, 10000.0f), 59.82037735f);
}

TEST(Svannew, PressureZeroSkipsTheBulkModulusAnyOtherPressureDoesNot) {
  const float at_zero = sigma(35.0f, 10.0f, 0.0f);
  const float tiny = sigma(35.0f, 10.0f, 1.0e-3f);
  EXPECT_NE(at_zero, tiny);
  EXPECT_NEAR(at_zero, tiny, 1e-4);
  // Deeper is denser.
  EXPECT_GT(sigma(35.0f, 10.0f, 1000.0f), at_zero + 4.0f);
}

TEST(Svannew, NegativeSalinityUsesTheRootOfItsMagnitude) {
  const float v = sigma(-4.0f, 10.0f, 0.0f);
  EXPECT_TRUE(std::isfinite(v));
  EXPECT_LT(v, sigma(0.0f, 10.0f, 0.0f));  // the signed terms pull it below fresh water
}

TEST(Density, LandAndBelowTheFloorGetTheMissingValue) {
  // Three columns: land, 5 levels deep, 60 levels deep.
  const std::vector<int> kmt = {0, 5, 60};
  const std::vector<float> temp = {10.0f, 10.0f, 10.0f}, salt = {35.0f, 35.0f, 35.0f};
  std::vector<float> rho(3, -1.0f);
  for (int k : {1, 5, 6}) {
    zm::density(3, 1, temp, salt, rho, kmt, k, 0.0f);
    EXPECT_EQ(rho[0], 1.0e30f) << "level " << k;
    EXPECT_EQ(rho[1], k <= 5 ? sigma(35.0f, 10.0f, 0.0f) : 1.0e30f) << "level " << k;
    EXPECT_EQ(rho[2], sigma(35.0f, 10.0f, 0.0f)) << "level " << k;
  }
}

}  // namespace
