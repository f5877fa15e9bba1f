// What the machine and the limits of the process leave to a run: memory, address space for a
// second thread, processors.
#pragma once

#include <cstddef>
#include <cstdint>

namespace zm {

// The bytes of memory the run may use: the machine's memory, or less under a limit of the
// process (address space, data) or of its control groups (a batch scheduler's allocation, a
// container); the largest value when nothing is known.
std::uint64_t memory_the_run_may_use();

// The files the process may hold open (RLIMIT_NOFILE): its soft limit, raised first towards the
// hard one (at most to 4096), as a program that needs more than the usual few may.
std::uint64_t descriptors_the_run_may_use();

// The address space a second thread of the process takes: its stack and guard, and the
// allocator's reservation for its own heap arena.
std::size_t read_ahead_thread_bytes();

// Whether such a thread fits in the address space the run may still take under its limits.
// Asked once the run's arrays exist.
bool read_ahead_fits_in_memory();

// The processors this process may run on (as taskset or a batch scheduler's allocation sets
// them); at least 1.
int processors_available();

}  // namespace zm
