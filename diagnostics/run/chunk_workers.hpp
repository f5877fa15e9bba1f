// The levels of every record of a netCDF-4 input whose level fields are inflated by the program,
// summed by threads that share the chunks (WorkerKind::chunk_threads). Stack by stack (the levels
// of one chunk's depth): the chunks of every field that hold the stack are listed from HDF5's
// chunk index, inflated by all the threads straight from the file, each chunk once and the
// largest first, from one shared list; then the stack's levels are summed in order from the
// inflated chunks, each level by all the threads: its planes copied out of the chunks, a chunk
// row of a field each, then its bands summed, a range of them each (with more than one thread,
// the next level's planes are copied while one level is summed). One stack is held at a time, as
// a single worker holds it, and one list of wet points. Each band's sums at each level are those
// of a run on its own, written into their own places of the results, so any number of threads
// gives the same bits.
#pragma once

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "band_sums.hpp"
#include "input_file.hpp"
#include "level_workers.hpp"
#include "run_plan.hpp"

namespace zm {

class ChunkWorkers {
 public:
  // The plan's threads (the caller's among them) and their inflaters, started once the fields
  // are known; the first stack of the first record is listed and its chunks inflated at once, on
  // the threads but the caller's, while the caller goes on to read the grid and build the band
  // lookup.
  ChunkWorkers(const InputFile& in, const RunPlan& plan);
  ~ChunkWorkers();
  ChunkWorkers(const ChunkWorkers&) = delete;
  ChunkWorkers& operator=(const ChunkWorkers&) = delete;

  // What the levels are summed with, and the runs of levels of the plan made with the ocean
  // points of every level; with integrands, level 1 also sets the integrals of the surface fluxes.
  void sum_with(const BandLookup& bands, const std::vector<float>& CELL_AREA, GridRules rules, const RunPlan& plan,
                const FluxIntegrands* integrands = nullptr);

  // Sums every level of record itime into r. The first failed read and its level, as a run that
  // reads level by level would meet it; a status of NC_NOERR when every level was summed.
  FailedLevel sum_record(int itime, ZonalResults& r);

 private:
  struct Summer;
  // Lists the chunks of the stack from level k0 of record itime, the largest first; the fields
  // whose chunks it holds marked in given_. A failed listing, or NC_NOERR.
  FailedLevel list(int itime, int k0);
  // Starts task(t, thread) for t in 0 .. tasks-1 on the threads but the caller's, each task once;
  // finish() has the caller take the tasks left and returns when all are done.
  void start(std::size_t tasks, std::function<void(std::size_t, std::size_t)> task);
  void finish();
  void serve(std::size_t thread);
  // Ends the threads, a round still running first.
  void stop();
  void take_tasks(std::size_t thread);

  const InputFile& in_;
  const BandLookup* bands_ = nullptr;
  const std::vector<float>* area_ = nullptr;
  GridRules rules_{};
  std::optional<FluxIntegrands> integrands_;
  std::vector<LevelRange> ranges_;
  int stack_ = 1;
  std::vector<Netcdf4Chunks::Inflater> inflaters_;  // one for each thread
  std::unique_ptr<Summer> summer_;
  struct BandRange {
    int first, last;
  };
  std::vector<BandRange> bands_of_;  // the bands of each of a level's tasks
  std::vector<Netcdf4Chunks::Stored> chunks_;
  std::vector<int> statuses_;
  PerField<bool> given_{};
  FailedLevel listed_;  // of the stack started early
  bool early_ = false;  // the first stack of the first record started

  std::mutex mutex_;
  std::condition_variable start_, done_;
  std::function<void(std::size_t, std::size_t)> task_;
  std::size_t tasks_ = 0, next_ = 0;
  unsigned long long round_ = 0;
  std::size_t busy_ = 0;
  bool quit_ = false;
  std::vector<std::thread> threads_;
};

}  // namespace zm
