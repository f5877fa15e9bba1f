#include "chunk_workers.hpp"

#include <algorithm>
#include <new>
#include <system_error>

#include "missing_value.hpp"

namespace zm {

// What one run of a stack's levels is summed with: the wet points narrowed level by level, one
// level's planes (and the surface's for the run of level 1).
struct ChunkWorkers::Summer {
  BandSums sums;
  LevelFields fields{0};
  Summer(const BandLookup& bands, const std::vector<float>& CELL_AREA, GridRules rules, std::size_t points,
         bool surface)
      : sums(bands, CELL_AREA, rules) {
    for (Field f : kLevelFields) fields[f].assign(points, kMissing);
    if (surface) {
      for (Field f : kSurfaceFields) fields[f].assign(points, kMissing);
    }
  }
};

ChunkWorkers::ChunkWorkers(const InputFile& in, const RunPlan& plan)
    : in_(in), ranges_(plan.ranges), stack_(std::max(shared_chunk_levels(in), 1)) {
  const std::size_t threads = static_cast<std::size_t>(std::max(plan.workers, 1));
  inflaters_.resize(threads);
  for (Netcdf4Chunks::Inflater& f : inflaters_) {
    if (!f.reserve(*in.chunks)) throw std::bad_alloc();
  }
  for (std::size_t t = 1; t < threads; ++t) {
    try {
      threads_.emplace_back([this, t] { serve(t); });
    } catch (const std::system_error&) {
      break;  // fewer threads: the tasks are shared among those there are
    }
  }
  // The first stack inflated while the caller reads the grid, when there are threads to do it.
  if (in.ntime >= 1 && !threads_.empty()) {
    try {
      listed_ = list(1, 1);
    } catch (...) {
      stop();
      throw;
    }
    early_ = true;
    if (!listed_.read.failed()) {
      start(chunks_.size(), [this](std::size_t c, std::size_t thread) {
        statuses_[c] = in_.chunks->inflate(chunks_[c], inflaters_[thread]);
      });
    }
  }
}

void ChunkWorkers::stop() {
  {
    // A round still running (the run refused before its levels) ends first.
    std::unique_lock<std::mutex> lock(mutex_);
    next_ = tasks_;
    done_.wait(lock, [&] { return busy_ == 0; });
    quit_ = true;
    start_.notify_all();
  }
  for (std::thread& t : threads_) t.join();
  threads_.clear();
}

ChunkWorkers::~ChunkWorkers() { stop(); }

void ChunkWorkers::sum_with(const BandLookup& bands, const std::vector<float>& CELL_AREA, GridRules rules,
                            const RunPlan& plan, const FluxIntegrands* integrands) {
  ranges_ = plan.ranges;
  if (integrands != nullptr) integrands_ = *integrands;
  bands_ = &bands;
  area_ = &CELL_AREA;
  rules_ = rules;
}

void ChunkWorkers::take_tasks(std::size_t thread) {
  for (;;) {
    std::size_t t = 0;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (next_ >= tasks_) return;
      t = next_++;
    }
    task_(t, thread);
  }
}

void ChunkWorkers::serve(std::size_t thread) {
  unsigned long long seen = 0;
  for (;;) {
    {
      std::unique_lock<std::mutex> lock(mutex_);
      start_.wait(lock, [&] { return quit_ || round_ != seen; });
      if (quit_) return;
      seen = round_;
    }
    take_tasks(thread);
    std::lock_guard<std::mutex> lock(mutex_);
    if (--busy_ == 0) done_.notify_all();
  }
}

void ChunkWorkers::start(std::size_t tasks, std::function<void(std::size_t, std::size_t)> task) {
  std::lock_guard<std::mutex> lock(mutex_);
  task_ = std::move(task);
  tasks_ = tasks;
  next_ = 0;
  busy_ = threads_.size();
  ++round_;
  start_.notify_all();
}

void ChunkWorkers::finish() {
  take_tasks(0);
  std::unique_lock<std::mutex> lock(mutex_);
  done_.wait(lock, [&] { return busy_ == 0; });
}

