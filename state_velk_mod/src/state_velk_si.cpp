// state_velk_mod: the three formulations in SI units over strided arrays (si:: in
// state_velk_mod.hpp, state_velk_si_* in state_velk_mod.h).
//
// The coefficients are the model's (state_velk_mod.hpp); only the units around them differ:
// practical salinity in place of the model's salinity / 1000, density in kg m-3 in place of
// g/cm^3, and a pressure per point in dbar in place of a level's reference pressure in bar.
// Everything is r8 from r8 inputs. A point is one function call of a template instantiated per
// formulation, per set of requested outputs and per range policy, so that no loop tests at run
// time what it computes.
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <limits>
#include <new>
#include <string>
#include <utility>

#include "state_velk_mod.h"
#include "state_velk_mod.hpp"
#include "state_velk_polynomials.hpp"

namespace state_velk_mod::si {

namespace {

// Poisons out-of-range points in the kernels and is the starting value of the scalar calls'
// result.
constexpr r8 kNaN = std::numeric_limits<r8>::quiet_NaN();
constexpr r8 kInf = std::numeric_limits<r8>::infinity();

// The model's limits (state_velk_mod.cpp), salinity in practical salinity.
constexpr limits jmcd_si_limits{-2.0, 40.0, 0.0, 42.0};
// The order is pt_min, pt_max, sp_min, sp_max. The upper salinity limit is the model's 0.999 times
// 1000.
constexpr limits mwjf_si_limits{-2.0, 999.0, 0.0, 999.0};
// Infinite bounds exclude no finite value; limits_of hands them to callers as they stand.
constexpr limits line_si_limits{-kInf, kInf, -kInf, kInf};

// Which outputs a kernel computes.
enum : unsigned { want_rho = 1u, want_alpha = 2u, want_beta = 4u, want_dp = 8u };

// Result of one evaluation: kg m-3 for rho, K-1 for alpha, per unit of practical salinity for
// beta, kg m-3 dbar-1 for drho_dp. A derivative that was not requested stays 0 and must not be
// stored.
struct point {
  r8 rho, alpha, beta, drho_dp;
};

// jmcd: one-atmosphere density rho0 = unt0 + R [kg m-3] and secant bulk modulus K [bar];
// rho = rho0 K / (K - p) with p in bar.
template <unsigned W>
inline point jmcd_point(r8 S, r8 T, r8 p_dbar) {
  const r8 p = 0.1 * p_dbar;  // dbar -> bar
  const r8 p2 = p * p;
  const r8 TT = T * T;
  // A negative S would give NaN here, so the kernels apply the lower salinity limit of 0 before
  // calling.
  const r8 SQ = std::sqrt(S);

  const polynomials::jmcd_terms t = polynomials::jmcd(T, S, TT, SQ, p, p2);
  const r8 rho0 = unt0 + t.R;
  const r8 K = t.K;
  // The reciprocal is formed once and reused by rho and all the derivatives.
  const r8 D = 1.0 / (K - p);
  const r8 rho = rho0 * K * D;

  point r{rho, 0.0, 0.0, 0.0};
  // The two K terms combine: dK/K - dK/(K - p) = -p dK / (K (K - p)), which is the second term
  // below. It vanishes at p = 0, leaving only the one-atmosphere part.
  if constexpr ((W & want_alpha) != 0) {
    const r8 dRdT = polynomials::jmcd_dR_dT(T, S, TT, SQ);
    const r8 dKdT = polynomials::jmcd_dK_dT(T, S, TT, SQ, p, p2);
    // d(ln rho)/dT = d(ln rho0)/dT + d(ln K)/dT - d(ln(K - p))/dT
    r.alpha = -(dRdT / rho0 - p * dKdT * D / K);
  }
  // Same form as alpha without the leading minus, since beta is the relative increase of density
  // with salinity. Both derivatives of S reuse the terms already in t.
  if constexpr ((W & want_beta) != 0) {
    const r8 dRdS = polynomials::jmcd_dR_dS(S, t);
    const r8 dKdS = polynomials::jmcd_dK_dS(t);
    r.beta = dRdS / rho0 - p * dKdS * D / K;
  }
  if constexpr ((W & want_dp) != 0) {
    // K is quadratic in p, so the bup1 terms appear once, the bup2 terms with 2p, and the
    // pressure-free terms drop out. This is written out by hand and must follow any change to the
    // K polynomial.
    const r8 dKdp = bup1s0t0 + bup1s0t1 * T + (bup1s0t2 + bup1s0t3 * T) * TT +
                    2.0 * p * (bup2s0t0 + bup2s0t1 * T + bup2s0t2 * TT) +
                    S * (bup1s1t0 + bup1s1t1 * T + bup1s1t2 * TT +
                         2.0 * p * (bup2s1t0 + bup2s1t1 * T + bup2s1t2 * TT) + SQ * bup1sqt0);
    // d(rho)/dp [per bar] = rho0 (K - p dK/dp) / (K - p)^2; per dbar a tenth of it.
    r.drho_dp = 0.1 * (rho0 * (K - p * dKdp) * D * D);
  }
  return r;
}

// mwjf: rho = N / Q with the coefficients of the point's pressure in dbar; N is scaled to
// g/cm^3 in the model's coefficients, so rho in kg m-3 is 1000 N / Q.
template <unsigned W>
inline point mwjf_point(r8 S, r8 T, r8 p) {
  // Formed anew for each point because every point has its own pressure; the values stay in this
  // local object.
  const mwjf_coefficients c = mwjf_coefficients::at_pressure(p);
  const r8 TT = T * T;
  const r8 SQ = std::sqrt(S);

  const r8 N = polynomials::mwjf_N(c, T, S);
  const r8 Q = polynomials::mwjf_Q(c, T, S, TT, SQ);
  const r8 D = 1.0 / Q;
  const r8 rho = 1000.0 * (N * D);

  point r{rho, 0.0, 0.0, 0.0};
  // alpha = -(N'/N - Q'/Q). The factor 1000 cancels in the ratio, so N and Q can be used unscaled.
  if constexpr ((W & want_alpha) != 0) {
    const r8 dNdT = polynomials::mwjf_dN_dT(c, T, S);
    const r8 dQdT = polynomials::mwjf_dQ_dT(c, T, S, SQ);
    r.alpha = dQdT * D - dNdT / N;
  }
  if constexpr ((W & want_beta) != 0) {
    const r8 dNdS = polynomials::mwjf_dN_dS(c, T, S);
    const r8 dQdS = polynomials::mwjf_dQ_dS(c, T, TT, SQ);
    r.beta = dNdS / N - dQdS * D;
  }
  if constexpr ((W & want_dp) != 0) {
    // Derivative of the pressure-dependent numerator coefficients: a coefficient a + p (b + p c)
    // contributes b + 2 p c, times the power of T or S it multiplies.
    const r8 dNdp = (mwjfnp1s0t0 + 2.0 * p * mwjfnp2s0t0) +
                    TT * (mwjfnp1s0t2 + 2.0 * p * mwjfnp2s0t2) + S * mwjfnp1s1t0;
    // In the denominator the constant term is linear in p, the T coefficient holds p cubed and the
    // T cubed coefficient p squared, hence the factors 1, 3 p p and 2 p.
    const r8 dQdp =
        mwjfdp1s0t0 + T * (3.0 * p * p * mwjfdp3s0t1) + T * TT * (2.0 * p * mwjfdp2s0t3);
    // Quotient rule with N / Q factored out. The pressure is already in dbar, so the 0.1 that jmcd
    // needs does not appear.
    r.drho_dp = 1000.0 * ((dNdp - N * D * dQdp) * D);
  }
  return r;
}

// line: rho = rho_ref + bet (SP - 35) - alf (PT - 19) in kg m-3; no pressure, but a NaN
// pressure still gives NaN.
constexpr r8 line_rho_ref = 1000.0 * rho_leos_ref;  // kg m-3
constexpr r8 line_sp_ref = 1000.0 * s_leos_ref;     // practical salinity
constexpr r8 line_drho_dpt = 1000.0 * alf;          // kg m-3 K-1 (decrease)
// The factor 1000 for density and the 1/1000 for salinity cancel, so bet carries over unchanged.
constexpr r8 line_drho_dsp = bet;                   // kg m-3 per unit SP (g/cm^3 per model unit)

template <unsigned W>
inline point line_point(r8 S, r8 T, r8 p) {
  // Relies on IEEE arithmetic: a build that assumes finite math may fold this to 0 and lose the
  // NaN.
  const r8 nan_p = p - p;  // 0, or NaN for a NaN (or infinite) pressure
  // At SP 35 and PT 25 this is 1025.022 - 6 x 0.255 = 1023.492 kg m-3.
  const r8 rho =
      ((S - line_sp_ref) * line_drho_dsp + line_rho_ref) - (T - t_leos_ref) * line_drho_dpt + nan_p;
  point r{rho, 0.0, 0.0, 0.0};
  // Dividing by rho turns the constant slope into a relative one, and also carries a NaN from any
  // input into alpha and beta.
  if constexpr ((W & want_alpha) != 0) r.alpha = line_drho_dpt / rho;
  if constexpr ((W & want_beta) != 0) r.beta = line_drho_dsp / rho;
  if constexpr ((W & want_dp) != 0) r.drho_dp = 0.0 * rho;  // 0, NaN where rho is NaN
  return r;
}

template <int_kind ITYPE, unsigned W>
inline point point_of(r8 S, r8 T, r8 p) {
  // Resolved at compile time; any ITYPE other than jmcd and mwjf falls through to line.
  if constexpr (ITYPE == state_type_jmcd) {
    return jmcd_point<W>(S, T, p);
  } else if constexpr (ITYPE == state_type_mwjf) {
    return mwjf_point<W>(S, T, p);
  } else {
    return line_point<W>(S, T, p);
  }
}

// Clips to [lo, hi], the upper limit first, as the model does; NaN stays NaN.
inline r8 clip(r8 v, r8 lo, r8 hi) {
  if (std::isnan(v)) return v;
  // The order matters only for crossed limits, where lo wins: with lo = 10 and hi = 5, both 0 and
  // 1e30 become 10.
  const r8 upper = v > hi ? hi : v;
  return upper < lo ? lo : upper;
}

// The limits themselves count as inside. NaN compares false, so it is not outside: a NaN input is
// not refused but runs through to a NaN result.
inline bool outside(r8 v, r8 lo, r8 hi) { return v < lo || v > hi; }

// Bundles one call's views and limits so that all kernels share one signature and fit in one
// table.
struct arguments {
  std::size_t n;
  input sp, pt, p;
  outputs out;
  limits lim;
};

template <int_kind ITYPE, unsigned W, bool NAN_OUTSIDE>
void kernel(const arguments &a) {
  // A local copy, which the stores to the r8 outputs in the loop cannot alias.
  const limits lim = a.lim;
  for (std::size_t i = 0; i < a.n; ++i) {
    // All three inputs of point i are read before any output of point i is stored.
    r8 S = a.sp[i];
    r8 T = a.pt[i];
    // line has no limits, so the range policy has no effect on it.
    if constexpr (ITYPE != state_type_linear) {
      if constexpr (NAN_OUTSIDE) {
        // One value out of range is enough; setting both to NaN makes every requested output NaN.
        if (outside(S, lim.sp_min, lim.sp_max) || outside(T, lim.pt_min, lim.pt_max)) {
          S = kNaN;
          T = kNaN;
        }
      } else {
        T = clip(T, lim.pt_min, lim.pt_max);
        S = clip(S, lim.sp_min, lim.sp_max);
      }
    }
    // The pressure is passed as given: no policy clips or checks it.
    const point r = point_of<ITYPE, W>(S, T, a.p[i]);
    // W must name only outputs that are present, as nothing is tested here; evaluate derives it
    // from the same outputs.
    if constexpr ((W & want_rho) != 0) a.out.rho[i] = r.rho;
    if constexpr ((W & want_alpha) != 0) a.out.alpha[i] = r.alpha;
    if constexpr ((W & want_beta) != 0) a.out.beta[i] = r.beta;
    if constexpr ((W & want_dp) != 0) a.out.drho_dp[i] = r.drho_dp;
  }
}

using kernel_fn = void (*)(const arguments &);

// The kernel of a formulation, a set of outputs (1 to 15) and a policy.
template <int_kind ITYPE, bool NAN_OUTSIDE, unsigned... W>
constexpr std::array<kernel_fn, 16> kernel_table(std::integer_sequence<unsigned, W...>) {
  // The sequence runs from 0 to 14, so W + 1 puts each kernel at the index equal to its output
  // bits: rho with beta is 1 + 4 = 5. Index 0 has no kernel.
  return {nullptr, &kernel<ITYPE, W + 1, NAN_OUTSIDE>...};
}
template <int_kind ITYPE, bool NAN_OUTSIDE>
constexpr std::array<kernel_fn, 16> kernels =
    kernel_table<ITYPE, NAN_OUTSIDE>(std::make_integer_sequence<unsigned, 15>{});

// want must be 1 to 15, and itype must already have passed limits_of, because an unknown code
// would silently select line here.
kernel_fn select_kernel(int_kind itype, bool nan_outside, unsigned want) {
  switch (itype) {
    case state_type_jmcd:
      return nan_outside ? kernels<state_type_jmcd, true>[want]
                         : kernels<state_type_jmcd, false>[want];
    case state_type_mwjf:
      return nan_outside ? kernels<state_type_mwjf, true>[want]
                         : kernels<state_type_mwjf, false>[want];
    // One table serves both policies, since the line kernel ignores NAN_OUTSIDE.
    default:
      return kernels<state_type_linear, false>[want];
  }
}

const char *formulation_name(int_kind itype) {
  switch (itype) {
    case state_type_jmcd:
      return "jmcd";
    case state_type_mwjf:
      return "mwjf";
    default:
      return "line";
  }
}

std::string number(r8 v) {
  // Nine significant digits with sign, point and exponent take at most 16 characters. A value
  // barely past a limit can therefore print as the limit itself.
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.9g", v);
  return buf;
}

// The first point outside the limits, or n.
std::size_t first_outside(const arguments &a) {
  for (std::size_t i = 0; i < a.n; ++i) {
    if (outside(a.sp[i], a.lim.sp_min, a.lim.sp_max) ||
        outside(a.pt[i], a.lim.pt_min, a.lim.pt_max)) {
      return i;
    }
  }
  return a.n;
}

}  // namespace

// Doubles as the check of the formulation code: evaluate calls it first, and the later switches
// depend on that.
limits limits_of(int_kind itype) {
  switch (itype) {
    case state_type_jmcd:
      return jmcd_si_limits;
    case state_type_mwjf:
      return mwjf_si_limits;
    case state_type_linear:
      return line_si_limits;
    default:
      throw error(status::unknown_choice, "state_velk: unknown formulation code " +
                                              std::to_string(itype) + "; pass " +
                                              std::to_string(state_type_jmcd) + " (jmcd), " +
                                              std::to_string(state_type_mwjf) + " (mwjf) or " +
                                              std::to_string(state_type_linear) + " (line)");
  }
}

// Checks run in a fixed order: codes, empty call, inputs, requested outputs, then the scan for
// refusal. Nothing is written until all have passed, so a call that throws leaves the outputs
// untouched.
void evaluate(int_kind itype, std::size_t n, input sp, input pt, input p, const outputs &out,
              range_policy range) {
  // Comes before the early returns, so a wrong code is reported even when n is 0.
  const limits lim = limits_of(itype);
  // Needed because the C interface casts a plain int to range_policy, so any value can arrive.
  if (range != range_policy::clip && range != range_policy::nan && range != range_policy::refuse) {
    throw error(status::unknown_policy, "state_velk: unknown out-of-range policy " +
                                            std::to_string(static_cast<int>(range)) +
                                            "; pass clip (0), nan (1) or refuse (2)");
  }
  // An empty call succeeds even with absent inputs.
  if (n == 0) return;
  if (!sp.present() || !pt.present() || !p.present()) {
    throw error(status::null_argument, std::string("state_velk: ") +
                                           (!sp.present()   ? "SP"
                                            : !pt.present() ? "PT"
                                                            : "p") +
                                           " is absent; pass all three inputs");
  }
  // The bits form the index into the kernel table: rho and drho_dp together give 1 | 8 = 9.
  const unsigned want =
      (out.rho.present() ? want_rho : 0u) | (out.alpha.present() ? want_alpha : 0u) |
      (out.beta.present() ? want_beta : 0u) | (out.drho_dp.present() ? want_dp : 0u);
  // Requesting nothing is not an error; returning here also keeps the null entry 0 from being
  // called.
  if (want == 0) return;
  const arguments a{n, sp, pt, p, out, lim};
  // Scans the whole input before the kernel starts, so one bad point means no point is computed.
  if (range == range_policy::refuse && itype != state_type_linear) {
    const std::size_t i = first_outside(a);
    if (i < n) {
      throw error(status::out_of_range,
                  "state_velk: point " + std::to_string(i) + " (SP = " + number(sp[i]) +
                      ", PT = " + number(pt[i]) + " degC) lies outside the limits of " +
                      formulation_name(itype) + " (SP " + number(lim.sp_min) + " to " +
                      number(lim.sp_max) + ", PT " + number(lim.pt_min) + " to " +
                      number(lim.pt_max) + " degC); clip it, mask it, or choose clipping or NaN");
    }
  }
  // After a passed refusal scan the clipping kernel runs, and its clips change nothing because
  // every value is within limits or NaN.
  select_kernel(itype, range == range_policy::nan, want)(a);
}

namespace {

void one(int_kind itype, std::size_t n, input sp, input pt, input p, output o,
         output outputs::*which, const char *name, range_policy range) {
  // Without this test an absent array would look to evaluate like a call that requests nothing,
  // and would return silently.
  if (n > 0 && !o.present()) {
    throw error(status::null_argument,
                std::string("state_velk: the output array for ") + name + " is absent");
  }
  outputs out{};
  // The member pointer selects the single output to compute, so one body serves all four
  // quantities.
  out.*which = o;
  evaluate(itype, n, sp, pt, p, out, range);
}

// Runs the array path with n = 1 on the addresses of its own parameters, so scalar and array calls
// share the same kernels. Errors, including a refused point, leave as exceptions.
r8 one_point(int_kind itype, r8 sp, r8 pt, r8 p, output outputs::*which, range_policy range) {
  r8 result = kNaN;
  outputs out{};
  out.*which = output{&result, 1};
  evaluate(itype, 1, input{&sp, 1}, input{&pt, 1}, input{&p, 1}, out, range);
  return result;
}

}  // namespace

void rho(int_kind itype, std::size_t n, input sp, input pt, input p, output o, range_policy range) {
  one(itype, n, sp, pt, p, o, &outputs::rho, "rho", range);
}
void alpha(int_kind itype, std::size_t n, input sp, input pt, input p, output o,
           range_policy range) {
  one(itype, n, sp, pt, p, o, &outputs::alpha, "alpha", range);
}
void beta(int_kind itype, std::size_t n, input sp, input pt, input p, output o,
          range_policy range) {
  one(itype, n, sp, pt, p, o, &outputs::beta, "beta", range);
}
void drho_dp(int_kind itype, std::size_t n, input sp, input pt, input p, output o,
             range_policy range) {
  one(itype, n, sp, pt, p, o, &outputs::drho_dp, "drho_dp", range);
}

r8 rho(int_kind itype, r8 sp, r8 pt, r8 p, range_policy range) {
  return one_point(itype, sp, pt, p, &outputs::rho, range);
}
r8 alpha(int_kind itype, r8 sp, r8 pt, r8 p, range_policy range) {
  return one_point(itype, sp, pt, p, &outputs::alpha, range);
}
r8 beta(int_kind itype, r8 sp, r8 pt, r8 p, range_policy range) {
  return one_point(itype, sp, pt, p, &outputs::beta, range);
}
r8 drho_dp(int_kind itype, r8 sp, r8 pt, r8 p, range_policy range) {
  return one_point(itype, sp, pt, p, &outputs::drho_dp, range);
}

// 1 bar is 10 dbar: 1000 m gives 100.934597 bar, hence 1009.34597 dbar. The qualified name is
// required, as a plain pressure(depth) would call this function again.
r8 pressure(r8 depth) { return 10.0 * state_velk_mod::pressure(depth); }

void pressure(std::size_t n, input depth, output p) {
  if (n == 0) return;
  // Unlike evaluate, an absent output is an error here, since there is nothing else to compute.
  if (!depth.present() || !p.present()) {
    throw error(status::null_argument, std::string("state_velk: ") +
                                           (!depth.present() ? "depth" : "the output array") +
                                           " is absent");
  }
  for (std::size_t i = 0; i < n; ++i) p[i] = pressure(depth[i]);
}

}  // namespace state_velk_mod::si

