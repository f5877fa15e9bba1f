// Tests of the object interface of state_velk_mod (C++ equation_of_state, C state_velk_create
// and friends): the same bits as the module interface, every refusal as a status and a message,
// NaN in and NaN out, and the accessors.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "state_velk_mod.h"
#include "state_velk_mod.hpp"

namespace svm = state_velk_mod;
using svm::r4;
using svm::r8;

namespace {

// Sentinel that fills output buffers before a call. A value still equal to it afterwards shows
// that the call did not write there, which is how the refusal tests detect a partial store.
constexpr r8 kUntouched = -777.0;
constexpr r4 kNaN4 = std::numeric_limits<r4>::quiet_NaN();

// A level of mixed water, a land point with the missing value and values beyond both limits.
const int nx = 4, ny = 2;
const std::vector<r4> kTemp{1.0e30f, 4.0f, 12.5f, 0.5f, 28.0f, -1.0f, -3.0f, 45.0f};
const std::vector<r4> kSalt{1.0e30f, 0.034f, 0.0355f, 0.02f, 0.0362f, 0.0349f, -0.001f, 0.05f};
// Zero marks land. Only index 0 is masked, so a call without a mask also evaluates the missing
// value 1.0e30 there.
const std::vector<svm::log_kind> kMask{0, 1, 1, 1, 1, 1, 1, 1};
// Depths are in centimetres, so the three levels lie at 0 m, 500 m and 2500 m.
const std::vector<r4> kDepths{0.0f, 50000.0f, 250000.0f};

// The four outputs of one call, each prefilled with the sentinel so that an output the call skips
// cannot pass for a computed one.
struct level_result {
  std::vector<r8> rhoout, rhofull, drhodt, drhods;
  explicit level_result(std::size_t n = kTemp.size())
      : rhoout(n, kUntouched), rhofull(n, kUntouched), drhodt(n, kUntouched), drhods(n, kUntouched) {}
  bool operator==(const level_result &) const = default;
};

// Compares bytes, not values: +0.0 and -0.0 differ, and NaNs with the same bits match, where ==
// would say the opposite in both cases. The size test comes first so that memcmp stays within both
// buffers.
bool same_bits(const std::vector<r8> &a, const std::vector<r8> &b) {
  return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(r8)) == 0;
}
bool same_bits(const level_result &a, const level_result &b) {
  return same_bits(a.rhoout, b.rhoout) && same_bits(a.rhofull, b.rhofull) &&
         same_bits(a.drhodt, b.drhodt) && same_bits(a.drhods, b.drhods);
}

// Evaluates through the module interface, which reads the formulation, limits and pressure table
// left by the last state_velk_init, so the caller must set the module up first. The points are
// passed as one n x 1 field whatever grid they stand for.
level_result module_level(int kk, const std::vector<r4> &t, const std::vector<r4> &s,
                          const svm::log_kind *mask, const r4 *fill) {
  level_result r(t.size());
  const int n = static_cast<int>(t.size());
  state_velk_eval(1, kk, n, 1, t.data(), s.data(), r.rhoout.data(), mask, fill, r.rhofull.data(),
                  r.drhodt.data(), r.drhods.data());
  return r;
}

// The same call through the C++ object, which carries its own set-up. A null mask is turned into a
// default-constructed view, so an absent mask does not arrive as a null pointer with a shape
// attached.
level_result object_level(const svm::equation_of_state &eos, int kk, const std::vector<r4> &t,
                          const std::vector<r4> &s, const svm::log_kind *mask, const r4 *fill) {
  level_result r(t.size());
  const int n = static_cast<int>(t.size());
  eos.density(kk, {t.data(), n, 1}, {s.data(), n, 1}, {r.rhoout.data(), n, 1},
              mask ? svm::mask_field{mask, n, 1} : svm::mask_field{}, fill,
              {r.rhofull.data(), n, 1}, {r.drhodt.data(), n, 1}, {r.drhods.data(), n, 1});
  return r;
}

