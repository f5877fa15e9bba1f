/*
 * Creates the netCDF output file, writes its records and finishes it, in the legacy or the CF
 * layout. create_output_file opens the file at the path PartialOutput gives, defines it and writes
 * its axes; write_output_record is then called for each record, and close_output_file comes last.
 * The layout is chosen once from the labels and kept in OutputFile, which sends each record to the
 * matching writer. The legacy functions take names, units and shapes from the catalogue, the CF
 * ones are called from cf_layout.
 */
#include "output_writer.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <utility>
#include <vector>

#include "cf_layout.hpp"
#include "missing_value.hpp"

namespace zm {

namespace {

// Keeps the slash, so that a file in the root still has a directory: /a.nc gives /, out/a.nc gives
// out/ and a bare a.nc gives the current directory.
std::string directory_of(const std::string& path) {
  const auto slash = path.find_last_of('/');
  return slash == std::string::npos ? std::string(".") : path.substr(0, slash + 1);
}

std::string base_name_of(const std::string& path) {
  const auto slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

const char* const kFull = "the disk may be full";

// The legacy layout: the catalogue's dimensions and variables, in its order.
void define_legacy(int id, const OutputLabels& labels, int km, const Catalogue& cat, const std::string& cannot_define) {
  auto put_text = [&](int varid, const char* att, const std::string& value) {
    check(nc_put_att_text(id, varid, att, value.size(), value.data()), cannot_define, kFull);
  };
  // Filled in the order of catalogue rows 1 to 3 (lat, lev, time), so the axis of row r uses dim[r
  // - 1].
  int dim[3];
  check(nc_def_dim(id, cat.row(1).name.c_str(), kBands, &dim[0]), cannot_define, kFull);
  check(nc_def_dim(id, cat.row(2).name.c_str(), static_cast<std::size_t>(km), &dim[1]), cannot_define, kFull);
  check(nc_def_dim(id, cat.row(3).name.c_str(), NC_UNLIMITED, &dim[2]), cannot_define, kFull);
  for (int r = 1; r <= 3; ++r) {  // the axes take their dimension by row position
    const CatalogueEntry& e = cat.row(r);
    int varid = -1;
    // The time axis keeps the input's values, so it keeps their units, calendar and precision.
    const nc_type type = r == 3 && labels.time_type == NC_DOUBLE ? NC_DOUBLE : NC_FLOAT;
    check(nc_def_var(id, e.name.c_str(), type, 1, &dim[r - 1], &varid), cannot_define, kFull);
    put_text(varid, "units", r == 3 && labels.time_units ? *labels.time_units : e.units);
    put_text(varid, "long_name", e.long_name);
    if (r == 2) put_text(varid, "positive", "down");
    if (r == 3 && labels.time_calendar) put_text(varid, "calendar", *labels.time_calendar);
  }
  for (int r = 4; r <= kCatalogueRows; ++r) {
    const CatalogueEntry& e = cat.row(r);
    // The reverse of the order in dim: the unlimited time must come first, and the band index runs
    // fastest.
    const int dims3[3] = {dim[2], dim[1], dim[0]};
    const int dims2[2] = {dim[2], dim[0]};
    int varid = -1;
    // An ndims of 3 gives time, lev and lat; any other value gives time and lat.
    // write_legacy_record makes the same test, and the two must agree.
    check(nc_def_var(id, e.name.c_str(), NC_FLOAT, e.ndims == 3 ? 3 : 2, e.ndims == 3 ? dims3 : dims2, &varid),
          cannot_define, kFull);
    put_text(varid, "units", e.units);
    put_text(varid, "long_name", e.long_name);
    check(nc_put_att_float(id, varid, "missing_value", NC_FLOAT, 1, &kMissing), cannot_define, kFull);
    check(nc_put_att_float(id, varid, "_FillValue", NC_FLOAT, 1, &kMissing), cannot_define, kFull);
  }
  put_text(NC_GLOBAL, "title", trim_trailing_blanks("zonal mean fields from " + labels.title_name));
}

// Writes lat and lev only, since time arrives with the records. The library reads kBands and km
// values, so d must hold that many.
void write_legacy_axes(int id, const DerivedGrid& d, const Catalogue& cat, const std::string& cannot_write) {
  int varid = -1;
  check(nc_inq_varid(id, cat.row(1).name.c_str(), &varid), cannot_write, kFull);
  check(nc_put_var_float(id, varid, d.lat.data()), cannot_write, kFull);
  check(nc_inq_varid(id, cat.row(2).name.c_str(), &varid), cannot_write, kFull);
  check(nc_put_var_float(id, varid, d.lev.data()), cannot_write, kFull);
}

void write_legacy_record(int id, int itime, int km, double time_value, const ZonalResults& r, const Catalogue& cat,
                         const std::string& cannot_write) {
  const std::size_t rec = static_cast<std::size_t>(itime - 1);
  const std::size_t levels = static_cast<std::size_t>(km);
  int varid = -1;
  check(nc_inq_varid(id, cat.row(3).name.c_str(), &varid), cannot_write, kFull);
  const std::size_t tstart[1] = {rec};
  const std::size_t tcount[1] = {1};
  // The type is asked of the file because the labels are not at hand here; define_legacy chose it
  // from the input's time.
  nc_type type = NC_NAT;
  check(nc_inq_vartype(id, varid, &type), cannot_write, kFull);
  if (type == NC_DOUBLE) {
    check(nc_put_vara_double(id, varid, tstart, tcount, &time_value), cannot_write, kFull);
  } else {
    // The input's value in single precision, as it stands (a non-finite one too).
    const float value = static_cast<float>(time_value);
    check(nc_put_vara_float(id, varid, tstart, tcount, &value), cannot_write, kFull);
  }

  std::vector<float> buffer;
  for (int row = 4; row <= kCatalogueRows; ++row) {
    const CatalogueEntry& e = cat.row(row);
    // The catalogue name is both the variable's name in the file and the key to the results, so a
    // row renamed in the catalogue alone ends in the refusal below.
    const std::vector<float>* values = r.find(e.name);
    if (values == nullptr) throw Refusal("Cannot happen: the output variable " + quoted(e.name) + " has no results", "");
    check(nc_inq_varid(id, e.name.c_str(), &varid), cannot_write, kFull);
    if (e.ndims == 3) {
      // In the file the band index runs fastest; in memory the level index does.
      buffer.resize(kBands * levels);
      for (std::size_t k = 0; k < levels; ++k) {
        // With 2 levels, band index 1 at level index 0 is value 2 in memory and goes to buffer[1]
        // when there is more than one band.
        for (std::size_t b = 0; b < kBands; ++b) buffer[k * kBands + b] = (*values)[b * levels + k];
      }
      const std::size_t start[3] = {rec, 0, 0};
      const std::size_t count[3] = {1, levels, kBands};
      check(nc_put_vara_float(id, varid, start, count, buffer.data()), cannot_write, kFull);
    } else {
      const std::size_t start[2] = {rec, 0};
      const std::size_t count[2] = {1, kBands};
      check(nc_put_vara_float(id, varid, start, count, values->data()), cannot_write, kFull);
    }
  }
}

}  // namespace

// The prefix adds 8 bytes, so an input name that fits its file system may give an output name that
// does not: 248 bytes become 256, over a limit of 255. check_output_name tests for this.
std::string output_file_name(const std::string& input_name) { return "TSDsurf_" + input_name; }

void check_output_name(const std::string& path) {
  const std::string dir = directory_of(path);
  const std::string cannot = "Cannot give the output file its name " + quoted(path);
  const long name_max = ::pathconf(dir.c_str(), _PC_NAME_MAX);  // -1: no such directory, found later
  const std::size_t length = base_name_of(path).size();
  // The sign is tested before the cast, since -1 would turn into a huge limit. A name of exactly
  // name_max bytes still passes.
  if (name_max > 0 && length > static_cast<std::size_t>(name_max)) {
    throw Refusal(cannot + ": it is " + std::to_string(length) + " bytes long and the file system takes names of at most " +
                      std::to_string(name_max),
                  "give the input a shorter name (a link will do)");
  }
  struct stat st {};
  // lstat looks at the name itself, so a link to a directory is not refused here. A name that does
  // not exist fails the call and passes the check.
  if (::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
    throw Refusal(cannot + ": a directory of that name is in the way", "move it away or give the input another name");
  }
}

// Takes over the partial output and the netCDF handle, and copies from the labels what later
// records need, so the labels need not outlive the creation.
OutputFile::OutputFile(PartialOutput partial, NcFile nc, const OutputLabels& labels, int km)
    : partial_(std::move(partial)),
      nc_(std::move(nc)),
      km_(km),
      layout_(labels.layout),
      counts_(labels.counts),
      transports_(labels.transports) {}

OutputLabels prompt_output_labels(const std::string& input_name) {
  OutputLabels labels;
  labels.path = output_file_name(input_name);
  labels.title_name = input_name;
  return labels;
}

// partial is declared before nc, so when a check throws, the netCDF handle is destroyed first and
// the partial output after it.
OutputFile create_output_file(const OutputLabels& labels, int km, const DerivedGrid& d, const Catalogue& cat) {
  PartialOutput partial(labels.path);
  const std::string cannot_create = "Cannot create the output file " + quoted(labels.path);
  int id = -1;
  // Written through a buffer of 256 KiB rather than the library's 8 KiB blocks, each read back
  // before it is written; without the fill values that every new record would first get, since
  // every value of every record is written.
  std::size_t buffer = 256 * 1024;
  // NC_NOCLOBBER makes the call fail if a file already stands at the creation path, instead of
  // overwriting it.
  check(nc__create(partial.creation_path().c_str(), NC_NOCLOBBER, 0, &buffer, &id), cannot_create,
        "check that its directory exists and is writable");
  // Takes the id over at once, before the next check can throw.
  NcFile nc(id);
  int fill = 0;
  // With filling off, a value that is never written is undefined rather than missing, so a new
  // variable must be written in full.
  check(nc_set_fill(id, NC_NOFILL, &fill), cannot_create, "check that its directory exists and is writable");

  const std::string cannot_define = "Cannot define the output file " + quoted(labels.path);
  const std::string cannot_write = "Cannot write the axes of the output file " + quoted(labels.path);
  if (labels.layout == Layout::cf) {
    define_cf(id, labels, km, cannot_define);
    // Ends define mode: the definitions must be complete by now, and the axes can be written only
    // after it.
    check(nc_enddef(id), cannot_define, kFull);
    write_cf_axes(id, labels, d, cannot_write);
  } else {
    define_legacy(id, labels, km, cat, cannot_define);
    check(nc_enddef(id), cannot_define, kFull);
    write_legacy_axes(id, d, cat, cannot_write);
  }
  return OutputFile(std::move(partial), std::move(nc), labels, km);
}

// itime counts from 1. The catalogue serves the legacy layout only.
void write_output_record(OutputFile& out, int itime, double time_value, const ZonalResults& r, const Catalogue& cat) {
  const std::string cannot_write = "Cannot write record " + std::to_string(itime) + " to the output file " +
                                   quoted(out.path());
  if (out.layout() == Layout::cf) {
    write_cf_record(out.id(), itime, out.km(), time_value, r, CfRecordContents{out.counts(), out.transports()},
                    cannot_write);
  } else {
    write_legacy_record(out.id(), itime, out.km(), time_value, r, cat, cannot_write);
  }
}

// The close comes first and is checked, because buffered data may reach the disk only then and a
// full disk may show only here; finish must follow it, once the file is complete.
void close_output_file(OutputFile& out) {
  check(out.nc_.close(), "Cannot finish the output file " + quoted(out.path()), kFull);
  out.partial_.finish();
}

}  // namespace zm
