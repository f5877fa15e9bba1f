// state_velk_mod: seawater equations of state of the ocean model, for diagnostics that need
// densities consistent with the model's own.
//
// Three formulations, chosen once by init_state:
//   "jmcd"  Jackett & McDougall (1995): the one-atmosphere EOS-80 density polynomial with a secant
//           bulk modulus, in potential temperature, pressure in bar;
//   "mwjf"  McDougall, Wright, Jackett & Feistel (2003): a 25-term rational function, pressure in
//           dbar, numerator scaled by 0.001 so that density comes out in g/cm^3;
//   "line"  a linear function of temperature and salinity about a reference state.
//
// Units used throughout:
//   temperature     degC (potential temperature)
//   salinity        model unit = practical salinity / 1000 (0.035 means 35)
//   depth           cm for level tables, m for pressure()
//   pressure        bar
//   density         g/cm^3
//   d(rho)/dT       g/cm^3 per degC
//   d(rho)/dS       g/cm^3 per model salinity unit
//
// Inputs are 32-bit floats, converted to 64-bit before any arithmetic; everything else is 64-bit.
// The module keeps process-wide state and takes no locks: set-up and evaluations must not run
// concurrently (every mwjf evaluation rewrites the mwjf* coefficients below).
//
// Failures (an unknown formulation name, a level outside the reference-pressure table, a
// malformed field) write one line to standard error and end the process with exit status 1.
#pragma once

#include <cstddef>
#include <span>
#include <string_view>
#include <vector>

#include "kinds_mod.hpp"

namespace state_velk_mod {

using kinds_mod::int_kind;
using kinds_mod::log_kind;
using kinds_mod::r4;
using kinds_mod::r8;

// Formulation codes held in state_itype (there is no code 3).
inline constexpr int_kind state_type_jmcd = 1;
inline constexpr int_kind state_type_mwjf = 2;
inline constexpr int_kind state_type_linear = 4;

// ---------------------------------------------------------------------------------------------
// Module state, one instance per process.
// ---------------------------------------------------------------------------------------------

// Selected formulation: state_type_jmcd, state_type_mwjf or state_type_linear; 0 before init_state.
extern int_kind state_itype;

// Reference pressure (bar) of each model level. Level numbers count from 1, so level kk is
// pressz[kk - 1]. Empty before init_state.
extern std::vector<r8> pressz;

// Validity limits applied to temperature (degC) and salinity (model unit) by jmcd and mwjf;
// 0 before init_state.
extern r8 tmin;
extern r8 tmax;
extern r8 smin;
extern r8 smax;

// Pressure-dependent mwjf coefficients, rewritten by every mwjf evaluation; numerator (nums)
// and denominator (dens) terms, s = power of salinity (sq: 1.5), t = power of temperature.
extern r8 mwjfnums0t0, mwjfnums0t1, mwjfnums0t2, mwjfnums0t3;
extern r8 mwjfnums1t0, mwjfnums1t1, mwjfnums2t0;
extern r8 mwjfdens0t0, mwjfdens0t1, mwjfdens0t2, mwjfdens0t3, mwjfdens0t4;
extern r8 mwjfdens1t0, mwjfdens1t1, mwjfdens1t3;
extern r8 mwjfdensqt0, mwjfdensqt2;

// ---------------------------------------------------------------------------------------------
// Level fields
// ---------------------------------------------------------------------------------------------

// A non-owning nx x ny view of one horizontal level, first index fastest. Indices count from 1:
// v(i, j) is data[(i - 1) + nx * (j - 1)]. A default-constructed view (data == nullptr) stands
// for an absent optional argument.
template <class T>
struct level_view {
  T *data = nullptr;
  int_kind nx = 0;
  int_kind ny = 0;

  [[nodiscard]] bool present() const { return data != nullptr; }
  [[nodiscard]] std::size_t size() const {
    return (nx > 0 && ny > 0) ? static_cast<std::size_t>(nx) * static_cast<std::size_t>(ny) : 0;
  }
  T &operator()(int_kind i, int_kind j) const {
    return data[static_cast<std::size_t>(i - 1) +
                static_cast<std::size_t>(nx) * static_cast<std::size_t>(j - 1)];
  }
};

using input_field = level_view<const r4>;     // temperature or salinity, 32-bit
using output_field = level_view<r8>;          // density or a derivative, 64-bit
using mask_field = level_view<const log_kind>;  // nonzero = ocean

// ---------------------------------------------------------------------------------------------
// Routines
// ---------------------------------------------------------------------------------------------

// Selects the formulation and tabulates the reference pressure of every level.
//   state_choice  formulation name; only its first four characters are compared, byte for byte
//                 and case-sensitively, with "jmcd", "mwjf" and "line" ("linear" selects line).
//                 Anything else: "unknown choice for EOS" on stderr and exit status 1.
//   zt            depth of each model level [cm], positive downward, level 1 first; may be empty.
// Sets state_itype, pressz (pressz[i-1] = pressure(0.01 * zt[i-1])) and tmin/tmax/smin/smax.
// A later call re-initialises all of them.
void init_state(std::string_view state_choice, std::span<const r4> zt);

// Reference pressure [bar] at depth [m] (positive downward). Reads no module state.
[[nodiscard]] r8 pressure(r8 depth);

// Density of one level of model fields and, on request, its derivatives.
//   k          level of the input fields; accepted for the caller's bookkeeping, not read
//   kk         level whose reference pressure pressz[kk - 1] is used by jmcd and mwjf
//              (1 <= kk <= pressz.size(), else one line on stderr and exit status 1)
//   tempk      temperature [degC], nx x ny; its shape is the shape of the call
//   saltk      salinity [model unit], same shape
//   rhoout     optional out: density [g/cm^3]; under line, density minus the reference density
//   mask       optional: nonzero = ocean. jmcd and mwjf store the fill value where it is zero
//              and treat every point as ocean when it is absent; line ignores it
//   fillvalue  optional: value stored at land points [same unit as the output]; absent: 0.0
//   rhofull    optional out: full density [g/cm^3]
//   drhodt     optional out: d(rho)/dT [g/cm^3/degC]
//   drhods     optional out: d(rho)/dS [g/cm^3 per model salinity unit]
// Absent outputs are neither computed nor stored. Before init_state nothing is stored.
// jmcd and mwjf clip temperature to [tmin, tmax] and salinity to [smin, smax] (upper limit
// first); line neither clips nor masks. Every present field must have the shape of tempk.
void state_velk(int_kind k, int_kind kk, input_field tempk, input_field saltk,
                output_field rhoout = {}, mask_field mask = {}, const r4 *fillvalue = nullptr,
                output_field rhofull = {}, output_field drhodt = {}, output_field drhods = {});

}  // namespace state_velk_mod
