// The levels of every record shared among worker processes: each worker reads, prepares and sums
// a run of consecutive levels with its own handle of the input, and the sums come back to the
// process that runs the program, which takes them in level order. Each level's sums are those
// of a run on its own (every sum receives its terms in the same order), so the results are the
// same to the last bit with any number of workers.
//
// Processes, not threads: the netCDF and HDF5 libraries allow one thread inside them at a time.
// The workers are forked once the grid and the band lookup are built, so they share them.
#pragma once

#include <sys/types.h>

#include <vector>

#include "band_sums.hpp"
#include "input_file.hpp"
#include "level_stream.hpp"
#include "terminal.hpp"
#include "zonal_average.hpp"

namespace zm {

// The number of workers for a run: the option when it is positive, else ZONAL_MEAN_WORKERS when
// it holds a positive number, else from the processors this process may run on (sched_getaffinity,
// so that taskset and batch schedulers are respected): one worker per processor when reading is
// the bound (inflating a compressed file while the summing thread waits), one per
// two processors otherwise, since each worker keeps two busy (its read-ahead thread and its
// sums); never more than the levels.
int workers_for_run(int option, int km, bool reading_bound = true);

// Levels 1..km in `workers` runs of consecutive levels, as even as they can be, in order.
std::vector<LevelRange> share_levels(int km, int workers);

// Levels 1..costs.size() (the cost of level k at k-1) in `workers` runs of consecutive levels,
// in order, each cut placed where the cost before it comes nearest to its share of the whole;
// cuts only after multiples of `step` levels (the chunks of a compressed file, so that no chunk
// is inflated by two workers), and every run holds at least one level, or one step of them.
std::vector<LevelRange> share_levels(const std::vector<double>& costs, int workers, int step = 1);

// How reading the level fields goes: the cost of one value read, in the time of one value read
// by the classic reader (about 10 for compressed chunks: 11 in processor time when libdeflate
// inflates them, 24 through the library's zlib, on a 900 x 1200 x 60 file deflated at level 1),
// and the levels one chunk holds (1 for classic files): a chunk is inflated whole when the first
// of its levels is read, and the levels after it come from the inflated chunks kept.
struct ReadCost {
  double per_value = 1.0;
  int chunk_levels = 1;
};

// What reading and summing each level costs, in about the time of reading one value: the planes
// read (three, and the four surface fields at level 1) and the ocean points summed (fewer with
// depth).
std::vector<double> level_costs(const BandLookup& bands, std::size_t points, int km, ReadCost read = {});

class LevelWorkers {
 public:
  // Forks one worker for each range but the first, which is the caller's own. In a worker this
  // never returns: it sums its levels of every record, sends them and ends.
  LevelWorkers(InputFile& in, const BandLookup& bands, const std::vector<float>& CELL_AREA, GridRules rules,
               const std::vector<LevelRange>& ranges);
  // Workers still running (a refusal ended the run) are killed and waited for.
  ~LevelWorkers();
  LevelWorkers(const LevelWorkers&) = delete;
  LevelWorkers& operator=(const LevelWorkers&) = delete;

  // Takes the sums of record itime from every worker into r, in level order. A worker's failed
  // read is refused with the lines a run on its own would write; a worker that refused for
  // another reason, or ended without its sums, ends the run with one line.
  void gather(Terminal& term, int itime, ZonalResults& r);

  // After the last record: every worker must have ended well.
  void finish();

  // The process ids of the workers still running, in level order.
  std::vector<pid_t> pids() const;

 private:
  struct Worker {
    pid_t pid = -1;
    int fd = -1;  // the read end of its pipe
    LevelRange levels;
  };
  // Refuses the run for a worker whose messages broke off (ended) or made no sense.
  [[noreturn]] void refuse_lost(Worker& w, const std::string& what, bool ended);
  const InputFile& in_;
  std::vector<Worker> workers_;
  std::vector<float> buffer_;
};

}  // namespace zm
