// The input history file: its sizes, its time axis and the fields of one level of one record.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "chunk_cache.hpp"
#include "classic_slabs.hpp"
#include "field_packing.hpp"
#include "missing_value.hpp"
#include "netcdf4_chunks.hpp"
#include "netcdf_io.hpp"
#include "terminal.hpp"

namespace zm {

struct InputFile {
  std::string name;  // as typed, trailing blanks removed
  WatchedFile file;  // what identifies the file, noted at open, checked during the run
  NcFile nc;
  int ndims = 0;
  int nvars = 0;
  int unlimdimid = -1;
  std::vector<std::size_t> dim_lengths;  // entry d-1 for dimension d in file order
  int nlon = 0;
  int nlat = 0;
  int km = 0;
  int ntime = 0;
  std::vector<float> time_values;  // entry itime-1 for record itime
  // The time variable's "units" and "calendar" text attributes, when it has them.
  std::optional<std::string> time_units, time_calendar;

  // The variable that supplies each field: the last one in file order whose name matches.
  struct Fields {
    int TEMP = -1, SALT = -1, PD = -1;
    int SHF = -1, SSH = -1, SFWF = -1, QFLUX = -1;
  } vars;
  // How the values of each of those variables are stored.
  struct Packings {
    FieldPacking TEMP, SALT, PD, SHF, SSH, SFWF, QFLUX;
  } packing;

  // Classic-format files: the slabs read without the library, and, by variable id, which fields
  // are read that way (32-bit floats, not packed, whole rows); the others go through the library.
  std::optional<ClassicSlabs> classic;
  std::vector<char> read_directly;
  // Whether the level fields (all three present, read directly, used as stored) can be mapped
  // instead of read, for the fused sums.
  bool map_level_fields = false;
  // And the four surface fields, when the level fields are mapped and all four can be too.
  bool map_surface_fields = false;

  // netCDF-4 files: the chunk cache of each field variable, sized from its chunking.
  std::vector<ChunkCache> chunk_caches;
  // netCDF-4 files: the fields whose chunks are read and inflated without the library (their
  // library caches are empty), when there are any.
  std::optional<Netcdf4Chunks> chunks;

  std::size_t points() const { return static_cast<std::size_t>(nlon) * static_cast<std::size_t>(nlat); }
};

// One level of one record: seven nlon x nlat arrays, longitude index fastest.
struct LevelFields {
  std::vector<float> TEMP, SALT, PD, SHF, SSH, SFWF, QFLUX;
  std::vector<unsigned char> raw;  // a packed field's slab as stored, before it is unpacked
  // TEMP, SALT and PD mapped as stored (big-endian) from a classic file, in place of their arrays,
  // which are then not used; nothing mapped otherwise.
  std::array<MappedSlab, 3> mapped;
  // SHF, SSH, SFWF and QFLUX mapped the same way, at level 1.
  std::array<MappedSlab, 4> mapped_surface;
  // Where read_level_slabs maps them, side by side: mapping the next level unmaps them at once.
  MappedRegion region;
  explicit LevelFields(std::size_t points);
  bool level_mapped() const { return mapped[0].values() != nullptr; }
  bool surface_mapped() const { return mapped_surface[0].values() != nullptr; }
};

// Opens the file read-only and takes nlon, nlat and km from its dimensions.
InputFile open_input_file(Terminal& term, const std::string& name);

// The bytes the arrays of a run on this input need (nlon, nlat, km and ntime as far as known, and
// the chunk caches once they are sized), with `workers` processes reading and summing levels,
// each with its own read-ahead and chunk caches; the largest value when they pass 2^64.
std::uint64_t run_memory_need(const InputFile& in, int workers = 1);

// Refuses, before anything is allocated, sizes whose arrays could not be held in memory; gives
// the bytes the arrays of the run need (run_memory_need).
std::size_t check_run_fits_in_memory(const InputFile& in, int workers = 1);
// The same check without the refusal.
bool run_fits_in_memory(const InputFile& in, int workers);

// ntime from the length of the unlimited dimension.
void count_time_records(Terminal& term, InputFile& in);

// ntime from the unlimited dimension and the values of the "time"/"TIME" variable.
void read_time_axis(Terminal& term, InputFile& in);

// Finds, once for the run, the variable of each field, checks that it has the dimensions of its
// slab and notes how its values are stored (packed, declared fill and missing values); decides
// which fields the classic reader takes and sizes the chunk caches.
void lookup_field_variables(Terminal& term, InputFile& in);

// Inquires the input again and writes the counts line: ntime, km and the number of variables.
void inquire_input_again(Terminal& term, InputFile& in);

// Opens the input again under handles of this process's own (a worker after its fork), with the
// chunk caches and the classic reader as before; the library's status.
int reopen_input(InputFile& in);

// Fills the seven field arrays for level k of record itime (both counted from 1); arrays the
// input does not supply, and the surface fields below level 1, hold the missing value.
void read_level_fields(Terminal& term, const InputFile& in, int itime, int k, LevelFields& f);

// The outcome of reading the slabs of one level: the first failed status and its variable.
struct LevelRead {
  int status = 0;
  int varid = -1;
};

// Reads the slabs of the fields the input supplies for level k of record itime (the surface
// fields at level 1 only), unpacked, and touches no other array; uses no terminal, so it can run on a
// second thread. With `map` and an input whose level fields can be mapped, those are mapped into
// f.mapped instead of read into their arrays. A failure stops the reads of the level.
LevelRead read_level_slabs(const InputFile& in, int itime, int k, LevelFields& f, bool map = false);

// After read_level_slabs: nothing when it succeeded, else the library's line and a refusal that
// names the variable, the record and the level.
void refuse_failed_read(Terminal& term, const InputFile& in, int itime, int k, const LevelRead& r);

}  // namespace zm
