// Tests of the SI functions over strided arrays (si:: in C++, state_velk_si_* in C): check
// values converted to SI units, agreement with the model-unit interface, derivatives against
// centred differences, NaN, the three out-of-range policies, strides and every refusal.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "state_velk_mod.h"
#include "state_velk_mod.hpp"

namespace svm = state_velk_mod;
namespace si = state_velk_mod::si;
using svm::r4;
using svm::r8;

namespace {

constexpr r8 kNaN = std::numeric_limits<r8>::quiet_NaN();
constexpr r8 kUntouched = -777.0;
constexpr int kJmcd = svm::state_type_jmcd, kMwjf = svm::state_type_mwjf,
              kLine = svm::state_type_linear;

const char *name_of(int itype) {
  return itype == kJmcd ? "jmcd" : itype == kMwjf ? "mwjf" : "line";
}

struct four {
  r8 rho, alpha, beta, drho_dp;
};

four at(int itype, r8 sp, r8 pt, r8 p, si::range_policy range = si::range_policy::clip) {
  four r{kUntouched, kUntouched, kUntouched, kUntouched};
  si::evaluate(itype, 1, {&sp}, {&pt}, {&p}, {{&r.rho}, {&r.alpha}, {&r.beta}, {&r.drho_dp}},
               range);
  return r;
}

bool same_bits(const four &a, const four &b) {
  const auto same = [](r8 x, r8 y) { return x == y || (std::isnan(x) && std::isnan(y)); };
  return same(a.rho, b.rho) && same(a.alpha, b.alpha) && same(a.beta, b.beta) &&
         same(a.drho_dp, b.drho_dp);
}

}  // namespace

// The library's check values (state_velk's, in g/cm^3 and bar) and the published ones it
// reproduces, converted: rho x 1000, p x 10, alpha = -drhodt / rho, beta = drhods / (1000 rho).
TEST(SiFunctions, CheckValuesPerFormulation) {
  struct check {
    const char *source;
    int itype;
    r8 sp, pt, p;     // practical salinity, degC, dbar
    r8 rho, tol_rho;  // kg m-3
    r8 alpha, beta;   // NaN: no reference
  };
  const check cases[] = {
      {"reference", kMwjf, 35.0, 25.0, 2000.0, 1031.65423, 5e-6, 0.000329283785 / 1.03165423,
       0.74459151 / 1031.65423},
      {"reference", kJmcd, 35.0, 25.0, 2000.0, 1031.65213, 5e-6, 0.000329787708 / 1.03165213,
       0.74442086 / 1031.65213},
      {"reference", kMwjf, 35.0, 0.0, 0.0, 1028.10532, 5e-6, kNaN, kNaN},
      {"reference", kJmcd, 35.0, 0.0, 0.0, 1028.10633, 5e-6, kNaN, kNaN},
      {"reference", kLine, 35.0, 25.0, 2000.0, 1023.492, 1e-9, 0.255 / 1023.492, 0.764 / 1023.492},
      {"MWJF 2003", kMwjf, 20.0, 20.0, 1000.0, 1017.726743, 1.5e-6, kNaN, kNaN},
      {"MWJF 2003", kMwjf, 35.0, 25.0, 2000.0, 1031.654229, 1.5e-6, kNaN, kNaN},
      {"MWJF 2003", kMwjf, 40.0, 12.0, 8000.0, 1062.928258, 1.5e-6, kNaN, kNaN},
      {"JMcD 1995", kJmcd, 35.5, 3.0, 3000.0, 1041.83267, 1e-5, kNaN, kNaN},
      {"UNESCO 1983", kJmcd, 0.0, 5.0, 0.0, 999.96675, 5e-6, kNaN, kNaN},
      {"UNESCO 1983", kJmcd, 35.0, 5.0, 0.0, 1027.67547, 5e-6, kNaN, kNaN},
      {"UNESCO 1983", kJmcd, 35.0, 25.0, 0.0, 1023.34306, 5e-6, kNaN, kNaN},
  };
  for (const check &c : cases) {
    SCOPED_TRACE(std::string(c.source) + " " + name_of(c.itype) + " SP=" + std::to_string(c.sp) +
                 " PT=" + std::to_string(c.pt) + " p=" + std::to_string(c.p));
    const four r = at(c.itype, c.sp, c.pt, c.p);
    EXPECT_NEAR(r.rho, c.rho, c.tol_rho);
    EXPECT_EQ(si::rho(c.itype, c.sp, c.pt, c.p), r.rho);
    if (!std::isnan(c.alpha)) {
      // The references' digits: 5e-13 in drhodt and 5e-9 in drhods and in rho (g/cm^3).
      EXPECT_NEAR(r.alpha, c.alpha, 2e-12);
      EXPECT_NEAR(r.beta, c.beta, 1e-11);
    }
  }
}

