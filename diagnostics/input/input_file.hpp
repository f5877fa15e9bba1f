// What the run knows of the input history file: its handles, sizes and time axis (history.hpp),
// and where each field comes from and how it is read (field_lookup.hpp).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "chunk_cache.hpp"
#include "classic_slabs.hpp"
#include "field_packing.hpp"
#include "fields.hpp"
#include "netcdf4_chunks.hpp"
#include "netcdf_io.hpp"
#include "watched_file.hpp"

namespace zm {

// Where one field comes from and how its slabs are read, chosen once per run.
struct FieldSource {
  int varid = -1;  // the variable that supplies it, the last in file order whose name matches; -1: none
  FieldPacking packing;  // how its values are stored
  std::optional<std::string> units;  // its "units" attribute, when it has one as text
  enum class Path : std::uint8_t {
    library,  // the library reads the slab as floats
    stored,   // the library reads it in the stored type (packed), then it is unpacked
    classic,  // a classic-format file's slab read (or mapped) without the library
    chunks,   // netCDF-4: the stored chunks inflated here; the library for a slab they cannot give
  } path = Path::library;
  bool present() const { return varid >= 0; }
};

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
  // The time variable's values, entry itime-1 for record itime, as the library converts them to
  // doubles (exactly, for every type but integers beyond 2^53), and its type in the file.
  std::vector<double> time_values;
  nc_type time_type = NC_DOUBLE;
  // Its "units" and "calendar" attributes, when it has them as text (or a netCDF-4 string), byte
  // for byte.
  std::optional<std::string> time_units, time_calendar;
  // The bounds of each record's time, when the time variable names a variable of (time, 2)
  // values in its "bounds" attribute: entries 2(itime-1) and 2(itime-1)+1.
  std::vector<double> time_bounds;

  PerField<FieldSource> fields;

  // Classic-format files: the slabs read without the library.
  std::optional<ClassicSlabs> classic;
  // Whether the level fields (all three present, read without the library, used as stored) can
  // be mapped instead of read, for the fused sums.
  bool map_level_fields = false;
  // And the four surface fields, when the level fields are mapped and all four can be too.
  bool map_surface_fields = false;

  // netCDF-4 files: the chunk cache of each field variable, sized from its chunking.
  std::vector<ChunkCache> chunk_caches;
  // netCDF-4 files: the fields whose chunks are read and inflated without the library (their
  // library caches are empty), when there are any.
  std::optional<Netcdf4Chunks> chunks;

  std::size_t points() const { return static_cast<std::size_t>(nlon) * static_cast<std::size_t>(nlat); }
  int varid(Field f) const { return fields[f].varid; }
  bool has(Field f) const { return fields[f].present(); }
};

}  // namespace zm
