/* A C program using an installed state_velk_mod: the module interface and the object interface,
 * checked against published check values. Exit status 0 when every check holds. */
#include <math.h>
#include <stdio.h>
#include <string.h>

#include "state_velk_mod.h"

/* Failed checks are only counted, so one run reports every mismatch before the exit status is
   decided at the end. */
static int failures = 0;

static void check(const char *what, int ok) {
  if (!ok) {
    fprintf(stderr, "FAILED: %s\n", what);
    ++failures;
  }
}

int main(void) {
  /* Level 2 lies within 1e-5 bar of 200 bar. */
  const float zt[2] = {0.0f, 197653.46875f}; /* cm */
  /* The second point is land (its ocean entry is 0) and holds huge junk values. Unmasked, they
     would be clipped to the limits and yield an ordinary density instead of the fill value -9. */
  const float temp[2] = {0.0f, 1.0e30f};
  const float salt[2] = {0.035f, 1.0e30f};
  const int ocean[2] = {1, 0};
  const float fill = -9.0f;
  const float t25 = 25.0f, s35 = 0.035f;
  double rho[2] = {0.0, 0.0}, dt = 0.0, ds = 0.0;
  state_velk_eos *mwjf = NULL, *jmcd = NULL, *bad = NULL;

  /* Module interface. */
  check("not set up", state_velk_itype() == 0);
  check("pressure(5 m)", fabs(state_velk_pressure(5.0) - 0.49680808) <= 5e-9);
  state_velk_init("jmcd", zt, 2);
  /* nx is 2 and ny is 1, so the arrays are two points of one level, both evaluated at the pressure
     of level 1. */
  state_velk_eval(1, 1, 2, 1, temp, salt, rho, ocean, &fill, NULL, NULL, NULL);
  printf("module jmcd: rho = %.9f g/cm^3 (0 degC, 35, 0 bar), %.1f (land)\n", rho[0], rho[1]);
  check("module jmcd", state_velk_itype() == STATE_VELK_TYPE_JMCD);
  /* Exact comparison works for the fill value because -9 has an exact float and double
     representation. */
  check("module jmcd 0 degC", fabs(rho[0] - 1.02810633) <= 5e-9 && rho[1] == -9.0);

  /* Object interface. */
  check("create mwjf", state_velk_create("mwjf", zt, 2, &mwjf) == STATE_VELK_OK);
  /* A failed create leaves its pointer NULL. The density calls then return STATE_VELK_ENULL and
     destroy accepts NULL, so no early exit is needed. */
  check("create jmcd", state_velk_create("jmcd", zt, 2, &jmcd) == STATE_VELK_OK);
  /* One point (nx = ny = 1) lets the addresses of plain scalars serve as fields; kk = 2 picks the
     200 bar level. */
  check("density mwjf", state_velk_density(mwjf, 1, 2, 1, 1, &t25, &s35, rho, NULL, NULL, NULL,
                                           &dt, &ds) == STATE_VELK_OK);
  printf("object mwjf: rho = %.9f, drhodt = %.12f, drhods = %.8f (25 degC, 35, 200 bar)\n", rho[0],
         dt, ds);
  check("mwjf 200 bar", fabs(rho[0] - 1.03165423) <= 5e-9 &&
                            fabs(dt - -0.000329283785) <= 2e-12 && fabs(ds - 0.74459151) <= 5e-9);
  check("density jmcd", state_velk_density(jmcd, 1, 2, 1, 1, &t25, &s35, rho, NULL, NULL, NULL,
                                           &dt, &ds) == STATE_VELK_OK);
  check("jmcd 200 bar", fabs(rho[0] - 1.03165213) <= 5e-9 &&
                            fabs(dt - -0.000329787708) <= 2e-12 && fabs(ds - 0.74442086) <= 5e-9);
  check("density mwjf 0 bar", state_velk_density(mwjf, 1, 1, 2, 1, temp, salt, rho, ocean, &fill,
                                                 NULL, NULL, NULL) == STATE_VELK_OK);
  check("mwjf 0 degC", fabs(rho[0] - 1.02810532) <= 5e-9 && rho[1] == -9.0);

  /* Refusals come back as statuses. */
  check("unknown choice", state_velk_create("unesco", zt, 2, &bad) == STATE_VELK_ECHOICE &&
                              bad == NULL);
  /* The table has two levels, so kk = 3 is the first one past its end. */
  check("level outside", state_velk_density(mwjf, 1, 3, 1, 1, &t25, &s35, rho, NULL, NULL, NULL,
                                            NULL, NULL) == STATE_VELK_ELEVEL);
  check("message", strstr(state_velk_strerror(STATE_VELK_ELEVEL), "kk") != NULL);
  state_velk_destroy(mwjf);
  state_velk_destroy(jmcd);

  if (failures != 0) fprintf(stderr, "state_velk_consumer: %d check(s) failed\n", failures);
  /* The count itself is not returned, since a POSIX exit status keeps only eight bits and 256
     failures would read as 0. */
  return failures == 0 ? 0 : 1;
}
