#include "level_stream.hpp"

#include "machine_limits.hpp"
#include "missing_value.hpp"

#include <algorithm>
#include <system_error>

namespace zm {

LevelStream::Slot::Slot(std::size_t points, bool surface, bool mapped) : fields(0) {
  if (!mapped) {
    for (Field f : kLevelFields) fields[f].assign(points, kMissing);
  }
  if (surface) {
    for (Field f : kSurfaceFields) fields[f].assign(points, kMissing);
  }
}

LevelStream::LevelStream(const InputFile& in, LevelRange levels, SharedRecords* records)
    : in_(in), first_(levels.first), last_(levels.last > 0 ? levels.last : in.km), records_(records) {
  // Levels go to the slots in turn, so level 1 of record itime lands in slot
  // ((itime - 1) * levels) mod slots: only those slots need the surface planes, and none when
  // level 1 is not among the levels. Four slots when the level fields are mapped (two levels
  // summed together while two are read), two otherwise.
  const std::size_t count = in.map_level_fields ? 4 : 2;
  std::vector<bool> surface(count, false);
  const std::size_t levels_per_record = static_cast<std::size_t>(last_ - first_ + 1);
  for (std::size_t t = 0; first_ == 1 && t < std::min<std::size_t>(static_cast<std::size_t>(in.ntime), count); ++t) {
    surface[(t * levels_per_record) % count] = true;
  }
  for (std::size_t s = 0; s < count; ++s) {
    slots_.push_back(std::make_unique<Slot>(in.points(), surface[s] && !in.map_surface_fields, in.map_level_fields));
  }
  if (!read_ahead_fits_in_memory()) return;
  try {
    reader_ = std::thread([this] { read_all(); });
  } catch (const std::system_error&) {
    // No thread to be had (a limit on the number of processes): each level is read when it is
    // asked for, into the same slots, which gives the same values.
  }
}

LevelStream::~LevelStream() {
  if (reader_.joinable()) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stop_ = true;
      changed_.notify_all();
    }
    reader_.join();
  }
  // The pages of the last levels given back here, in parallel with the other summers, and not all
  // at once by the one that unmaps a shared record last.
  for (const std::unique_ptr<Slot>& slot : slots_) {
    LevelFields& f = slot->fields;
    if (!f.mapping) continue;
    for (Field field : kAllFields) {
      if (f.mapped[field].values() != nullptr) f.mapping->spans[field].give_back(f.mapped[field]);
    }
  }
}

bool LevelStream::uses_library(int k) const {
  // Mapped fields need no library; surface fields read at level 1 may.
  return !in_.map_level_fields || (k == 1 && !in_.map_surface_fields);
}

LevelRead LevelStream::read_into(Slot& slot, int itime, int k) {
  if (in_.map_level_fields && (!record_ || record_->itime != itime)) {
    LevelRead failed;
    record_ = records_ != nullptr ? records_->take(itime, failed) : map_record(in_, itime, first_, last_, failed);
    if (!record_) return failed;
  }
  return read_level_slabs(in_, itime, k, slot.fields, true, nullptr, &record_);
}

void LevelStream::read_all() {
  std::size_t s = 0;
  for (int itime = 1; itime <= in_.ntime; ++itime) {
    for (int k = first_; k <= last_; ++k, s = (s + 1) % slots_.size()) {
      Slot& slot = *slots_[s];
      {
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait(lock, [&] { return stop_ || !slot.full; });
        if (stop_) return;
      }
      LevelRead read;
      {
        std::unique_lock<std::mutex> library(netcdf_mutex(), std::defer_lock);
        if (uses_library(k)) library.lock();
        read = read_into(slot, itime, k);
      }
      {
        std::lock_guard<std::mutex> lock(mutex_);
        slot.read = read;
        slot.full = true;
        changed_.notify_all();
      }
      if (read.failed()) return;
    }
  }
}

const LevelFields& LevelStream::next(int itime, int k, LevelRead& read, bool keep) {
  Slot* slot = nullptr;
  if (!keep || held_.size() >= 2) {
    // Woken with the lock held, so that a checker of threads sees no doubtful wake-up.
    std::lock_guard<std::mutex> lock(mutex_);
    for (std::size_t h : held_) slots_[h]->full = false;
    held_.clear();
    changed_.notify_all();
  }
  const std::size_t taken = next_slot_;
  next_slot_ = (next_slot_ + 1) % slots_.size();
  slot = slots_[taken].get();
  held_.push_back(taken);
  if (!reader_.joinable()) {
    {
      std::unique_lock<std::mutex> library(netcdf_mutex(), std::defer_lock);
      if (uses_library(k)) library.lock();
      slot->read = read_into(*slot, itime, k);
    }
    read = slot->read;
    return slot->fields;
  }
  {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [&] { return slot->full; });
  }
  read = slot->read;
  return slot->fields;
}

}  // namespace zm
