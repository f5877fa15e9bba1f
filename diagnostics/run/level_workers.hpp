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
#include "run_plan.hpp"
#include "zonal_average.hpp"

namespace zm {

// The workers could not be started (no process or pipe to be had); those started are stopped.
class WorkersUnavailable : public Refusal {
 public:
  using Refusal::Refusal;
};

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

  // Worker threads over mapped level fields: the records' mappings they share, which the
  // caller's own stream takes too (null otherwise).
  SharedRecords* shared_records() const { return records_.get(); }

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
  std::unique_ptr<SharedRecords> records_;  // before the workers, which it outlives
  std::vector<Worker> workers_;
  std::vector<float> buffer_;
};

}  // namespace zm
