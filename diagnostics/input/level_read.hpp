// The slabs of one level of one record, read by the way chosen for each field.
#pragma once

#include <cstddef>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "input_file.hpp"
#include "mapped_slab.hpp"

namespace zm {

// The outcome of reading the slabs of one level: the first failed status and its variable, or
// at level 1 the first field that holds nothing but missing values (fill values: the record was
// never written for it).
struct LevelRead {
  int status = 0;
  int varid = -1;
  bool unwritten = false;
  bool failed() const { return status != 0 || unwritten; }
};

// The fields of one record mapped from a classic file, each once: the level fields' slabs of a
// run of levels, and the surface fields' when the run starts at level 1. A level's slabs are
// views of them, whose pages come when the sums first touch them and are given back when the next
// level is read in their place; the spans are unmapped once no level's views are held.
struct RecordMapping {
  int itime = 0;
  PerField<MappedSpan> spans;
};

// Maps the fields of record itime for levels first .. last (from 1); null, with the failure in
// `failed`, when a field cannot be mapped.
std::shared_ptr<const RecordMapping> map_record(const InputFile& in, int itime, int first, int last, LevelRead& failed);

// The records' mappings shared by the summers of one process (threads): each record's fields
// mapped once, at every level, by the first summer to reach the record, instead of each summer
// mapping its own levels: mapping and unmapping take the address space's lock for writing, which
// stops the other threads' mappings and starts. A record's mapping is held here until each of
// the summers has taken it, then by the summers' views alone, and unmapped with the last of them.
class SharedRecords {
 public:
  SharedRecords(const InputFile& in, int summers) : in_(in), summers_(summers) {}
  // The mapping of record itime; null, with the failure in `failed`, when a field cannot be
  // mapped. Each summer takes each record once.
  std::shared_ptr<const RecordMapping> take(int itime, LevelRead& failed);

 private:
  struct Held {
    std::shared_ptr<const RecordMapping> mapping;
    int taken = 0;
  };
  const InputFile& in_;
  int summers_;
  std::mutex mutex_;
  std::map<int, Held> held_;
};

// One level of one record: an nlon x nlat array for each field, longitude index fastest.
struct LevelFields {
  PerField<std::vector<float>> values;
  std::vector<unsigned char> raw;  // a packed field's slab as stored, before it is unpacked
  // Fields mapped as stored (big-endian) from a classic file, in place of their arrays, which are
  // then not used: the level fields, and at level 1 the surface fields; nothing mapped otherwise.
  PerField<MappedSlab> mapped;
  // The record's mapping the views are of.
  std::shared_ptr<const RecordMapping> mapping;
  explicit LevelFields(std::size_t points);
  const std::vector<float>& operator[](Field f) const { return values[f]; }
  std::vector<float>& operator[](Field f) { return values[f]; }
  bool level_mapped() const { return mapped[Field::TEMP].values() != nullptr; }
  bool surface_mapped() const { return mapped[Field::SHF].values() != nullptr; }
};


// Reads the slabs of the fields the input supplies for level k of record itime (the surface
// fields at level 1 only), unpacked, and touches no other array; uses no terminal, so it can run
// on a second thread. With `map` and an input whose level fields can be mapped, those are mapped
// into f.mapped instead of read into their arrays. A failure stops the reads of the level. At
// level 1 a field whose every value is missing is reported as unwritten. Fields marked in
// `given` the caller has put into their arrays already (from chunks shared among threads): they
// are not read, and at level 1 checked as the others.
// With `map`, the slabs are views of `mapping` (the record's mapping, made by map_record), or of
// a mapping of this level alone.
LevelRead read_level_slabs(const InputFile& in, int itime, int k, LevelFields& f, bool map = false,
                           const PerField<bool>* given = nullptr,
                           const std::shared_ptr<const RecordMapping>* mapping = nullptr);

// After read_level_slabs: nothing when it succeeded, else a refusal (with the library's line)
// that names the variable, the record and the level, or the variable never written.
void refuse_failed_read(const InputFile& in, int itime, int k, const LevelRead& r);

// Fills the field arrays for level k of record itime (both counted from 1); arrays the input does
// not supply, and the surface fields below level 1, hold the missing value.
void read_level_fields(const InputFile& in, int itime, int k, LevelFields& f);

// The levels of one stack when the level fields' chunks can be shared among threads
// (Netcdf4Chunks::list_stack): every level field present, and every surface field, that is
// inflated here is read in stacks, the level fields' all this many levels deep, and at least two;
// 0 otherwise.
int shared_chunk_levels(const InputFile& in);

// Opens the input again under handles of this process's own (a worker after its fork), with the
// chunk caches and the classic reader as before; the library's status.
int reopen_input(InputFile& in);

}  // namespace zm
