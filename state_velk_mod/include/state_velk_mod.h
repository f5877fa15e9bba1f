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
 * pointers that may be NULL (absent).
 *
 * Two interfaces:
 *   - the module interface (state_velk_init, state_velk_eval, ...): one process-wide state, not
 *     thread-safe (set-up and evaluations must not overlap in time); its failures write one line
 *     to stderr and end the process with exit status 1;
 *   - the object interface (state_velk_create, state_velk_density, ...): an object made once
 *     and then only read, so any number of threads may evaluate it at once; every failure
 *     returns a status (STATE_VELK_E*, message from state_velk_strerror), writes nothing and
 *     leaves the outputs untouched.
 *
 * NaN: under jmcd and mwjf a NaN temperature or salinity at an ocean point gives NaN density and
 * derivatives; masked points get the fill value. Out-of-range values are clipped to the limits
 * (state_velk_get_limits). line neither clips nor masks.
 */
#ifndef STATE_VELK_MOD_H
#define STATE_VELK_MOD_H

#include <stddef.h>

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

/* ---- Module state, read-only copies ------------------------------------------------------ */

/* Number of pressure-dependent mwjf coefficients, and their order in the arrays below:
 * nums0t0 nums0t1 nums0t2 nums0t3 nums1t0 nums1t1 nums2t0
 * dens0t0 dens0t1 dens0t2 dens0t3 dens0t4 dens1t0 dens1t1 dens1t3 densqt0 densqt2 */
#define STATE_VELK_MWJF_COEFFICIENTS 17

/* Number of levels of the module's table of reference pressures (0 before set-up). */
int state_velk_levels(void);
/* Reference pressure [bar] of level kk (from 1) of the module's table. Returns STATE_VELK_OK,
 * or STATE_VELK_ELEVEL / STATE_VELK_ENULL (nothing stored). */
int state_velk_get_pressz(int kk, double *pressz);
/* The module's limits (0 before set-up); NULL pointers are skipped. */
void state_velk_get_limits(double *tmin, double *tmax, double *smin, double *smax);
/* The mwjf coefficients last formed by an mwjf state_velk_eval (0 before the first). */
void state_velk_get_mwjf_coefficients(double coefficients[STATE_VELK_MWJF_COEFFICIENTS]);

/* ---- Object interface: re-entrant, errors returned --------------------------------------- */

/* Status codes. */
#define STATE_VELK_OK 0
#define STATE_VELK_ECHOICE 1 /* unknown formulation name */
#define STATE_VELK_ELEVEL 2  /* kk outside the table of reference pressures */
#define STATE_VELK_ESIZE 3   /* negative number of levels or points */
#define STATE_VELK_ENULL 4   /* a required pointer is NULL */
#define STATE_VELK_ENOMEM 5  /* out of memory */
#define STATE_VELK_ESHAPE 6  /* a field of another shape than tempk (C++ and Fortran views) */
#define STATE_VELK_ERANGE 7  /* a point outside the validity limits (STATE_VELK_RANGE_REFUSE) */
#define STATE_VELK_EPOLICY 8 /* an out-of-range policy other than STATE_VELK_RANGE_* */

typedef struct state_velk_eos state_velk_eos;

/* What a status means and what to do, as one line without newline; never NULL. */
const char *state_velk_strerror(int status);

/*
 * Makes an equation of state: choice and level depths as for state_velk_init (km levels,
 * zt_cm may be NULL when km is 0). On success *eos holds the new object (free it with
 * state_velk_destroy); on failure *eos is NULL.
 */
int state_velk_create(const char *choice, const float *zt_cm, int km, state_velk_eos **eos);

/* Frees an object made by state_velk_create; NULL is accepted. */
void state_velk_destroy(state_velk_eos *eos);

/*
 * Density of one nx * ny level and, on request, its derivatives: arguments and results as for
 * state_velk_eval, the same bits. The object is only read, so threads may share it.
 * Returns STATE_VELK_OK, or STATE_VELK_ENULL (eos, tempk or saltk NULL with points to
 * evaluate), STATE_VELK_ESIZE (nx or ny negative), STATE_VELK_ELEVEL (jmcd or mwjf and kk
 * outside 1..levels); on failure nothing is stored.
 */
int state_velk_density(const state_velk_eos *eos, int k, int kk, int nx, int ny,
                       const float *tempk, const float *saltk, double *rhoout, const int *mask,
                       const float *fillvalue, double *rhofull, double *drhodt, double *drhods);

/* Accessors; each returns a status and stores nothing on failure. */
int state_velk_eos_itype(const state_velk_eos *eos, int *itype);
int state_velk_eos_levels(const state_velk_eos *eos, int *levels);
int state_velk_eos_pressz(const state_velk_eos *eos, int kk, double *pressz);
/* NULL pointers among the four limits are skipped. */
int state_velk_eos_limits(const state_velk_eos *eos, double *tmin, double *tmax, double *smin,
                          double *smax);