// The same call through the C handle. The status is checked with EXPECT_EQ because gtest's ASSERT
// macros cannot be used in a function that returns a value. After a refusal the results still hold
// the sentinel, so a comparison with computed values fails as well.
level_result c_object_level(const state_velk_eos *eos, int kk, const std::vector<r4> &t,
                            const std::vector<r4> &s, const svm::log_kind *mask, const r4 *fill) {
  level_result r(t.size());
  const int n = static_cast<int>(t.size());
  EXPECT_EQ(state_velk_density(eos, 1, kk, n, 1, t.data(), s.data(), r.rhoout.data(), mask, fill,
                               r.rhofull.data(), r.drhodt.data(), r.drhods.data()),
            STATE_VELK_OK);
  return r;
}

// Owns one C handle for the length of a scope. Copying is deleted because two owners would destroy
// the same handle twice. If creation is refused, p stays null, which state_velk_destroy accepts.
struct c_eos {
  state_velk_eos *p = nullptr;
  c_eos(const char *choice, const std::vector<r4> &zt) {
    EXPECT_EQ(state_velk_create(choice, zt.data(), static_cast<int>(zt.size()), &p), STATE_VELK_OK);
  }
  ~c_eos() { state_velk_destroy(p); }
  c_eos(const c_eos &) = delete;
  c_eos &operator=(const c_eos &) = delete;
};

}  // namespace

// The object gives the module's bits: every formulation, level, mask and fill value, in C++ and
// in C, and the module's mwjf coefficients are those the object reports for the level.
TEST(EquationOfState, SameBitsAsTheModuleInterface) {
  const r4 fill = -9.5f;
  for (const char *choice : {"jmcd", "mwjf", "line", "linear"}) {
    const svm::equation_of_state eos(choice, kDepths);
    const c_eos ceos(choice, kDepths);
    // Sets the module to the same choice and depths as the two objects, because module_level takes
    // its set-up from there.
    state_velk_init(choice, kDepths.data(), static_cast<int>(kDepths.size()));
    for (int kk = 1; kk <= 3; ++kk) {
      // The cast gives both list elements one type; with a bare nullptr the element type of the
      // braced list could not be deduced. The same holds for the fill pointers below.
      for (const svm::log_kind *mask : {kMask.data(), static_cast<const svm::log_kind *>(nullptr)}) {
        for (const r4 *f : {&fill, static_cast<const r4 *>(nullptr)}) {
          SCOPED_TRACE(std::string(choice) + " kk " + std::to_string(kk) + (mask ? " mask" : "") +
                       (f ? " fill" : ""));
          const level_result module = module_level(kk, kTemp, kSalt, mask, f);
          EXPECT_TRUE(same_bits(object_level(eos, kk, kTemp, kSalt, mask, f), module));
          EXPECT_TRUE(same_bits(c_object_level(ceos.p, kk, kTemp, kSalt, mask, f), module));
          // Each mwjf evaluation overwrites the coefficients in module storage with those of its
          // own level, so this check must follow module_level for the same kk.
          if (svm::state_itype == svm::state_type_mwjf) {
            EXPECT_EQ(svm::module_mwjf_coefficients(), eos.mwjf_coefficients_at(kk).values());
          }
        }
      }
    }
  }
}

// An object is made once and keeps its own table and limits whatever the module does later.
TEST(EquationOfState, ObjectsAreIndependentOfEachOtherAndOfTheModule) {
  const svm::equation_of_state jmcd("jmcd", kDepths);
  state_velk_init("jmcd", kDepths.data(), 3);
  // Reference result, taken while the module still agrees with the object. If the object read
  // module state, the difference would show only after the changes below.
  const level_result before = object_level(jmcd, 2, kTemp, kSalt, kMask.data(), nullptr);
  // Three disturbances follow: a second object with another formulation and a one-level table, a
  // module set-up for line with no levels, and a direct write to the module's pressure table.
  // Level 2 no longer exists in the module, so the repeated evaluation can match only from the
  // object's own table.
  const svm::equation_of_state mwjf("mwjf", std::vector<r4>{100.0f});
  state_velk_init("line", nullptr, 0);
  svm::pressz = {1.0};
  EXPECT_TRUE(same_bits(object_level(jmcd, 2, kTemp, kSalt, kMask.data(), nullptr), before));
  EXPECT_EQ(jmcd.levels(), 3u);
  EXPECT_EQ(mwjf.levels(), 1u);
}

