#include "field_lookup.hpp"

#include <string>
#include <vector>

namespace zm {

namespace {

std::string describe_dims(int ncid, const VarInfo& v) {
  std::string s = "(";
  for (std::size_t d = 0; d < v.dimids.size(); ++d) {
    char dname[NC_MAX_NAME + 1] = {};
    if (nc_inq_dimname(ncid, v.dimids[d], dname) != NC_NOERR) dname[0] = '?';
    if (d > 0) s += ", ";
    s += std::string(dname) + " " + std::to_string(v.dimlens[d]);
  }
  return s + ")";
}

// Refuses a field variable without the dimensions of its slab.
void require_slab(const InputFile& in, const VarInfo& v, FieldRank rank) {
  const bool level = rank == FieldRank::level;
  const std::size_t dims = level ? 4 : 3;
  bool ok = v.numeric() && v.dimids.size() == dims && v.dimids[0] == in.unlimdimid;
  if (ok) {
    ok = v.dimlens[dims - 2] >= static_cast<std::size_t>(in.nlat) && v.dimlens[dims - 1] >= static_cast<std::size_t>(in.nlon) &&
         (!level || v.dimlens[1] >= static_cast<std::size_t>(in.km));
  }
  if (ok) return;
  const std::string expected =
      level ? "(time, depth >= " + std::to_string(in.km) + ", latitude >= " + std::to_string(in.nlat) +
                  ", longitude >= " + std::to_string(in.nlon) + ")"
            : "(time, latitude >= " + std::to_string(in.nlat) + ", longitude >= " + std::to_string(in.nlon) + ")";
  throw Refusal("The variable " + quoted(v.name) + " of " + quoted(in.name) + " has dimensions " +
                    describe_dims(in.nc.id(), v) + (v.numeric() ? "" : " and is not numeric"),
                std::string("a ") + (level ? "level" : "surface") + " field needs numbers over " + expected +
                    " with time the record dimension. Fix or rename the variable");
}

// Whether the fields can be mapped: all present, read without the library, used as stored.
template <std::size_t N>
bool mappable(const InputFile& in, const std::array<Field, N>& fields) {
  for (Field f : fields) {
    const FieldSource& s = in.fields[f];
    if (!s.present() || s.path != FieldSource::Path::classic || !s.packing.changes_nothing()) return false;
  }
  return true;
}

}  // namespace

void lookup_field_variables(InputFile& in) {
  const int id = in.nc.id();
  const std::vector<VarInfo> vars = inquire_variables(id, in.name);
  for (const VarInfo& v : vars) {
    // A name supplies the first field of its rank that lists it; a later variable takes the field
    // over.
    for (FieldRank rank : {FieldRank::level, FieldRank::surface}) {
      const FieldInfo* field = field_named(v.name, rank);
      if (field == nullptr) continue;
      require_slab(in, v, rank);
      FieldSource& source = in.fields[field->field];
      source.varid = v.id;
      source.packing = read_field_packing(id, v.id, v.type, v.name, in.name);
      source.units = text_attribute(id, v.id, "units");
    }
  }

  // How each field is read. Packed fields: by the library, in their stored type. Float fields of
  // classic files whose rows are whole: without the library.
  for (Field f : kAllFields) {
    FieldSource& s = in.fields[f];
    if (!s.present()) continue;
    const std::size_t rank = is_level_field(f) ? 4 : 3;
    if (s.packing.packed) {
      s.path = FieldSource::Path::stored;
    } else if (in.classic && in.classic->covers(s.varid, rank, static_cast<std::size_t>(in.nlat),
                                                static_cast<std::size_t>(in.nlon))) {
      s.path = FieldSource::Path::classic;
    }
  }

  // netCDF-4 files: the chunk caches, and the unpacked float fields whose chunks are deflated,
  // inflated here with no cache in the library.
  std::vector<ChunkedField> chunked;
  for (Field f : kAllFields) {
    if (in.has(f)) chunked.push_back({in.varid(f), is_level_field(f)});
  }
  in.chunk_caches = plan_chunk_caches(id, chunked, static_cast<std::size_t>(in.nlat), static_cast<std::size_t>(in.nlon));
  if (!in.chunk_caches.empty()) in.chunks = Netcdf4Chunks::open(in.file.same_file_path());
  for (ChunkCache& c : in.chunk_caches) {
    for (Field f : kAllFields) {
      FieldSource& s = in.fields[f];
      if (s.varid != c.varid || s.path != FieldSource::Path::library) continue;
      if (in.chunks && in.chunks->take(id, c.varid, is_level_field(f) ? 4 : 3, static_cast<std::size_t>(in.nlat),
                                       static_cast<std::size_t>(in.nlon))) {
        c.bytes = 0;
        s.path = FieldSource::Path::chunks;
      }
    }
  }
  if (in.chunks && in.chunks->bytes() == 0) in.chunks.reset();  // none taken
  check(set_chunk_caches(id, in.chunk_caches), "Cannot set the chunk caches of the fields of " + quoted(in.name),
        "the file may be damaged");

  if (in.classic) {
    in.map_level_fields = mappable(in, kLevelFields);
    // A file system that cannot map files (some network and user-space ones): the fields are read.
    MappedSlab probe;
    if (in.map_level_fields && in.ntime > 0 &&
        in.classic->map(in.varid(Field::TEMP), 0, 0, 1, static_cast<std::size_t>(in.nlon), probe) != NC_NOERR) {
      in.map_level_fields = false;
    }
    in.map_surface_fields = in.map_level_fields && mappable(in, kSurfaceFields);
  }
}

}  // namespace zm
