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
//
// Two interfaces share one evaluation:
//
//   * the module interface (init_state, pressure, state_velk and the module state below): one
//     set-up per process, process-wide state, no locks. Set-up and evaluations must not run
//     concurrently (every mwjf evaluation rewrites the mwjf* coefficients below). Its failures (an
//     unknown formulation name, a level outside the reference-pressure table, a malformed field)
//     write one line to standard error and end the process with exit status 1.
//
//   * the object interface (class equation_of_state): an object made once from a formulation
//     and level depths, immutable afterwards, evaluated from any number of threads at once. Its
//     failures throw state_velk_mod::error (with a status code and a message); it never writes
//     to a terminal and never ends the process.
//
// NaN: a NaN temperature or salinity at an ocean point gives NaN density and derivatives under
// jmcd and mwjf (clipping to the limits leaves NaN alone); masked points get the fill value.
// line gives NaN density for NaN input and its constant slopes as derivatives.
#pragma once

#include <array>
#include <cstddef>
#include <span>
#include <stdexcept>
#include <string>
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
// Coefficients. Names encode the term: after p the power of pressure, after s the power of
// salinity (sq = 1.5), after t the power of temperature; unt* multiply pure powers of T.
// T in degC, S practical salinity; p in bar for jmcd, dbar for mwjf.
// ---------------------------------------------------------------------------------------------

// jmcd, one-atmosphere density [kg/m^3]
inline constexpr r8 unt0 = 999.842594;
inline constexpr r8 unt1 = 0.06793952;
inline constexpr r8 unt2 = -0.00909529;
inline constexpr r8 unt3 = 0.0001001685;
inline constexpr r8 unt4 = -1.120083e-06;
inline constexpr r8 unt5 = 6.536332e-09;
inline constexpr r8 uns1t0 = 0.824493;
inline constexpr r8 uns1t1 = -0.0040899;
inline constexpr r8 uns1t2 = 7.6438e-05;
inline constexpr r8 uns1t3 = -8.2467e-07;
inline constexpr r8 uns1t4 = 5.3875e-09;
inline constexpr r8 unsqt0 = -0.00572466;
inline constexpr r8 unsqt1 = 0.00010227;
inline constexpr r8 unsqt2 = -1.6546e-06;
inline constexpr r8 uns2t0 = 0.00048314;

// jmcd, secant bulk modulus [bar]
inline constexpr r8 bup0s0t0 = 19659.33;
inline constexpr r8 bup0s0t1 = 144.4304;
inline constexpr r8 bup0s0t2 = -1.706103;
inline constexpr r8 bup0s0t3 = 0.009648704;
inline constexpr r8 bup0s0t4 = -4.190253e-05;
inline constexpr r8 bup0s1t0 = 52.84855;
inline constexpr r8 bup0s1t1 = -0.3101089;
inline constexpr r8 bup0s1t2 = 0.006283263;
inline constexpr r8 bup0s1t3 = -5.084188e-05;
inline constexpr r8 bup0sqt0 = 0.388664;
inline constexpr r8 bup0sqt1 = 0.009085835;
inline constexpr r8 bup0sqt2 = -0.0004619924;
inline constexpr r8 bup1s0t0 = 3.186519;
inline constexpr r8 bup1s0t1 = 0.02212276;
inline constexpr r8 bup1s0t2 = -0.0002984642;
inline constexpr r8 bup1s0t3 = 1.956415e-06;
inline constexpr r8 bup1s1t0 = 0.006704388;
inline constexpr r8 bup1s1t1 = -0.0001847318;
inline constexpr r8 bup1s1t2 = 2.059331e-07;
inline constexpr r8 bup1sqt0 = 0.0001480266;
inline constexpr r8 bup2s0t0 = 0.0002102898;
inline constexpr r8 bup2s0t1 = -1.202016e-05;
inline constexpr r8 bup2s0t2 = 1.39468e-07;
inline constexpr r8 bup2s1t0 = -2.040237e-06;
inline constexpr r8 bup2s1t1 = 6.128773e-08;
inline constexpr r8 bup2s1t2 = 6.207323e-10;

