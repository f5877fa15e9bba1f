// Packed and flagged fields: a field stored as small integers with scale_factor and add_offset
// (as ncpdq and many archives write it), or with a declared _FillValue or missing_value, turned
// into the 32-bit values the program averages. Whatever reads a slab of a field (the library's
// converting read, or a reader of its own) reads it as stored and hands it to unpack_slab.
#pragma once

#include <netcdf.h>

#include <array>
#include <cstddef>
#include <string>
#include <vector>

namespace zm {

// How the values of one field variable are stored, from its type and attributes; looked up once
// per run, when the field's variable is found.
struct FieldPacking {
  nc_type stored = NC_FLOAT;  // the variable's type in the file
  // scale_factor or add_offset present: slabs are read in the stored type and unpacked as
  // stored * scale_factor + add_offset (absent: 1 and 0).
  bool packed = false;
  // The arithmetic of the unpacking, the type of scale_factor (else of add_offset): double
  // attributes unpack in double, rounded once to float; any other, in float, each step rounded.
  bool double_math = false;
  float scale_f = 1.0f, offset_f = 0.0f;
  double scale_d = 1.0, offset_d = 0.0;
  // The declared _FillValue and missing_value values. When packed: in the stored type, as its
  // bytes (a declared value the stored type cannot hold exactly is left out, since no stored
  // value can equal it). Otherwise: converted to float.
  std::vector<std::array<unsigned char, 8>> missing_stored;
  std::vector<float> missing_float;

  std::size_t stored_size() const;  // bytes of one stored value
  // Slabs read as floats need nothing done to them: the values as the library converts them are
  // the values used (a file without these attributes).
  bool changes_nothing() const { return !packed && missing_float.empty(); }
};

// Reads the type's packing from the attributes of variable varid of an open file; refuses a
// scale_factor or add_offset that is not a single number. var_name and file_name are for that
// line.
FieldPacking read_field_packing(int ncid, int varid, nc_type type, const std::string& var_name,
                                const std::string& file_name);

// Turns n values of one slab into the values the program uses.
// - p.packed: `raw` holds the n values in the stored type as read (native byte order); `out`
//   receives each unpacked, or the missing value 1.0e30 where it equals, in the stored type, a
//   declared _FillValue or missing_value.
// - otherwise `raw` is not used: `out` holds the n values as read as floats, and those equal to
//   a declared _FillValue or missing_value (converted to float) become 1.0e30.
// The missing value is then treated as any value beyond 1.0e10 in magnitude is.
void unpack_slab(const FieldPacking& p, const void* raw, float* out, std::size_t n);

}  // namespace zm
