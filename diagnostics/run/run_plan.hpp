// What a run on an input needs: the memory of its arrays with a number of workers, checked
// against what the machine and the limits of the process leave.
#pragma once

#include <cstddef>
#include <cstdint>

#include "input_file.hpp"

namespace zm {

// The bytes the arrays of a run on this input need (nlon, nlat, km and ntime as far as known, and
// the chunk caches once they are sized), with `workers` processes reading and summing levels,
// each with its own read-ahead and chunk caches; the largest value when they pass 2^64.
std::uint64_t run_memory_need(const InputFile& in, int workers = 1);

// Refuses, before anything is allocated, sizes whose arrays could not be held in memory; gives
// the bytes the arrays of the run need (run_memory_need).
std::size_t check_run_fits_in_memory(const InputFile& in, int workers = 1);
// The same check without the refusal.
bool run_fits_in_memory(const InputFile& in, int workers);

}  // namespace zm