// mwjf numerator: the published coefficients times 0.001 (g/cm^3), as that product rounds in
// r8. Where the product is not the r8 nearest to its short decimal, all digits are written.
inline constexpr r8 mwjfnp0s0t0 = 0.999843699;
inline constexpr r8 mwjfnp0s0t1 = 0.0073521284;
inline constexpr r8 mwjfnp0s0t2 = -5.45928211e-05;
inline constexpr r8 mwjfnp0s0t3 = 3.98476704e-07;
inline constexpr r8 mwjfnp0s1t0 = 0.0029693823899999998;
inline constexpr r8 mwjfnp0s1t1 = -7.23268813e-06;
inline constexpr r8 mwjfnp0s2t0 = 2.12382341e-06;
inline constexpr r8 mwjfnp1s0t0 = 1.0400459100000001e-05;
inline constexpr r8 mwjfnp1s0t2 = 1.03970529e-10;
inline constexpr r8 mwjfnp1s1t0 = 5.1876188e-09;
inline constexpr r8 mwjfnp2s0t0 = -3.24041825e-11;
inline constexpr r8 mwjfnp2s0t2 = -1.2386936000000001e-14;

// mwjf denominator (dimensionless)
inline constexpr r8 mwjfdp0s0t0 = 1.0;
inline constexpr r8 mwjfdp0s0t1 = 0.00728606739;
inline constexpr r8 mwjfdp0s0t2 = -4.60835542e-05;
inline constexpr r8 mwjfdp0s0t3 = 3.68390573e-07;
inline constexpr r8 mwjfdp0s0t4 = 1.80809186e-10;
inline constexpr r8 mwjfdp0s1t0 = 0.00214691708;
inline constexpr r8 mwjfdp0s1t1 = -9.27062484e-06;
inline constexpr r8 mwjfdp0s1t3 = -1.78343643e-10;
inline constexpr r8 mwjfdp0sqt0 = 4.76534122e-06;
inline constexpr r8 mwjfdp0sqt2 = 1.63410736e-09;
inline constexpr r8 mwjfdp1s0t0 = 5.30848875e-06;
inline constexpr r8 mwjfdp2s0t3 = -3.03175128e-16;
inline constexpr r8 mwjfdp3s0t1 = -1.27934137e-17;

// line: reference state and slopes (salinity in model unit, density in g/cm^3)
inline constexpr r8 t_leos_ref = 19.0;        // degC
inline constexpr r8 s_leos_ref = 0.035;       // model unit
inline constexpr r8 rho_leos_ref = 1.025022;  // g/cm^3
inline constexpr r8 alf = 0.000255;           // g/cm^3 per degC (decrease)
inline constexpr r8 bet = 0.764;              // g/cm^3 per model salinity unit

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

// Copies of the module state, for callers in other languages (the C accessors use these).
// The pressure-dependent mwjf coefficients of the last mwjf evaluation, in the order of
// mwjf_coefficients below.
[[nodiscard]] std::array<r8, 17> module_mwjf_coefficients();

// ---------------------------------------------------------------------------------------------
// Object interface
// ---------------------------------------------------------------------------------------------

// Status codes of the object interface; the same numbers as the C STATE_VELK_* codes.
enum class status : int {
  ok = 0,
  unknown_choice = 1,       // formulation name other than jmcd, mwjf, line
  level_outside_table = 2,  // kk outside 1..levels (jmcd, mwjf)
  negative_size = 3,        // a negative number of levels or points
  null_argument = 4,        // a required pointer is NULL (or a view without storage)
  out_of_memory = 5,        // the table of reference pressures cannot be allocated
  shape_mismatch = 6,       // a field whose shape differs from that of tempk
  out_of_range = 7,         // a point outside the validity limits (si::range_policy::refuse)
  unknown_policy = 8,       // an out-of-range policy other than clip, nan, refuse
};

// The fixed message of a status: what is wrong and what to do.
[[nodiscard]] const char *status_message(status code) noexcept;

