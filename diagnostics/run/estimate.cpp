#include "estimate.hpp"

#include <sys/stat.h>

#include <cstdio>
#include <memory>
#include <optional>

#include "grid.hpp"
#include "input_file.hpp"
#include "level_workers.hpp"
#include "netcdf_io.hpp"

namespace zm {

namespace {

std::uint64_t stored_bytes(int ncid, int varid) {
  nc_type type = NC_NAT;
  std::size_t size = 0;
  if (nc_inq_vartype(ncid, varid, &type) != NC_NOERR || nc_inq_type(ncid, type, nullptr, &size) != NC_NOERR) {
    throw Refusal("Cannot inquire the type of a variable; the file may be damaged. Stop.");
  }
  return size;
}

}  // namespace

RunEstimate estimate_run(const std::string& path, const std::vector<std::string>& grid_dirs, int workers) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    throw Refusal("The input file " + quoted(path) + " does not exist; check its name. Stop.");
  }
  // The library's own lines go nowhere: the refusal that follows them is the one line shown.
  Terminal quiet(nullptr);

  InputFile in = open_input_file(quiet, path);
  count_time_records(quiet, in);
  lookup_field_variables(quiet, in);

  RunEstimate e;
  e.memory_bytes = run_memory_need(in, in.ntime > 0 ? workers_for_run(workers, in.km) : 1);

  const std::uint64_t plane = static_cast<std::uint64_t>(in.nlat) * static_cast<std::uint64_t>(in.nlon);
  const std::uint64_t records = static_cast<std::uint64_t>(in.ntime);
  const int id = in.nc.id();
  for (int varid : {in.vars.TEMP, in.vars.SALT, in.vars.PD}) {
    if (varid >= 0) e.read_bytes += records * static_cast<std::uint64_t>(in.km) * plane * stored_bytes(id, varid);
  }
  for (int varid : {in.vars.SHF, in.vars.SSH, in.vars.SFWF, in.vars.QFLUX}) {
    if (varid >= 0) e.read_bytes += records * plane * stored_bytes(id, varid);
  }

  const std::optional<std::string> source = select_grid_source(quiet, in, grid_dirs);
  if (!source) {
    std::string where;
    for (const std::string& dir : grid_dirs) where += (where.empty() ? "" : ", ") + quoted(dir.empty() ? "." : dir);
    throw Refusal("The grid file " + quoted(grid_file_name(in.nlat)) + " of " + quoted(path) +
                  " is in none of " + where + "; name its directory with -g DIR. Stop.");
  }
  const WatchedFile grid_file(*source, "grid source");
  NcFile grid = open_read_only(quiet, grid_file);
  for (const VarInfo& v : inquire_variables(quiet, grid.id(), *source)) {
    if (grid_role(v, static_cast<std::size_t>(plane), in.km) != GridRole::none) {
      e.read_bytes += static_cast<std::uint64_t>(v.count()) * stored_bytes(grid.id(), v.id);
    }
  }
  return e;
}

}  // namespace zm
