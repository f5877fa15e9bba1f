// What a run on one input will need, found from the file's header alone: the memory of its arrays
// and the bytes it reads. Batch schedulers ask for it before they start the run.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace zm {

struct RunEstimate {
  std::uint64_t memory_bytes = 0;  // what the run's own memory check computes for the file
  std::uint64_t read_bytes = 0;    // field slabs of every record and the grid variables, as stored
};

// Estimates the run on `path`, the grid file looked for in grid_dirs (see find_grid_file) when the
// input does not carry its own grid. Refuses (zm::Refusal, one line) a file the run would refuse
// before its first record, and a missing grid file; the memory of this machine plays no part.
// workers: as the run's -j (0: automatic, or ZONAL_MEAN_WORKERS); the memory is that of the
// workers the run would start.
// shape: the results beyond the default of the CF layout the run writes (RunOptions::regions_file,
// bands, counts, transports), which take memory of their own.
struct ResultShape {
  int user_regions = 0;  // the regions of a regions file; 0: the built-in ones
  int bands = 360;
  bool counts = false, integrals = false;
};
RunEstimate estimate_run(const std::string& path, const std::vector<std::string>& grid_dirs, int workers = 0,
                         const ResultShape& shape = {});

}  // namespace zm