// ---------------------------------------------------------------------------------------------
// Accessors
// ---------------------------------------------------------------------------------------------

TEST(EquationOfState, AccessorsReportFormulationTableLimitsAndCoefficients) {
  struct {
    const char *choice;
    int itype;
    r8 tmin, tmax, smin, smax;
  } const cases[] = {
      {"jmcd", STATE_VELK_TYPE_JMCD, -2.0, 40.0, 0.0, 0.042},
      {"mwjf", STATE_VELK_TYPE_MWJF, -2.0, 999.0, 0.0, 0.999},
      {"linear", STATE_VELK_TYPE_LINEAR, -2.0, 40.0, 0.0, 0.042},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.choice);
    const svm::equation_of_state eos(c.choice, kDepths);
    const c_eos ceos(c.choice, kDepths);
    EXPECT_EQ(eos.itype(), c.itype);
    EXPECT_EQ(eos.tmin(), c.tmin);
    EXPECT_EQ(eos.tmax(), c.tmax);
    EXPECT_EQ(eos.smin(), c.smin);
    EXPECT_EQ(eos.smax(), c.smax);
    // ASSERT rather than EXPECT, because the loop below indexes pressures() up to the third level.
    ASSERT_EQ(eos.levels(), kDepths.size());

    // The starting values are impossible results, so a getter that returns OK without storing
    // anything is caught.
    int itype = -1, levels = -1;
    r8 lim[4] = {kUntouched, kUntouched, kUntouched, kUntouched};
    EXPECT_EQ(state_velk_eos_itype(ceos.p, &itype), STATE_VELK_OK);
    EXPECT_EQ(state_velk_eos_levels(ceos.p, &levels), STATE_VELK_OK);
    EXPECT_EQ(state_velk_eos_limits(ceos.p, &lim[0], &lim[1], &lim[2], &lim[3]), STATE_VELK_OK);
    EXPECT_EQ(itype, c.itype);
    EXPECT_EQ(levels, 3);
    // The outer parentheses keep the commas inside the braces from being read as separators of
    // macro arguments.
    EXPECT_EQ((std::array<r8, 4>{lim[0], lim[1], lim[2], lim[3]}),
              (std::array<r8, 4>{c.tmin, c.tmax, c.smin, c.smax}));

    // Needed for the module getters used below, which report the module's table and limits and not
    // those of the objects.
    state_velk_init(c.choice, kDepths.data(), 3);
    for (int kk = 1; kk <= 3; ++kk) {
      // kk counts from 1, the vector from 0. For kk = 2 the depth 50000 cm becomes 500 m. The
      // widening to 64 bits comes before the multiplication, as in the library; otherwise the
      // exact comparisons could fail in the last bit.
      const r8 expected = svm::pressure(static_cast<r8>(kDepths[kk - 1]) * 0.01);
      r8 p = kUntouched, pm = kUntouched;
      EXPECT_EQ(eos.pressz(kk), expected);
      EXPECT_EQ(eos.pressures()[static_cast<std::size_t>(kk - 1)], expected);
      EXPECT_EQ(state_velk_eos_pressz(ceos.p, kk, &p), STATE_VELK_OK);
      EXPECT_EQ(p, expected);
      EXPECT_EQ(state_velk_get_pressz(kk, &pm), STATE_VELK_OK);
      EXPECT_EQ(pm, expected);

      r8 coef[STATE_VELK_MWJF_COEFFICIENTS];
      // Asked of jmcd and linear handles too, and with no density evaluated beforehand: the
      // coefficients follow from the level's pressure alone.
      EXPECT_EQ(state_velk_eos_mwjf_coefficients(ceos.p, kk, coef), STATE_VELK_OK);
      const auto values = eos.mwjf_coefficients_at(kk).values();
      EXPECT_TRUE(std::equal(values.begin(), values.end(), coef));
      // The numerator's constant term at p dbar, as formed by an mwjf evaluation.
      const r8 pd = 10.0 * expected;
      // The nested form matters, since expanding the polynomial could round differently and break
      // the exact match. Indices 0 to 6 belong to the numerator, and 7 is the first denominator
      // term. At kk = 1 the pressure is 0, so the two expected values reduce to mwjfnp0s0t0 and
      // 1.0.
      EXPECT_EQ(coef[0], svm::mwjfnp0s0t0 + pd * (svm::mwjfnp1s0t0 + pd * svm::mwjfnp2s0t0));
      EXPECT_EQ(coef[7], 1.0 + pd * svm::mwjfdp1s0t0);
    }
    EXPECT_EQ(state_velk_levels(), 3);
    r8 mt[4];
    state_velk_get_limits(&mt[0], &mt[1], &mt[2], &mt[3]);
    EXPECT_EQ((std::array<r8, 4>{mt[0], mt[1], mt[2], mt[3]}),
              (std::array<r8, 4>{c.tmin, c.tmax, c.smin, c.smax}));
    state_velk_get_limits(nullptr, nullptr, nullptr, nullptr);  // skipped, no crash
  }
}

