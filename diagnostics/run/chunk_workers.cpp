#include "chunk_workers.hpp"

#include <algorithm>
#include <new>
#include <system_error>

#include "missing_value.hpp"

namespace zm {

// What the levels are summed with: the points still wet, narrowed level by level, and one
// level's planes (and the surface's at level 1), which the threads copy out of the inflated chunks
// and then sum, each a range of bands.
struct ChunkWorkers::Summer {
  BandSums sums;
  LevelFields fields[2] = {LevelFields{0}, LevelFields{0}};
  std::size_t buffers = 1;  // the sets of planes used
  Summer(const BandLookup& bands, const std::vector<float>& CELL_AREA, GridRules rules) : sums(bands, CELL_AREA, rules) {}
};

namespace {

// The set of planes level k is copied into and summed from, of `buffers`.
std::size_t level_buffer(int k, std::size_t buffers) { return static_cast<std::size_t>(k) % buffers; }

}  // namespace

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
  const std::size_t threads = threads_.size() + 1;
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

    if (!summer_) {
      // The planes first touched by all the threads, each field by one (once the round of the
      // stack started early is over).
      try {
        summer_ = std::make_unique<Summer>(*bands_, *area_, rules_);
      } catch (const std::bad_alloc&) {
        return {LevelRead{NC_ENOMEM, in_.varid(Field::TEMP)}, k0};
      }
      if (integrands_) summer_->sums.integrate_fluxes(*integrands_);
      const std::size_t buffers = threads > 1 ? 2 : 1;
      std::vector<unsigned char> short_of(buffers * kAllFields.size(), 0);
      start(short_of.size(), [&](std::size_t n, std::size_t) {
        const Field f = kAllFields[n % kAllFields.size()];
        const std::size_t buffer = n / kAllFields.size();
        // The surface fields in the planes of level 1 only.
        if (!is_level_field(f) && (!in_.has(f) || buffer != level_buffer(1, buffers))) return;
        try {
          summer_->fields[buffer][f].assign(in_.points(), kMissing);
        } catch (const std::bad_alloc&) {
          short_of[n] = 1;
        }
      });
      finish();
      if (std::find(short_of.begin(), short_of.end(), 1) != short_of.end()) {
        summer_.reset();
        return {LevelRead{NC_ENOMEM, in_.varid(Field::TEMP)}, k0};
      }
      summer_->buffers = buffers;
    }
    Summer& summer = *summer_;
    BandSums& sums = summer.sums;
    const std::size_t buffers = summer.buffers;

    // Its levels in order, each by all the threads: its planes copied out of the inflated chunks,
    // a chunk row of a field each (the fields not given from them read as a run on its own
    // reads them), and its bands summed, a range of them each; with two sets of planes, the
    // next level's copied while one is summed.
    struct Part {
      Field field;
      std::size_t down;
    };
    // The parts of level k to copy; whether the library reads a field of it.
    const auto parts_of = [&](int k, std::vector<Part>& parts) {
      parts.clear();
      bool library = false;
      for (Field f : kAllFields) {
        if (!in_.has(f) || (!is_level_field(f) && k != 1)) continue;
        if (!given_[f]) {
          library = true;
          continue;
        }
        for (std::size_t d = 0; d < chunks.stack_rows(in_.varid(f)); ++d) parts.push_back({f, d});
      }
      return library;
    };
    const auto copy = [&](int k, const Part& part) {
      const std::size_t level = is_level_field(part.field) ? static_cast<std::size_t>(k - 1) : 0;
      chunks.read_stacked(in_.varid(part.field), record, level, rows, cols,
                          summer.fields[level_buffer(k, buffers)][part.field].data(), part.down, part.down + 1);
    };
    const int first = ranges_[i].first, last = ranges_[end - 1].last;
    std::vector<Part> parts, next;
    bool library = parts_of(first, parts);
    bool short_of_memory = false;
    // The first level's planes; the list of wet points made again (a record's first level) by one
    // task beside the copies.
    start(parts.size() + 1, [&](std::size_t t, std::size_t) {
      if (t < parts.size()) {
        copy(first, parts[t]);
        return;
      }
      try {
        sums.start_level(first);
      } catch (const std::bad_alloc&) {
        short_of_memory = true;
      }
    });
    finish();
    if (short_of_memory) return {LevelRead{NC_ENOMEM, in_.varid(Field::TEMP)}, first};
    for (int k = first; k <= last; ++k) {
      LevelFields& fields = summer.fields[level_buffer(k, buffers)];
      LevelRead read;
      try {
        std::unique_lock<std::mutex> lock(netcdf_mutex(), std::defer_lock);
        if (library) lock.lock();
        read = read_level_slabs(in_, itime, k, fields, false, &given_);
        sums.start_level(k);  // nothing to do: made above, or k follows the level last summed
      } catch (const std::bad_alloc&) {
        // A packed field's stored values, the wet points: short, as for a read.
        read = LevelRead{NC_ENOMEM, in_.varid(Field::TEMP)};
      }
      if (read.failed()) return {read, k};

      // The bands in ranges of about equal numbers of wet points, a few for each thread.
      bands_of_.clear();
      std::size_t wet = 0;
      for (int b = sums.first_band(); b <= sums.last_band(); ++b) wet += sums.wet_points(b);
      const std::size_t share = std::max<std::size_t>(1, wet / (4 * threads));
      for (int b = sums.first_band(); b <= sums.last_band();) {
        const int from = b;
        for (std::size_t taken = 0; b <= sums.last_band() && taken < share; ++b) taken += sums.wet_points(b);
        bands_of_.push_back({from, b - 1});
      }
      // The copies of the next level first (the larger tasks), with two sets of planes; the
      // integrals of the surface fluxes beside the bands of level 1.
      const bool ahead = buffers == 2 && k < last;
      const bool next_library = k < last ? parts_of(k + 1, next) : false;
      const std::size_t copies = ahead ? next.size() : 0;
      const std::size_t integrals = k == 1 ? 1 : 0;
      start(copies + integrals + bands_of_.size(), [&](std::size_t t, std::size_t) {
        if (t < copies) {
          copy(k + 1, next[t]);
        } else if (t < copies + integrals) {
          sums.add_surface_integrals_of(fields, r);
        } else {
          const BandRange& b = bands_of_[t - copies - integrals];
          sums.add_level_bands(k, fields, r, b.first, b.last);
        }
      });
      finish();
      sums.end_level(k);
      if (k < last && !ahead) {
        start(next.size(), [&](std::size_t t, std::size_t) { copy(k + 1, next[t]); });
        finish();
      }
      parts.swap(next);
      library = next_library;
    }
    i = end;
  }
  if (itime == in_.ntime && !threads_.empty()) {
    // The last record summed: the memory of the inflated chunks and of the stored chunks' buffers
    // given back by all the threads at once, which would otherwise be freed page by page on one
    // processor as the process ends.
    const std::size_t listed = chunks_.size();
    start(listed + inflaters_.size(), [&](std::size_t t, std::size_t) {
      if (t < listed) {
        in_.chunks->give_back(chunks_[t]);
      } else {
        inflaters_[t - listed].give_back();
      }
    });
    finish();
  }
  return {};
}

}  // namespace zm