// Thrown by the object interface. what() is the detailed message (it names the offending value);
// code() the status.
class error : public std::runtime_error {
 public:
  error(status code, const std::string &message) : std::runtime_error(message), code_(code) {}
  [[nodiscard]] status code() const noexcept { return code_; }

 private:
  status code_;
};

// The seventeen pressure-dependent coefficients an mwjf evaluation forms from the pressure of
// its level (numerator nums*, denominator dens*; s = power of salinity, sq: 1.5, t = power of
// temperature). Also the order of the C arrays of STATE_VELK_MWJF_COEFFICIENTS values.
struct mwjf_coefficients {
  r8 nums0t0, nums0t1, nums0t2, nums0t3, nums1t0, nums1t1, nums2t0;
  r8 dens0t0, dens0t1, dens0t2, dens0t3, dens0t4, dens1t0, dens1t1, dens1t3, densqt0, densqt2;

  // The coefficients for a pressure p in dbar.
  [[nodiscard]] static mwjf_coefficients at_pressure(r8 p_dbar);
  [[nodiscard]] std::array<r8, 17> values() const;
};

// An equation of state made once and then only read: any number of threads may evaluate the
// same object at once. Copyable and movable.
class equation_of_state {
 public:
  // Same meaning as init_state: formulation by its first four characters, level depths in cm.
  // Throws error (unknown_choice, out_of_memory).
  equation_of_state(std::string_view state_choice, std::span<const r4> zt);

  [[nodiscard]] int_kind itype() const noexcept { return itype_; }
  [[nodiscard]] std::size_t levels() const noexcept { return pressz_.size(); }
  // Reference pressure [bar] of level kk (from 1). Throws error (level_outside_table).
  [[nodiscard]] r8 pressz(int_kind kk) const;
  [[nodiscard]] std::span<const r8> pressures() const noexcept { return pressz_; }
  [[nodiscard]] r8 tmin() const noexcept { return tmin_; }
  [[nodiscard]] r8 tmax() const noexcept { return tmax_; }
  [[nodiscard]] r8 smin() const noexcept { return smin_; }
  [[nodiscard]] r8 smax() const noexcept { return smax_; }
  // The mwjf coefficients of level kk of this table (whatever the formulation).
  // Throws error (level_outside_table).
  [[nodiscard]] mwjf_coefficients mwjf_coefficients_at(int_kind kk) const;

  // Density of one level and, on request, its derivatives: the arguments and results of
  // state_velk (k is not taken), the same bits. Throws error (level_outside_table,
  // negative_size, null_argument, shape_mismatch) before it stores anything.
  void density(int_kind kk, input_field tempk, input_field saltk, output_field rhoout = {},
               mask_field mask = {}, const r4 *fillvalue = nullptr, output_field rhofull = {},
               output_field drhodt = {}, output_field drhods = {}) const;

 private:
  int_kind itype_ = 0;
  std::vector<r8> pressz_;
  r8 tmin_ = 0.0, tmax_ = 0.0, smin_ = 0.0, smax_ = 0.0;
};