// Where the model-unit interface sees the same inputs (32-bit salinity and temperature that
// are exact, the level's pressure), both give the same density: mwjf to the bit (the same
// operations, times 1000), jmcd within rounding (its pressure passes through dbar).
TEST(SiFunctions, AgreeWithTheModelInterfaceAtItsOwnInputs) {
  const std::vector<r4> zt{0.0f, 50000.0f, 250000.0f};
  const r4 temps[] = {-1.75f, 4.5f, 17.25f, 29.0f};
  const r4 salts[] = {0.0f, 0.03125f, 0.0349853515625f, 0.041015625f};  // exact in 32 bits
  for (const char *choice : {"jmcd", "mwjf", "line"}) {
    const svm::equation_of_state eos(choice, zt);
    for (int kk = 1; kk <= 3; ++kk) {
      for (r4 t : temps) {
        for (r4 s : salts) {
          SCOPED_TRACE(std::string(choice) + " kk=" + std::to_string(kk) +
                       " T=" + std::to_string(t) + " S=" + std::to_string(s));
          r8 rho = 0, dt = 0, ds = 0;
          eos.density(kk, {&t, 1, 1}, {&s, 1, 1}, {}, {}, nullptr, {&rho, 1, 1}, {&dt, 1, 1},
                      {&ds, 1, 1});
          const four r = at(eos.itype(), 1000.0 * static_cast<r8>(s), static_cast<r8>(t),
                            10.0 * eos.pressz(kk));
          if (eos.itype() == kMwjf) {
            EXPECT_EQ(r.rho, 1000.0 * rho);
          } else {
            EXPECT_NEAR(r.rho, 1000.0 * rho, 1e-12 * r.rho);
          }
          EXPECT_NEAR(r.alpha, -dt / rho, 1e-11 * std::abs(r.alpha));
          EXPECT_NEAR(r.beta, ds / (1000.0 * rho), 1e-11 * r.beta);
        }
      }
    }
  }
}

