// The read-ahead of the fields: the next level is read on a second thread while the caller sums
// the one before.
#pragma once

#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "input_file.hpp"
#include "level_read.hpp"

namespace zm {

// Supplies the fields of every level of every record, in order, read on a second thread one
// level ahead of the caller. Fields the input lacks hold the missing value; the surface fields
// are current at level 1 only. When the thread does not fit in the memory the run may use, or
// cannot be started, each level is read when it is asked for, with the same values. A failed read is reported, and refused, when its level is asked
// for, so the terminal shows what a run reading level by level would show.
// The levels a reader supplies of every record: first to last, counted from 1.
struct LevelRange {
  int first = 1;
  int last = 0;  // 0: the input's last level
};

class LevelStream {
 public:
  // With `records`, the records' mappings are taken from there (mapped level fields), which must
  // outlive the stream.
  explicit LevelStream(const InputFile& in, LevelRange levels = {}, SharedRecords* records = nullptr);
  // The pages of the levels still held are given back here, on the summer's own thread.
  ~LevelStream();
  LevelStream(const LevelStream&) = delete;
  LevelStream& operator=(const LevelStream&) = delete;

  // Level k of record itime, with the outcome of its read in `read`; the level handed out before
  // stays valid until this call, or, with `keep`, until the call after it (at most two levels are
  // held at a time).
  const LevelFields& next(int itime, int k, LevelRead& read, bool keep = false);

  // Whether two levels may be held at a time without stopping the read-ahead: four slots, which
  // the stream has when the level fields are mapped (slots without arrays).
  bool holds_two() const { return slots_.size() == 4; }

 private:
  struct Slot {
    LevelFields fields;
    LevelRead read;
    bool full = false;
    // surface: room for the surface fields (none when they are mapped); mapped: the level fields
    // are mapped, not read
    Slot(std::size_t points, bool surface, bool mapped);
  };
  void read_all();
  // Whether reading level k calls the netCDF library, which takes one thread at a time.
  bool uses_library(int k) const;

  const InputFile& in_;
  int first_ = 1, last_ = 0;
  std::vector<std::unique_ptr<Slot>> slots_;
  std::mutex mutex_;
  std::condition_variable changed_;
  bool stop_ = false;
  std::vector<std::size_t> held_;  // slots the caller is working on, at most two
  std::size_t next_slot_ = 0;      // slot of the next level the caller asks for
  // The mapping of the record being read (mapped level fields), and where it is taken from.
  std::shared_ptr<const RecordMapping> record_;
  SharedRecords* records_ = nullptr;
  // Reads level k of record itime into the slot, mapping the record when it is the first of its
  // levels read.
  LevelRead read_into(Slot& slot, int itime, int k);
  std::thread reader_;
};

}  // namespace zm