TEST(ModuleAccessors, MwjfCoefficientsAreThoseOfTheLastMwjfEvaluation) {
  state_velk_init("mwjf", kDepths.data(), 3);
  const svm::equation_of_state eos("mwjf", kDepths);
  // Levels are visited out of order, so coefficients left over from the previous pass would belong
  // to another pressure and be noticed.
  for (int kk : {3, 1, 2}) {
    SCOPED_TRACE(kk);
    std::vector<r8> rho(1);
    // The offset of 1 skips the land point and evaluates the single point 4.0, 0.034. The density
    // itself is not examined; the call is made for the coefficients it leaves in module storage.
    state_velk_eval(1, kk, 1, 1, kTemp.data() + 1, kSalt.data() + 1, rho.data(), nullptr,
                    nullptr, nullptr, nullptr, nullptr);
    r8 coef[STATE_VELK_MWJF_COEFFICIENTS];
    state_velk_get_mwjf_coefficients(coef);
    const auto expected = eos.mwjf_coefficients_at(kk).values();
    EXPECT_TRUE(std::equal(expected.begin(), expected.end(), coef));
    // Pins both ends of the array to named module variables: 17 coefficients, indices 0 to 16.
    EXPECT_EQ(coef[0], svm::mwjfnums0t0);
    EXPECT_EQ(coef[16], svm::mwjfdensqt2);
  }
  r8 p = kUntouched;
  // With three levels, 4 and 0 are the nearest values outside the valid range 1 to 3. The final
  // check on p shows that neither refusal stored anything.
  EXPECT_EQ(state_velk_get_pressz(4, &p), STATE_VELK_ELEVEL);
  EXPECT_EQ(state_velk_get_pressz(0, &p), STATE_VELK_ELEVEL);
  EXPECT_EQ(state_velk_get_pressz(1, nullptr), STATE_VELK_ENULL);
  EXPECT_EQ(p, kUntouched);
}

// ---------------------------------------------------------------------------------------------
// Refusals: a status and a message, nothing stored, the process goes on
// ---------------------------------------------------------------------------------------------

