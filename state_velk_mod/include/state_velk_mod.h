/*
 * state_velk_mod.h: C interface of the seawater equation-of-state library.
 *
 * Usable from C, C++, Fortran (iso_c_binding) and Python (ctypes). Same code and module state
 * as the C++ interface in state_velk_mod.hpp; see there for the formulations.
 *
 * Units: temperature degC; salinity in the model unit (practical salinity / 1000, so 0.035 is
 * 35); level depths cm; depth for state_velk_pressure m; pressure bar; density g/cm^3.
 *
 * Level fields are nx * ny arrays, first index fastest (Fortran order). Optional arguments are
 * pointers that may be NULL (absent). The library is not thread-safe: set-up and evaluations
 * must not overlap in time.
 *
 * Failures write one line to stderr and end the process with exit status 1.
 */
#ifndef STATE_VELK_MOD_H
#define STATE_VELK_MOD_H

#ifdef __cplusplus
extern "C" {
#endif

/* Formulation codes returned by state_velk_itype(). */
#define STATE_VELK_TYPE_JMCD 1
#define STATE_VELK_TYPE_MWJF 2
#define STATE_VELK_TYPE_LINEAR 4

/*
 * Selects the formulation and tabulates the reference pressure of every level.
 *   state_choice  NUL-terminated name; its first four characters are compared with "jmcd",
 *                 "mwjf" and "line" (so "linear" selects line). Anything else: the line
 *                 "unknown choice for EOS" on stderr and exit status 1.
 *   zt            [n] depth of each model level [cm], positive downward, level 1 first
 *                 (may be NULL when n is 0)
 *   n             number of levels, n >= 0
 * A later call re-initialises the module.
 */
void state_velk_init(const char *state_choice, const float *zt, int n);

/* Reference pressure [bar] at depth [m], positive downward. Needs no set-up. */
double state_velk_pressure(double depth);

/*
 * Density of one nx * ny level and, on request, its derivatives.
 *   k          level of the input fields (not read)
 *   kk         level, counted from 1, whose reference pressure jmcd and mwjf use
 *   nx, ny     shape of every field of the call
 *   tempk      [nx*ny] temperature [degC]
 *   saltk      [nx*ny] salinity [model unit]
 *   rhoout     [nx*ny] out, or NULL: density [g/cm^3] (line: density minus 1.025022)
 *   mask       [nx*ny] nonzero = ocean, or NULL (every point ocean); ignored by line
 *   fillvalue  value stored where mask is zero, or NULL (0.0)
 *   rhofull    [nx*ny] out, or NULL: full density [g/cm^3]
 *   drhodt     [nx*ny] out, or NULL: d(rho)/dT [g/cm^3/degC]
 *   drhods     [nx*ny] out, or NULL: d(rho)/dS [g/cm^3 per model salinity unit]
 * Before state_velk_init nothing is stored.
 */
void state_velk_eval(int k, int kk, int nx, int ny, const float *tempk, const float *saltk,
                     double *rhoout, const int *mask, const float *fillvalue, double *rhofull,
                     double *drhodt, double *drhods);

/* The selected formulation (STATE_VELK_TYPE_*), 0 before state_velk_init. */
int state_velk_itype(void);

#ifdef __cplusplus
}
#endif

#endif /* STATE_VELK_MOD_H */
