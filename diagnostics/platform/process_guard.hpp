// What the process owes the user whatever happens to the run: a fatal signal ends it like a
// refusal, an interrupt removes the partial output, and the big arrays get memory that is cheap
// to touch.
#pragma once

#include <cstddef>
#include <string>

namespace zm {

// Once, before the run: a fatal signal (the HDF5 library crashes on some damaged netCDF-4 files)
// removes the partial output and ends the run with one line and exit status 1; a file-size limit
// shows as a failed write instead of killing the process. Under AddressSanitizer the sanitizer
// keeps the fatal signals, so that it reports where they happened.
void guard_process();

// The input named in the line of a fatal signal.
void guard_input_name(const std::string& name);

// The partial output being written (partial_output.hpp): the file `file` in the directory open on
// `private_dir`, which is the entry `private_name` of the directory open on `output_dir`; removed
// with its directory if an interrupt, a hang-up, a termination, a closed standard output or another
// terminating signal (a CPU-time limit, a timer, SIGUSR1/2) ends the run before it is renamed; the
// signal then ends the process. One at a time.
void guard_partial_output(int private_dir, const std::string& file, int output_dir, const std::string& private_name);
void release_partial_output();

// Removes the guarded partial output now, if there is one; safe in a signal handler.
void remove_partial_output_now();

// In a child process the program forked: the child ends when the program ends (where the system
// can do that; elsewhere it ends when it next writes to the program). False when the program has
// ended already.
bool end_with_parent(int parent_pid);

// The run touches tens of megabytes of fresh memory, and in small virtual machines the page
// faults cost about as much as reading the data. So the big arrays come from one stretch of heap
// that the kernel is asked to back with huge pages, and memory given back (the setup arrays) is
// kept for the arrays that follow.
void reserve_array_memory(std::size_t bytes);

// Gives the whole pages of bytes .. bytes + n - 1 (memory of the program's own, no longer needed)
// back to the system: they read as zeros on their next touch. Where the system cannot, they stay.
void give_back_pages(void* bytes, std::size_t n);

}  // namespace zm