TEST(EquationOfState, CreateRefusesBadInputWithAStatus) {
  const float zt[2] = {0.0f, 100.0f};
  // Each row has one fault and is otherwise valid, so the status can be put down to that fault.
  // NULL depths are refused here because km is 2; with km = 0 they are accepted further down.
  struct {
    const char *what;
    const char *choice;
    const float *zt;
    int km;
    int status;
  } const cases[] = {
      {"capitals", "JMCD", zt, 2, STATE_VELK_ECHOICE},
      {"too short", "jmc", zt, 2, STATE_VELK_ECHOICE},
      {"empty", "", zt, 2, STATE_VELK_ECHOICE},
      {"NULL choice", nullptr, zt, 2, STATE_VELK_ENULL},
      {"negative km", "mwjf", zt, -1, STATE_VELK_ESIZE},
      {"NULL depths", "mwjf", nullptr, 2, STATE_VELK_ENULL},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    int somewhere = 0;
    // Any non-null address would do, as it is never dereferenced. Starting from nullptr would not
    // show whether create clears the handle on refusal.
    state_velk_eos *eos = reinterpret_cast<state_velk_eos *>(&somewhere);  // must be cleared
    EXPECT_EQ(state_velk_create(c.choice, c.zt, c.km, &eos), c.status);
    EXPECT_EQ(eos, nullptr);
    const std::string message = state_velk_strerror(c.status);
    // Searching backwards from position 0 can match only at the very start, so this is a test for
    // the prefix.
    EXPECT_EQ(message.rfind("state_velk: ", 0), 0u) << message;
    EXPECT_NE(message.find(';'), std::string::npos) << "says what to do: " << message;
  }
  EXPECT_EQ(state_velk_create("mwjf", zt, 2, nullptr), STATE_VELK_ENULL);
  // No depths are needed for no levels.
  state_velk_eos *empty = nullptr;
  EXPECT_EQ(state_velk_create("line", nullptr, 0, &empty), STATE_VELK_OK);
  int levels = -1;
  EXPECT_EQ(state_velk_eos_levels(empty, &levels), STATE_VELK_OK);
  EXPECT_EQ(levels, 0);
  state_velk_destroy(empty);
  state_velk_destroy(nullptr);

  try {
    // Unlike the fixed text per status, the exception's message quotes the choice that was
    // refused.
    const svm::equation_of_state eos("unesco", {});
    ADD_FAILURE() << "no exception";
  } catch (const svm::error &e) {
    EXPECT_EQ(e.code(), svm::status::unknown_choice);
    EXPECT_NE(std::string(e.what()).find("\"unesco\""), std::string::npos) << e.what();
  }
}