/* The mwjf coefficients an mwjf evaluation at level kk of this table forms. */
int state_velk_eos_mwjf_coefficients(const state_velk_eos *eos, int kk,
                                     double coefficients[STATE_VELK_MWJF_COEFFICIENTS]);

/* ---- SI functions over arrays ------------------------------------------------------------ */
/*
 * The three formulations in oceanographic SI units at n points, each with its own pressure,
 * evaluated in double from double inputs:
 *   sp       practical salinity (35, not the model's 0.035)
 *   pt       potential temperature [degC]
 *   p        sea pressure [dbar] (no atmosphere)
 *   rho      in-situ density [kg m-3]
 *   alpha    thermal expansion coefficient -(1/rho) d(rho)/d(pt) [K-1]
 *   beta     haline contraction coefficient (1/rho) d(rho)/d(sp) [per unit of sp]
 *   drho_dp  d(rho)/dp [kg m-3 dbar-1]
 * These are the model's formulations in potential temperature and practical salinity, not
 * TEOS-10 (Absolute Salinity, Conservative Temperature).
 *
 * itype is a formulation code (STATE_VELK_TYPE_*). Every array is strided: value i of x is
 * x[i * x_stride] (stride in elements, 0 repeats one value). Outputs that are NULL are neither
 * computed nor stored; inputs may be NULL only when n is 0.
 *
 * range says what happens to a point outside the limits (state_velk_si_limits: jmcd pt in
 * [-2, 40] degC and sp in [0, 42]; mwjf pt >= -2 degC and sp >= 0, its upper limits 999 never
 * binding; line none): STATE_VELK_RANGE_CLIP clips pt and sp to them as the model does,
 * STATE_VELK_RANGE_NAN gives that point NaN outputs, STATE_VELK_RANGE_REFUSE returns
 * STATE_VELK_ERANGE. NaN in any input gives NaN outputs at that point.
 *
 * Each returns STATE_VELK_OK, or STATE_VELK_ECHOICE (unknown itype), STATE_VELK_EPOLICY
 * (unknown range), STATE_VELK_ENULL (an input NULL with n > 0; for the one-quantity
 * functions also the result), STATE_VELK_ERANGE; on failure nothing is stored. They read no
 * state: any number of threads may call them at once.
 */
#define STATE_VELK_RANGE_CLIP 0
#define STATE_VELK_RANGE_NAN 1
#define STATE_VELK_RANGE_REFUSE 2

int state_velk_si_eval(int itype, int range, size_t n, const double *sp, ptrdiff_t sp_stride,
                       const double *pt, ptrdiff_t pt_stride, const double *p, ptrdiff_t p_stride,
                       double *rho, ptrdiff_t rho_stride, double *alpha, ptrdiff_t alpha_stride,
                       double *beta, ptrdiff_t beta_stride, double *drho_dp,
                       ptrdiff_t drho_dp_stride);

/* One quantity each; arguments as for state_velk_si_eval. */
int state_velk_si_rho(int itype, int range, size_t n, const double *sp, ptrdiff_t sp_stride,
                      const double *pt, ptrdiff_t pt_stride, const double *p, ptrdiff_t p_stride,
                      double *rho, ptrdiff_t rho_stride);
int state_velk_si_alpha(int itype, int range, size_t n, const double *sp, ptrdiff_t sp_stride,
                        const double *pt, ptrdiff_t pt_stride, const double *p,
                        ptrdiff_t p_stride, double *alpha, ptrdiff_t alpha_stride);
int state_velk_si_beta(int itype, int range, size_t n, const double *sp, ptrdiff_t sp_stride,
                       const double *pt, ptrdiff_t pt_stride, const double *p, ptrdiff_t p_stride,
                       double *beta, ptrdiff_t beta_stride);
int state_velk_si_drho_dp(int itype, int range, size_t n, const double *sp, ptrdiff_t sp_stride,
                          const double *pt, ptrdiff_t pt_stride, const double *p,
                          ptrdiff_t p_stride, double *drho_dp, ptrdiff_t drho_dp_stride);

/* Reference pressure [dbar] at n depths [m] (10 times state_velk_pressure). Returns
 * STATE_VELK_OK or STATE_VELK_ENULL. */
int state_velk_si_pressure(size_t n, const double *depth, ptrdiff_t depth_stride, double *p,
                           ptrdiff_t p_stride);

/* The limits of a formulation in SI units (infinite where none); NULL pointers are skipped.
 * Returns STATE_VELK_OK or STATE_VELK_ECHOICE. */
int state_velk_si_limits(int itype, double *pt_min, double *pt_max, double *sp_min,
                         double *sp_max);

#ifdef __cplusplus
}
#endif

#endif /* STATE_VELK_MOD_H */