FailedLevel ChunkWorkers::list(int itime, int k0) {
  const std::size_t record = static_cast<std::size_t>(itime - 1);
  given_ = {};
  chunks_.clear();
  {
    // The HDF5 library's chunk index, on this thread.
    std::lock_guard<std::mutex> library(netcdf_mutex());
    for (Field f : kAllFields) {
      const FieldSource& s = in_.fields[f];
      if (!s.present() || s.path != FieldSource::Path::chunks || (!is_level_field(f) && k0 != 1)) continue;
      const int status = in_.chunks->list_stack(s.varid, record, static_cast<std::size_t>(k0 - 1), chunks_);
      // A field whose stack the library must read (a chunk never written) is read slab by slab.
      if (status == Netcdf4Chunks::kLibraryReads) continue;
      if (status != NC_NOERR) return {LevelRead{status, s.varid}, k0};
      given_[f] = true;
    }
  }
  std::stable_sort(chunks_.begin(), chunks_.end(),
                   [](const Netcdf4Chunks::Stored& a, const Netcdf4Chunks::Stored& b) { return a.size > b.size; });
  statuses_.assign(chunks_.size(), NC_NOERR);
  return {};
}

FailedLevel ChunkWorkers::sum_record(int itime, ZonalResults& r) {
  const std::size_t record = static_cast<std::size_t>(itime - 1);
  const std::size_t rows = static_cast<std::size_t>(in_.nlat), cols = static_cast<std::size_t>(in_.nlon);
  const Netcdf4Chunks& chunks = *in_.chunks;
  for (std::size_t i = 0; i < ranges_.size();) {
    // The runs of one stack, its first level k0.
    const int stack = (ranges_[i].first - 1) / stack_;
    const int k0 = stack * stack_ + 1;
    std::size_t end = i;
    while (end < ranges_.size() && (ranges_[end].first - 1) / stack_ == stack) ++end;

    // Its chunks inflated by every thread, the largest first (the first stack of the first
    // record started while the grid was read).
    if (early_ && itime == 1 && k0 == 1) {
      early_ = false;
      if (listed_.read.failed()) return listed_;
    } else {
      const FailedLevel listed = list(itime, k0);
      if (listed.read.failed()) return listed;
      start(chunks_.size(), [this](std::size_t c, std::size_t thread) {
        statuses_[c] = in_.chunks->inflate(chunks_[c], inflaters_[thread]);
      });
    }
    finish();
    // A chunk that failed: the first field in the order a level's fields are read.
    for (Field f : kAllFields) {
      for (std::size_t c = 0; c < chunks_.size(); ++c) {
        if (statuses_[c] != NC_NOERR && chunks_[c].varid == in_.varid(f)) {
          return {LevelRead{statuses_[c], chunks_[c].varid}, k0};
        }
      }
    }

    // Its levels, a run of them by each summer, straight from the inflated chunks; the fields not
    // given from them read as a run on its own reads them.
    if (summers_.size() < end - i) summers_.resize(end - i);
    std::vector<FailedLevel> failed(end - i);
    start(end - i, [&](std::size_t run_index, std::size_t) {
      const LevelRange levels = ranges_[i + run_index];
      int k = levels.first;
      try {
        // Made by the thread that first sums its run, so that the first touch of its memory is
        // shared among the threads.
        std::unique_ptr<Summer>& made = summers_[run_index];
        if (!made) {
          made = std::make_unique<Summer>(*bands_, *area_, rules_, in_.points(), run_index == 0);
          if (run_index == 0 && integrands_) made->sums.integrate_fluxes(*integrands_);
        }
        Summer& summer = *made;
        for (; k <= levels.last; ++k) {
          bool library = false;
          for (Field f : kAllFields) {
            if (!in_.has(f) || (!is_level_field(f) && k != 1)) continue;
            if (!given_[f]) {
              library = true;
              continue;
            }
            const std::size_t level = is_level_field(f) ? static_cast<std::size_t>(k - 1) : 0;
            chunks.read_stacked(in_.varid(f), record, level, rows, cols, summer.fields[f].data());
          }
          LevelRead read;
          {
            std::unique_lock<std::mutex> lock(netcdf_mutex(), std::defer_lock);
            if (library) lock.lock();
            read = read_level_slabs(in_, itime, k, summer.fields, false, &given_);
          }
          if (read.failed()) {
            failed[run_index] = {read, k};
            return;
          }
          if (!summer.sums.add_level(k, summer.fields, r)) {
            failed[run_index] = {LevelRead{NC_EIO, in_.varid(Field::TEMP)}, k};
            return;
          }
        }
      } catch (const std::bad_alloc&) {
        // The summer's memory, a packed field's stored values, the wet points: short, as for a read.
        failed[run_index] = {LevelRead{NC_ENOMEM, in_.varid(Field::TEMP)}, k};
      }
    });
    finish();
    const FailedLevel* first = nullptr;
    for (const FailedLevel& f : failed) {
      if (f.read.failed() && (first == nullptr || f.level < first->level)) first = &f;
    }
    if (first != nullptr) return *first;
    i = end;
  }
  return {};
}

}  // namespace zm
