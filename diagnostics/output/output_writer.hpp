// The zonal-mean output file: definition from the catalogue, the axes, one record per input
// record. It is written under a hidden temporary name beside its final one, locked while it is
// written, and renamed only once it is complete and on the disk, so a failed or interrupted run
// never leaves a partial file under the final name; the next run removes the partial output of
// one that was killed.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "catalogue.hpp"
#include "derived_grid.hpp"
#include "netcdf_io.hpp"
#include "results.hpp"

namespace zm {

// "TSDsurf_" followed by the input name as typed (trailing blanks removed).
std::string output_file_name(const std::string& input_name);

// What the output is called and what of the input it repeats.
struct OutputLabels {
  std::string path;        // where the file goes
  std::string title_name;  // the input's name in the title attribute
  // The input time variable's units (else the catalogue's) and calendar (else none).
  std::optional<std::string> time_units, time_calendar;
};

// Refuses, before any work, an output path that could not be given to the finished output: its
// last part longer than its file system allows, or the name of a directory.
void check_output_name(const std::string& path);

class OutputFile {
 public:
  OutputFile() = default;
  OutputFile(OutputFile&& other) noexcept;
  OutputFile& operator=(OutputFile&&) = delete;
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;
  ~OutputFile();  // an output that was not closed successfully is removed

  const std::string& path() const { return path_; }
  const std::string& temporary_path() const { return temp_path_; }

 private:
  friend OutputFile create_output_file(const OutputLabels&, int, const DerivedGrid&, const Catalogue&);
  friend void write_output_record(OutputFile&, int, float, const ZonalResults&, const Catalogue&);
  friend void close_output_file(OutputFile&);
  void discard();

  NcFile nc_;
  std::string path_;
  std::string temp_path_;
  int lock_fd_ = -1;  // the partial output, locked while this run writes it
  int km_ = 0;
};

// Creates and defines the file and writes the lat and lev axes.
OutputFile create_output_file(const OutputLabels& labels, int km, const DerivedGrid& d, const Catalogue& cat);

// The output of a run of the input name typed at the prompt: TSDsurf_<name> beside it, the name
// in the title, no time attributes of the input.
OutputLabels prompt_output_labels(const std::string& input_name);

// Writes the time value and the 28 results of record itime (from 1).
void write_output_record(OutputFile& out, int itime, float time_value, const ZonalResults& r, const Catalogue& cat);

// Closes the file and gives it its final name, replacing any earlier file of that name.
void close_output_file(OutputFile& out);

}  // namespace zm
