// state_velk_mod: the polynomials of the jmcd and mwjf formulations and of their derivatives,
// written once for the model's functions (state_velk_mod.cpp) and the SI ones
// (state_velk_si.cpp). Each is one expression in the model's order of operations; the callers
// differ only in the units around them.
#pragma once

#include <cmath>

#include "state_velk_mod.hpp"

namespace state_velk_mod::polynomials {

// jmcd at temperature T (deg C), practical salinity S and pressure p (bar), with TT = T^2,
// SQ = sqrt(S) and p2 = p^2: the one-atmosphere density less unt0 (R, with its parts A1 and A2,
// in kg m-3) and the secant bulk modulus (K, with its parts B1 and B2, in bar).
struct jmcd_terms {
  r8 A1, A2, R, B1, B2, K;
};

inline jmcd_terms jmcd(r8 T, r8 S, r8 TT, r8 SQ, r8 p, r8 p2) {
  jmcd_terms t{};
  t.A1 = uns1t0 + uns1t1 * T + TT * (uns1t2 + uns1t3 * T + uns1t4 * TT);
  t.A2 = SQ * (unsqt0 + unsqt1 * T + unsqt2 * TT);
  t.R = unt1 * T + (unt2 + unt3 * T + (unt4 + unt5 * T) * TT) * TT + (uns2t0 * S + t.A1 + t.A2) * S;
  t.B1 = bup0s1t0 + bup0s1t1 * T + (bup0s1t2 + bup0s1t3 * T) * TT + p * (bup1s1t0 + bup1s1t1 * T + bup1s1t2 * TT) +
         p2 * (bup2s1t0 + bup2s1t1 * T + bup2s1t2 * TT);
  t.B2 = SQ * (bup0sqt0 + bup0sqt1 * T + bup0sqt2 * TT + bup1sqt0 * p);
  t.K = bup0s0t0 + bup0s0t1 * T + (bup0s0t2 + bup0s0t3 * T + bup0s0t4 * TT) * TT +
        p * (bup1s0t0 + bup1s0t1 * T + (bup1s0t2 + bup1s0t3 * T) * TT) + p2 * (bup2s0t0 + bup2s0t1 * T + bup2s0t2 * TT) +
        S * (t.B1 + t.B2);
  return t;
}

// dR/dT and dK/dT.
inline r8 jmcd_dR_dT(r8 T, r8 S, r8 TT, r8 SQ) {
  return unt1 + 2.0 * unt2 * T + TT * (3.0 * unt3 + 4.0 * unt4 * T + 5.0 * unt5 * TT) +
         S * (uns1t1 + 2.0 * uns1t2 * T + TT * (3.0 * uns1t3 + 4.0 * uns1t4 * T) + SQ * (unsqt1 + 2.0 * unsqt2 * T));
}

inline r8 jmcd_dK_dT(r8 T, r8 S, r8 TT, r8 SQ, r8 p, r8 p2) {
  return bup0s0t1 + 2.0 * bup0s0t2 * T + TT * (3.0 * bup0s0t3 + 4.0 * bup0s0t4 * T) +
         p * (bup1s0t1 + 2.0 * bup1s0t2 * T + 3.0 * bup1s0t3 * TT) + p2 * (bup2s0t1 + 2.0 * bup2s0t2 * T) +
         S * (bup0s1t1 + 2.0 * bup0s1t2 * T + 3.0 * bup0s1t3 * TT + p * (bup1s1t1 + 2.0 * bup1s1t2 * T) +
              p2 * (bup2s1t1 + 2.0 * bup2s1t2 * T) + SQ * (bup0sqt1 + 2.0 * bup0sqt2 * T));
}

// dR/dS and dK/dS.
inline r8 jmcd_dR_dS(r8 S, const jmcd_terms& t) { return 2.0 * uns2t0 * S + t.A1 + 1.5 * t.A2; }
inline r8 jmcd_dK_dS(const jmcd_terms& t) { return t.B1 + 1.5 * t.B2; }

// mwjf with the coefficients of one pressure: numerator N and denominator Q of the density.
inline r8 mwjf_N(const mwjf_coefficients& c, r8 T, r8 S) {
  return c.nums0t0 + T * (c.nums0t1 + T * (c.nums0t2 + c.nums0t3 * T)) + S * (c.nums1t0 + c.nums1t1 * T + c.nums2t0 * S);
}

inline r8 mwjf_Q(const mwjf_coefficients& c, r8 T, r8 S, r8 TT, r8 SQ) {
  return c.dens0t0 + T * (c.dens0t1 + T * (c.dens0t2 + T * (c.dens0t3 + c.dens0t4 * T))) +
         S * (c.dens1t0 + T * (c.dens1t1 + TT * c.dens1t3) + SQ * (c.densqt0 + TT * c.densqt2));
}

// Their derivatives by T and by S.
inline r8 mwjf_dN_dT(const mwjf_coefficients& c, r8 T, r8 S) {
  return c.nums0t1 + T * (2.0 * c.nums0t2 + 3.0 * c.nums0t3 * T) + c.nums1t1 * S;
}

inline r8 mwjf_dQ_dT(const mwjf_coefficients& c, r8 T, r8 S, r8 SQ) {
  return c.dens0t1 + S * c.dens1t1 +
         T * (2.0 * (c.dens0t2 + S * SQ * c.densqt2) + T * (3.0 * (c.dens0t3 + S * c.dens1t3) + 4.0 * T * c.dens0t4));
}

inline r8 mwjf_dN_dS(const mwjf_coefficients& c, r8 T, r8 S) { return c.nums1t0 + c.nums1t1 * T + 2.0 * c.nums2t0 * S; }

inline r8 mwjf_dQ_dS(const mwjf_coefficients& c, r8 T, r8 TT, r8 SQ) {
  return c.dens1t0 + T * (c.dens1t1 + TT * c.dens1t3) + 1.5 * SQ * (c.densqt0 + TT * c.densqt2);
}

}  // namespace state_velk_mod::polynomials