// alpha, beta and drho_dp against fourth-order centred differences of rho, across the ocean's
// range of salinity, temperature and pressure.
TEST(SiFunctions, DerivativesMatchCentredDifferencesOfDensity) {
  const r8 h_pt = 1.0 / 64, h_sp = 1.0 / 64, h_p = 1.0;
  const auto centred = [](auto f, r8 x, r8 h) {
    return (8.0 * (f(x + h) - f(x - h)) - (f(x + 2 * h) - f(x - 2 * h))) / (12.0 * h);
  };
  for (int itype : {kJmcd, kMwjf, kLine}) {
    for (r8 p : {0.0, 500.0, 2000.0, 6000.0}) {
      for (r8 pt : {-1.5, 2.0, 10.0, 18.5, 25.0, 32.0}) {
        for (r8 sp : {5.0, 20.0, 35.0, 40.0}) {
          SCOPED_TRACE(std::string(name_of(itype)) + " SP=" + std::to_string(sp) +
                       " PT=" + std::to_string(pt) + " p=" + std::to_string(p));
          const four r = at(itype, sp, pt, p);
          const auto rho_of_pt = [&](r8 x) { return si::rho(itype, sp, x, p); };
          const auto rho_of_sp = [&](r8 x) { return si::rho(itype, x, pt, p); };
          const auto rho_of_p = [&](r8 x) { return si::rho(itype, sp, pt, x); };
          const r8 alpha = -centred(rho_of_pt, pt, h_pt) / r.rho;
          const r8 beta = centred(rho_of_sp, sp, h_sp) / r.rho;
          const r8 drho_dp = centred(rho_of_p, p, h_p);
          // alpha and beta are near 1e-4, drho_dp near 4e-3: these are 1e-9 of them and more
          // than 3 times the differences' own error.
          EXPECT_NEAR(r.alpha, alpha, 1e-13) << "analytic " << r.alpha << " fd " << alpha;
          EXPECT_NEAR(r.beta, beta, 1e-13) << "analytic " << r.beta << " fd " << beta;
          EXPECT_NEAR(r.drho_dp, drho_dp, 2e-12) << "analytic " << r.drho_dp << " fd " << drho_dp;
        }
      }
    }
  }
}

TEST(SiFunctions, NanInAnyInputGivesNanInEveryOutput) {
  for (int itype : {kJmcd, kMwjf, kLine}) {
    for (auto range : {si::range_policy::clip, si::range_policy::nan, si::range_policy::refuse}) {
      SCOPED_TRACE(std::string(name_of(itype)) + " policy " +
                   std::to_string(static_cast<int>(range)));
      for (const four &r :
           {at(itype, kNaN, 10.0, 100.0, range), at(itype, 35.0, kNaN, 100.0, range),
            at(itype, 35.0, 10.0, kNaN, range)}) {
        EXPECT_TRUE(std::isnan(r.rho));
        EXPECT_TRUE(std::isnan(r.alpha));
        EXPECT_TRUE(std::isnan(r.beta));
        EXPECT_TRUE(std::isnan(r.drho_dp));
      }
    }
  }
}

// Outside the limits: clipped as the model clips (jmcd both ways, mwjf from below, line not
// at all), NaN, or refused with nothing stored.
TEST(SiFunctions, OutOfRangePoliciesPerFormulation) {
  struct case_ {
    int itype;
    r8 sp, pt;                  // outside (or, where the formulation has no such limit, not)
    r8 clipped_sp, clipped_pt;  // where clipping takes it; equal to sp, pt if inside
  };
  const case_ cases[] = {
      {kJmcd, 45.0, 10.0, 42.0, 10.0},   {kJmcd, -1.0, 10.0, 0.0, 10.0},
      {kJmcd, 35.0, 45.0, 35.0, 40.0},   {kJmcd, 35.0, -3.0, 35.0, -2.0},
      {kJmcd, 1e30, -1e30, 42.0, -2.0},  {kMwjf, -1.0, 10.0, 0.0, 10.0},
      {kMwjf, 35.0, -3.0, 35.0, -2.0},   {kMwjf, 45.0, 45.0, 45.0, 45.0},  // inside mwjf's limits
      {kLine, -1.0, -10.0, -1.0, -10.0}, {kLine, 1e3, 1e3, 1e3, 1e3},
  };
  for (const case_ &c : cases) {
    SCOPED_TRACE(std::string(name_of(c.itype)) + " SP=" + std::to_string(c.sp) +
                 " PT=" + std::to_string(c.pt));
    const bool inside = c.sp == c.clipped_sp && c.pt == c.clipped_pt;
    const four clipped = at(c.itype, c.clipped_sp, c.clipped_pt, 1000.0);
    EXPECT_TRUE(same_bits(at(c.itype, c.sp, c.pt, 1000.0), clipped));
    EXPECT_TRUE(same_bits(at(c.itype, c.sp, c.pt, 1000.0, si::range_policy::nan),
                          inside ? clipped : four{kNaN, kNaN, kNaN, kNaN}));

    const r8 sp[] = {35.0, c.sp}, pt[] = {10.0, c.pt}, p = 1000.0;
    r8 rho[] = {kUntouched, kUntouched};
    const int status =
        state_velk_si_rho(c.itype, STATE_VELK_RANGE_REFUSE, 2, sp, 1, pt, 1, &p, 0, rho, 1);
    if (inside) {
      EXPECT_EQ(status, STATE_VELK_OK);
      EXPECT_EQ(rho[1], clipped.rho);
    } else {
      EXPECT_EQ(status, STATE_VELK_ERANGE);
      EXPECT_EQ(rho[0], kUntouched);  // nothing stored, not even the good point
      try {
        si::rho(c.itype, 2, {sp}, {pt}, {&p, 0}, {rho}, si::range_policy::refuse);
        ADD_FAILURE() << "not refused";
      } catch (const svm::error &e) {
        EXPECT_EQ(e.code(), svm::status::out_of_range);
        EXPECT_NE(std::string(e.what()).find("point 1 "), std::string::npos) << e.what();
      }
    }
  }
}

