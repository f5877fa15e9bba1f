// The equation-of-state module before init_state: a process of its own, since the module state
// cannot be returned to "not set up" once init_state has run.
#include <gtest/gtest.h>

#include <vector>

#include "state_velk_mod.h"
#include "state_velk_mod.hpp"

namespace svm = state_velk_mod;

TEST(BeforeInitState, NothingIsSetAndNothingIsStored) {
  ASSERT_EQ(svm::state_itype, 0);
  ASSERT_EQ(state_velk_itype(), 0);
  EXPECT_TRUE(svm::pressz.empty());
  EXPECT_EQ(svm::tmin, 0.0);
  EXPECT_EQ(svm::tmax, 0.0);
  EXPECT_EQ(svm::smin, 0.0);
  EXPECT_EQ(svm::smax, 0.0);

  const int nx = 2, ny = 2;
  const std::vector<float> t{25.0f, 10.0f, 1.0e30f, 0.0f}, s{0.035f, 0.03f, 1.0e30f, 0.0f};
  const std::vector<int> mask{1, 0, 1, 1};
  const float fill = -1.0f;
  const std::vector<double> untouched(4, -777.0);
  std::vector<double> rho = untouched, full = untouched, dt = untouched, ds = untouched;

  // No table exists, so kk = 1 lies outside it; nothing reads it before set-up.
  svm::state_velk(1, 1, {t.data(), nx, ny}, {s.data(), nx, ny}, {rho.data(), nx, ny},
                  {mask.data(), nx, ny}, &fill, {full.data(), nx, ny}, {dt.data(), nx, ny},
                  {ds.data(), nx, ny});
  state_velk_eval(1, 1, nx, ny, t.data(), s.data(), rho.data(), mask.data(), &fill, full.data(),
                  dt.data(), ds.data());
  EXPECT_EQ(rho, untouched);
  EXPECT_EQ(full, untouched);
  EXPECT_EQ(dt, untouched);
  EXPECT_EQ(ds, untouched);

  // The same call stores once the module is set up.
  state_velk_init("line", nullptr, 0);
  state_velk_eval(1, 1, nx, ny, t.data(), s.data(), rho.data(), mask.data(), &fill, full.data(),
                  dt.data(), ds.data());
  EXPECT_NE(rho, untouched);
  EXPECT_EQ(ds, std::vector<double>(4, 0.764));
}
