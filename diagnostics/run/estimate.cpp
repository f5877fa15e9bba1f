/*
 * Adds up the bytes a run reads and asks the run's own planner for its peak memory. The input is
 * opened, its records counted and its fields looked up first, since the sizes found there feed the
 * byte sum, the choice of grid file and the plan. A refusal on the way leaves the function with no
 * partial estimate.
 */
#include "estimate.hpp"

#include <sys/stat.h>

#include <cstdio>
#include <limits>
#include <memory>
#include <optional>

#include "grid.hpp"
#include "classic_header.hpp"
#include "field_lookup.hpp"
#include "history.hpp"
#include "input_file.hpp"
#include "run_plan.hpp"

namespace zm {

RunEstimate estimate_run(const std::string& path, const std::vector<std::string>& grid_dirs, int workers,
                         const ResultShape& shape) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    throw Refusal("The input file " + quoted(path) + " does not exist", "check its name");
  }
  InputFile in = open_input_file(path);
  count_time_records(in);
  lookup_field_variables(in);

  RunEstimate e;

  // Widened before multiplying, so the products are formed in 64 bits. A level field of 4-byte
  // values with 12 records, 60 levels and 2400 x 3600 points adds 24,883,200,000 bytes; a surface
  // field counts one level, 414,720,000.
  const std::uint64_t plane = static_cast<std::uint64_t>(in.nlat) * static_cast<std::uint64_t>(in.nlon);
  const std::uint64_t records = static_cast<std::uint64_t>(in.ntime);
  for (Field f : kAllFields) {
    const std::uint64_t levels = is_level_field(f) ? static_cast<std::uint64_t>(in.km) : 1;
    if (in.has(f)) e.read_bytes += records * levels * plane * in.fields[f].packing.stored_size();
  }

  const std::optional<std::string> source = select_grid_source(in, grid_dirs);
  if (!source) {
    std::string where;
    // An empty directory name is shown as "." in the message.
    for (const std::string& dir : grid_dirs) where += (where.empty() ? "" : ", ") + quoted(dir.empty() ? "." : dir);
    throw Refusal("The grid file " + quoted(grid_file_name(in.nlat)) + " of " + quoted(path) +
                      " is in none of " + where,
                  "name its directory with -g DIR");
  }
  const WatchedFile grid_file(*source, "grid source");
  NcFile grid = open_read_only(grid_file);
  // The plan of the run with the workers asked for, whatever this machine's memory.
  PlanInput p = plan_input(in, workers_asked(workers));
  p.memory_limit = std::numeric_limits<std::uint64_t>::max();
  // Zero keeps the region numbers plan_input set; 5 user regions set both the results and the
  // masks to 5.
  if (shape.user_regions > 0) p.result_regions = p.region_masks = shape.user_regions;
  p.result_bands = shape.bands;
  p.counts = shape.counts;
  p.integrals = shape.integrals;
  p.grid_in_chunks = !classic_layout(*source).has_value();  // a regular file, looked at above
  e.memory_bytes = plan_run(p).peak_bytes;
  // Grid variables are added once, not per record, and those without a grid role add nothing.
  for (const VarInfo& v : inquire_variables(grid.id(), *source)) {
    if (grid_role(v, static_cast<std::size_t>(plane), in.km) != GridRole::none) {
      e.read_bytes += static_cast<std::uint64_t>(v.count()) * v.value_size();
    }
  }
  return e;
}

}  // namespace zm