// Strides: every view of the same values gives the same bits as contiguous arrays.
TEST(SiFunctions, StridedBroadcastAndReversedArraysGiveTheContiguousBits) {
  const std::size_t n = 7;
  std::vector<r8> sp(n), pt(n), p(n);
  for (std::size_t i = 0; i < n; ++i) {
    sp[i] = 30.0 + static_cast<r8>(i);
    pt[i] = 20.0 - 3.0 * static_cast<r8>(i);
    p[i] = 1500.0;
  }
  for (int itype : {kJmcd, kMwjf, kLine}) {
    SCOPED_TRACE(name_of(itype));
    std::vector<r8> rho(n), alpha(n), beta(n), dp(n);
    si::evaluate(itype, n, {sp.data()}, {pt.data()}, {p.data()},
                 {{rho.data()}, {alpha.data()}, {beta.data()}, {dp.data()}});

    // Inputs every second element, the pressure one value, the outputs every third, reversed.
    std::vector<r8> sp2(2 * n), pt2(2 * n), out(3 * n * 4, kUntouched);
    for (std::size_t i = 0; i < n; ++i) {
      sp2[2 * i] = sp[i];
      pt2[2 * (n - 1 - i)] = pt[i];
    }
    const r8 p0 = 1500.0;
    r8 *last = out.data() + 3 * (n - 1);
    ASSERT_EQ(state_velk_si_eval(itype, STATE_VELK_RANGE_CLIP, n, sp2.data(), 2,
                                 pt2.data() + 2 * (n - 1), -2, &p0, 0, last, -3, last + 3 * n, -3,
                                 last + 6 * n, -3, last + 9 * n, -3),
              STATE_VELK_OK);
    for (std::size_t i = 0; i < n; ++i) {
      const std::size_t j = 3 * (n - 1 - i);
      EXPECT_EQ(out[j], rho[i]);
      EXPECT_EQ(out[3 * n + j], alpha[i]);
      EXPECT_EQ(out[6 * n + j], beta[i]);
      EXPECT_EQ(out[9 * n + j], dp[i]);
      EXPECT_EQ(out[j + 1], kUntouched);  // between the strides nothing is written
    }
    // One quantity at a time gives the same as all four at once.
    std::vector<r8> one(n);
    si::alpha(itype, n, {sp.data()}, {pt.data()}, {p.data()}, {one.data()});
    EXPECT_EQ(one, alpha);
    si::drho_dp(itype, n, {sp.data()}, {pt.data()}, {p.data()}, {one.data()});
    EXPECT_EQ(one, dp);
  }
}

