// kinds_mod: the numeric precisions the equation-of-state library is built against.
//
// Only type definitions live here; there is no run-time code. The widths are fixed, not merely
// "at least", because the library's results are defined to the last bit of these types and its C
// interface hands the same storage to C, Fortran (iso_c_binding) and Python (ctypes) callers.
#pragma once

#include <cstdint>
#include <limits>

namespace kinds_mod {

using int_kind = std::int32_t;  // integers: level numbers, sizes, formulation codes
using r4 = float;               // 32-bit floats: input fields and level depths
using r8 = double;              // 64-bit floats: all arithmetic, module state and results
using log_kind = std::int32_t;  // logical values (e.g. an ocean mask): nonzero is true

static_assert(sizeof(r4) == 4 && std::numeric_limits<r4>::is_iec559, "r4 must be IEEE binary32");
static_assert(sizeof(r8) == 8 && std::numeric_limits<r8>::is_iec559, "r8 must be IEEE binary64");
static_assert(sizeof(int) == sizeof(int_kind), "the C interface passes int_kind as C int");
static_assert(sizeof(int) == sizeof(log_kind), "the C interface passes log_kind as C int");

}  // namespace kinds_mod
