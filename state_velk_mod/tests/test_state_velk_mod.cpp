// Tests of the equation-of-state library state_velk_mod (C++ and C interfaces).
//
// Every test sets the module up itself, so the tests hold whether they run in one process or
// one process each (as ctest runs them).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <limits>
#include <string>
#include <vector>

#include "state_velk_mod.h"
#include "state_velk_mod.hpp"

namespace svm = state_velk_mod;
using svm::r4;
using svm::r8;

namespace {

constexpr r8 kUntouched = -777.0;  // sentinel in output buffers
constexpr r8 kNaN = std::numeric_limits<r8>::quiet_NaN();

// All four outputs of one call over an n-point level.
struct level_result {
  std::vector<r8> rhoout, rhofull, drhodt, drhods;
  explicit level_result(std::size_t n)
      : rhoout(n, kUntouched), rhofull(n, kUntouched), drhodt(n, kUntouched), drhods(n, kUntouched) {}
};

// Evaluates an nx x ny level with every output requested.
level_result eval_level(int nx, int ny, const std::vector<r4> &t, const std::vector<r4> &s, int kk,
                        const std::vector<svm::log_kind> *mask = nullptr,
                        const r4 *fillvalue = nullptr) {
  level_result r(t.size());
  const svm::mask_field m = mask ? svm::mask_field{mask->data(), nx, ny} : svm::mask_field{};
  svm::state_velk(1, kk, {t.data(), nx, ny}, {s.data(), nx, ny}, {r.rhoout.data(), nx, ny}, m,
                  fillvalue, {r.rhofull.data(), nx, ny}, {r.drhodt.data(), nx, ny},
                  {r.drhods.data(), nx, ny});
  return r;
}

struct point_result {
  r8 rhoout, rhofull, drhodt, drhods;
};

// Sets up `choice` with a one-level table holding `p_bar`, then evaluates one ocean point.
point_result eval_point(const char *choice, r4 t, r4 s, r8 p_bar) {
  svm::init_state(choice, {});
  svm::pressz = {p_bar};
  const std::vector<svm::log_kind> ocean{1};
  const level_result r = eval_level(1, 1, {t}, {s}, 1, &ocean);
  return {r.rhoout[0], r.rhofull[0], r.drhodt[0], r.drhods[0]};
}

// Evaluates one point under the formulation already set up (pressz[0] used).
point_result eval_here(r4 t, r4 s) {
  const level_result r = eval_level(1, 1, {t}, {s}, 1);
  return {r.rhoout[0], r.rhofull[0], r.drhodt[0], r.drhods[0]};
}

bool same_bits(const point_result &a, const point_result &b) {
  return a.rhoout == b.rhoout && a.rhofull == b.rhofull && a.drhodt == b.drhodt &&
         a.drhods == b.drhods;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// pressure and init_state
// ---------------------------------------------------------------------------------------------

TEST(Pressure, ReferenceValues) {
  EXPECT_EQ(svm::pressure(0.0), 0.0);  // exactly
  struct {
    r8 depth_m, bar, tol;
  } const cases[] = {
      {5.0, 0.49680808, 5e-9},
      {1000.0, 100.934597, 5e-7},
      {5000.0, 509.480317, 5e-7},
  };
  for (const auto &c : cases) {
    EXPECT_NEAR(svm::pressure(c.depth_m), c.bar, c.tol) << "depth " << c.depth_m << " m";
    EXPECT_EQ(state_velk_pressure(c.depth_m), svm::pressure(c.depth_m));
  }
}

TEST(InitState, SelectsFormulationAndLimitsByFirstFourCharacters) {
  struct {
    const char *choice;
    int itype;
    r8 tmin, tmax, smin, smax;
  } const cases[] = {
      {"jmcd", svm::state_type_jmcd, -2.0, 40.0, 0.0, 0.042},
      {"mwjf", svm::state_type_mwjf, -2.0, 999.0, 0.0, 0.999},
      {"line", svm::state_type_linear, -2.0, 40.0, 0.0, 0.042},
      {"linear", svm::state_type_linear, -2.0, 40.0, 0.0, 0.042},
      {"mwjf-2003", svm::state_type_mwjf, -2.0, 999.0, 0.0, 0.999},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.choice);
    svm::init_state(c.choice, {});
    EXPECT_EQ(svm::state_itype, c.itype);
    EXPECT_EQ(state_velk_itype(), c.itype);
    EXPECT_EQ(svm::tmin, c.tmin);
    EXPECT_EQ(svm::tmax, c.tmax);
    EXPECT_EQ(svm::smin, c.smin);
    EXPECT_EQ(svm::smax, c.smax);
    EXPECT_TRUE(svm::pressz.empty());
  }
}

TEST(InitState, TabulatesReferencePressureOfEveryLevelFromDepthInCentimetres) {
  const std::vector<r4> zt{0.0f, 500.0f, 100000.0f, 500000.0f, 12345.6f};
  svm::init_state("jmcd", zt);
  ASSERT_EQ(svm::pressz.size(), zt.size());
  EXPECT_EQ(svm::pressz[0], 0.0);
  EXPECT_NEAR(svm::pressz[1], 0.49680808, 5e-9);
  EXPECT_NEAR(svm::pressz[2], 100.934597, 5e-7);
  EXPECT_NEAR(svm::pressz[3], 509.480317, 5e-7);
  // The depth is widened to 64 bits before the conversion to metres.
  EXPECT_EQ(svm::pressz[4], svm::pressure(static_cast<r8>(12345.6f) * 0.01));
}

TEST(InitState, SecondCallReinitialises) {
  svm::init_state("mwjf", std::vector<r4>{0.0f, 1000.0f, 2000.0f});
  ASSERT_EQ(svm::pressz.size(), 3u);

  const std::vector<r4> zt{50000.0f};
  svm::init_state("line", zt);
  EXPECT_EQ(svm::state_itype, svm::state_type_linear);
  EXPECT_EQ(svm::tmax, 40.0);
  EXPECT_EQ(svm::smax, 0.042);
  ASSERT_EQ(svm::pressz.size(), 1u);
  EXPECT_EQ(svm::pressz[0], svm::pressure(500.0));

  const float depths[] = {0.0f, 100.0f};
  state_velk_init("mwjf", depths, 2);
  EXPECT_EQ(state_velk_itype(), svm::state_type_mwjf);
  EXPECT_EQ(svm::tmax, 999.0);
  EXPECT_EQ(svm::pressz.size(), 2u);
}

using InitStateDeathTest = ::testing::Test;

TEST_F(InitStateDeathTest, UnknownChoiceEndsWithStatus1AndOneLine) {
  for (const char *choice : {"JMCD", "Line", "jmc", "", "unesco"}) {
    SCOPED_TRACE(choice);
    EXPECT_EXIT(svm::init_state(choice, {}), ::testing::ExitedWithCode(1),
                "^unknown choice for EOS\n$");
    EXPECT_EXIT(state_velk_init(choice, nullptr, 0), ::testing::ExitedWithCode(1),
                "^unknown choice for EOS\n$");
  }
}

// ---------------------------------------------------------------------------------------------
// Densities and derivatives
// ---------------------------------------------------------------------------------------------

// Check values, with a tolerance per quantity (NaN: no reference for that quantity). Published
// values are converted to the module's units (g/cm^3, bar); their tolerances cover the rounding
// of the published digits and of the 32-bit salinity input.
TEST(StateVelk, CheckValues) {
  struct check {
    const char *source;
    const char *choice;
    r4 temp;  // degC
    r4 salt;  // model unit
    r8 p;     // bar
    r8 rho, tol_rho;
    r8 drhodt, tol_drhodt;
    r8 drhods, tol_drhods;
  };
  const check cases[] = {
      // The module's reference values at 25 degC, 35, 200 bar and at 0 degC, 35, 0 bar.
      {"reference", "mwjf", 25.0f, 0.035f, 200.0, 1.03165423, 5e-9, -0.000329283785, 5e-13,
       0.74459151, 5e-9},
      {"reference", "jmcd", 25.0f, 0.035f, 200.0, 1.03165213, 5e-9, -0.000329787708, 5e-13,
       0.74442086, 5e-9},
      {"reference", "jmcd", 0.0f, 0.035f, 0.0, 1.02810633, 5e-9, kNaN, 0, kNaN, 0},
      {"reference", "mwjf", 0.0f, 0.035f, 0.0, 1.02810532, 5e-9, kNaN, 0, kNaN, 0},
      // McDougall, Wright, Jackett & Feistel (2003), check values (S, theta, p in dbar).
      {"MWJF 2003", "mwjf", 20.0f, 0.020f, 100.0, 1.017726743, 1.5e-9, kNaN, 0, kNaN, 0},
      {"MWJF 2003", "mwjf", 25.0f, 0.035f, 200.0, 1.031654229, 1.5e-9, kNaN, 0, kNaN, 0},
      {"MWJF 2003", "mwjf", 12.0f, 0.040f, 800.0, 1.062928258, 1.5e-9, kNaN, 0, kNaN, 0},
      // Jackett & McDougall (1995), check value (S 35.5, theta 3 degC, p 3000 dbar).
      {"JMcD 1995", "jmcd", 3.0f, 0.0355f, 300.0, 1.04183267, 1e-8, kNaN, 0, kNaN, 0},
      // UNESCO (1983) one-atmosphere check values; at zero pressure potential and in-situ
      // temperature coincide and jmcd reduces to the EOS-80 one-atmosphere polynomial.
      {"UNESCO 1983", "jmcd", 5.0f, 0.0f, 0.0, 0.99996675, 5e-9, kNaN, 0, kNaN, 0},
      {"UNESCO 1983", "jmcd", 5.0f, 0.035f, 0.0, 1.02767547, 5e-9, kNaN, 0, kNaN, 0},
      {"UNESCO 1983", "jmcd", 25.0f, 0.035f, 0.0, 1.02334306, 5e-9, kNaN, 0, kNaN, 0},
  };
  for (const check &c : cases) {
    SCOPED_TRACE(std::string(c.source) + " " + c.choice + " T=" + std::to_string(c.temp) +
                 " S=" + std::to_string(c.salt) + " p=" + std::to_string(c.p));
    const point_result r = eval_point(c.choice, c.temp, c.salt, c.p);
    EXPECT_NEAR(r.rhoout, c.rho, c.tol_rho);
    EXPECT_EQ(r.rhofull, r.rhoout);
    if (!std::isnan(c.drhodt)) {
      EXPECT_NEAR(r.drhodt, c.drhodt, c.tol_drhodt);
    }
    if (!std::isnan(c.drhods)) {
      EXPECT_NEAR(r.drhods, c.drhods, c.tol_drhods);
    }
  }
}

TEST(StateVelk, LineIsLinearAboutItsReferenceStateWhateverLevelAndMask) {
  svm::init_state("linear", std::vector<r4>{0.0f, 100000.0f});
  const std::vector<r4> t{25.0f, 25.0f, 19.0f, 1.0e30f};
  const std::vector<r4> s{0.035f, 0.035f, 0.035f, 1.0e30f};
  const std::vector<svm::log_kind> land{0, 0, 0, 0};
  const r4 fill = -5.0f;
  for (int kk : {1, 2, 0, 99}) {  // line reads no pressure, so any kk is accepted
    SCOPED_TRACE(kk);
    const level_result r = eval_level(2, 2, t, s, kk, &land, &fill);
    for (std::size_t n = 0; n < 2; ++n) {
      EXPECT_NEAR(r.rhoout[n], -0.00153, 1e-9);
      EXPECT_NEAR(r.rhofull[n], 1.023492, 1e-9);
    }
    EXPECT_NEAR(r.rhoout[2], 0.0, 1e-9);  // the reference state
    EXPECT_NEAR(r.rhofull[2], 1.025022, 1e-9);
    for (std::size_t n = 0; n < 4; ++n) {
      EXPECT_EQ(r.drhodt[n], -0.000255);
      EXPECT_EQ(r.drhods[n], 0.764);
      EXPECT_NEAR(r.rhofull[n] - r.rhoout[n], 1.025022, 1e-9 * std::abs(r.rhoout[n]) + 1e-12);
    }
    // Neither clipped nor masked: the missing value gives a huge density.
    EXPECT_GT(r.rhoout[3], 1.0e28);
  }
}

// Derivatives against fourth-order centred differences of the density, for each formulation
// over a spread of temperature, salinity and pressure. Steps are powers of two and the sample
// points multiples of them, so every perturbed input is exact in 32 bits.
TEST(StateVelk, DerivativesMatchCentredDifferencesOfDensity) {
  const r4 ht = 0x1p-5f;   // degC
  const r4 hs = 0x1p-14f;  // model unit (0.061 psu)
  const auto on_grid = [&](double s_model) {
    return static_cast<r4>(std::round(s_model / hs)) * hs;
  };
  const r4 temps[] = {-1.5f, 2.0f, 10.0f, 18.5f, 25.0f, 32.0f};
  const r4 salts[] = {on_grid(0.006), on_grid(0.020), on_grid(0.035), on_grid(0.040)};
  const r8 pressures[] = {0.0, 100.0, 300.0, 600.0};

  const auto rho = [](r4 t, r4 s) { return eval_here(t, s).rhoout; };
  const auto centred = [](auto f, r4 x, r4 h) {
    return (8.0 * (f(x + h) - f(x - h)) - (f(x + 2 * h) - f(x - 2 * h))) / (12.0 * h);
  };

  for (const char *choice : {"jmcd", "mwjf", "line"}) {
    r8 worst_t = 0.0, worst_s = 0.0;
    for (r8 p : pressures) {
      svm::init_state(choice, {});
      svm::pressz = {p};
      for (r4 t : temps) {
        for (r4 s : salts) {
          SCOPED_TRACE(std::string(choice) + " T=" + std::to_string(t) +
                       " S=" + std::to_string(s) + " p=" + std::to_string(p));
          const point_result r = eval_here(t, s);
          const r8 fd_t = centred([&](r4 x) { return rho(x, s); }, t, ht);
          const r8 fd_s = centred([&](r4 x) { return rho(t, x); }, s, hs);
          EXPECT_NEAR(r.drhodt, fd_t, 1e-13) << "analytic " << r.drhodt << " fd " << fd_t;
          EXPECT_NEAR(r.drhods, fd_s, 1e-10) << "analytic " << r.drhods << " fd " << fd_s;
          worst_t = std::max(worst_t, std::abs(r.drhodt - fd_t));
          worst_s = std::max(worst_s, std::abs(r.drhods - fd_s));
        }
      }
    }
    char worst[64];
    std::snprintf(worst, sizeof worst, "drhodt %.2e, drhods %.2e", worst_t, worst_s);
    RecordProperty(std::string(choice) + "_max_abs_diff", worst);
  }
}

TEST(StateVelk, ClipsTemperatureAndSalinityAtBothLimits) {
  for (const char *choice : {"jmcd", "mwjf"}) {
    SCOPED_TRACE(choice);
    svm::init_state(choice, {});
    svm::pressz = {250.0};
    const r4 tmax = static_cast<r4>(svm::tmax);  // 40 and 999 are exact in 32 bits
    const point_result at_tmax = eval_here(tmax, 0.03f);
    const point_result at_tmin = eval_here(-2.0f, 0.03f);
    const point_result at_smin = eval_here(10.0f, 0.0f);

    EXPECT_TRUE(same_bits(eval_here(tmax + 1.0f, 0.03f), at_tmax));
    EXPECT_TRUE(same_bits(eval_here(1.0e30f, 0.03f), at_tmax));
    EXPECT_TRUE(same_bits(eval_here(-2.5f, 0.03f), at_tmin));
    EXPECT_TRUE(same_bits(eval_here(-1.0e30f, 0.03f), at_tmin));
    // Negative salinity is raised to 0 before the square root.
    EXPECT_TRUE(same_bits(eval_here(10.0f, -0.01f), at_smin));
    EXPECT_TRUE(std::isfinite(at_smin.rhoout) && std::isfinite(at_smin.drhods));

    // Above smax every salinity gives the density at smax, which lies next to that of the
    // nearest 32-bit value below the limit.
    const r4 above = std::nextafter(static_cast<r4>(svm::smax), 2.0f);
    const point_result at_smax = eval_here(10.0f, 1.0e30f);
    EXPECT_TRUE(same_bits(eval_here(10.0f, above), at_smax));
    const r4 below = std::nextafter(static_cast<r4>(svm::smax), 0.0f);
    const point_result below_smax = eval_here(10.0f, below);
    EXPECT_NE(below_smax.rhoout, at_smax.rhoout);
    // d(rho)/dS stays below 1 g/cm^3 per model unit up to either limit.
    EXPECT_NEAR(below_smax.rhoout, at_smax.rhoout, (svm::smax - static_cast<r8>(below)) * 1.0);

    // A land point holding the missing value in both fields evaluates to a finite number.
    const point_result missing = eval_here(1.0e30f, 1.0e30f);
    for (r8 v : {missing.rhoout, missing.rhofull, missing.drhodt, missing.drhods}) {
      EXPECT_TRUE(std::isfinite(v)) << v;
    }

    // The upper limit is applied first, so with crossed limits the lower one wins.
    const point_result at_10 = eval_here(10.0f, 0.03f);
    svm::tmin = 10.0;
    svm::tmax = 5.0;
    EXPECT_TRUE(same_bits(eval_here(0.0f, 0.03f), at_10));
    EXPECT_TRUE(same_bits(eval_here(1.0e30f, 0.03f), at_10));
  }
}

TEST(StateVelk, MaskedPointsReceiveFillValueOrZero) {
  const int nx = 3, ny = 2;
  const std::vector<r4> t{1.0e30f, 4.0f, 12.5f, 1.0e30f, 28.0f, -1.0f};
  const std::vector<r4> s{1.0e30f, 0.034f, 0.0355f, 1.0e30f, 0.0362f, 0.0349f};
  const std::vector<svm::log_kind> mask{0, 1, 1, 0, 7, 1};  // any nonzero value is ocean
  const std::vector<svm::log_kind> all_ocean(6, 1);
  const r4 fill = -99.5f;

  for (const char *choice : {"jmcd", "mwjf"}) {
    SCOPED_TRACE(choice);
    svm::init_state(choice, std::vector<r4>{0.0f, 200000.0f});
    const level_result unmasked = eval_level(nx, ny, t, s, 2, &all_ocean);
    const level_result no_mask = eval_level(nx, ny, t, s, 2);
    const level_result filled = eval_level(nx, ny, t, s, 2, &mask, &fill);
    const level_result zeroed = eval_level(nx, ny, t, s, 2, &mask);
    for (std::size_t n = 0; n < t.size(); ++n) {
      SCOPED_TRACE(n);
      const bool ocean = mask[n] != 0;
      const auto check = [&](const std::vector<r8> &full, const std::vector<r8> &absent,
                             const std::vector<r8> &with_fill, const std::vector<r8> &with_zero) {
        EXPECT_EQ(absent[n], full[n]);  // absent mask: every point is ocean
        EXPECT_EQ(with_fill[n], ocean ? full[n] : -99.5);
        EXPECT_EQ(with_zero[n], ocean ? full[n] : 0.0);
      };
      check(unmasked.rhoout, no_mask.rhoout, filled.rhoout, zeroed.rhoout);
      check(unmasked.rhofull, no_mask.rhofull, filled.rhofull, zeroed.rhofull);
      check(unmasked.drhodt, no_mask.drhodt, filled.drhodt, zeroed.drhodt);
      check(unmasked.drhods, no_mask.drhods, filled.drhods, zeroed.drhods);
    }
  }
}

// Each output requested alone equals the same output requested with all the others, and an
// output that is absent is never written.
TEST(StateVelk, EachOutputIsIndependentOfTheOthersRequested) {
  const int nx = 2, ny = 2;
  const std::vector<r4> t{-1.0f, 3.5f, 17.25f, 30.0f};
  const std::vector<r4> s{0.0f, 0.021f, 0.035f, 0.0405f};
  for (const char *choice : {"jmcd", "mwjf", "line"}) {
    SCOPED_TRACE(choice);
    svm::init_state(choice, std::vector<r4>{150000.0f});
    const level_result all = eval_level(nx, ny, t, s, 1);
    for (int which = 0; which < 4; ++which) {
      SCOPED_TRACE(which);
      std::vector<r8> buf(t.size(), kUntouched);
      const svm::output_field one{buf.data(), nx, ny};
      const svm::input_field tf{t.data(), nx, ny}, sf{s.data(), nx, ny};
      switch (which) {
        case 0: svm::state_velk(1, 1, tf, sf, one); break;
        case 1: svm::state_velk(1, 1, tf, sf, {}, {}, nullptr, one); break;
        case 2: svm::state_velk(1, 1, tf, sf, {}, {}, nullptr, {}, one); break;
        default: svm::state_velk(1, 1, tf, sf, {}, {}, nullptr, {}, {}, one); break;
      }
      const std::vector<r8> *expected[] = {&all.rhoout, &all.rhofull, &all.drhodt, &all.drhods};
      EXPECT_EQ(buf, *expected[which]);
    }
  }
}

// The mwjf numerator is scaled to g/cm^3: each stored coefficient is the one published by
// McDougall et al. (2003) times 0.001, rounded once in 64 bits (not the short decimal).
TEST(StateVelk, MwjfNumeratorCoefficientsArePublishedTimesOneThousandth) {
  struct {
    const char *name;
    r8 stored, published;
  } const cases[] = {
      {"np0s0t0", svm::mwjfnp0s0t0, 999.843699},      {"np0s0t1", svm::mwjfnp0s0t1, 7.3521284},
      {"np0s0t2", svm::mwjfnp0s0t2, -0.0545928211},   {"np0s0t3", svm::mwjfnp0s0t3, 0.000398476704},
      {"np0s1t0", svm::mwjfnp0s1t0, 2.96938239},      {"np0s1t1", svm::mwjfnp0s1t1, -0.00723268813},
      {"np0s2t0", svm::mwjfnp0s2t0, 0.00212382341},   {"np1s0t0", svm::mwjfnp1s0t0, 0.0104004591},
      {"np1s0t2", svm::mwjfnp1s0t2, 1.03970529e-07},  {"np1s1t0", svm::mwjfnp1s1t0, 5.1876188e-06},
      {"np2s0t0", svm::mwjfnp2s0t0, -3.24041825e-08}, {"np2s0t2", svm::mwjfnp2s0t2, -1.2386936e-11},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(c.stored, c.published * 0.001) << "mwjf" << c.name;
  }
}

// Every mwjf evaluation, even one that requests no output, forms the seventeen coefficients of
// the level's pressure (in dbar) in module storage.
TEST(StateVelk, MwjfEvaluationFormsPressureCoefficientsInModuleStorage) {
  svm::init_state("mwjf", std::vector<r4>{0.0f});
  svm::pressz = {200.0};
  r8 *const coefficients[] = {
      &svm::mwjfnums0t0, &svm::mwjfnums0t1, &svm::mwjfnums0t2, &svm::mwjfnums0t3,
      &svm::mwjfnums1t0, &svm::mwjfnums1t1, &svm::mwjfnums2t0, &svm::mwjfdens0t0,
      &svm::mwjfdens0t1, &svm::mwjfdens0t2, &svm::mwjfdens0t3, &svm::mwjfdens0t4,
      &svm::mwjfdens1t0, &svm::mwjfdens1t1, &svm::mwjfdens1t3, &svm::mwjfdensqt0,
      &svm::mwjfdensqt2};
  for (r8 *c : coefficients) *c = kNaN;

  const std::vector<r4> t{10.0f}, s{0.035f};
  svm::state_velk(1, 1, {t.data(), 1, 1}, {s.data(), 1, 1});

  for (const r8 *c : coefficients) EXPECT_FALSE(std::isnan(*c));
  const r8 p = 2000.0;  // dbar
  EXPECT_EQ(svm::mwjfnums0t0, svm::mwjfnp0s0t0 + p * (svm::mwjfnp1s0t0 + p * svm::mwjfnp2s0t0));
  EXPECT_EQ(svm::mwjfnums0t2, svm::mwjfnp0s0t2 + p * (svm::mwjfnp1s0t2 + p * svm::mwjfnp2s0t2));
  EXPECT_EQ(svm::mwjfnums1t0, svm::mwjfnp0s1t0 + p * svm::mwjfnp1s1t0);
  EXPECT_EQ(svm::mwjfdens0t0, 1.0 + p * svm::mwjfdp1s0t0);
  EXPECT_EQ(svm::mwjfdens0t1, svm::mwjfdp0s0t1 + p * p * p * svm::mwjfdp3s0t1);
  EXPECT_EQ(svm::mwjfdens0t3, svm::mwjfdp0s0t3 + p * p * svm::mwjfdp2s0t3);
}

using StateVelkDeathTest = ::testing::Test;

TEST_F(StateVelkDeathTest, LevelOutsideTableIsRefusedWithOneLine) {
  const std::vector<r4> t{10.0f}, s{0.035f};
  std::vector<r8> rho(1);
  for (const char *choice : {"jmcd", "mwjf"}) {
    SCOPED_TRACE(choice);
    svm::init_state(choice, std::vector<r4>{0.0f, 1000.0f, 5000.0f});
    for (int kk : {0, 4, -1}) {
      const std::string line =
          "^state_velk: kk = " + std::to_string(kk) + " [^\n]*table of 3 reference pressures[^\n]*\n$";
      EXPECT_EXIT(svm::state_velk(1, kk, {t.data(), 1, 1}, {s.data(), 1, 1}, {rho.data(), 1, 1}),
                  ::testing::ExitedWithCode(1), line);
      EXPECT_EXIT(state_velk_eval(1, kk, 1, 1, t.data(), s.data(), rho.data(), nullptr, nullptr,
                                  nullptr, nullptr, nullptr),
                  ::testing::ExitedWithCode(1), line);
    }
    svm::init_state(choice, {});
    EXPECT_EXIT(svm::state_velk(1, 1, {t.data(), 1, 1}, {s.data(), 1, 1}),
                ::testing::ExitedWithCode(1), "kk = 1 [^\n]*table of 0 reference pressures");
  }
}

TEST_F(StateVelkDeathTest, FieldOfAnotherShapeIsRefused) {
  svm::init_state("line", {});
  const std::vector<r4> t(6, 10.0f), s(6, 0.035f);
  std::vector<r8> rho(6);
  EXPECT_EXIT(svm::state_velk(1, 1, {t.data(), 3, 2}, {s.data(), 3, 2}, {rho.data(), 2, 3}),
              ::testing::ExitedWithCode(1), "^state_velk: rhoout is 2 x 3, tempk is 3 x 2\n$");
  EXPECT_EXIT(state_velk_eval(1, 1, 3, 2, t.data(), nullptr, rho.data(), nullptr, nullptr, nullptr,
                              nullptr, nullptr),
              ::testing::ExitedWithCode(1), "^state_velk: saltk is absent\n$");
}

// ---------------------------------------------------------------------------------------------
// C interface
// ---------------------------------------------------------------------------------------------

TEST(CInterface, AgreesWithCppInterfaceBitForBit) {
  const int nx = 3, ny = 2;
  const std::vector<r4> t{1.0e30f, 4.0f, 12.5f, 0.5f, 28.0f, -1.0f};
  const std::vector<r4> s{1.0e30f, 0.034f, 0.0355f, 0.02f, 0.0362f, 0.0349f};
  const std::vector<svm::log_kind> mask{0, 1, 1, 1, 1, 1};
  const std::vector<r4> zt{0.0f, 250000.0f};
  const r4 fill = 1.0e30f;
  for (const char *choice : {"jmcd", "mwjf", "line"}) {
    SCOPED_TRACE(choice);
    svm::init_state(choice, zt);
    const level_result cpp = eval_level(nx, ny, t, s, 2, &mask, &fill);

    state_velk_init(choice, zt.data(), static_cast<int>(zt.size()));
    level_result c(t.size());
    state_velk_eval(1, 2, nx, ny, t.data(), s.data(), c.rhoout.data(), mask.data(), &fill,
                    c.rhofull.data(), c.drhodt.data(), c.drhods.data());
    EXPECT_EQ(c.rhoout, cpp.rhoout);
    EXPECT_EQ(c.rhofull, cpp.rhofull);
    EXPECT_EQ(c.drhodt, cpp.drhodt);
    EXPECT_EQ(c.drhods, cpp.drhods);

    // NULL outputs are skipped; the one requested is the same.
    std::vector<r8> only(t.size(), kUntouched);
    state_velk_eval(1, 2, nx, ny, t.data(), s.data(), nullptr, mask.data(), &fill, nullptr,
                    nullptr, only.data());
    EXPECT_EQ(only, cpp.drhods);
  }
}
