// state_velk_mod: equations of state (jmcd, mwjf, line), reference pressures and limits.
//
// The arithmetic below is written in the order and grouping in which the results are defined;
// with -ffp-contract=off it reproduces them to the last bit, so keep the parenthesisation when
// editing. All arithmetic is in r8; r4 inputs are converted before they are used.
#include "state_velk_mod.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "state_velk_mod.h"

namespace state_velk_mod {

static_assert(state_type_jmcd == STATE_VELK_TYPE_JMCD);
static_assert(state_type_mwjf == STATE_VELK_TYPE_MWJF);
static_assert(state_type_linear == STATE_VELK_TYPE_LINEAR);

// ---------------------------------------------------------------------------------------------
// Module state
// ---------------------------------------------------------------------------------------------

int_kind state_itype = 0;
std::vector<r8> pressz;
r8 tmin = 0.0;
r8 tmax = 0.0;
r8 smin = 0.0;
r8 smax = 0.0;

r8 mwjfnums0t0 = 0.0, mwjfnums0t1 = 0.0, mwjfnums0t2 = 0.0, mwjfnums0t3 = 0.0;
r8 mwjfnums1t0 = 0.0, mwjfnums1t1 = 0.0, mwjfnums2t0 = 0.0;
r8 mwjfdens0t0 = 0.0, mwjfdens0t1 = 0.0, mwjfdens0t2 = 0.0, mwjfdens0t3 = 0.0, mwjfdens0t4 = 0.0;
r8 mwjfdens1t0 = 0.0, mwjfdens1t1 = 0.0, mwjfdens1t3 = 0.0;
r8 mwjfdensqt0 = 0.0, mwjfdensqt2 = 0.0;

namespace {

// Validity limits per formulation
struct limits {
  r8 tmin, tmax, smin, smax;
};
constexpr limits jmcd_limits{-2.0, 40.0, 0.0, 0.042};
constexpr limits mwjf_limits{-2.0, 999.0, 0.0, 0.999};
constexpr limits line_limits{-2.0, 40.0, 0.0, 0.042};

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

