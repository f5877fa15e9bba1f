// The missing value: what a field the input lacks reads as, what a band without ocean holds, and
// the _FillValue and missing_value of every result in the output.
#pragma once

#include <cmath>

namespace zm {

constexpr float kMissing = 1.0e30f;

// Field values beyond this magnitude are missing data.
constexpr float kMissingBeyond = 1.0e10f;

// A field value as the averages take it: 0 when it is missing (it keeps its cell's area in the
// divisor); NaN compares false and stays.
inline float without_missing(float x) { return std::fabs(x) > kMissingBeyond ? 0.0f : x; }

}  // namespace zm
