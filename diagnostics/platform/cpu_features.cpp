#include "cpu_features.hpp"

#include "features.hpp"

namespace zm {

bool processor_has_byte_shuffles() {
#if ZM_HAVE_CPU_SUPPORTS_SSSE3
  static const bool has = __builtin_cpu_supports("ssse3");
  return has;
#elif ZM_BYTE_SHUFFLES_EVERYWHERE
  return true;
#else
  return false;  // the plain walk, built for every machine
#endif
}

}  // namespace zm