  [[nodiscard]] bool any() const {
    return rhoout != nullptr || rhofull != nullptr || drhodt != nullptr || drhods != nullptr;
  }
  void store_fill(std::size_t n, r8 fill) const {
    if (rhoout != nullptr) rhoout[n] = fill;
    if (rhofull != nullptr) rhofull[n] = fill;
    if (drhodt != nullptr) drhodt[n] = fill;
    if (drhods != nullptr) drhods[n] = fill;
  }
};

// Reference pressure of level kk, refusing a level outside the table.
r8 reference_pressure(int_kind kk) {
  const std::size_t levels = pressz.size();
  if (kk < 1 || static_cast<std::size_t>(kk) > levels) {
    fail("state_velk: kk = " + std::to_string(kk) + " is outside the table of " +
         std::to_string(levels) + " reference pressures (levels 1 to " + std::to_string(levels) +
         ")");
  }
  return pressz[static_cast<std::size_t>(kk - 1)];
}

r8 clip_temperature(r4 t) { return std::max(tmin, std::min(tmax, static_cast<r8>(t))); }
r8 clip_salinity(r4 s) { return std::max(smin, std::min(smax, static_cast<r8>(s))); }

void eval_jmcd(r8 p, std::size_t npts, const r4 *tempk, const r4 *saltk, const log_kind *mask,
               r8 fill, const outputs &out) {
  const r8 p2 = p * p;
  for (std::size_t n = 0; n < npts; ++n) {
    if (mask != nullptr && mask[n] == 0) {
      out.store_fill(n, fill);
      continue;
    }
    const r8 T = clip_temperature(tempk[n]);
    const r8 S = 1000.0 * clip_salinity(saltk[n]);  // practical salinity
    const r8 TT = T * T;
    const r8 SQ = std::sqrt(S);

    // One-atmosphere density minus unt0 [kg/m^3].
    const r8 A1 = uns1t0 + uns1t1 * T + TT * (uns1t2 + uns1t3 * T + uns1t4 * TT);
    const r8 A2 = SQ * (unsqt0 + unsqt1 * T + unsqt2 * TT);
    const r8 R = unt1 * T + (unt2 + unt3 * T + (unt4 + unt5 * T) * TT) * TT +
                 (uns2t0 * S + A1 + A2) * S;

    // Secant bulk modulus [bar].
    const r8 B1 = bup0s1t0 + bup0s1t1 * T + (bup0s1t2 + bup0s1t3 * T) * TT +
                  p * (bup1s1t0 + bup1s1t1 * T + bup1s1t2 * TT) +
                  p2 * (bup2s1t0 + bup2s1t1 * T + bup2s1t2 * TT);
    const r8 B2 = SQ * (bup0sqt0 + bup0sqt1 * T + bup0sqt2 * TT + bup1sqt0 * p);
    const r8 K = bup0s0t0 + bup0s0t1 * T + (bup0s0t2 + bup0s0t3 * T + bup0s0t4 * TT) * TT +
                 p * (bup1s0t0 + bup1s0t1 * T + (bup1s0t2 + bup1s0t3 * T) * TT) +
                 p2 * (bup2s0t0 + bup2s0t1 * T + bup2s0t2 * TT) + S * (B1 + B2);

    const r8 D = 1.0 / (K - p);

    if (out.rhoout != nullptr || out.rhofull != nullptr) {
      const r8 rho = (unt0 + R) * K * D * 0.001;
      if (out.rhoout != nullptr) out.rhoout[n] = rho;
      if (out.rhofull != nullptr) out.rhofull[n] = rho;
    }
    if (out.drhodt != nullptr) {
      const r8 dRdT = unt1 + 2.0 * unt2 * T + TT * (3.0 * unt3 + 4.0 * unt4 * T + 5.0 * unt5 * TT) +
                      S * (uns1t1 + 2.0 * uns1t2 * T + TT * (3.0 * uns1t3 + 4.0 * uns1t4 * T) +
                           SQ * (unsqt1 + 2.0 * unsqt2 * T));
      const r8 dKdT = bup0s0t1 + 2.0 * bup0s0t2 * T + TT * (3.0 * bup0s0t3 + 4.0 * bup0s0t4 * T) +
                      p * (bup1s0t1 + 2.0 * bup1s0t2 * T + 3.0 * bup1s0t3 * TT) +
                      p2 * (bup2s0t1 + 2.0 * bup2s0t2 * T) +
                      S * (bup0s1t1 + 2.0 * bup0s1t2 * T + 3.0 * bup0s1t3 * TT +
                           p * (bup1s1t1 + 2.0 * bup1s1t2 * T) + p2 * (bup2s1t1 + 2.0 * bup2s1t2 * T) +
                           SQ * (bup0sqt1 + 2.0 * bup0sqt2 * T));
      out.drhodt[n] = D * (dRdT * K - p * (unt0 + R) * dKdT * D) * 0.001;
    }
    if (out.drhods != nullptr) {
      const r8 dRdS = 2.0 * uns2t0 * S + A1 + 1.5 * A2;
      const r8 dKdS = B1 + 1.5 * B2;
      // The 0.001 to g/cm^3 and the 1000 of the model's salinity unit cancel.
      out.drhods[n] = D * (dRdS * K - p * (unt0 + R) * dKdS * D);
    }
  }
}

// Forms the pressure-dependent mwjf coefficients in module storage; p in dbar.
void set_mwjf_coefficients(r8 p) {
  mwjfnums0t0 = mwjfnp0s0t0 + p * (mwjfnp1s0t0 + p * mwjfnp2s0t0);
  mwjfnums0t1 = mwjfnp0s0t1;
  mwjfnums0t2 = mwjfnp0s0t2 + p * (mwjfnp1s0t2 + p * mwjfnp2s0t2);
  mwjfnums0t3 = mwjfnp0s0t3;
  mwjfnums1t0 = mwjfnp0s1t0 + p * mwjfnp1s1t0;
  mwjfnums1t1 = mwjfnp0s1t1;
  mwjfnums2t0 = mwjfnp0s2t0;

  mwjfdens0t0 = mwjfdp0s0t0 + p * mwjfdp1s0t0;
  mwjfdens0t1 = mwjfdp0s0t1 + p * p * p * mwjfdp3s0t1;
  mwjfdens0t2 = mwjfdp0s0t2;
  mwjfdens0t3 = mwjfdp0s0t3 + p * p * mwjfdp2s0t3;
  mwjfdens0t4 = mwjfdp0s0t4;
  mwjfdens1t0 = mwjfdp0s1t0;
  mwjfdens1t1 = mwjfdp0s1t1;
  mwjfdens1t3 = mwjfdp0s1t3;
  mwjfdensqt0 = mwjfdp0sqt0;
  mwjfdensqt2 = mwjfdp0sqt2;
}

void eval_mwjf(std::size_t npts, const r4 *tempk, const r4 *saltk, const log_kind *mask, r8 fill,
               const outputs &out) {
  for (std::size_t n = 0; n < npts; ++n) {
    if (mask != nullptr && mask[n] == 0) {
      out.store_fill(n, fill);
      continue;
    }
    const r8 T = clip_temperature(tempk[n]);
    const r8 S = 1000.0 * clip_salinity(saltk[n]);  // practical salinity
    const r8 TT = T * T;
    const r8 SQ = std::sqrt(S);

    const r8 N = mwjfnums0t0 + T * (mwjfnums0t1 + T * (mwjfnums0t2 + mwjfnums0t3 * T)) +
                 S * (mwjfnums1t0 + mwjfnums1t1 * T + mwjfnums2t0 * S);
    const r8 Q = mwjfdens0t0 +
                 T * (mwjfdens0t1 + T * (mwjfdens0t2 + T * (mwjfdens0t3 + mwjfdens0t4 * T))) +
                 S * (mwjfdens1t0 + T * (mwjfdens1t1 + TT * mwjfdens1t3) +
                      SQ * (mwjfdensqt0 + TT * mwjfdensqt2));
    const r8 D = 1.0 / Q;

    if (out.rhoout != nullptr || out.rhofull != nullptr) {
      const r8 rho = N * D;
      if (out.rhoout != nullptr) out.rhoout[n] = rho;
      if (out.rhofull != nullptr) out.rhofull[n] = rho;
    }
    if (out.drhodt != nullptr) {
      const r8 dNdT = mwjfnums0t1 + T * (2.0 * mwjfnums0t2 + 3.0 * mwjfnums0t3 * T) + mwjfnums1t1 * S;
      const r8 dQdT = mwjfdens0t1 + S * mwjfdens1t1 +
                      T * (2.0 * (mwjfdens0t2 + S * SQ * mwjfdensqt2) +
                           T * (3.0 * (mwjfdens0t3 + S * mwjfdens1t3) + 4.0 * T * mwjfdens0t4));
      out.drhodt[n] = D * (dNdT - N * D * dQdT);
    }
    if (out.drhods != nullptr) {
      const r8 dNdS = mwjfnums1t0 + mwjfnums1t1 * T + 2.0 * mwjfnums2t0 * S;
      const r8 dQdS = mwjfdens1t0 + T * (mwjfdens1t1 + TT * mwjfdens1t3) +
                      1.5 * SQ * (mwjfdensqt0 + TT * mwjfdensqt2);
      out.drhods[n] = D * (dNdS - N * D * dQdS) * 1000.0;
    }
  }
}

// line: no clipping, no pressure, no mask, no fill.
void eval_line(std::size_t npts, const r4 *tempk, const r4 *saltk, const outputs &out) {
  for (std::size_t n = 0; n < npts; ++n) {
    const r8 T = static_cast<r8>(tempk[n]);
    const r8 S = static_cast<r8>(saltk[n]);
    if (out.rhoout != nullptr) out.rhoout[n] = (S - s_leos_ref) * bet - (T - t_leos_ref) * alf;
    if (out.rhofull != nullptr) {
      out.rhofull[n] = ((S - s_leos_ref) * bet + rho_leos_ref) - (T - t_leos_ref) * alf;
    }
    if (out.drhodt != nullptr) out.drhodt[n] = -alf;
    if (out.drhods != nullptr) out.drhods[n] = bet;
  }
}

// Refuses a field whose shape differs from that of tempk, or that has no storage for its points.
template <class T>
void check_shape(const level_view<T> &field, const char *name, const input_field &tempk,
                 bool required) {
  if (!field.present()) {
    if (required && tempk.size() > 0) fail(std::string("state_velk: ") + name + " is absent");
    return;
  }
  if (field.nx != tempk.nx || field.ny != tempk.ny) {
    fail(std::string("state_velk: ") + name + " is " + std::to_string(field.nx) + " x " +
         std::to_string(field.ny) + ", tempk is " + std::to_string(tempk.nx) + " x " +
         std::to_string(tempk.ny));
  }
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Public routines
// ---------------------------------------------------------------------------------------------

r8 pressure(r8 depth) {
  const r8 e = std::exp(0.0 - 0.025 * depth);
  return ((e - 1.0) * 0.059808 + depth * 0.100766) + (depth * depth) * 2.28405e-7;
}

void init_state(std::string_view state_choice, std::span<const r4> zt) {
  const std::string_view name = state_choice.substr(0, 4);
  int_kind itype = 0;
  limits lim{};
  if (name == "jmcd") {
    itype = state_type_jmcd;
    lim = jmcd_limits;
  } else if (name == "mwjf") {
    itype = state_type_mwjf;
    lim = mwjf_limits;
  } else if (name == "line") {
    itype = state_type_linear;
    lim = line_limits;
  } else {
    fail("unknown choice for EOS");
  }

  std::vector<r8> table;
  try {
    table.resize(zt.size());
  } catch (const std::bad_alloc &) {
    fail("init_state: cannot allocate the table of " + std::to_string(zt.size()) +
         " reference pressures");
  }
  for (std::size_t i = 0; i < zt.size(); ++i) {
    table[i] = pressure(static_cast<r8>(zt[i]) * 0.01);  // cm -> m
  }

  state_itype = itype;
  pressz = std::move(table);
  tmin = lim.tmin;
  tmax = lim.tmax;
  smin = lim.smin;
  smax = lim.smax;
}

void state_velk([[maybe_unused]] int_kind k, int_kind kk, input_field tempk, input_field saltk,
                output_field rhoout, mask_field mask, const r4 *fillvalue, output_field rhofull,
                output_field drhodt, output_field drhods) {
  if (tempk.nx < 0 || tempk.ny < 0) {
    fail("state_velk: tempk has a negative extent (" + std::to_string(tempk.nx) + " x " +
         std::to_string(tempk.ny) + ")");
  }
  if (!tempk.present() && tempk.size() > 0) fail("state_velk: tempk is absent");
  check_shape(saltk, "saltk", tempk, true);
  check_shape(rhoout, "rhoout", tempk, false);
  check_shape(mask, "mask", tempk, false);
  check_shape(rhofull, "rhofull", tempk, false);
  check_shape(drhodt, "drhodt", tempk, false);
  check_shape(drhods, "drhods", tempk, false);

  const std::size_t npts = tempk.size();
  const r8 fill = (fillvalue != nullptr) ? static_cast<r8>(*fillvalue) : 0.0;
  const outputs out{rhoout.data, rhofull.data, drhodt.data, drhods.data};

  switch (state_itype) {
    case state_type_mwjf: {
      const r8 p = 10.0 * reference_pressure(kk);  // bar -> dbar
      set_mwjf_coefficients(p);
      if (out.any()) eval_mwjf(npts, tempk.data, saltk.data, mask.data, fill, out);
      break;
    }
    case state_type_jmcd: {
      const r8 p = reference_pressure(kk);
      if (out.any()) eval_jmcd(p, npts, tempk.data, saltk.data, mask.data, fill, out);
      break;
    }
    case state_type_linear:
      eval_line(npts, tempk.data, saltk.data, out);
      break;
    default:
      break;  // not set up: store nothing
  }
}

}  // namespace state_velk_mod

// ---------------------------------------------------------------------------------------------
// C interface
// ---------------------------------------------------------------------------------------------

extern "C" {

void state_velk_init(const char *state_choice, const float *zt, int n) {
  using namespace state_velk_mod;
  if (n < 0 || (n > 0 && zt == nullptr)) {
    fail("state_velk_init: no level depths for n = " + std::to_string(n) + " levels");
  }
  // Read at most four characters, and never past the terminator of a shorter name.
  const std::string_view choice =
      (state_choice != nullptr) ? std::string_view(state_choice, strnlen(state_choice, 4))
                                : std::string_view{};
  init_state(choice, std::span<const r4>(zt, static_cast<std::size_t>(n)));
}

double state_velk_pressure(double depth) { return state_velk_mod::pressure(depth); }

void state_velk_eval(int k, int kk, int nx, int ny, const float *tempk, const float *saltk,
                     double *rhoout, const int *mask, const float *fillvalue, double *rhofull,
                     double *drhodt, double *drhods) {
  using namespace state_velk_mod;
  auto in = [&](const float *p) { return input_field{p, nx, ny}; };
  auto out = [&](double *p) { return p != nullptr ? output_field{p, nx, ny} : output_field{}; };
  state_velk(k, kk, in(tempk), saltk != nullptr ? in(saltk) : input_field{}, out(rhoout),
             mask != nullptr ? mask_field{mask, nx, ny} : mask_field{}, fillvalue, out(rhofull),
             out(drhodt), out(drhods));
}

int state_velk_itype(void) { return state_velk_mod::state_itype; }

}  // extern "C"
