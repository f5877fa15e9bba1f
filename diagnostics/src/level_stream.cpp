#include "level_stream.hpp"

#include <system_error>

namespace zm {

LevelStream::Slot::Slot(std::size_t points, bool surface) : fields(0) {
  for (std::vector<float>* field : {&fields.TEMP, &fields.SALT, &fields.PD}) field->assign(points, kMissing);
  if (surface) {
    for (std::vector<float>* field : {&fields.SHF, &fields.SSH, &fields.SFWF, &fields.QFLUX}) {
      field->assign(points, kMissing);
    }
  }
}

LevelStream::LevelStream(const InputFile& in, LevelRange levels)
    : in_(in), first_(levels.first), last_(levels.last > 0 ? levels.last : in.km) {
  // Levels go to the two slots in turn, so level 1 of record itime lands in slot
  // ((itime - 1) * levels) mod 2: the second slot needs the surface planes only when the number
  // of levels is odd, and no slot needs them when level 1 is not among the levels.
  const bool surface = first_ == 1;
  const bool second_gets_surface = surface && (last_ - first_ + 1) % 2 == 1 && in.ntime > 1;
  slots_.push_back(std::make_unique<Slot>(in.points(), surface));
  slots_.push_back(std::make_unique<Slot>(in.points(), second_gets_surface));
  if (!read_ahead_fits_in_memory()) return;
  try {
    reader_ = std::thread([this] { read_all(); });
  } catch (const std::system_error&) {
    // No thread to be had (a limit on the number of processes): each level is read when it is
    // asked for, into the same slots, which gives the same values.
  }
}

LevelStream::~LevelStream() {
  if (!reader_.joinable()) return;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stop_ = true;
  }
  changed_.notify_all();
  reader_.join();
}

void LevelStream::read_all() {
  int s = 0;
  for (int itime = 1; itime <= in_.ntime; ++itime) {
    for (int k = first_; k <= last_; ++k, s ^= 1) {
      Slot& slot = *slots_[static_cast<std::size_t>(s)];
      {
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait(lock, [&] { return stop_ || !slot.full; });
        if (stop_) return;
      }
      LevelRead read;
      {
        std::lock_guard<std::mutex> library(netcdf_mutex());
        read = read_level_slabs(in_, itime, k, slot.fields);
      }
      {
        std::lock_guard<std::mutex> lock(mutex_);
        slot.read = read;
        slot.full = true;
      }
      changed_.notify_all();
      if (read.status != NC_NOERR) return;
    }
  }
}

const LevelFields& LevelStream::next(Terminal& term, int itime, int k) {
  LevelRead read;
  const LevelFields& fields = next(itime, k, read);
  refuse_failed_read(term, in_, itime, k, read);
  return fields;
}

const LevelFields& LevelStream::next(int itime, int k, LevelRead& read) {
  Slot* slot = nullptr;
  if (!reader_.joinable()) {
    slot = slots_[static_cast<std::size_t>(next_slot_)].get();
    handed_out_ = next_slot_;
    next_slot_ ^= 1;
    {
      std::lock_guard<std::mutex> library(netcdf_mutex());
      slot->read = read_level_slabs(in_, itime, k, slot->fields);
    }
    read = slot->read;
    return slot->fields;
  }
  {
    std::unique_lock<std::mutex> lock(mutex_);
    if (handed_out_ >= 0) slots_[static_cast<std::size_t>(handed_out_)]->full = false;
    changed_.notify_all();
    slot = slots_[static_cast<std::size_t>(next_slot_)].get();
    changed_.wait(lock, [&] { return slot->full; });
    handed_out_ = next_slot_;
    next_slot_ ^= 1;
  }
  read = slot->read;
  return slot->fields;
}

}  // namespace zm
