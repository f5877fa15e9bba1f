// Test fixtures: small netCDF files written by the tests themselves, scratch directories and a
// way to run the built program as a user does.
#pragma once

#include <netcdf.h>

#include <functional>
#include <string>
#include <vector>

namespace fixture {

// Writes one netCDF file; every call must succeed or the test fails loudly.
class NcWriter {
 public:
  explicit NcWriter(const std::string& path, int cmode = NC_CLOBBER);
  ~NcWriter();
  NcWriter(const NcWriter&) = delete;
  NcWriter& operator=(const NcWriter&) = delete;

  int dim(const std::string& name, std::size_t len);  // NC_UNLIMITED for the record dimension
  int var(const std::string& name, nc_type type, const std::vector<int>& dims);
  void text(int varid, const std::string& att, const std::string& value);
  void end_def();
  void put(int varid, const std::vector<float>& v);
  void put(int varid, const std::vector<int>& v);
  void put(int varid, const std::vector<double>& v);
  void put(int varid, const std::vector<short>& v);
  void put_slab(int varid, const std::vector<std::size_t>& start, const std::vector<std::size_t>& count,
                const std::vector<float>& v);
  void put_slab(int varid, const std::vector<std::size_t>& start, const std::vector<std::size_t>& count,
                const std::vector<double>& v);
  void close();

 private:
  int id_ = -1;
  std::string path_;
};

// A complete, valid history file, small by default; tests change what they need.
struct History {
  int nlon = 4, nlat = 3, km = 60, ntime = 1;
  std::string lon_dim = "nlon", lat_dim = "nlat", lev_dim = "z_t", time_dim = "time";
  // Grid record, nlon x nlat with the longitude index fastest (ULAT and TLONG in degrees).
  std::vector<int> KMT, REGION_MASK;
  std::vector<float> ULAT, TLONG, HTN, HTE, dz;
  std::vector<double> time;
  bool grid_in_file = true;
  // Grid variables written (history file or grid file); tests leave some out.
  std::vector<std::string> grid_vars = {"KMT", "REGION_MASK", "ULAT", "TLONG", "HTN", "HTE", "dz"};
  // Field variables written, each (time, depth, lat, lon) or (time, lat, lon).
  std::vector<std::string> level_vars = {"TEMP", "SALT", "PD"};
  std::vector<std::string> surface_vars = {"SHF", "SSH", "SFWF", "QFLUX"};
  // Value of a field variable at record itime, level k (1 for surface fields), point (i, j), all
  // counted from 1.
  std::function<float(const std::string& var, int itime, int k, int i, int j)> value;

  // Fills every array the defaults leave empty: all ocean, full depth, region 2, a regular grid.
  void complete();
  std::size_t points() const { return static_cast<std::size_t>(nlon) * static_cast<std::size_t>(nlat); }
};

void write_history(const std::string& path, History h);
// A grid file ("oqa1_grid.nc" and friends) holding the grid record of h.
void write_grid_file(const std::string& path, History h);

// A fresh directory that is removed with everything in it when the owner goes away; while it
// lives it is the working directory.
class ScratchDir {
 public:
  ScratchDir();
  ~ScratchDir();
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;
  const std::string& path() const { return path_; }
  std::string file(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
  std::string previous_;
};

struct RunResult {
  int exit_status = -1;
  std::string out;  // standard output
  std::string err;  // standard error
};

// Runs a command through the shell in the working directory with the given standard input.
RunResult run_command(const std::string& command, const std::string& input);

// Runs the built program with the name typed at its prompt (a line end is added).
RunResult run_program(const std::string& typed_name);

// The built program started with `typed_name` at its prompt and a standard output pipe that has
// room for the prompt, the empty line and the counts line only: the counts line follows the
// creation of the output, so the program is then held in its next write, inside the run.
// start_held_run returns once the temporary output has appeared in the working directory and the
// program has had time to reach that write.
struct HeldRun {
  int pid = -1;
  int out_fd = -1;            // the read end of the program's standard output
  bool partial_seen = false;  // the temporary ".part" output appeared
  bool running = false;       // the program had not ended when start_held_run returned
  HeldRun() = default;
  HeldRun(HeldRun&& other) noexcept;
  HeldRun& operator=(HeldRun&&) = delete;
  ~HeldRun();  // a program not ended by end_held_run is killed, so no test leaves one behind
};
HeldRun start_held_run(const std::string& typed_name);
// Sends `sig` to the held program, reads the rest of its standard output and waits for it; gives
// its wait status and what it wrote after the held point.
int end_held_run(HeldRun& run, int sig, std::string* out = nullptr);

bool exists(const std::string& path);
std::string read_file(const std::string& path);
std::vector<std::string> list_dir(const std::string& path);

}  // namespace fixture
