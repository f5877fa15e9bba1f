// state_velk_mod: equations of state (jmcd, mwjf, line), reference pressures and limits.
//
// The arithmetic below is written in the order and grouping in which the results are defined;
// with -ffp-contract=off it reproduces them to the last bit, so keep the parenthesisation when
// editing. All arithmetic is in r8; r4 inputs are converted before they are used.
//
// One evaluation serves both interfaces: it reads the formulation, the table and the limits
// from a read-only `setting` and forms the mwjf coefficients in the caller's storage. The module
// interface hands it the module state (and copies the coefficients into module storage); an
// equation_of_state object hands it its own members.
#include "state_velk_mod.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "state_velk_mod.h"
#include "state_velk_polynomials.hpp"

namespace state_velk_mod {

// The two headers number the formulations separately, and state_velk_itype and
// state_velk_eos_itype hand the C++ number to C callers without translation, so both sets must
// stay equal.
static_assert(state_type_jmcd == STATE_VELK_TYPE_JMCD);
static_assert(state_type_mwjf == STATE_VELK_TYPE_MWJF);
static_assert(state_type_linear == STATE_VELK_TYPE_LINEAR);

// ---------------------------------------------------------------------------------------------
// Module state
// ---------------------------------------------------------------------------------------------

int_kind state_itype = 0;
// Level kk, counted from 1, is at pressz[kk - 1], in bar. Empty until init_state fills it, and
// then replaced whole by each later init_state.
std::vector<r8> pressz;
// state_velk reads these four limits afresh on each call, so a value set here directly takes
// effect at the next evaluation. Salinity limits are in the model's unit, before the factor 1000.
r8 tmin = 0.0;
r8 tmax = 0.0;
r8 smin = 0.0;
r8 smax = 0.0;

// Results of the latest mwjf evaluation through state_velk, kept for reading back. No evaluation
// takes them as input: the coefficients are formed anew from the pressure on each call. init_state
// leaves them as they are.
r8 mwjfnums0t0 = 0.0, mwjfnums0t1 = 0.0, mwjfnums0t2 = 0.0, mwjfnums0t3 = 0.0;
r8 mwjfnums1t0 = 0.0, mwjfnums1t1 = 0.0, mwjfnums2t0 = 0.0;
r8 mwjfdens0t0 = 0.0, mwjfdens0t1 = 0.0, mwjfdens0t2 = 0.0, mwjfdens0t3 = 0.0, mwjfdens0t4 = 0.0;
r8 mwjfdens1t0 = 0.0, mwjfdens1t1 = 0.0, mwjfdens1t3 = 0.0;
r8 mwjfdensqt0 = 0.0, mwjfdensqt2 = 0.0;

namespace {

// Validity limits per formulation
struct limits {
  // Temperatures in deg C, salinities in the model's unit: 0.042 here is a practical salinity of
  // 42.
  r8 tmin, tmax, smin, smax;
};
constexpr limits jmcd_limits{-2.0, 40.0, 0.0, 0.042};
// The wide upper limits mean that, for mwjf, clipping in practice acts at the lower end: -2 deg C
// and zero salinity.
constexpr limits mwjf_limits{-2.0, 999.0, 0.0, 0.999};
constexpr limits line_limits{-2.0, 40.0, 0.0, 0.042};

// Ends the whole process, which is how the module interface reports errors; the object interface
// throws instead. Callers rely on it not returning and have no return or recovery after it.
[[noreturn]] void fail(const std::string &line) {
  std::fputs((line + "\n").c_str(), stderr);
  std::exit(1);
}

// Present outputs of one call, as raw storage of nx * ny values (nullptr = absent).
struct outputs {
  r8 *rhoout;
  r8 *rhofull;
  r8 *drhodt;
  r8 *drhods;

