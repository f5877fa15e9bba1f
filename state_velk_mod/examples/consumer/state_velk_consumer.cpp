// A C++ program using an installed state_velk_mod: the module interface and the class
// equation_of_state, checked against published check values.
#include <cmath>
#include <cstdio>
#include <vector>

#include "state_velk_mod.hpp"

int main() {
  namespace svm = state_velk_mod;
  int failures = 0;
  // Captures by reference so that the count read at the return includes every failure.
  const auto check = [&](const char *what, bool ok) {
    if (!ok) {
      std::fprintf(stderr, "FAILED: %s\n", what);
      ++failures;
    }
  };

  // Module interface.
  const std::vector<svm::r4> zt{0.0f}, temp{0.0f}, salt{0.035f};
  std::vector<svm::r8> rho(1), drhods(1);
  svm::init_state("mwjf", zt);
  // The empty braces and nullptr mark absent arguments: mask, fill value, full density and
  // temperature slope.
  svm::state_velk(1, 1, {temp.data(), 1, 1}, {salt.data(), 1, 1}, {rho.data(), 1, 1}, {}, nullptr,
                  {}, {}, {drhods.data(), 1, 1});
  std::printf("module mwjf: rho = %.9f g/cm^3, drho/dS = %.6f\n", rho[0], drhods[0]);
  // The slope is per model salinity unit, so 0.7 here corresponds to 0.0007 g/cm^3 per unit of
  // practical salinity.
  check("module mwjf", svm::state_itype == svm::state_type_mwjf &&
                           std::abs(rho[0] - 1.02810532) < 5e-9 && drhods[0] > 0.7);

  // Objects: level 2 lies within 1e-5 bar of 200 bar.
  const std::vector<svm::r4> depths{0.0f, 197653.46875f}, t25{25.0f}, s35{0.035f};
  struct {
    const char *choice;
    double rho, drhodt, drhods;
  } const cases[] = {{"mwjf", 1.03165423, -0.000329283785, 0.74459151},
                     {"jmcd", 1.03165213, -0.000329787708, 0.74442086}};
  // Each pass builds its own object, independent of the mwjf set-up held by the module.
  for (const auto &c : cases) {
    const svm::equation_of_state eos(c.choice, depths);
    std::vector<svm::r8> r(1), dt(1), ds(1);
    eos.density(2, {t25.data(), 1, 1}, {s35.data(), 1, 1}, {r.data(), 1, 1}, {}, nullptr, {},
                {dt.data(), 1, 1}, {ds.data(), 1, 1});
    std::printf("object %s: rho = %.9f at %.5f bar\n", c.choice, r[0], eos.pressz(2));
    // The two expected densities differ by 2.1e-6, far more than the 5e-9 tolerance, so a mixed-up
    // formulation would fail.
    check(c.choice, std::abs(r[0] - c.rho) <= 5e-9 && std::abs(dt[0] - c.drhodt) <= 2e-12 &&
                        std::abs(ds[0] - c.drhods) <= 5e-9);
  }
  try {
    // Names are compared case-sensitively, so upper case matches nothing and the constructor
    // throws. The next line runs only if it did not, and records that as a failure.
    const svm::equation_of_state eos("JMCD", depths);
    check("unknown choice throws", false);
  } catch (const svm::error &e) {
    check("unknown choice code", e.code() == svm::status::unknown_choice);
  }
  return failures == 0 ? 0 : 1;
}
