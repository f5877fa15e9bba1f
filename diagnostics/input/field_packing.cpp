/*
 * Turns the scale, offset and missing-value attributes of a netCDF variable into a FieldPacking,
 * then applies it to slabs of values. read_field_packing must run first, since it picks the
 * arithmetic and fills one of two missing-value lists: raw bytes in the stored type for packed
 * variables, floats for the rest. unpack_slab then decodes a packed slab from the raw buffer, or
 * edits an unpacked one in place. The state passed between them is all in that struct.
 */
#include "field_packing.hpp"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <type_traits>

#include "missing_value.hpp"
#include "netcdf_io.hpp"

namespace zm {

namespace {

bool numeric_type(nc_type t) {
  switch (t) {
    case NC_BYTE: case NC_SHORT: case NC_INT: case NC_FLOAT: case NC_DOUBLE:
    case NC_UBYTE: case NC_USHORT: case NC_UINT: case NC_INT64: case NC_UINT64:
      return true;
    default:
      return false;
  }
}

// The value d as a T, when a T holds it exactly.
template <typename T>
bool exactly_as(double d, T& out) {
  if constexpr (std::is_floating_point_v<T>) {
    if (std::isnan(d)) return false;  // equals nothing
    out = static_cast<T>(d);
    // The round trip through T is the test: 0.5 survives as a float, while 0.1 comes back as a
    // slightly different double and is refused.
    return static_cast<double>(out) == d;
  } else {
    // The bounds as doubles: 2^63 and 2^64 are exact, and every integer of the type lies in
    // [lowest, max + 1).
    const double lowest = static_cast<double>(std::numeric_limits<T>::lowest());
    // Halving first keeps max + 1 from overflowing T: for a 16-bit short, 32767 / 2 + 1 = 16384,
    // and doubling gives 32768.
    const double beyond = static_cast<double>(std::numeric_limits<T>::max() / 2 + 1) * 2.0;
    // The range test is written negated so that NaN, which fails both comparisons, is refused too.
    // It must come before the cast, which is undefined for values out of range.
    if (!(d >= lowest && d < beyond) || std::trunc(d) != d) return false;
    out = static_cast<T>(d);
    return true;
  }
}

// The value fills the first sizeof(T) of the eight bytes; unpack_typed copies the same number
// back, so both must be instantiated with the same T.
template <typename T>
void add_stored(std::vector<std::array<unsigned char, 8>>& list, double d) {
  T v{};
  if (!exactly_as(d, v)) return;
  std::array<unsigned char, 8> bytes{};
  std::memcpy(bytes.data(), &v, sizeof v);
  list.push_back(bytes);
}

// The type chosen for each case must match the one in unpack_slab, or the saved bytes would be
// read back as another type.
void add_stored_value(FieldPacking& p, double d) {
  switch (p.stored) {
    case NC_BYTE: add_stored<signed char>(p.missing_stored, d); break;
    case NC_UBYTE: add_stored<unsigned char>(p.missing_stored, d); break;
    case NC_SHORT: add_stored<short>(p.missing_stored, d); break;
    case NC_USHORT: add_stored<unsigned short>(p.missing_stored, d); break;
    case NC_INT: add_stored<int>(p.missing_stored, d); break;
    case NC_UINT: add_stored<unsigned int>(p.missing_stored, d); break;
    case NC_INT64: add_stored<long long>(p.missing_stored, d); break;
    case NC_UINT64: add_stored<unsigned long long>(p.missing_stored, d); break;
    case NC_FLOAT: add_stored<float>(p.missing_stored, d); break;
    default: add_stored<double>(p.missing_stored, d); break;
  }
}

// One value of a packing attribute, or nothing when the variable does not have it.
bool packing_attribute(int ncid, int varid, const char* att, nc_type& type, const std::string& var_name,
                       const std::string& file_name) {
  std::size_t len = 0;
  if (nc_inq_att(ncid, varid, att, &type, &len) != NC_NOERR) return false;
  if (!numeric_type(type) || len != 1) {
    throw Refusal("The variable " + quoted(var_name) + " of " + quoted(file_name) + " has a " + att +
                      " that is not a single number, so its values cannot be unpacked",
                  "fix the attribute or unpack the file (ncpdq -U)");
  }
  return true;
}

// Missing values are compared before any arithmetic, in the stored type, so rounding cannot hide a
// match. With scale 0.01 and offset 20, a short 200 becomes 22, but a declared -32768 becomes
// kMissing and not -307.68.
template <typename T>
void unpack_typed(const FieldPacking& p, const void* raw, float* out, std::size_t n) {
  const unsigned char* bytes = static_cast<const unsigned char*>(raw);
  std::vector<T> missing(p.missing_stored.size());
  for (std::size_t m = 0; m < missing.size(); ++m) std::memcpy(&missing[m], p.missing_stored[m].data(), sizeof(T));
  for (std::size_t i = 0; i < n; ++i) {
    T v;
    std::memcpy(&v, bytes + i * sizeof(T), sizeof(T));
    bool is_missing = false;
    for (const T& m : missing) is_missing = is_missing || v == m;
    if (is_missing) {
      out[i] = kMissing;
    } else if (p.double_math) {
      out[i] = static_cast<float>(static_cast<double>(v) * p.scale_d + p.offset_d);
    } else {
      // The conversion to float can already round: an int 16777217 becomes 16777216 before it is
      // scaled.
      const float product = static_cast<float>(v) * p.scale_f;
      out[i] = product + p.offset_f;
    }
  }
}

}  // namespace

std::size_t FieldPacking::stored_size() const {
  switch (stored) {
    case NC_BYTE: case NC_UBYTE: return 1;
    case NC_SHORT: case NC_USHORT: return 2;
    case NC_INT: case NC_UINT: case NC_FLOAT: return 4;
    default: return 8;
  }
}

FieldPacking read_field_packing(int ncid, int varid, nc_type type, const std::string& var_name,
                                const std::string& file_name) {
  FieldPacking p;
  p.stored = type;
  nc_type scale_type = NC_NAT, offset_type = NC_NAT;
  const bool scale = packing_attribute(ncid, varid, "scale_factor", scale_type, var_name, file_name);
  const bool offset = packing_attribute(ncid, varid, "add_offset", offset_type, var_name, file_name);
  p.packed = scale || offset;
  if (p.packed) {
    // With both attributes present, the type of scale_factor alone decides, so a float scale with
    // a double offset works in float. Integer attributes select double.
    p.double_math = (scale ? scale_type : offset_type) != NC_FLOAT;
    if (scale) {
      nc_get_att_float(ncid, varid, "scale_factor", &p.scale_f);
      nc_get_att_double(ncid, varid, "scale_factor", &p.scale_d);
    }
    if (offset) {
      nc_get_att_float(ncid, varid, "add_offset", &p.offset_f);
      nc_get_att_double(ncid, varid, "add_offset", &p.offset_d);
    }
  }
  for (const char* att : {"_FillValue", "missing_value"}) {
    nc_type att_type = NC_NAT;
    std::size_t len = 0;
    if (nc_inq_att(ncid, varid, att, &att_type, &len) != NC_NOERR || !numeric_type(att_type) || len == 0) continue;
    std::vector<double> values(len);
    if (nc_get_att_double(ncid, varid, att, values.data()) != NC_NOERR) continue;
    // Each element counts, as an attribute may list several values. For unpacked fields, NaN and
    // values beyond the float range fail the test below and are dropped before the cast; -999 is
    // kept.
    for (double d : values) {
      if (p.packed) {
        add_stored_value(p, d);
      } else if (std::fabs(d) <= static_cast<double>(std::numeric_limits<float>::max())) {
        // A declared value beyond 1.0e10 in magnitude marks its points as missing already.
        const float f = static_cast<float>(d);
        if (!(std::fabs(f) > kMissingBeyond)) p.missing_float.push_back(f);
      }
    }
  }
  return p;
}

// When the field is not packed, out must already hold the slab, because it is both input and
// result.
void unpack_slab(const FieldPacking& p, const void* raw, float* out, std::size_t n) {
  if (!p.packed) {
    if (p.missing_float.empty()) return;
    for (std::size_t i = 0; i < n; ++i) {
      bool is_missing = false;
      for (float m : p.missing_float) is_missing = is_missing || out[i] == m;
      if (is_missing) out[i] = kMissing;
    }
    return;
  }
  switch (p.stored) {
    case NC_BYTE: unpack_typed<signed char>(p, raw, out, n); break;
    case NC_UBYTE: unpack_typed<unsigned char>(p, raw, out, n); break;
    case NC_SHORT: unpack_typed<short>(p, raw, out, n); break;
    case NC_USHORT: unpack_typed<unsigned short>(p, raw, out, n); break;
    case NC_INT: unpack_typed<int>(p, raw, out, n); break;
    case NC_UINT: unpack_typed<unsigned int>(p, raw, out, n); break;
    case NC_INT64: unpack_typed<long long>(p, raw, out, n); break;
    case NC_UINT64: unpack_typed<unsigned long long>(p, raw, out, n); break;
    case NC_FLOAT: unpack_typed<float>(p, raw, out, n); break;
    default: unpack_typed<double>(p, raw, out, n); break;
  }
}

}  // namespace zm