// ---------------------------------------------------------------------------------------------
// C interface
// ---------------------------------------------------------------------------------------------

namespace {

using state_velk_mod::r8;
namespace si = state_velk_mod::si;

// Turns exceptions into status codes, because none may cross into a C caller; only the code
// survives, and the message text is dropped.
template <class F>
int si_guarded(F &&f) noexcept {
  try {
    f();
    return STATE_VELK_OK;
  } catch (const state_velk_mod::error &e) {
    return static_cast<int>(e.code());
  } catch (...) {
    return STATE_VELK_ENOMEM;  // only a message can fail to be allocated
  }
}

// These two only wrap pointer and stride; whether an absent array matters is decided by the
// function that receives it.
si::input in(const double *data, ptrdiff_t stride) { return si::input{data, stride}; }
si::output out(double *data, ptrdiff_t stride) { return si::output{data, stride}; }

}  // namespace

// The codes cross the C boundary by plain casts, so a mismatch between the two sets of constants
// has to stop the build.
static_assert(STATE_VELK_ERANGE == static_cast<int>(state_velk_mod::status::out_of_range));
static_assert(STATE_VELK_EPOLICY == static_cast<int>(state_velk_mod::status::unknown_policy));
// The same holds in the other direction, for the policy the C caller passes as an int.
static_assert(STATE_VELK_RANGE_CLIP == static_cast<int>(si::range_policy::clip));
static_assert(STATE_VELK_RANGE_NAN == static_cast<int>(si::range_policy::nan));
static_assert(STATE_VELK_RANGE_REFUSE == static_cast<int>(si::range_policy::refuse));

