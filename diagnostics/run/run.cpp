#include "run.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <ctime>
#include <mutex>
#include <optional>

#include "band_lookup.hpp"
#include "absent_fields.hpp"
#include "band_sums.hpp"
#include "catalogue.hpp"
#include "cf_layout.hpp"
#include "chunk_workers.hpp"
#include "derived_grid.hpp"
#include "grid.hpp"
#include "field_lookup.hpp"
#include "grid_rules.hpp"
#include "history.hpp"
#include "plain_sums.hpp"
#include "level_stream.hpp"
#include "level_workers.hpp"
#include "output_writer.hpp"
#include "process_guard.hpp"
#include "regions_file.hpp"
#include "run_plan.hpp"
#include "surface_integrals.hpp"
#include "zonal_average.hpp"

namespace zm {

namespace {

// "<time in UTC>: <command>", the line of the CF layout's history attribute.
std::string history_line(const std::string& command) {
  const std::time_t now = std::time(nullptr);
  std::tm utc {};
  char when[32] = "";
  if (gmtime_r(&now, &utc) != nullptr) std::strftime(when, sizeof when, "%Y-%m-%dT%H:%M:%SZ", &utc);
  return std::string(when) + ": " + (command.empty() ? std::string(kProgramName) : command);
}

// The lines of a run whose grid file is missing.
void tell_how_to_link_the_grid_file(Terminal& term, const InputFile& input) {
  const std::string grid_name = grid_file_name(input.nlat);
  term.line({Item::text("Need to link in "), Item::text(grid_name), Item::text(" as follows: ")});
  term.line({Item::text("ln -s /fs/zup/data0/mirelund/ferret/data/"), Item::text(grid_name), Item::text(" .")});
  term.line({Item::text("Stopping.")});
}

// The grid source, opened: a grid inside the input is read from the very file the fields are read
// from.
WatchedFile open_grid_source(const InputFile& input, const std::string& grid_source) {
  return grid_source == input.name ? input.file.duplicate("grid source") : WatchedFile(grid_source, "grid source");
}

// Whether two paths name the same file (both exist).
bool same_file(const std::string& a, const std::string& b) {
  struct stat sa {}, sb {};
  return ::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

}  // namespace

RunEnd write_input_regions(Terminal& term, const std::string& name, const std::string& path, const RunOptions& options) {
  guard_input_name(name);
  refuse_without_descriptors(name);
  InputFile input = open_input_file(name);
  const std::optional<std::string> grid_source = select_grid_source(input, options.grid_dirs);
  if (!grid_source) {
    tell_how_to_link_the_grid_file(term, input);
    return RunEnd::grid_file_missing;
  }
  for (const std::string& kept : {name, *grid_source}) {
    if (same_file(path, kept)) {
      throw Refusal("The regions file " + quoted(path) + " would replace the input's " +
                        (kept == name ? std::string("history file") : std::string("grid file")),
                    "give the regions file a name of its own");
    }
  }
  const int nlon = input.nlon, nlat = input.nlat, km = input.km;
  Grid grid = load_grid(open_grid_source(input, *grid_source), nlon, nlat, km);
  const DerivedGrid derived = derive_grid_quantities(grid);
  // The masks of the built-in regions, as the band lookup takes them: every ocean cell is in the
  // global ocean, and in the basins of its basin bits.
  UserRegions regions;
  regions.names.assign(kRegionNames.begin(), kRegionNames.end());
  regions.long_names = {
      "global ocean: every ocean cell",
      "Atlantic Ocean: regions 6, 8 and 9 of the grid's REGION_MASK (or its amaskm), and the Southern Ocean (region "
      "1, or smaskt) east of 290 E and up to 20 E",
      "Indian Ocean: region 3 (or imaskt), and the Southern Ocean east of 20 E and up to 145 E",
      "Pacific Ocean: region 2 (or pmaskt), and the Southern Ocean east of 145 E and up to 290 E"};
  const std::size_t n = input.points();
  regions.masks.assign(kBasins, std::vector<std::uint8_t>(n, 0));
  for (std::size_t p = 0; p < n; ++p) {
    if (grid.KMT[p] < 1) continue;
    const std::uint8_t bits = basin_bits(grid, p);
    regions.masks[kGlobal][p] = 1;
    regions.masks[kAtlantic][p] = (bits & BandLookup::kInAtlantic) != 0 ? 1 : 0;
    regions.masks[kIndian][p] = (bits & BandLookup::kInIndian) != 0 ? 1 : 0;
    regions.masks[kPacific][p] = (bits & BandLookup::kInPacific) != 0 ? 1 : 0;
  }
  std::lock_guard<std::mutex> library(netcdf_mutex());
  write_regions_file(path, RegionsGrid{nlon, nlat, &derived.CELL_LAT, &grid.TLON}, regions, options.source, *grid_source);
  input.file.check();
  return RunEnd::complete;
}

RunEnd run_zonal_mean(Terminal& term, const std::string& name, const RunOptions& options) {
  const Catalogue catalogue;
  guard_input_name(name);
  refuse_without_descriptors(name);
  if (options.layout == Layout::legacy && options.beyond_default()) {
    throw Refusal("Regions of a file, other band widths, counts and transports are results of the CF layout only",
                  "run with --cf");
  }
  // The regions file is looked at before the input is: a mistake in its name ends the run at once.
  const int user_regions = options.regions_file.empty() ? 0 : count_regions(options.regions_file);

  InputFile input = open_input_file(name);
  OutputLabels labels = prompt_output_labels(name);
  if (!options.output_path.empty()) labels.path = options.output_path;
  if (!options.title_name.empty()) labels.title_name = options.title_name;
  check_output_name(labels.path);
  // The plan of the run as far as the input is known: refused when it cannot fit in the memory
  // the run may use, before its arrays are allocated.
  const int asked = workers_asked(options.workers);
  std::optional<bool> grid_in_chunks;  // known once the grid source is found
  const auto plan_now = [&](std::vector<std::uint64_t> wet) {
    PlanInput p = plan_input(input, asked);
    if (grid_in_chunks) p.grid_in_chunks = *grid_in_chunks;
    p.plain = options.path == SumPath::plain;
    p.wet = std::move(wet);
    if (user_regions > 0) p.result_regions = p.region_masks = user_regions;
    p.result_bands = options.bands.count;
    p.counts = options.counts;
    p.integrals = options.transports;
    RunPlan plan = plan_run(p);
    refuse_unless_it_fits(input, plan, p.memory_limit, p.descriptor_limit);
    return plan;
  };
  reserve_array_memory(plan_now({}).heap_bytes);
  if (options.accept_sizes && !options.accept_sizes(input)) return RunEnd::declined;
  count_time_records(input);
  plan_now({});  // now with the time axis, before it is read
  read_time_values(input);
  lookup_field_variables(input);
  RunPlan plan = plan_now({});  // now with the fields and their chunk caches
  // netCDF-4 level fields whose chunks threads share: the threads started now, the first stack
  // inflated while the grid is read and the band lookup built.
  // Their stacks of chunks come from the reserved memory too.
  std::optional<ChunkWorkers> shared;
  if (plan.kind == WorkerKind::chunk_threads) {
    reserve_array_memory(plan.heap_bytes);
    shared.emplace(input, plan);
  }
  const int workers = plan.setup_threads;
  const GridRules rules = GridRules::for_rows(input.nlat);
  // The results of a field the input lacks are missing, said once on standard error.
  AbsentResults absent = absent_results(input, rules);
  warn_of_absent_fields(input, absent, rules, options.transports);
  // The integrals of the fluxes take them in the units the input gives.
  std::array<std::string, kFluxes> flux_units;
  FluxIntegrands integrands;
  if (options.transports) integrands = flux_integrands(input, rules, absent, flux_units);

  const std::optional<std::string> grid_source = select_grid_source(input, options.grid_dirs);
  if (!grid_source) {
    tell_how_to_link_the_grid_file(term, input);
    return RunEnd::grid_file_missing;
  }
  const int nlon = input.nlon, nlat = input.nlat, km = input.km;
  // Threads read the grid from about a million points up; below, one costs more than it saves.
  Grid grid = load_grid(open_grid_source(input, *grid_source), nlon, nlat, km,
                        input.points() >= (std::size_t{1} << 20) ? workers : 1);
  grid_in_chunks = !grid.read_directly;
  // A failed close of the grid source is reported, and the run goes on: the grid was read.
  if (grid.close_status != NC_NOERR) term.line({Item::text(library_line(grid.close_status))});
  std::vector<int>().swap(grid.REGION_MASK);  // in the basin masks now: the cell quantities take its memory
  DerivedGrid derived = derive_grid_quantities(grid, workers);
  // The corner latitudes and the cell edges are needed no more: the band lookup takes their memory
  // instead of fresh memory, whose first touch costs as much as its use in small virtual machines.
  for (auto* a : {&grid.ULAT, &grid.HTN, &grid.HTE}) std::vector<float>().swap(*a);
  std::optional<UserRegions> regions;
  if (!options.regions_file.empty()) {
    regions = read_regions_file(options.regions_file, RegionsGrid{nlon, nlat, &derived.CELL_LAT, &grid.TLON});
  }
  const BandLookup bands = build_band_lookup(grid, derived, workers, options.bands, regions ? &*regions : nullptr);
  if (regions) {
    for (std::vector<std::uint8_t>& mask : regions->masks) std::vector<std::uint8_t>().swap(mask);
  }
  // From here on only KMT, the cell areas and the band lookup are needed.
  for (auto* a : {&grid.amask, &grid.imask, &grid.pmask, &grid.smask}) std::vector<std::uint8_t>().swap(*a);
  for (auto* a : {&grid.TLON, &derived.CELL_LAT}) std::vector<float>().swap(*a);

  labels.time_units = input.time_units;
  labels.time_calendar = input.time_calendar;
  labels.time_type = input.time_type;
  labels.layout = options.layout;
  if (options.layout == Layout::cf) {
    labels.time_bounds = input.time_bounds;
    labels.source = options.source;
    labels.history = history_line(options.command);
    labels.input_file = name;
    labels.grid_file = *grid_source;
    labels.band_area = band_areas(bands, derived.CELL_AREA);
    labels.freshwater_mm_per_day = rules.freshwater_mm_per_day;
    if (const auto& units = input.fields[Field::SFWF].units) labels.freshwater_units = std::string(units->c_str());
    if (regions) labels.region_names = regions->names;
    labels.bands = options.bands;
    labels.counts = options.counts;
    if (options.counts) labels.level_counts = level_counts(bands, km);
    labels.transports = options.transports;
    labels.heat_flux_units = flux_units[kHeat];
    labels.freshwater_flux_units = flux_units[kFreshwater];
  }
  OutputFile output = create_output_file(labels, km, derived, catalogue);
  const int nvars = inquire_input_again(input);
  term.line({Item::integer(input.ntime), Item::integer(km), Item::integer(nvars)});

  // The input, and a grid file read beside it, as they were when they were opened: a file cut
  // short, copied over or rewritten while it is read gives zeros or another file's values.
  const auto check_files_unchanged = [&] {
    input.file.check();
    if (grid.source.path() != input.name) grid.source.check();
  };
  ZonalResults results(km, bands.regions, bands.bands);
  if (options.transports) results.keep_integrals();
  const auto finish_record = [&](int itime) {
    check_files_unchanged();  // every level of the record has been read
    term.line({Item::text("test case")});
    const AtlanticFreshwater200 band200 = average_record(rules, derived.lat, bands, results);
    if (band200.shown) {
      term.line({Item::text("asf(200)="), Item::real(band200.sum)});
      term.line({Item::text("asf(200)="), Item::real(band200.mean)});
    }
    blank_absent_results(absent, results);
    if (options.on_record) options.on_record(itime, results);
    std::lock_guard<std::mutex> library(netcdf_mutex());
    write_output_record(output, itime, input.time_values[static_cast<std::size_t>(itime - 1)], results, catalogue);
  };
  if (options.path == SumPath::plain) {
    LevelFields fields(input.points());
    LevelWeights weights(input.points());
    for (int itime = 1; itime <= input.ntime; ++itime) {
      begin_record(results);
      for (int k = 1; k <= km; ++k) {
        read_level_fields(input, itime, k, fields);
        if (k == 1 && options.transports) add_surface_integrals(bands, derived.CELL_AREA.data(), fields, integrands, results);
        prepare_level(k, nlon, nlat, fields, grid.KMT, derived.CELL_AREA, weights);
        accumulate_level(k, bands, grid.KMT, derived.CELL_AREA, weights, results);
      }
      finish_record(itime);
    }
  } else {
    // The levels of each record shared among the workers (processes forked here, before any
    // thread starts, or threads), this process summing the first run of them, as the plan shares
    // them now that the ocean points of every level are known.
    plan = plan_now(wet_points(bands, km));
    if (shared) {
      // The chunks of the level fields shared among threads, stack by stack.
      shared->sum_with(bands, derived.CELL_AREA, rules, plan, options.transports ? &integrands : nullptr);
      for (int itime = 1; itime <= input.ntime; ++itime) {
        begin_record(results);
        const FailedLevel failed = shared->sum_record(itime, results);
        refuse_failed_read(input, itime, failed.level, failed.read);
        finish_record(itime);
      }
    } else {
      std::vector<LevelRange> ranges = plan.ranges;
      std::optional<LevelWorkers> started;
      try {
        started.emplace(input, bands, derived.CELL_AREA, rules, ranges, plan.kind);
      } catch (const WorkersUnavailable&) {
        // No process or thread to be had (a limit on processes): a number of workers the program
        // chose becomes one, which gives the same results; one asked for is refused.
        if (asked > 0) throw;
        ranges = {LevelRange{1, km}};
        started.emplace(input, bands, derived.CELL_AREA, rules, ranges, plan.kind);
      }
      LevelWorkers& helpers = *started;
      LevelStream levels(input, ranges.front(), helpers.shared_records());
      BandSums sums(bands, derived.CELL_AREA, rules);
      if (options.transports) sums.integrate_fluxes(integrands);
      for (int itime = 1; itime <= input.ntime; ++itime) {
        begin_record(results);
        const FailedLevel failed = sum_record_levels(input, levels, sums, itime, ranges.front(), results);
        refuse_failed_read(input, itime, failed.level, failed.read);
        helpers.gather(itime, results);
        finish_record(itime);
      }
      helpers.finish();
    }
  }
  check_files_unchanged();
  close_output_file(output);
  return RunEnd::complete;
}

}  // namespace zm
