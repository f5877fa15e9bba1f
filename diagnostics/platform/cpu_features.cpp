#include "cpu_features.hpp"

namespace zm {

bool processor_has_byte_shuffles() {
  static const bool has = __builtin_cpu_supports("ssse3");
  return has;
}

}  // namespace zm