extern "C" {

// Computes any subset of the four outputs in one pass over the points; an absent output is
// skipped, and the return value is the status.
int state_velk_si_eval(int itype, int range, size_t n, const double *sp, ptrdiff_t sp_stride,
                       const double *pt, ptrdiff_t pt_stride, const double *p, ptrdiff_t p_stride,
                       double *rho, ptrdiff_t rho_stride, double *alpha, ptrdiff_t alpha_stride,
                       double *beta, ptrdiff_t beta_stride, double *drho_dp,
                       ptrdiff_t drho_dp_stride) {
  return si_guarded([&] {
    si::evaluate(itype, n, in(sp, sp_stride), in(pt, pt_stride), in(p, p_stride),
                 {out(rho, rho_stride), out(alpha, alpha_stride), out(beta, beta_stride),
                  out(drho_dp, drho_dp_stride)},
                 static_cast<si::range_policy>(range));
  });
}

// NAME supplies both the C suffix and the si:: function, and the arguments select its array
// overload. In contrast to state_velk_si_eval, an absent result array is an error unless n is 0.
#define STATE_VELK_SI_ONE(NAME)                                                                   \
  int state_velk_si_##NAME(int itype, int range, size_t n, const double *sp, ptrdiff_t sp_stride, \
                           const double *pt, ptrdiff_t pt_stride, const double *p,                \
                           ptrdiff_t p_stride, double *result, ptrdiff_t result_stride) {         \
    return si_guarded([&] {                                                                       \
      si::NAME(itype, n, in(sp, sp_stride), in(pt, pt_stride), in(p, p_stride),                   \
               out(result, result_stride), static_cast<si::range_policy>(range));                 \
    });                                                                                           \
  }
// No semicolons follow, because each expansion is a complete function definition.
STATE_VELK_SI_ONE(rho)
STATE_VELK_SI_ONE(alpha)
STATE_VELK_SI_ONE(beta)
STATE_VELK_SI_ONE(drho_dp)
#undef STATE_VELK_SI_ONE

int state_velk_si_pressure(size_t n, const double *depth, ptrdiff_t depth_stride, double *p,
                           ptrdiff_t p_stride) {
  return si_guarded([&] { si::pressure(n, in(depth, depth_stride), out(p, p_stride)); });
}

int state_velk_si_limits(int itype, double *pt_min, double *pt_max, double *sp_min,
                         double *sp_max) {
  return si_guarded([&] {
    // Throws on an unknown code before anything is stored, so the caller's variables then keep
    // their values.
    const si::limits lim = si::limits_of(itype);
    // Each limit is optional, and a null pointer skips it. The temperature limits come first in
    // the argument list, and line yields infinities.
    if (pt_min != nullptr) *pt_min = lim.pt_min;
    if (pt_max != nullptr) *pt_max = lim.pt_max;
    if (sp_min != nullptr) *sp_min = lim.sp_min;
    if (sp_max != nullptr) *sp_max = lim.sp_max;
  });
}

}  // extern "C"
