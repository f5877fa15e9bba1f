// The zonal-mean output file, in the legacy layout (the catalogue's 31 variables, a basin in
// each result's name) or in a CF layout (a basin dimension, band centres with bounds, region
// names, cell measures; cf_layout.hpp): defined, the axes written, one record per input record.
// It is written in a private place beside its final name and given that name only once it is
// complete and on the disk (partial_output.hpp), so a failed or interrupted run never leaves a
// partial file under the final name.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "catalogue.hpp"
#include "derived_grid.hpp"
#include "netcdf_io.hpp"
#include "partial_output.hpp"
#include "results.hpp"

namespace zm {

// "TSDsurf_" followed by the input name as typed (trailing blanks removed).
std::string output_file_name(const std::string& input_name);

enum class Layout { legacy, cf };

// What the output is called, how it is laid out and what of the input it repeats.
struct OutputLabels {
  std::string path;        // where the file goes
  std::string title_name;  // the input's name in the title attribute
  Layout layout = Layout::legacy;
  // The input time variable's units (else the catalogue's) and calendar (else none), byte for
  // byte; its type (a double time is written as doubles, any other as floats in the legacy
  // layout; the CF layout writes doubles); the bounds of each record's time, when it has them.
  std::optional<std::string> time_units, time_calendar;
  nc_type time_type = NC_FLOAT;
  std::vector<double> time_bounds;
  // The CF layout's global attributes: the program and its version, the command that ran, the
  // input's and the grid source's names.
  std::string source, history, input_file, grid_file;
  // The CF layout: each region's ocean area of each band (the legacy's areag ... areap), written
  // once, and what the comment of the freshwater flux says of its units.
  std::vector<std::vector<float>> band_area;
  bool freshwater_mm_per_day = false;
  std::optional<std::string> freshwater_units;  // the input's SFWF's, when it says
  // The CF layout's regions, in the order of the results: the user's names (empty: the four
  // built-in regions); and its bands (the legacy axis unless a tiling).
  std::vector<std::string> region_names;
  BandAxis bands;
  // With the counts: the ocean cells of each region, level and band (level_counts, km x bands,
  // the level index fastest), written with the axes; the level areas are written with the first
  // record, from its results.
  bool counts = false;
  std::vector<std::vector<std::int32_t>> level_counts;
  // With the transports: the integrals and transports of each record, and what the comments say
  // of the fluxes' units in the input.
  bool transports = false;
  std::string heat_flux_units, freshwater_flux_units;
};

// Refuses, before any work, an output path that could not be given to the finished output: its
// last part longer than its file system allows, or the name of a directory.
void check_output_name(const std::string& path);

class OutputFile {
 public:
  OutputFile(PartialOutput partial, NcFile nc, const OutputLabels& labels, int km);
  OutputFile(OutputFile&& other) noexcept = default;
  OutputFile& operator=(OutputFile&&) = delete;
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;
  ~OutputFile() = default;  // an output that was not closed successfully is removed

  const std::string& path() const { return partial_.final_path(); }
  // The private directory the file is written in until it is complete.
  const std::string& temporary_path() const { return partial_.private_path(); }
  int id() const { return nc_.id(); }
  int km() const { return km_; }
  Layout layout() const { return layout_; }
  bool counts() const { return counts_; }
  bool transports() const { return transports_; }

 private:
  friend void close_output_file(OutputFile&);
  PartialOutput partial_;
  NcFile nc_;
  int km_ = 0;
  Layout layout_ = Layout::legacy;
  bool counts_ = false, transports_ = false;
};

// Creates and defines the file and writes the axes (and, in the CF layout, the regions and the
// band areas).
OutputFile create_output_file(const OutputLabels& labels, int km, const DerivedGrid& d, const Catalogue& cat);

// The output of a run of the input name typed at the prompt: TSDsurf_<name> beside it, the name
// in the title, no time attributes of the input.
OutputLabels prompt_output_labels(const std::string& input_name);

// Writes the time value and the results of record itime (from 1).
void write_output_record(OutputFile& out, int itime, double time_value, const ZonalResults& r, const Catalogue& cat);

// Closes the file and gives it its final name, replacing any earlier file of that name.
void close_output_file(OutputFile& out);

}  // namespace zm