TEST(EquationOfState, DensityRefusesBadInputWithAStatusAndStoresNothing) {
  const c_eos jmcd("jmcd", kDepths);
  const c_eos line("line", kDepths);
  const r4 *t = kTemp.data();
  const r4 *s = kSalt.data();
  // Neither buffer is refilled between cases, so a store made by one refused call would also show
  // in the cases after it.
  std::vector<r8> rho(kTemp.size(), kUntouched);
  std::vector<r8> dt(kTemp.size(), kUntouched);
  struct {
    const char *what;
    const state_velk_eos *eos;
    int kk, nx, ny;
    const r4 *t, *s;
    int status;
  } const cases[] = {
      {"NULL object", nullptr, 1, nx, ny, t, s, STATE_VELK_ENULL},
      {"kk 0", jmcd.p, 0, nx, ny, t, s, STATE_VELK_ELEVEL},
      {"kk past the table", jmcd.p, 4, nx, ny, t, s, STATE_VELK_ELEVEL},
      {"kk negative", jmcd.p, -2, nx, ny, t, s, STATE_VELK_ELEVEL},
      {"nx negative", jmcd.p, 1, -1, ny, t, s, STATE_VELK_ESIZE},
      {"ny negative", line.p, 1, nx, -3, t, s, STATE_VELK_ESIZE},
      {"NULL tempk", jmcd.p, 1, nx, ny, nullptr, s, STATE_VELK_ENULL},
      {"NULL saltk", line.p, 1, nx, ny, t, nullptr, STATE_VELK_ENULL},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(state_velk_density(c.eos, 1, c.kk, c.nx, c.ny, c.t, c.s, rho.data(), kMask.data(),
                                 nullptr, nullptr, dt.data(), nullptr),
              c.status);
    EXPECT_EQ(rho, std::vector<r8>(kTemp.size(), kUntouched));
    EXPECT_EQ(dt, std::vector<r8>(kTemp.size(), kUntouched));
  }
  // Accessors refuse the same way.
  r8 p = kUntouched;
  // Only the first element gets the sentinel, the rest become zero, which is why only coef[0] is
  // checked below.
  r8 coef[STATE_VELK_MWJF_COEFFICIENTS] = {kUntouched};
  int i = -1;
  EXPECT_EQ(state_velk_eos_pressz(jmcd.p, 4, &p), STATE_VELK_ELEVEL);
  EXPECT_EQ(state_velk_eos_pressz(nullptr, 1, &p), STATE_VELK_ENULL);
  EXPECT_EQ(state_velk_eos_mwjf_coefficients(jmcd.p, 0, coef), STATE_VELK_ELEVEL);
  EXPECT_EQ(state_velk_eos_itype(nullptr, &i), STATE_VELK_ENULL);
  EXPECT_EQ(state_velk_eos_levels(jmcd.p, nullptr), STATE_VELK_ENULL);
  EXPECT_EQ(state_velk_eos_limits(nullptr, &p, &p, &p, &p), STATE_VELK_ENULL);
  EXPECT_EQ(p, kUntouched);
  EXPECT_EQ(coef[0], kUntouched);
  EXPECT_EQ(i, -1);
  // line reads no pressure: any kk is taken, as by the module.
  EXPECT_EQ(state_velk_density(line.p, 1, 99, nx, ny, t, s, rho.data(), nullptr, nullptr, nullptr,
                               nullptr, nullptr),
            STATE_VELK_OK);
  // No points: nothing to read, nothing refused.
  EXPECT_EQ(state_velk_density(jmcd.p, 1, 1, 0, 5, nullptr, nullptr, nullptr, nullptr, nullptr,
                               nullptr, nullptr, nullptr),
            STATE_VELK_OK);
}

