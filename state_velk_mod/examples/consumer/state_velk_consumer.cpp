// A C++ program using state_velk_mod through its C++ interface.
#include <cmath>
#include <cstdio>
#include <vector>

#include "state_velk_mod.hpp"

int main() {
  namespace svm = state_velk_mod;
  const std::vector<svm::r4> zt{0.0f}, temp{0.0f}, salt{0.035f};
  std::vector<svm::r8> rho(1), drhods(1);
  svm::init_state("mwjf", zt);
  svm::state_velk(1, 1, {temp.data(), 1, 1}, {salt.data(), 1, 1}, {rho.data(), 1, 1}, {}, nullptr,
                  {}, {}, {drhods.data(), 1, 1});
  std::printf("mwjf: rho = %.9f g/cm^3, drho/dS = %.6f\n", rho[0], drhods[0]);
  const bool ok = svm::state_itype == svm::state_type_mwjf &&
                  std::abs(rho[0] - 1.02810532) < 5e-9 && drhods[0] > 0.7;
  return ok ? 0 : 1;
}
