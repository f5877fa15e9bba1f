#include "run.hpp"

#include <algorithm>
#include <mutex>
#include <optional>

#include "band_lookup.hpp"
#include "band_sums.hpp"
#include "catalogue.hpp"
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
#include "run_plan.hpp"
#include "zonal_average.hpp"

namespace zm {

RunEnd run_zonal_mean(Terminal& term, const std::string& name, const RunOptions& options) {
  const Catalogue catalogue;
  guard_input_name(name);

  InputFile input = open_input_file(name);
  OutputLabels labels = prompt_output_labels(name);
  if (!options.output_path.empty()) labels.path = options.output_path;
  if (!options.title_name.empty()) labels.title_name = options.title_name;
  check_output_name(labels.path);
  reserve_array_memory(check_run_fits_in_memory(input));
  if (options.accept_sizes && !options.accept_sizes(input)) return RunEnd::declined;
  count_time_records(input);
  check_run_fits_in_memory(input);  // now with the time axis, before it is read
  read_time_values(input);
  lookup_field_variables(input);
  check_run_fits_in_memory(input);  // now with the chunk caches

  // The workers that share the levels of each record (the plain path has none): each keeps one
  // processor busy, unless its read-ahead thread copies the level fields out of a classic file
  // while it sums (fields it cannot map); fewer when the memory of more would not fit. As many
  // threads share the set-up.
  const bool direct = input.fields[Field::TEMP].present() && input.fields[Field::TEMP].path == FieldSource::Path::classic;
  const bool copied = direct && !input.map_level_fields;
  int workers = 1;
  if (options.path == SumPath::fused && input.ntime > 0) {
    workers = workers_for_run(options.workers, input.km, !copied);
    while (workers > 1 && !run_fits_in_memory(input, workers)) --workers;
  }

  const std::optional<std::string> grid_source = select_grid_source(input, options.grid_dirs);
  if (!grid_source) {
    const std::string grid_name = grid_file_name(input.nlat);
    term.line({Item::text("Need to link in "), Item::text(grid_name), Item::text(" as follows: ")});
    term.line({Item::text("ln -s /fs/zup/data0/mirelund/ferret/data/"), Item::text(grid_name), Item::text(" .")});
    term.line({Item::text("Stopping.")});
    return RunEnd::grid_file_missing;
  }
  const int nlon = input.nlon, nlat = input.nlat, km = input.km;
  const GridRules rules = GridRules::for_rows(nlat);
  // Threads read the grid from about a million points up; below, one costs more than it saves.
  Grid grid = load_grid(*grid_source, nlon, nlat, km, input.points() >= (std::size_t{1} << 20) ? workers : 1);
  // A failed close of the grid source is reported, and the run goes on: the grid was read.
  if (grid.close_status != NC_NOERR) term.line({Item::text(library_line(grid.close_status))});
  std::vector<int>().swap(grid.REGION_MASK);  // in the basin masks now: the cell quantities take its memory
  DerivedGrid derived = derive_grid_quantities(grid, workers);
  // The corner latitudes and the cell edges are needed no more: the band lookup takes their memory
  // instead of fresh memory, whose first touch costs as much as its use in small virtual machines.
  for (auto* a : {&grid.ULAT, &grid.HTN, &grid.HTE}) std::vector<float>().swap(*a);
  const BandLookup bands = build_band_lookup(grid, derived, workers);
  // From here on only KMT, the cell areas and the band lookup are needed.
  for (auto* a : {&grid.amask, &grid.imask, &grid.pmask, &grid.smask}) std::vector<std::uint8_t>().swap(*a);
  for (auto* a : {&grid.TLON, &derived.CELL_LAT}) std::vector<float>().swap(*a);

  labels.time_units = input.time_units;
  labels.time_calendar = input.time_calendar;
  OutputFile output = create_output_file(labels, km, derived, catalogue);
  const int nvars = inquire_input_again(input);
  term.line({Item::integer(input.ntime), Item::integer(km), Item::integer(nvars)});

  // The input, and a grid file read beside it, as they were when they were opened: a file cut
  // short, copied over or rewritten while it is read gives zeros or another file's values.
  const auto check_files_unchanged = [&] {
    input.file.check();
    if (grid.source.path() != input.name) grid.source.check();
  };
  ZonalResults results(km);
  const auto finish_record = [&](int itime) {
    check_files_unchanged();  // every level of the record has been read
    term.line({Item::text("test case")});
    const AtlanticFreshwater200 band200 = average_record(rules, derived.lat, bands, results);
    term.line({Item::text("asf(200)="), Item::real(band200.sum)});
    term.line({Item::text("asf(200)="), Item::real(band200.mean)});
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
        prepare_level(k, nlon, nlat, fields, grid.KMT, derived.CELL_AREA, weights);
        accumulate_level(k, bands, grid.KMT, derived.CELL_AREA, weights, results);
      }
      finish_record(itime);
    }
  } else {
    // The levels of each record shared among the workers (processes forked here, before any
    // thread starts, or threads), this process summing the first run of them. Reading is the
    // bound when the library reads the level fields; a mapped field costs little more than its
    // sums to read.
    ReadCost read;
    read.per_value = !direct ? 10.0 : input.map_level_fields ? 0.25 : 1.0;
    for (const ChunkCache& c : input.chunk_caches) read.chunk_levels = std::max(read.chunk_levels, c.levels);
    const std::vector<double> costs = level_costs(bands, input.points(), km, read);
    if (!workers_asked_for(options.workers)) workers = std::min(workers, workers_for_work(costs));
    std::vector<LevelRange> ranges = share_levels(costs, workers, read.chunk_levels);
    const WorkerKind kind = input.map_level_fields ? WorkerKind::thread : WorkerKind::process;
    std::optional<LevelWorkers> started;
    try {
      started.emplace(input, bands, derived.CELL_AREA, rules, ranges, kind);
    } catch (const WorkersUnavailable&) {
      // No process or thread to be had (a limit on processes): a number of workers the program
      // chose becomes one, which gives the same results; one asked for is refused.
      if (workers_asked_for(options.workers)) throw;
      ranges = share_levels(costs, 1, read.chunk_levels);
      started.emplace(input, bands, derived.CELL_AREA, rules, ranges, kind);
    }
    LevelWorkers& helpers = *started;
    LevelStream levels(input, ranges.front());
    BandSums sums(bands, derived.CELL_AREA, rules);
    for (int itime = 1; itime <= input.ntime; ++itime) {
      begin_record(results);
      const FailedLevel failed = sum_record_levels(input, levels, sums, itime, ranges.front(), results);
      refuse_failed_read(input, itime, failed.level, failed.read);
      helpers.gather(itime, results);
      finish_record(itime);
    }
    helpers.finish();
  }
  check_files_unchanged();
  close_output_file(output);
  return RunEnd::complete;
}

}  // namespace zm