// ---------------------------------------------------------------------------------------------
// SI functions over arrays
// ---------------------------------------------------------------------------------------------
//
// The same three formulations in oceanographic SI units, evaluated in r8 from r8 inputs (no
// rounding of the inputs to r4) at any number of points, each point with its own pressure:
//
//   SP       practical salinity (PSS-78; 35, not the model's 0.035)
//   PT       potential temperature, degC
//   p        sea pressure, dbar (0 at the surface; no atmosphere)
//   rho      in-situ density, kg m-3
//   alpha    thermal expansion coefficient -(1/rho) d(rho)/d(PT), K-1
//   beta     haline contraction coefficient (1/rho) d(rho)/d(SP), per unit of practical salinity
//   drho_dp  d(rho)/dp at constant SP and PT, kg m-3 dbar-1
//   depth    m, positive downward; si::pressure gives the library's reference pressure in dbar
//
// jmcd takes its pressure in bar (p / 10), mwjf in dbar, line none. These are the model's own
// formulations in potential temperature and practical salinity; they are not TEOS-10 (whose
// variables are Absolute Salinity and Conservative Temperature).
//
// Validity limits (si::limits_of): jmcd PT in [-2, 40] degC and SP in [0, 42]; mwjf PT >= -2
// degC and SP >= 0 (its upper limits, 999, never bind in practice); line has none. Outside them
// a point is treated by a range_policy: clipped to the limits as the model does (the
// derivatives are those of the clipped point), given NaN in every output, or refused.
// NaN in any input gives NaN in every output of that point (line too).
//
// Every function reads its inputs and writes its outputs only; any number of threads may call
// them at once. Failures throw error before anything is stored.
namespace si {

// What to do with a point outside the formulation's validity limits.
enum class range_policy : int {
  clip = 0,    // clip PT and SP to the limits, as the model does
  nan = 1,     // NaN in every output of that point
  refuse = 2,  // throw error(status::out_of_range) and store nothing
};

// n values data[0], data[stride], data[2 * stride], ... (stride in elements; 0 repeats one
// value, so a scalar broadcasts). A default-constructed view (data == nullptr) is absent.
template <class T>
struct strided {
  T *data = nullptr;
  std::ptrdiff_t stride = 1;

  [[nodiscard]] bool present() const { return data != nullptr; }
  T &operator[](std::size_t i) const { return data[static_cast<std::ptrdiff_t>(i) * stride]; }
};
using input = strided<const r8>;
using output = strided<r8>;

// The outputs of one evaluation; absent ones are neither computed nor stored.
struct outputs {
  output rho{};
  output alpha{};
  output beta{};
  output drho_dp{};
};

// Validity limits in SI units (PT degC, SP practical salinity); infinite where none.
struct limits {
  r8 pt_min, pt_max, sp_min, sp_max;
};

// The formulation code (state_type_*) of a name, by its first four characters as init_state
// compares them. Throws error (unknown_choice).
[[nodiscard]] int_kind formulation(std::string_view name);

// The limits of a formulation code. Throws error (unknown_choice).
[[nodiscard]] limits limits_of(int_kind itype);

// Every requested output at n points under formulation itype (state_type_jmcd, _mwjf or
// _linear). Throws error (unknown_choice, unknown_policy, null_argument for an absent input
// when n > 0, out_of_range under range_policy::refuse) before it stores anything.
void evaluate(int_kind itype, std::size_t n, input sp, input pt, input p, const outputs &out,
              range_policy range = range_policy::clip);

// One quantity at n points; the output must be present (else error null_argument).
void rho(int_kind itype, std::size_t n, input sp, input pt, input p, output rho,
         range_policy range = range_policy::clip);
void alpha(int_kind itype, std::size_t n, input sp, input pt, input p, output alpha,
           range_policy range = range_policy::clip);
void beta(int_kind itype, std::size_t n, input sp, input pt, input p, output beta,
          range_policy range = range_policy::clip);
void drho_dp(int_kind itype, std::size_t n, input sp, input pt, input p, output drho_dp,
             range_policy range = range_policy::clip);

// One quantity at one point.
[[nodiscard]] r8 rho(int_kind itype, r8 sp, r8 pt, r8 p, range_policy range = range_policy::clip);
[[nodiscard]] r8 alpha(int_kind itype, r8 sp, r8 pt, r8 p,
                       range_policy range = range_policy::clip);
[[nodiscard]] r8 beta(int_kind itype, r8 sp, r8 pt, r8 p, range_policy range = range_policy::clip);
[[nodiscard]] r8 drho_dp(int_kind itype, r8 sp, r8 pt, r8 p,
                         range_policy range = range_policy::clip);

// Reference pressure [dbar] at depth [m] (10 times state_velk_mod::pressure, which is in bar).
[[nodiscard]] r8 pressure(r8 depth);
// The same at n points. Throws error (null_argument) for an absent array when n > 0.
void pressure(std::size_t n, input depth, output p);

}  // namespace si

}  // namespace state_velk_mod
