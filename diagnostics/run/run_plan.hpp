// The plan of a run: how many workers share the levels of each record, which levels each takes,
// and the memory the run takes at its peak, its workers included. One pure function decides it
// from what is known of the input and of the machine; the run, --estimate and the batch
// schedulers' tools all take their figures from it.
#pragma once

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "bands.hpp"
#include "input_file.hpp"
#include "level_stream.hpp"

namespace zm {

// How the workers run: processes, each with its own handle of the input (the netCDF and HDF5
// libraries take one thread at a time); threads, when reading the levels needs no library
// (level fields mapped from a classic file); or threads that share the chunks of a netCDF-4
// file's level fields, stack by stack: each takes chunks to inflate from one list, and then a
// run of the stack's levels to sum (chunk_threads).
enum class WorkerKind { process, thread, chunk_threads };

// What the plan is made from.
struct PlanInput {
  std::uint64_t points = 0;  // nlon x nlat
  int km = 0;
  int ntime = 0;
  bool plain = false;  // the reference path: one process, every level prepared whole, no workers
  // How the level fields are read: mapped from a classic file (threads), copied out of it by the
  // program's own reader, or through the library (or the chunks inflated here).
  enum class Reading { mapped, copied, library } reading = Reading::library;
  bool surface_mapped = false;            // the surface fields mapped too
  std::uint64_t packed_value_bytes = 0;   // the largest stored value of a packed field (0: none packed)
  // The library's chunk caches, and the chunks inflated here with their buffers, that a process
  // keeps for the level fields, and for the surface fields (in the process that reads level 1).
  std::uint64_t level_cache_bytes = 0;
  std::uint64_t surface_cache_bytes = 0;
  // The grid source is read through the library in chunks (netCDF-4), whose caches it keeps until
  // the source is closed; a classic one is read without it.
  bool grid_in_chunks = true;
  // The input is read in chunks through the HDF5 library (netCDF-4), with its caches and buffers
  // in every process that reads it.
  bool chunked = false;
  int chunk_levels = 1;                   // levels one chunk of a level field holds
  // The level fields' chunks inflated by threads that share them (chunk_threads), one stack of
  // chunk_levels levels at a time: the bytes of one stack of every field inflated so, and the
  // most one chunk is stored in (each thread's buffer).
  bool chunks_shared = false;
  std::uint64_t stack_bytes = 0;
  std::uint64_t stored_chunk_bytes = 0;
  // Ocean points at each level (level k at k-1); empty: every point, an upper bound.
  std::vector<std::uint64_t> wet;
  // The results: their regions and bands (the built-in four, the legacy axis, by default), the
  // regions' masks held while the band lookup is built (a byte a point each), the counts kept
  // for the output, and the integrals of the surface fluxes.
  int result_regions = kBasins;
  int result_bands = kBands;
  int region_masks = 0;
  bool counts = false;
  bool integrals = false;
  int workers_asked = 0;  // -j or ZONAL_MEAN_WORKERS; 0: automatic
  int processors = 1;
  std::uint64_t memory_limit = std::numeric_limits<std::uint64_t>::max();  // what the run may use
  std::uint64_t descriptor_limit = std::numeric_limits<std::uint64_t>::max();  // files it may hold open
};

struct RunPlan {
  int workers = 1;               // the runs of levels: the program sums the first, a worker each other;
                                 // chunk_threads: the threads, the program's own among them
  int setup_threads = 1;         // the threads that share the set-up (the grid, the band lookup)
  WorkerKind kind = WorkerKind::process;
  std::vector<LevelRange> ranges;  // chunk_threads: every stack's levels, a run each, in level order
  std::vector<double> costs;     // of each level, in about the time of reading one value
  std::uint64_t peak_bytes = 0;  // summed over the program and its workers, shared pages once
  std::uint64_t heap_bytes = 0;  // of that, the program's own arrays
  bool fits = true;              // peak_bytes within memory_limit
  std::uint64_t descriptors = 0;  // the files the run holds open at most
  bool descriptors_fit = true;    // within descriptor_limit
};

// The files a run holds open at most with this many workers: the input (the program's own
// handle, the library's, the chunk reader's), the grid file, the output and its directory, the
// log, and a pipe and the input's handles for each worker (measured: 10 with one, 20 with 4
// and 40 with 15 workers on a classic file).
std::uint64_t descriptors_needed(int workers);

RunPlan plan_run(const PlanInput& in);

// What a plan is made from for an input as the field lookup left it (as far as it got: the
// sizes alone after the open), the workers asked for, and this machine's processors and limits.
PlanInput plan_input(const InputFile& in, int workers_asked);

// The workers asked for: the option when it is positive, else ZONAL_MEAN_WORKERS when it holds a
// positive number, else 0 (the plan chooses from the processors).
int workers_asked(int option);

// Refuses the plan when it does not fit the memory the run may use (the line says what the
// input's arrays need), or the files it may hold open.
void refuse_unless_it_fits(const InputFile& in, const RunPlan& plan, std::uint64_t memory_limit,
                           std::uint64_t descriptor_limit = std::numeric_limits<std::uint64_t>::max());

// Refuses a run that could not hold open the files of one worker, before anything is opened.
void refuse_without_descriptors(const std::string& input_name);

// The parts of a plan, each on its own for the tests.

// Levels 1..km in `workers` runs of consecutive levels, as even as they can be, in order.
std::vector<LevelRange> share_levels(int km, int workers);

// Levels 1..costs.size() (the cost of level k at k-1) in `workers` runs of consecutive levels,
// in order, each cut placed where the cost before it comes nearest to its share of the whole;
// cuts only after multiples of `step` levels (the chunks of a compressed file, so that no chunk
// is inflated by two workers), and every run holds at least one level, or one step of them.
std::vector<LevelRange> share_levels(const std::vector<double>& costs, int workers, int step = 1);

// How reading the level fields goes: the cost of one value read, in the time of one value read
// by the classic reader (about 10 for compressed chunks: 11 in processor time when libdeflate
// inflates them, 24 through the library's zlib, on a 900 x 1200 x 60 file deflated at level 1; a
// quarter when the level fields are mapped and only the surface fields are read), and the levels
// one chunk holds (1 for classic files): a chunk is inflated whole when the first of its levels
// is read, and the levels after it come from the inflated chunks kept.
struct ReadCost {
  double per_value = 1.0;
  int chunk_levels = 1;
};

// What reading and summing each level costs, in about the time of reading one value: the planes
// read (three, and the four surface fields at level 1) and the ocean points summed (wet[k-1] at
// level k, fewer with depth; empty: every point).
std::vector<double> level_costs(const std::vector<std::uint64_t>& wet, std::uint64_t points, int km, ReadCost read = {});

// The most workers a record's work (level_costs) keeps worth their cost: one for each `per_worker`
// units, and at least one. Below that a worker costs more in starting, gathering and sharing the
// machine than it saves: for worker processes 16 million units, about 20 ms of work (measured on
// 2 cores: one worker process is the faster on a 320 x 384 grid with 60 levels, two from 450 x
// 600 on); for worker threads over mapped fields, each mapping its fields once a record, 4
// million (measured on 2 and on 15 cores: two threads are the faster on the 320 x 384 grid, four
// on 15 cores).
constexpr double kWorkPerProcess = 16.0e6, kWorkPerThread = 4.0e6;
int workers_for_work(const std::vector<double>& costs, double per_worker = kWorkPerProcess);

// The ocean points at each level of a band lookup: wet[k-1] members with KMT >= k.
std::vector<std::uint64_t> wet_points(const BandLookup& bands, int km);

}  // namespace zm
