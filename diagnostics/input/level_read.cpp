#include "level_read.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <string>

#include "missing_value.hpp"

namespace zm {

LevelFields::LevelFields(std::size_t points) {
  for (std::vector<float>& v : values) v.assign(points, kMissing);
}

std::shared_ptr<const RecordMapping> map_record(const InputFile& in, int itime, int first, int last, LevelRead& failed) {
  auto mapping = std::make_shared<RecordMapping>();
  mapping->itime = itime;
  const std::size_t rows = static_cast<std::size_t>(in.nlat), cols = static_cast<std::size_t>(in.nlon);
  const std::size_t record = static_cast<std::size_t>(itime - 1);
  for (Field field : kAllFields) {
    const FieldSource& s = in.fields[field];
    const bool level = is_level_field(field);
    if (!s.present() || (!level && (first != 1 || !in.map_surface_fields))) continue;
    const std::size_t from = level ? static_cast<std::size_t>(first - 1) : 0;
    const std::size_t levels = level ? static_cast<std::size_t>(last - first + 1) : 1;
    const int status = in.classic->map_levels(s.varid, record, from, levels, rows, cols, mapping->spans[field]);
    if (status != NC_NOERR) {
      failed = {status, s.varid};
      return nullptr;
    }
  }
  return mapping;
}

std::shared_ptr<const RecordMapping> SharedRecords::take(int itime, LevelRead& failed) {
  std::lock_guard<std::mutex> lock(mutex_);
  Held& held = held_[itime];
  if (!held.mapping) {
    held.mapping = map_record(in_, itime, 1, in_.km, failed);
    if (!held.mapping) {
      held_.erase(itime);
      return nullptr;
    }
  }
  std::shared_ptr<const RecordMapping> mapping = held.mapping;
  if (++held.taken >= summers_) held_.erase(itime);
  return mapping;
}

LevelRead read_level_slabs(const InputFile& in, int itime, int k, LevelFields& f, bool map, const PerField<bool>* given,
                           const std::shared_ptr<const RecordMapping>* mapping) {
  const int id = in.nc.id();
  const std::size_t rows = static_cast<std::size_t>(in.nlat), cols = static_cast<std::size_t>(in.nlon);
  const std::size_t record = static_cast<std::size_t>(itime - 1);
  const std::size_t lev_start[4] = {record, static_cast<std::size_t>(k - 1), 0, 0};
  const std::size_t lev_count[4] = {1, 1, rows, cols};
  const std::size_t sfc_start[3] = {record, 0, 0};
  const std::size_t sfc_count[3] = {1, rows, cols};
  map = map && in.map_level_fields;
  const bool map_surface = map && in.map_surface_fields;
  // The pages of the level before given back; this level's mapping.
  for (Field field : kAllFields) {
    MappedSlab& m = f.mapped[field];
    if (m.values() != nullptr && f.mapping) {
      f.mapping->spans[field].give_back(m);
    } else {
      m.unmap();
    }
  }
  f.mapping.reset();
  if (map) {
    if (mapping != nullptr && *mapping && (*mapping)->itime == itime) {
      f.mapping = *mapping;
    } else {
      LevelRead failed;
      f.mapping = map_record(in, itime, k, k, failed);
      if (!f.mapping) return failed;
    }
  }
  const std::size_t n = in.points();
  for (Field field : kAllFields) {
    const FieldSource& s = in.fields[field];
    const bool level = is_level_field(field);
    if (!s.present() || (!level && k != 1) || (given != nullptr && (*given)[field])) continue;
    const std::size_t depth = level ? static_cast<std::size_t>(k - 1) : 0;
    std::vector<float>& out = f.values[field];
    if (map && (level || map_surface)) {
      const int status = in.classic->view(s.varid, record, depth, rows, cols, f.mapping->spans[field], f.mapped[field]);
      if (status != NC_NOERR) return {status, s.varid};
      continue;
    }
    const std::size_t* start = level ? lev_start : sfc_start;
    const std::size_t* count = level ? lev_count : sfc_count;
    if (s.path != FieldSource::Path::classic) quiet_library_errors();
    int status = NC_NOERR;
    switch (s.path) {
      case FieldSource::Path::stored:
        f.raw.resize(n * s.packing.stored_size());
        status = nc_get_vara(id, s.varid, start, count, f.raw.data());
        break;
      case FieldSource::Path::classic:
        status = in.classic->read(s.varid, record, depth, rows, cols, out.data());
        break;
      case FieldSource::Path::chunks:
        status = in.chunks->read(s.varid, record, depth, rows, cols, out.data());
        // A slab over a chunk never written, or past the records the variable holds: the library
        // gives the fill value.
        if (status == Netcdf4Chunks::kLibraryReads) status = nc_get_vara_float(id, s.varid, start, count, out.data());
        break;
      case FieldSource::Path::library:
        status = nc_get_vara_float(id, s.varid, start, count, out.data());
        break;
    }
    if (status != NC_NOERR) return {status, s.varid};
    if (!s.packing.changes_nothing()) unpack_slab(s.packing, f.raw.data(), out.data(), n);
  }
  // A record whose time was written but a field not (a writer stopped between them) holds that
  // field's fill values, missing every one: at level 1, where every ocean point has a value.
  if (k == 1) {
    for (Field field : kAllFields) {
      const FieldSource& s = in.fields[field];
      if (!s.present()) continue;
      const std::uint32_t* stored = f.mapped[field].values();
      const std::vector<float>& values = f.values[field];
      bool all_missing = true;
      for (std::size_t p = 0; p < n && all_missing; ++p) {
        const float v = stored != nullptr ? std::bit_cast<float>(std::endian::native == std::endian::little ? __builtin_bswap32(stored[p]) : stored[p]) : values[p];
        all_missing = std::fabs(v) > kMissingBeyond;
      }
      if (all_missing && n > 0) return {NC_NOERR, s.varid, true};
    }
  }
  return {};
}

void refuse_failed_read(const InputFile& in, int itime, int k, const LevelRead& r) {
  if (!r.failed()) return;
  if (r.unwritten) {
    char vname[NC_MAX_NAME + 1] = {};
    nc_inq_varname(in.nc.id(), r.varid, vname);
    throw Refusal("The variable " + quoted(vname) + " of " + quoted(in.name) + " holds only fill values at record " +
                      std::to_string(itime) + ": it was never written for that record",
                  "the file is incomplete; copy or write it again");
  }
  // A read that fails because the file was cut or replaced during the run (the classic reader
  // finds the bytes missing) says so.
  if (in.file.is_open()) in.file.check();
  char vname[NC_MAX_NAME + 1] = {};
  nc_inq_varname(in.nc.id(), r.varid, vname);
  bool surface = false;
  for (Field f : kSurfaceFields) surface = surface || r.varid == in.varid(f);
  const std::string what = "read " + quoted(vname) + " of " + quoted(in.name) + " at record " + std::to_string(itime) +
                           (surface ? std::string() : ", level " + std::to_string(k));
  if (out_of_memory(r.status)) check(r.status, "Not enough memory to " + what, "run with more memory or a higher memory limit");
  check(r.status, "Cannot " + what, "the file may be damaged or cut short");
}

void read_level_fields(const InputFile& in, int itime, int k, LevelFields& f) {
  for (std::vector<float>& field : f.values) std::fill(field.begin(), field.end(), kMissing);
  refuse_failed_read(in, itime, k, read_level_slabs(in, itime, k, f));
}

int shared_chunk_levels(const InputFile& in) {
  if (!in.chunks) return 0;
  std::size_t depth = 0;
  for (Field f : kLevelFields) {
    const FieldSource& s = in.fields[f];
    if (!s.present()) continue;
    if (s.path != FieldSource::Path::chunks) return 0;
    const std::size_t d = in.chunks->stack_levels(s.varid);
    if (d == 0 || (depth != 0 && d != depth)) return 0;
    depth = d;
  }
  for (Field f : kSurfaceFields) {
    const FieldSource& s = in.fields[f];
    if (s.present() && s.path == FieldSource::Path::chunks && in.chunks->stack_levels(s.varid) == 0) return 0;
  }
  return depth >= 2 ? static_cast<int>(std::min<std::size_t>(depth, 1u << 20)) : 0;
}

int reopen_input(InputFile& in) {
  // The new handle first: the inherited one, closed after it, keeps the libraries set up as the
  // program set them up (closing the last netCDF-4 file would take the HDF5 library down, and it
  // comes up again with its error printing on).
  int id = -1;
  int status = open_dataset(in.file.same_file_path(), &id);
  if (status != NC_NOERR) return status;
  in.nc = NcFile(id);
  // The library reads a variable's attributes when it is first used; here, on the thread that
  // opened the file, and not on the read-ahead thread, where the HDF5 library would print its
  // diagnostics of the attributes it looks for and does not find.
  for (const FieldSource& s : in.fields) {
    int no_fill = 0, natts = 0;
    if (s.present()) {
      nc_inq_varnatts(id, s.varid, &natts);
      nc_inq_var_fill(id, s.varid, &no_fill, nullptr);
    }
  }
  status = set_chunk_caches(id, in.chunk_caches);
  if (status != NC_NOERR) return status;
  if (in.classic && !in.classic->reopen()) return NC_EIO;
  if (in.chunks && !in.chunks->reopen()) return NC_EIO;
  return NC_NOERR;
}

}  // namespace zm
