/* The cost of starting a process that loads the netCDF library and everything it brings (HDF5,
   curl twice over, TLS, Kerberos, LDAP, ICU) and does nothing: built linked to the library (or to
   nothing, as the floor of any start), its main never calls it. */
#include <stdio.h>

int main(int argc, char** argv) {
  (void)argv;
  if (argc > 1) puts("start_floor: loads the netCDF library and returns");
  return 0;
}