  // Lets evaluate skip the point loop when nothing was requested, while the level check and the
  // mwjf coefficients are still done.
  [[nodiscard]] bool any() const {
    return rhoout != nullptr || rhofull != nullptr || drhodt != nullptr || drhods != nullptr;
  }
  // Writes the fill to every present output at a masked point, derivatives included, so that no
  // requested field keeps an old value there.
  void store_fill(std::size_t n, r8 fill) const {
    if (rhoout != nullptr) rhoout[n] = fill;
    if (rhofull != nullptr) rhofull[n] = fill;
    if (drhodt != nullptr) drhodt[n] = fill;
    if (drhods != nullptr) drhods[n] = fill;
  }
};

// What an evaluation reads: formulation, reference pressures and limits.
struct setting {
  int_kind itype;
  // Borrows the table rather than copying it, so the vector behind it must not be resized or
  // replaced while an evaluation runs.
  std::span<const r8> pressz;
  limits lim;
};

bool level_in_table(int_kind kk, std::size_t levels) {
  // The test kk >= 1 comes first because a negative kk cast to size_t would become a huge number.
  // With an empty table no level passes; with 3 levels, kk = 3 passes and kk = 4 does not.
  return kk >= 1 && static_cast<std::size_t>(kk) <= levels;
}

std::string level_message(int_kind kk, std::size_t levels) {
  return "state_velk: kk = " + std::to_string(kk) + " is outside the table of " +
         std::to_string(levels) + " reference pressures (levels 1 to " + std::to_string(levels) +
         ")";
}

// Clips to [lo, hi], the upper limit first; a NaN stays NaN (std::min would turn it into hi).
r8 clip(r4 x, r8 lo, r8 hi) {
  // Conversion to r8 comes before the comparison, so the limits are applied in r8. With limits -2
  // and 40, an input of 45 gives 40, -5 gives -2 and 12 stays 12.
  const r8 v = static_cast<r8>(x);
  if (std::isnan(v)) return v;
  return std::max(lo, std::min(hi, v));
}

// Computes density and its derivatives by the secant bulk modulus: one-atmosphere density unt0 +
// R, raised by the factor K / (K - p), with p in bar. The polynomials are evaluated once per point
// and their parts reused by the salinity derivative. Outputs that are absent cost no derivative
// work.
void eval_jmcd(r8 p, const limits &lim, std::size_t npts, const r4 *tempk, const r4 *saltk,
               const log_kind *mask, r8 fill, const outputs &out) {
  const r8 p2 = p * p;
  for (std::size_t n = 0; n < npts; ++n) {
    // A mask value of 0 excludes the point; any other value, or no mask at all, evaluates it. The
    // test precedes the reads, so temperature and salinity at excluded points are never looked at.
    if (mask != nullptr && mask[n] == 0) {
      out.store_fill(n, fill);
      continue;
    }
    // A NaN input passes through clip and the polynomials, so it shows up as NaN in the density
    // instead of as a plausible number at the limit.
    const r8 T = clip(tempk[n], lim.tmin, lim.tmax);
    // The limits are in the model's unit, so clipping has to come before the scaling: 0.035
    // becomes 35, and 0.05 is first cut to 0.042 and becomes 42. The lower limit of 0 also keeps
    // the square root below from a negative argument.
    const r8 S = 1000.0 * clip(saltk[n], lim.smin, lim.smax);  // practical salinity
    const r8 TT = T * T;
    const r8 SQ = std::sqrt(S);

    // One-atmosphere density minus unt0 [kg/m^3] and the secant bulk modulus [bar].
    const polynomials::jmcd_terms t = polynomials::jmcd(T, S, TT, SQ, p, p2);
    const r8 R = t.R, K = t.K;
    // Shared by the density and both derivatives. At p = 0 it is 1 / K, so K cancels and the
    // density is just unt0 + R, up to rounding.
    const r8 D = 1.0 / (K - p);

    if (out.rhoout != nullptr || out.rhofull != nullptr) {
      // The factor 0.001 turns kg/m^3 into g/cm^3. For this formulation rhoout and rhofull receive
      // the same full density; only the line formulation tells them apart.
      const r8 rho = (unt0 + R) * K * D * 0.001;
      if (out.rhoout != nullptr) out.rhoout[n] = rho;
      if (out.rhofull != nullptr) out.rhofull[n] = rho;
    }
    if (out.drhodt != nullptr) {
      const r8 dRdT = polynomials::jmcd_dR_dT(T, S, TT, SQ);
      const r8 dKdT = polynomials::jmcd_dK_dT(T, S, TT, SQ, p, p2);
      // Derivative of (unt0 + R) * K / (K - p) by temperature. Differentiating K / (K - p) gives
      // -p * dK/dT / (K - p)^2, which is where the minus sign, the factor p and the second D come
      // from.
      out.drhodt[n] = D * (dRdT * K - p * (unt0 + R) * dKdT * D) * 0.001;
    }
    if (out.drhods != nullptr) {
      // Takes the parts A1, A2, B1 and B2 already held in t. A2 and B2 carry a factor sqrt(S) and
      // are multiplied by S in R and K, so their terms grow as S^1.5 and differentiate to 1.5
      // times the part. No division by sqrt(S) arises, and S = 0 is fine.
      const r8 dRdS = polynomials::jmcd_dR_dS(S, t);
      const r8 dKdS = polynomials::jmcd_dK_dS(t);
      // The 0.001 to g/cm^3 and the 1000 of the model's salinity unit cancel.
      out.drhods[n] = D * (dRdS * K - p * (unt0 + R) * dKdS * D);
    }
  }
}

}  // namespace

// Folds a pressure in dbar into the mwjf constants, leaving polynomials in temperature and
// salinity only. The pressure work is thus done once per call instead of once per point.
// Coefficients without a pressure term are plain copies, and at p = 0 each one equals its p0
// constant.
mwjf_coefficients mwjf_coefficients::at_pressure(r8 p) {
  mwjf_coefficients c{};
  c.nums0t0 = mwjfnp0s0t0 + p * (mwjfnp1s0t0 + p * mwjfnp2s0t0);
  c.nums0t1 = mwjfnp0s0t1;
  c.nums0t2 = mwjfnp0s0t2 + p * (mwjfnp1s0t2 + p * mwjfnp2s0t2);
  c.nums0t3 = mwjfnp0s0t3;
  c.nums1t0 = mwjfnp0s1t0 + p * mwjfnp1s1t0;
  c.nums1t1 = mwjfnp0s1t1;
  c.nums2t0 = mwjfnp0s2t0;

  c.dens0t0 = mwjfdp0s0t0 + p * mwjfdp1s0t0;
  // This coefficient has only a cubic pressure term and dens0t3 below only a quadratic one. The
  // products are taken from left to right, and regrouping them could change the last bit.
  c.dens0t1 = mwjfdp0s0t1 + p * p * p * mwjfdp3s0t1;
  c.dens0t2 = mwjfdp0s0t2;
  c.dens0t3 = mwjfdp0s0t3 + p * p * mwjfdp2s0t3;
  c.dens0t4 = mwjfdp0s0t4;
  c.dens1t0 = mwjfdp0s1t0;
  c.dens1t1 = mwjfdp0s1t1;
  c.dens1t3 = mwjfdp0s1t3;
  c.densqt0 = mwjfdp0sqt0;
  c.densqt2 = mwjfdp0sqt2;
  return c;
}

// The order is part of the interface: numerator first, then denominator, as in
// module_mwjf_coefficients. The C functions copy either array out by position, so a change here
// must be made there too.
std::array<r8, 17> mwjf_coefficients::values() const {
  return {nums0t0, nums0t1, nums0t2, nums0t3, nums1t0, nums1t1, nums2t0, dens0t0, dens0t1,
          dens0t2, dens0t3, dens0t4, dens1t0, dens1t1, dens1t3, densqt0, densqt2};
}

namespace {

// Copies the coefficients into module storage, as every mwjf evaluation of the module does.
void store_mwjf_coefficients(const mwjf_coefficients &c) {
  mwjfnums0t0 = c.nums0t0;
  mwjfnums0t1 = c.nums0t1;
  mwjfnums0t2 = c.nums0t2;
  mwjfnums0t3 = c.nums0t3;
  mwjfnums1t0 = c.nums1t0;
  mwjfnums1t1 = c.nums1t1;
  mwjfnums2t0 = c.nums2t0;
  mwjfdens0t0 = c.dens0t0;
  mwjfdens0t1 = c.dens0t1;
  mwjfdens0t2 = c.dens0t2;
  mwjfdens0t3 = c.dens0t3;
  mwjfdens0t4 = c.dens0t4;
  mwjfdens1t0 = c.dens1t0;
  mwjfdens1t1 = c.dens1t1;
  mwjfdens1t3 = c.dens1t3;
  mwjfdensqt0 = c.densqt0;
  mwjfdensqt2 = c.densqt2;
}

// Computes density as the quotient N / Q, with the pressure already contained in the coefficients,
// so no p appears here. Masking, clipping and the handling of absent outputs follow the same rules
// as in eval_jmcd.
void eval_mwjf(const mwjf_coefficients &c, const limits &lim, std::size_t npts, const r4 *tempk,
               const r4 *saltk, const log_kind *mask, r8 fill, const outputs &out) {
  for (std::size_t n = 0; n < npts; ++n) {
    if (mask != nullptr && mask[n] == 0) {
      out.store_fill(n, fill);
      continue;
    }
    const r8 T = clip(tempk[n], lim.tmin, lim.tmax);
    // Clipped in the model's unit and then scaled, so 0.035 enters the polynomials as 35. With
    // smin at 0 the square root gets no negative argument.
    const r8 S = 1000.0 * clip(saltk[n], lim.smin, lim.smax);  // practical salinity
    const r8 TT = T * T;
    const r8 SQ = std::sqrt(S);

    const r8 N = polynomials::mwjf_N(c, T, S);
    const r8 Q = polynomials::mwjf_Q(c, T, S, TT, SQ);
    // One reciprocal serves the density and both derivatives. Replacing N * D by N / Q could round
    // differently and change the last bit.
    const r8 D = 1.0 / Q;

    if (out.rhoout != nullptr || out.rhofull != nullptr) {
      const r8 rho = N * D;
      if (out.rhoout != nullptr) out.rhoout[n] = rho;
      if (out.rhofull != nullptr) out.rhofull[n] = rho;
    }
    if (out.drhodt != nullptr) {
      const r8 dNdT = polynomials::mwjf_dN_dT(c, T, S);
      const r8 dQdT = polynomials::mwjf_dQ_dT(c, T, S, SQ);
      // Quotient rule in the form (N' - (N / Q) * Q') / Q, where N * D is the density itself.
      out.drhodt[n] = D * (dNdT - N * D * dQdT);
    }
    if (out.drhods != nullptr) {
      const r8 dNdS = polynomials::mwjf_dN_dS(c, T, S);
      const r8 dQdS = polynomials::mwjf_dQ_dS(c, T, TT, SQ);
      // The polynomials differentiate by practical salinity, which is 1000 times the model's, so
      // the chain rule adds the factor 1000. It remains here because, unlike in jmcd, no 0.001 is
      // applied to the density.
      out.drhods[n] = D * (dNdS - N * D * dQdS) * 1000.0;
    }
  }
}

// line: no clipping, no pressure, no mask, no fill.
void eval_line(std::size_t npts, const r4 *tempk, const r4 *saltk, const outputs &out) {
  for (std::size_t n = 0; n < npts; ++n) {
    const r8 T = static_cast<r8>(tempk[n]);
    // Salinity stays in the model's unit here, without the factor 1000 of the other two
    // formulations, so bet is a slope per model unit.
    const r8 S = static_cast<r8>(saltk[n]);
    // The deviation from the reference state, which is 0 when T and S equal their reference
    // values. rhofull below is the same quantity with rho_leos_ref included.
    if (out.rhoout != nullptr) out.rhoout[n] = (S - s_leos_ref) * bet - (T - t_leos_ref) * alf;
    if (out.rhofull != nullptr) {
      // The reference density is added to the salinity part before the temperature part is
      // subtracted. Forming this as rhoout plus rho_leos_ref could round differently.
      out.rhofull[n] = ((S - s_leos_ref) * bet + rho_leos_ref) - (T - t_leos_ref) * alf;
    }
    // Both derivatives are constants, the same at each point whatever the input, NaN included.
    if (out.drhodt != nullptr) out.drhodt[n] = -alf;
    if (out.drhods != nullptr) out.drhods[n] = bet;
  }
}

// A refusal: its status and the one line that says what is wrong.
struct refusal {
  status code = status::ok;
  std::string message;
  [[nodiscard]] bool refused() const { return code != status::ok; }
};

// Refuses a field whose shape differs from that of tempk, or that has no storage for its points.
template <class T>
refusal check_shape(const level_view<T> &field, const char *name, const input_field &tempk,
                    bool required) {
  // An absent field is skipped before its extents are compared, so an optional argument may arrive
  // as an empty field. Only a required one is refused, and only when there are points to read.
  if (!field.present()) {
    if (required && tempk.size() > 0) {
      return {status::null_argument, std::string("state_velk: ") + name + " is absent"};
    }
    return {};
  }
  // Both extents must agree, not just the product: 2 x 6 against 3 x 4 is refused although both
  // hold 12 points. The evaluation loops rely on this, since they run one index over all fields.
  if (field.nx != tempk.nx || field.ny != tempk.ny) {
    return {status::shape_mismatch, std::string("state_velk: ") + name + " is " +
                                        std::to_string(field.nx) + " x " +
                                        std::to_string(field.ny) + ", tempk is " +
                                        std::to_string(tempk.nx) + " x " +
                                        std::to_string(tempk.ny)};
  }
  return {};
}

// Every check of one evaluation's arguments, in the order the module has always made them.
refusal check_fields(input_field tempk, input_field saltk, output_field rhoout, mask_field mask,
                     output_field rhofull, output_field drhodt, output_field drhods) {
  // Comes first because the later checks use tempk.size(). The other fields need no sign test of
  // their own: a present one must match tempk's extents.
  if (tempk.nx < 0 || tempk.ny < 0) {
    return {status::negative_size, "state_velk: tempk has a negative extent (" +
                                       std::to_string(tempk.nx) + " x " +
                                       std::to_string(tempk.ny) + ")"};
  }
  // With zero points a null tempk is accepted, and the evaluation loops then do nothing.
  if (!tempk.present() && tempk.size() > 0) {
    return {status::null_argument, "state_velk: tempk is absent"};
  }
  // All six results are built before the loop starts, and the first refusal in list order wins. If
  // saltk and mask both have a wrong shape, the message names saltk.
  for (const refusal &r :
       {check_shape(saltk, "saltk", tempk, true), check_shape(rhoout, "rhoout", tempk, false),
        check_shape(mask, "mask", tempk, false), check_shape(rhofull, "rhofull", tempk, false),
        check_shape(drhodt, "drhodt", tempk, false),
        check_shape(drhods, "drhods", tempk, false)}) {
    if (r.refused()) return r;
  }
  return {};
}

// One evaluation under `set`. The mwjf coefficients are formed in *mwjf (when the formulation
// is mwjf and kk lies in the table), whether or not an output is requested. Refuses a level
// outside the table (jmcd, mwjf) before it stores anything; a formulation that is not set up
// stores nothing.
refusal evaluate(const setting &set, int_kind kk, input_field tempk, input_field saltk,
                 output_field rhoout, mask_field mask, const r4 *fillvalue, output_field rhofull,
                 output_field drhodt, output_field drhods, mwjf_coefficients *mwjf) {
  // The point count comes from tempk alone. That is enough only because check_fields has already
  // matched the other present fields to it, so both callers run that check first.
  const std::size_t npts = tempk.size();
  // Without a fill value, masked points receive 0.
  const r8 fill = (fillvalue != nullptr) ? static_cast<r8>(*fillvalue) : 0.0;
  const outputs out{rhoout.data, rhofull.data, drhodt.data, drhods.data};

  switch (set.itype) {
    case state_type_mwjf: {
      if (!level_in_table(kk, set.pressz.size())) {
        // Returned before *mwjf or any output is written, so a refused call leaves the caller's
        // storage as it was.
        return {status::level_outside_table, level_message(kk, set.pressz.size())};
      }
      // The table is in bar while at_pressure takes dbar: 10.024 bar is passed on as 100.24. jmcd
      // below uses the table value directly.
      const r8 p = 10.0 * set.pressz[static_cast<std::size_t>(kk - 1)];  // bar -> dbar
      *mwjf = mwjf_coefficients::at_pressure(p);
      if (out.any()) eval_mwjf(*mwjf, set.lim, npts, tempk.data, saltk.data, mask.data, fill, out);
      break;
    }
    case state_type_jmcd: {
      if (!level_in_table(kk, set.pressz.size())) {
        return {status::level_outside_table, level_message(kk, set.pressz.size())};
      }
      const r8 p = set.pressz[static_cast<std::size_t>(kk - 1)];
      if (out.any()) eval_jmcd(p, set.lim, npts, tempk.data, saltk.data, mask.data, fill, out);
      break;
    }
    // Neither kk nor the table is consulted, so the line formulation works with any kk and with an
    // empty table.
    case state_type_linear:
      eval_line(npts, tempk.data, saltk.data, out);
      break;
    default:
      break;  // not set up: store nothing
  }
  return {};
}

// The formulation and limits named by the first four characters of a choice; itype 0 if none.
struct formulation {
  int_kind itype;
  limits lim;
};
formulation choose(std::string_view state_choice) {
  // Only the first four characters count, so "linear" selects line and "jmcd-x" selects jmcd. A
  // shorter string is taken whole and matches nothing; the comparison is case sensitive.
  const std::string_view name = state_choice.substr(0, 4);
  if (name == "jmcd") return {state_type_jmcd, jmcd_limits};
  if (name == "mwjf") return {state_type_mwjf, mwjf_limits};
  if (name == "line") return {state_type_linear, line_limits};
  return {0, {}};
}

// The table of reference pressures of levels at depths zt [cm]; throws std::bad_alloc.
std::vector<r8> pressure_table(std::span<const r4> zt) {
  std::vector<r8> table(zt.size());
  for (std::size_t i = 0; i < zt.size(); ++i) {
    // The conversion to r8 precedes the multiplication, so the scaling is not rounded in r4. A
    // depth of 10000 cm becomes 100 m and gives about 10.024 bar.
    table[i] = pressure(static_cast<r8>(zt[i]) * 0.01);  // cm -> m
  }
  return table;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Module interface
// ---------------------------------------------------------------------------------------------

r8 pressure(r8 depth) {
  // Depth in m, result in bar. At depth 0 the exponential is 1 and the result is 0. At 100 m, e is
  // about 0.0821 and the terms are -0.0549 + 10.0766 + 0.0023, about 10.024 bar.
  const r8 e = std::exp(0.0 - 0.025 * depth);
  return ((e - 1.0) * 0.059808 + depth * 0.100766) + (depth * depth) * 2.28405e-7;
}

void init_state(std::string_view state_choice, std::span<const r4> zt) {
  const formulation f = choose(state_choice);
  if (f.itype == 0) fail("unknown choice for EOS");

  // Built in a local first: the module state is replaced only once both the choice and the table
  // have succeeded, and from there on the formulation, table and limits change together.
  std::vector<r8> table;
  try {
    table = pressure_table(zt);
  } catch (const std::bad_alloc &) {
    fail("init_state: cannot allocate the table of " + std::to_string(zt.size()) +
         " reference pressures");
  }

  state_itype = f.itype;
  pressz = std::move(table);
  tmin = f.lim.tmin;
  tmax = f.lim.tmax;
  smin = f.lim.smin;
  smax = f.lim.smax;
}

void state_velk([[maybe_unused]] int_kind k, int_kind kk, input_field tempk, input_field saltk,
                output_field rhoout, mask_field mask, const r4 *fillvalue, output_field rhofull,
                output_field drhodt, output_field drhods) {
  // Shape and presence are checked before the formulation is looked at, so a bad field ends the
  // process even when init_state has not been called.
  const refusal bad = check_fields(tempk, saltk, rhoout, mask, rhofull, drhodt, drhods);
  if (bad.refused()) fail(bad.message);

  // The module state as it stands now (a caller may have set it directly).
  const setting set{state_itype, pressz, {tmin, tmax, smin, smax}};
  // Formed locally and copied to module storage only after evaluate has accepted the level, so the
  // zeros set here never reach the module variables.
  mwjf_coefficients mwjf{};
  const refusal r = evaluate(set, kk, tempk, saltk, rhoout, mask, fillvalue, rhofull, drhodt,
                             drhods, &mwjf);
  if (r.refused()) fail(r.message);
  // Done even when no output was requested, so a call without outputs can be used just to set the
  // coefficients for level kk.
  if (state_itype == state_type_mwjf) store_mwjf_coefficients(mwjf);
}

std::array<r8, 17> module_mwjf_coefficients() {
  // Same order as mwjf_coefficients::values().
  return {mwjfnums0t0, mwjfnums0t1, mwjfnums0t2, mwjfnums0t3, mwjfnums1t0, mwjfnums1t1,
          mwjfnums2t0, mwjfdens0t0, mwjfdens0t1, mwjfdens0t2, mwjfdens0t3, mwjfdens0t4,
          mwjfdens1t0, mwjfdens1t1, mwjfdens1t3, mwjfdensqt0, mwjfdensqt2};
}

int_kind si::formulation(std::string_view name) {
  // Declared with auto because inside this function the name formulation means the function
  // itself, which hides the struct of that name.
  const auto f = choose(name);
  if (f.itype == 0) {
    throw error(status::unknown_choice, "state_velk: unknown choice for EOS \"" +
                                            std::string(name) +
                                            "\"; name the formulation \"jmcd\", \"mwjf\" or "
                                            "\"line\"");
  }
  return f.itype;
}

// ---------------------------------------------------------------------------------------------
// Object interface
// ---------------------------------------------------------------------------------------------

const char *status_message(status code) noexcept {
  // There is no default label, which lets compilers warn when a new status lacks a message. A
  // number that names no status, as state_velk_strerror may pass, falls through to the last
  // return.
  switch (code) {
    case status::ok:
      return "state_velk: no error";
    case status::unknown_choice:
      return "state_velk: unknown choice for EOS; name the formulation \"jmcd\", \"mwjf\" or "
             "\"line\"";
    case status::level_outside_table:
      return "state_velk: kk is outside the table of reference pressures; pass a level from 1 "
             "to the number of level depths the object was made with";
    case status::negative_size:
      return "state_velk: a number of levels or points is negative; pass sizes of 0 or more";
    case status::null_argument:
      return "state_velk: a required argument is NULL; pass the object, the level depths (when "
             "there are levels), tempk and saltk (when there are points) and a place for the "
             "result";
    case status::out_of_memory:
      return "state_velk: out of memory for the table of reference pressures; free memory or "
             "pass fewer levels";
    case status::shape_mismatch:
      return "state_velk: a field has another shape than tempk; pass every field with the "
             "shape of tempk";
    case status::out_of_range:
      return "state_velk: a point lies outside the validity limits of the formulation; clip or "
             "mask it, or choose clipping or NaN for such points";
    case status::unknown_policy:
      return "state_velk: unknown out-of-range policy; pass clip (0), nan (1) or refuse (2)";
  }
  return "state_velk: unknown status code; pass a status returned by this library";
}

// Does the same setup as init_state, but into the object's members and with exceptions instead of
// ending the process. If either step throws, no object comes into being.
equation_of_state::equation_of_state(std::string_view state_choice, std::span<const r4> zt) {
  const formulation f = choose(state_choice);
  if (f.itype == 0) {
    throw error(status::unknown_choice,
                "state_velk: unknown choice for EOS \"" + std::string(state_choice) +
                    "\"; name the formulation \"jmcd\", \"mwjf\" or \"line\"");
  }
  try {
    pressz_ = pressure_table(zt);
  } catch (const std::bad_alloc &) {
    throw error(status::out_of_memory, "state_velk: cannot allocate the table of " +
                                           std::to_string(zt.size()) +
                                           " reference pressures; free memory or pass fewer "
                                           "levels");
  }
  itype_ = f.itype;
  tmin_ = f.lim.tmin;
  tmax_ = f.lim.tmax;
  smin_ = f.lim.smin;
  smax_ = f.lim.smax;
}

// Levels count from 1, as in the module interface; a kk outside the table throws instead of
// reading past it.
r8 equation_of_state::pressz(int_kind kk) const {
  if (!level_in_table(kk, pressz_.size())) {
    throw error(status::level_outside_table, level_message(kk, pressz_.size()));
  }
  return pressz_[static_cast<std::size_t>(kk - 1)];
}

// Works for an object of any formulation, since it needs only the pressure table. The level check,
// and the error for a bad kk, come from pressz.
mwjf_coefficients equation_of_state::mwjf_coefficients_at(int_kind kk) const {
  return mwjf_coefficients::at_pressure(10.0 * pressz(kk));
}

// Runs the same checks and evaluation as state_velk, but reads only the object's members and turns
// a refusal into an exception. Arguments and level are verified before anything is stored, so a
// throw leaves the outputs unchanged.
void equation_of_state::density(int_kind kk, input_field tempk, input_field saltk,
                                output_field rhoout, mask_field mask, const r4 *fillvalue,
                                output_field rhofull, output_field drhodt,
                                output_field drhods) const {
  const refusal bad = check_fields(tempk, saltk, rhoout, mask, rhofull, drhodt, drhods);
  if (bad.refused()) throw error(bad.code, bad.message);
  const setting set{itype_, pressz_, {tmin_, tmax_, smin_, smax_}};
  mwjf_coefficients mwjf{};  // this call's own: nothing shared between threads
  const refusal r = evaluate(set, kk, tempk, saltk, rhoout, mask, fillvalue, rhofull, drhodt,
                             drhods, &mwjf);
  if (r.refused()) throw error(r.code, r.message);
}

}  // namespace state_velk_mod

// ---------------------------------------------------------------------------------------------
// C interface
// ---------------------------------------------------------------------------------------------

struct state_velk_eos {
  state_velk_mod::equation_of_state eos;
};

namespace {

// The first four characters of a C choice, never read past the terminator of a shorter one.
std::string_view c_choice(const char *state_choice) {
  // strnlen looks at no more than four characters, so a longer choice needs no terminator within
  // them. A null pointer gives an empty view, which choose does not recognise.
  return (state_choice != nullptr) ? std::string_view(state_choice, strnlen(state_choice, 4))
                                   : std::string_view{};
}

int code(state_velk_mod::status s) { return static_cast<int>(s); }

// Runs f, turning what the object interface throws into a status.
template <class F>
int guarded(F &&f) noexcept {
  try {
    f();
    return STATE_VELK_OK;
  } catch (const state_velk_mod::error &e) {
    return code(e.code());
  } catch (const std::bad_alloc &) {
    return STATE_VELK_ENOMEM;
  } catch (...) {
    return STATE_VELK_ENOMEM;  // nothing else is thrown by the library
  }
}

}  // namespace

// code() and state_velk_strerror convert between status and int by a plain cast, so the C
// constants must equal the enum values one for one.
static_assert(STATE_VELK_OK == static_cast<int>(state_velk_mod::status::ok));
static_assert(STATE_VELK_ECHOICE == static_cast<int>(state_velk_mod::status::unknown_choice));
static_assert(STATE_VELK_ELEVEL == static_cast<int>(state_velk_mod::status::level_outside_table));
static_assert(STATE_VELK_ESIZE == static_cast<int>(state_velk_mod::status::negative_size));
static_assert(STATE_VELK_ENULL == static_cast<int>(state_velk_mod::status::null_argument));
static_assert(STATE_VELK_ENOMEM == static_cast<int>(state_velk_mod::status::out_of_memory));
static_assert(STATE_VELK_ESHAPE == static_cast<int>(state_velk_mod::status::shape_mismatch));
// The length of the arrays that values() and module_mwjf_coefficients() return, and so the number
// of values copied into a caller's buffer.
static_assert(STATE_VELK_MWJF_COEFFICIENTS == 17);

extern "C" {

void state_velk_init(const char *state_choice, const float *zt, int n) {
  using namespace state_velk_mod;
  // Must precede the cast to size_t below, which would turn a negative n into a huge length. A
  // null zt is accepted only with n = 0, which gives an empty table.
  if (n < 0 || (n > 0 && zt == nullptr)) {
    fail("state_velk_init: no level depths for n = " + std::to_string(n) + " levels");
  }
  init_state(c_choice(state_choice), std::span<const r4>(zt, static_cast<std::size_t>(n)));
}

double state_velk_pressure(double depth) { return state_velk_mod::pressure(depth); }

void state_velk_eval(int k, int kk, int nx, int ny, const float *tempk, const float *saltk,
                     double *rhoout, const int *mask, const float *fillvalue, double *rhofull,
                     double *drhodt, double *drhods) {
  using namespace state_velk_mod;
  // Keeps the extents even for a null pointer, because tempk defines the shape. A null tempk with
  // points is then recognised and refused in check_fields.
  auto in = [&](const float *p) { return input_field{p, nx, ny}; };
  // A null pointer becomes an empty field, which the checks treat as absent, so that output is
  // simply not computed.
  auto out = [&](double *p) { return p != nullptr ? output_field{p, nx, ny} : output_field{}; };
  state_velk(k, kk, in(tempk), saltk != nullptr ? in(saltk) : input_field{}, out(rhoout),
             mask != nullptr ? mask_field{mask, nx, ny} : mask_field{}, fillvalue, out(rhofull),
             out(drhodt), out(drhods));
}

int state_velk_itype(void) { return state_velk_mod::state_itype; }

int state_velk_levels(void) { return static_cast<int>(state_velk_mod::pressz.size()); }

int state_velk_get_pressz(int kk, double *p) {
  if (p == nullptr) return STATE_VELK_ENULL;
  // Returns a status instead of ending the process, and leaves *p untouched when the level is not
  // in the table.
  if (!state_velk_mod::level_in_table(kk, state_velk_mod::pressz.size())) return STATE_VELK_ELEVEL;
  *p = state_velk_mod::pressz[static_cast<std::size_t>(kk - 1)];
  return STATE_VELK_OK;
}

void state_velk_get_limits(double *tmin, double *tmax, double *smin, double *smax) {
  // Each pointer is optional, so a caller may ask for just one limit.
  if (tmin != nullptr) *tmin = state_velk_mod::tmin;
  if (tmax != nullptr) *tmax = state_velk_mod::tmax;
  if (smin != nullptr) *smin = state_velk_mod::smin;
  if (smax != nullptr) *smax = state_velk_mod::smax;
}

void state_velk_get_mwjf_coefficients(double coefficients[STATE_VELK_MWJF_COEFFICIENTS]) {
  if (coefficients == nullptr) return;
  const auto values = state_velk_mod::module_mwjf_coefficients();
  std::copy(values.begin(), values.end(), coefficients);
}

const char *state_velk_strerror(int status) {
  return state_velk_mod::status_message(static_cast<state_velk_mod::status>(status));
}

// On success the caller owns *eos and must release it with state_velk_destroy. On any failure *eos
// is null, provided eos itself is not: it is cleared first and assigned only after the object is
// complete. A null choice gives STATE_VELK_ENULL, an unrecognised one STATE_VELK_ECHOICE.
int state_velk_create(const char *choice, const float *zt_cm, int km, state_velk_eos **eos) {
  if (eos == nullptr) return STATE_VELK_ENULL;
  *eos = nullptr;
  if (choice == nullptr) return STATE_VELK_ENULL;
  if (km < 0) return STATE_VELK_ESIZE;
  if (km > 0 && zt_cm == nullptr) return STATE_VELK_ENULL;
  return guarded([&] {
    const std::span<const float> zt(zt_cm, static_cast<std::size_t>(km));
    *eos = new state_velk_eos{state_velk_mod::equation_of_state(c_choice(choice), zt)};
  });
}

// A null eos is allowed and does nothing.
void state_velk_destroy(state_velk_eos *eos) { delete eos; }

int state_velk_density(const state_velk_eos *eos, int k, int kk, int nx, int ny,
                       const float *tempk, const float *saltk, double *rhoout, const int *mask,
                       const float *fillvalue, double *rhofull, double *drhodt, double *drhods) {
  using namespace state_velk_mod;
  (void)k;  // level of the input fields: not read
  if (eos == nullptr) return STATE_VELK_ENULL;
  // Negative extents are turned away before any field is built from them.
  if (nx < 0 || ny < 0) return STATE_VELK_ESIZE;
  auto out = [&](double *p) { return p != nullptr ? output_field{p, nx, ny} : output_field{}; };
  // Refusals thrown by density come back as status codes, and the text for each is available from
  // state_velk_strerror.
  return guarded([&] {
    eos->eos.density(kk, input_field{tempk, nx, ny},
                     saltk != nullptr ? input_field{saltk, nx, ny} : input_field{}, out(rhoout),
                     mask != nullptr ? mask_field{mask, nx, ny} : mask_field{}, fillvalue,
                     out(rhofull), out(drhodt), out(drhods));
  });
}

int state_velk_eos_itype(const state_velk_eos *eos, int *itype) {
  if (eos == nullptr || itype == nullptr) return STATE_VELK_ENULL;
  *itype = eos->eos.itype();
  return STATE_VELK_OK;
}

int state_velk_eos_levels(const state_velk_eos *eos, int *levels) {
  if (eos == nullptr || levels == nullptr) return STATE_VELK_ENULL;
  *levels = static_cast<int>(eos->eos.levels());
  return STATE_VELK_OK;
}

int state_velk_eos_pressz(const state_velk_eos *eos, int kk, double *pressz) {
  if (eos == nullptr || pressz == nullptr) return STATE_VELK_ENULL;
  // The level is checked before the assignment, so *pressz keeps its value when the call fails.
  return guarded([&] { *pressz = eos->eos.pressz(kk); });
}

int state_velk_eos_limits(const state_velk_eos *eos, double *tmin, double *tmax, double *smin,
                          double *smax) {
  if (eos == nullptr) return STATE_VELK_ENULL;
  if (tmin != nullptr) *tmin = eos->eos.tmin();
  if (tmax != nullptr) *tmax = eos->eos.tmax();
  if (smin != nullptr) *smin = eos->eos.smin();
  if (smax != nullptr) *smax = eos->eos.smax();
  return STATE_VELK_OK;
}

int state_velk_eos_mwjf_coefficients(const state_velk_eos *eos, int kk,
                                     double coefficients[STATE_VELK_MWJF_COEFFICIENTS]) {
  if (eos == nullptr || coefficients == nullptr) return STATE_VELK_ENULL;
  return guarded([&] {
    // Computed completely before the copy starts, so a bad level leaves the caller's array
    // untouched. Only the object is read; the module's own coefficients are neither used nor
    // changed.
    const auto values = eos->eos.mwjf_coefficients_at(kk).values();
    std::copy(values.begin(), values.end(), coefficients);
  });
}

}  // extern "C"
