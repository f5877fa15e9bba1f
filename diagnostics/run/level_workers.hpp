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

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "band_sums.hpp"
#include "input_file.hpp"
#include "level_stream.hpp"
#include "netcdf_io.hpp"
#include "zonal_average.hpp"

namespace zm {

// The number of workers for a run: the option when it is positive, else ZONAL_MEAN_WORKERS when
// it holds a positive number, else from the processors this process may run on (sched_getaffinity,
// so that taskset and batch schedulers are respected): one worker per processor when each keeps
// one busy (inflating a compressed file while the summing thread waits, or level
// fields mapped rather than read), one per two processors when each keeps two busy (its
// read-ahead thread copying the fields and its sums); never more than the levels.
int workers_for_run(int option, int km, bool one_busy_per_worker = true);

// Whether the number of workers was asked for (the option or ZONAL_MEAN_WORKERS) rather than
// chosen from the processors.
bool workers_asked_for(int option);

// The workers could not be started (no process or pipe to be had); those started are stopped.
class WorkersUnavailable : public Refusal {
 public:
  using Refusal::Refusal;
};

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
// read (three, and the four surface fields at level 1) and the ocean points summed (fewer with
// depth).
std::vector<double> level_costs(const BandLookup& bands, std::size_t points, int km, ReadCost read = {});

// The most workers a record's work (level_costs) keeps worth their cost: one for each 16 million
// units, about 20 ms of work, and at least one. Below that a worker costs more in starting,
// gathering and sharing the machine than it saves (measured on 2 cores: one worker is the faster
// on a 320 x 384 grid with 60 levels, two from 450 x 600 on).
int workers_for_work(const std::vector<double>& costs);

// Sums the levels of record itime in `levels` as the stream supplies them, two at a time when it
// can hold two (level 1, with the surface, on its own). The first read that failed and its level
// (a level whose mapped fields lost their pages, the file cut under them, counts as a failed read
// of the temperature); a status of NC_NOERR when every level was summed.
struct FailedLevel {
  LevelRead read;
  int level = 0;
};
FailedLevel sum_record_levels(const InputFile& in, LevelStream& stream, BandSums& sums, int itime, LevelRange levels,
                              ZonalResults& r);

// Worker processes, each with its own handle of the input, or threads, when reading the levels
// of the workers needs no library (level fields mapped from a classic file): no process to start,
// and no copy of the memory the program writes after the start.
enum class WorkerKind { process, thread };

class LevelWorkers {
 public:
  // Starts one worker for each range but the first, which is the caller's own. A forked worker
  // never returns from here: it sums its levels of every record, sends them and ends; a thread
  // does the same beside the caller. WorkersUnavailable when one cannot be started.
  LevelWorkers(InputFile& in, const BandLookup& bands, const std::vector<float>& CELL_AREA, GridRules rules,
               const std::vector<LevelRange>& ranges, WorkerKind kind = WorkerKind::process);
  // Workers still running (a refusal ended the run) are killed, or stopped, and waited for.
  ~LevelWorkers();
  LevelWorkers(const LevelWorkers&) = delete;
  LevelWorkers& operator=(const LevelWorkers&) = delete;

  // Takes the sums of record itime from every worker into r, in level order. A worker's failed
  // read is refused with the lines a run on its own would write; a worker that refused for
  // another reason, or ended without its sums, ends the run with one line.
  void gather(int itime, ZonalResults& r);

  // After the last record: every worker must have ended well.
  void finish();

  // The process ids of the worker processes still running, in level order.
  std::vector<pid_t> pids() const;

 private:
  struct ThreadState {
    std::atomic<bool> stop{false}, ended_well{false};
  };
  struct Worker {
    pid_t pid = -1;        // a process
    std::thread thread;    // or a thread
    int fd = -1;           // the read end of its pipe, or the program's end of its socket
    int thread_fd = -1;    // the thread's end
    LevelRange levels;
    std::unique_ptr<ThreadState> state;
  };
  // "The worker process (or thread) reading levels A to B of "name"", to begin its lines.
  std::string who(const Worker& w) const;
  // Kills and waits for the workers still running.
  void stop_all();
  // Refuses the run for a worker whose messages broke off (ended) or made no sense.
  [[noreturn]] void refuse_lost(Worker& w, const std::string& what, bool ended);
  const InputFile& in_;
  std::vector<Worker> workers_;
  std::vector<float> buffer_;
};

}  // namespace zm
