/* A C program using state_velk_mod through its C interface. Exit status 0 when the densities
 * agree with the reference values. */
#include <math.h>
#include <stdio.h>

#include "state_velk_mod.h"

int main(void) {
  const float zt[2] = {0.0f, 500.0f}; /* cm */
  const float temp[2] = {0.0f, 1.0e30f};
  const float salt[2] = {0.035f, 1.0e30f};
  const int ocean[2] = {1, 0};
  const float fill = -9.0f;
  double rho[2] = {0.0, 0.0};
  int failures = 0;

  if (state_velk_itype() != 0) ++failures;
  if (fabs(state_velk_pressure(5.0) - 0.49680808) > 5e-9) ++failures;

  state_velk_init("jmcd", zt, 2);
  state_velk_eval(1, 1, 2, 1, temp, salt, rho, ocean, &fill, NULL, NULL, NULL);
  printf("jmcd: rho = %.9f g/cm^3 (ocean), %.1f (land)\n", rho[0], rho[1]);
  if (state_velk_itype() != STATE_VELK_TYPE_JMCD) ++failures;
  if (fabs(rho[0] - 1.02810633) > 5e-9 || rho[1] != -9.0) ++failures;

  if (failures != 0) fprintf(stderr, "state_velk_consumer: %d check(s) failed\n", failures);
  return failures == 0 ? 0 : 1;
}
