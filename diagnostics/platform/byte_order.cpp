/*
 * Converts stored bytes to native floats, working on integer bit patterns so that no value is
 * altered by passing through a float before its bytes are in order.
 */
#include "byte_order.hpp"

#include <bit>
#include <limits>
#include <utility>

#include "simd_clones.hpp"

namespace zm {

ZM_ALSO_FOR_AVX2
void swap_bytes_32(float* values, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) {
    values[i] = std::bit_cast<float>(__builtin_bswap32(std::bit_cast<std::uint32_t>(values[i])));
  }
}

ZM_ALSO_FOR_AVX2
bool doubles_to_floats(const std::uint64_t* stored, float* out, std::size_t n) {
  constexpr double kLargest = std::numeric_limits<float>::max();
  unsigned beyond = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const double x = std::bit_cast<double>(__builtin_bswap64(stored[i]));
    // Gathered without a branch, so every value is still converted after one is out of range. NaN
    // fails both comparisons and is not counted; infinities are.
    beyond |= static_cast<unsigned>(x > kLargest) | static_cast<unsigned>(x < -kLargest);
    out[i] = static_cast<float>(x);
  }
  return beyond != 0;
}

ZM_ALSO_FOR_AVX2
void unshuffle_32(const unsigned char* planes, std::size_t stride, std::size_t count, bool big_endian, float* out) {
  const unsigned char* b0 = planes;
  const unsigned char* b1 = planes + stride;
  const unsigned char* b2 = planes + 2 * stride;
  const unsigned char* b3 = planes + 3 * stride;
  // Swapping the plane pointers once lets the same loop serve both orders: big-endian planes
  // holding 3f, 80, 00, 00 give 0x3f800000, which is 1.0.
  if (big_endian) std::swap(b0, b3), std::swap(b1, b2);
  for (std::size_t i = 0; i < count; ++i) {
    const std::uint32_t v = static_cast<std::uint32_t>(b0[i]) | static_cast<std::uint32_t>(b1[i]) << 8 |
                            static_cast<std::uint32_t>(b2[i]) << 16 | static_cast<std::uint32_t>(b3[i]) << 24;
    out[i] = std::bit_cast<float>(v);
  }
}

}  // namespace zm