TEST(EquationOfState, CppDensityThrowsWithCodeAndDetail) {
  const svm::equation_of_state eos("mwjf", kDepths);
  std::vector<r8> rho(6, kUntouched);
  const std::vector<r4> t(6, 10.0f), s(6, 0.035f);
  // The shape case uses 3 x 2 against 2 x 3: both hold six points, so comparing only the number of
  // points would let it through.
  struct {
    const char *what;
    int kk;
    svm::input_field salt;
    svm::output_field out;
    svm::status code;
    const char *detail;
  } const cases[] = {
      {"level", 7, {s.data(), 3, 2}, {rho.data(), 3, 2}, svm::status::level_outside_table,
       "kk = 7 is outside the table of 3 reference pressures"},
      {"shape", 1, {s.data(), 3, 2}, {rho.data(), 2, 3}, svm::status::shape_mismatch,
       "rhoout is 2 x 3, tempk is 3 x 2"},
      {"absent salt", 1, {}, {rho.data(), 3, 2}, svm::status::null_argument, "saltk is absent"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    try {
      eos.density(c.kk, {t.data(), 3, 2}, c.salt, c.out);
      ADD_FAILURE() << "no exception";
    } catch (const svm::error &e) {
      EXPECT_EQ(e.code(), c.code);
      EXPECT_NE(std::string(e.what()).find(c.detail), std::string::npos) << e.what();
    }
    EXPECT_EQ(rho, std::vector<r8>(6, kUntouched));
  }
  // The cast discards the result, since only the exception matters. 0 and 4 lie just outside the
  // three levels.
  EXPECT_THROW((void)eos.pressz(0), svm::error);
  EXPECT_THROW((void)eos.mwjf_coefficients_at(4), svm::error);
}

TEST(EquationOfState, EveryStatusHasItsOwnMessage) {
  std::vector<std::string> seen;
  // Relies on the status codes being consecutive from STATE_VELK_OK to STATE_VELK_ESHAPE. A code
  // added after the last one is not covered until this bound is moved.
  for (int code = STATE_VELK_OK; code <= STATE_VELK_ESHAPE; ++code) {
    const std::string m = state_velk_strerror(code);
    EXPECT_EQ(std::count(seen.begin(), seen.end(), m), 0) << m;
    seen.push_back(m);
  }
  EXPECT_NE(std::string(state_velk_strerror(42)).find("unknown status"), std::string::npos);
  EXPECT_NE(std::string(state_velk_strerror(-1)).find("unknown status"), std::string::npos);
}

// ---------------------------------------------------------------------------------------------
// NaN in, NaN out
// ---------------------------------------------------------------------------------------------

// At an ocean point a NaN temperature or salinity gives NaN density and derivatives under jmcd
// and mwjf, through the module and the object; at a masked point the fill value. The finite
// neighbours are not disturbed.
TEST(NaN, NaNInputGivesNaNOutputsAtOceanPointsAndFillAtLandPoints) {
  // In order: NaN temperature, NaN salinity, both NaN, a finite point, and both NaN under the
  // mask.
  const std::vector<r4> t{kNaN4, 10.0f, kNaN4, 10.0f, kNaN4};
  const std::vector<r4> s{0.035f, kNaN4, kNaN4, 0.035f, kNaN4};
  const std::vector<svm::log_kind> mask{1, 1, 1, 1, 0};
  const r4 fill = 1.0e30f;
  for (const char *choice : {"jmcd", "mwjf"}) {
    SCOPED_TRACE(choice);
    const svm::equation_of_state eos(choice, kDepths);
    state_velk_init(choice, kDepths.data(), 3);
    for (int kk = 1; kk <= 3; ++kk) {
      const level_result object = object_level(eos, kk, t, s, mask.data(), &fill);
      const level_result module = module_level(kk, t, s, mask.data(), &fill);
      // The finite point at index 3 evaluated alone, as the reference for what it must give among
      // NaN neighbours.
      const level_result finite = object_level(eos, kk, {10.0f}, {0.035f}, nullptr, nullptr);
      for (const level_result *r : {&object, &module}) {
        for (const auto *v : {&r->rhoout, &r->rhofull, &r->drhodt, &r->drhods}) {
          // Clipping is where a NaN could get lost: a minimum or maximum with its arguments in the
          // other order returns the limit, and the point would then get a plausible finite
          // density.
          for (std::size_t n : {0u, 1u, 2u}) EXPECT_TRUE(std::isnan((*v)[n])) << n;
          // The expected value is the 32-bit fill widened to 64 bits, which is not the same number
          // as the 64-bit literal 1.0e30.
          EXPECT_EQ((*v)[4], static_cast<r8>(fill));
        }
        EXPECT_EQ(r->rhoout[3], finite.rhoout[0]);
        EXPECT_EQ(r->drhods[3], finite.drhods[0]);
      }
    }
  }
}

// line neither clips nor masks: NaN density, and its slopes, which do not depend on the state.
TEST(NaN, LineGivesNaNDensityAndItsConstantSlopes) {
  // An empty table is enough, because line reads no pressure and accepts kk = 1 without any
  // levels.
  const svm::equation_of_state eos("line", {});
  const level_result r = object_level(eos, 1, {kNaN4, 20.0f}, {0.035f, kNaN4}, nullptr, nullptr);
  for (std::size_t n : {0u, 1u}) {
    EXPECT_TRUE(std::isnan(r.rhoout[n]));
    EXPECT_TRUE(std::isnan(r.rhofull[n]));
    EXPECT_EQ(r.drhodt[n], -svm::alf);
    EXPECT_EQ(r.drhods[n], svm::bet);
  }
}
