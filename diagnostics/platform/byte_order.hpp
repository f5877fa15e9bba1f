// Loops over the bytes of stored values: byte swaps of big-endian values, doubles narrowed to
// floats, the planes of the shuffle filter gathered. Plain loops that the compiler turns into
// vector shuffles; where the compiler can, they are built for AVX2 too and the machine's choice
// is taken when the program is loaded.
#pragma once

#include <cstddef>
#include <cstdint>

namespace zm {

// Swaps the byte order of n 32-bit values in place (big-endian as stored to the machine's order).
void swap_bytes_32(float* values, std::size_t n);

// Big-endian doubles to floats as the netCDF library converts them: each rounded to the nearest
// float (NaN included); true when any lies beyond the largest float either way (out of range).
bool doubles_to_floats(const std::uint64_t* stored, float* out, std::size_t n);

// Gathers `count` 32-bit values whose bytes the shuffle filter spread over four planes `stride`
// bytes apart (plane b holds byte b of each value in the file's byte order).
void unshuffle_32(const unsigned char* planes, std::size_t stride, std::size_t count, bool big_endian, float* out);

}  // namespace zm