TEST(SiFunctions, PressureInDbarAndLimits) {
  const r8 depths[] = {0.0, 5.0, 1000.0, 5000.0};
  r8 p[4];
  ASSERT_EQ(state_velk_si_pressure(4, depths, 1, p, 1), STATE_VELK_OK);
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(p[i], 10.0 * svm::pressure(depths[i]));
    EXPECT_EQ(si::pressure(depths[i]), p[i]);
  }
  EXPECT_NEAR(p[2], 1009.34597, 5e-6);

  struct {
    int itype;
    r8 pt_min, pt_max, sp_min, sp_max;
  } const limits[] = {
      {kJmcd, -2.0, 40.0, 0.0, 42.0},
      {kMwjf, -2.0, 999.0, 0.0, 999.0},
      {kLine, -INFINITY, INFINITY, -INFINITY, INFINITY},
  };
  for (const auto &l : limits) {
    r8 v[4] = {};
    ASSERT_EQ(state_velk_si_limits(l.itype, &v[0], &v[1], &v[2], &v[3]), STATE_VELK_OK);
    EXPECT_EQ(v[0], l.pt_min);
    EXPECT_EQ(v[1], l.pt_max);
    EXPECT_EQ(v[2], l.sp_min);
    EXPECT_EQ(v[3], l.sp_max);
  }
  EXPECT_EQ(si::formulation("mwjf-2003"), kMwjf);
  EXPECT_EQ(si::formulation("linear"), kLine);
}

TEST(SiFunctions, RefusalsReturnAStatusAndStoreNothing) {
  const r8 sp = 35.0, pt = 10.0, p = 0.0;
  r8 rho = kUntouched;
  struct {
    const char *what;
    int status;
    int expected;
  } const cases[] = {
      {"formulation code 3", state_velk_si_rho(3, 0, 1, &sp, 1, &pt, 1, &p, 1, &rho, 1),
       STATE_VELK_ECHOICE},
      {"policy 3", state_velk_si_rho(kMwjf, 3, 1, &sp, 1, &pt, 1, &p, 1, &rho, 1),
       STATE_VELK_EPOLICY},
      {"SP NULL", state_velk_si_rho(kMwjf, 0, 1, nullptr, 1, &pt, 1, &p, 1, &rho, 1),
       STATE_VELK_ENULL},
      {"p NULL",
       state_velk_si_eval(kJmcd, 0, 1, &sp, 1, &pt, 1, nullptr, 1, &rho, 1, nullptr, 0, nullptr, 0,
                          nullptr, 0),
       STATE_VELK_ENULL},
      {"result NULL", state_velk_si_beta(kMwjf, 0, 1, &sp, 1, &pt, 1, &p, 1, nullptr, 1),
       STATE_VELK_ENULL},
      {"depth NULL", state_velk_si_pressure(1, nullptr, 1, &rho, 1), STATE_VELK_ENULL},
      {"limits of code 0", state_velk_si_limits(0, nullptr, nullptr, nullptr, nullptr),
       STATE_VELK_ECHOICE},
      {"no points", state_velk_si_rho(kMwjf, 0, 0, nullptr, 1, nullptr, 1, nullptr, 1, nullptr, 1),
       STATE_VELK_OK},
      {"no outputs",
       state_velk_si_eval(kMwjf, 0, 1, &sp, 1, &pt, 1, &p, 1, nullptr, 0, nullptr, 0, nullptr, 0,
                          nullptr, 0),
       STATE_VELK_OK},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(c.status, c.expected);
    EXPECT_STRNE(state_velk_strerror(c.status), state_velk_strerror(99));
  }
  EXPECT_EQ(rho, kUntouched);
  EXPECT_THROW((void)si::formulation("unesco"), svm::error);
  EXPECT_THROW((void)si::rho(kMwjf, 35.0, 10.0, 0.0, static_cast<si::range_policy>(7)), svm::error);
}
