// Small owners and helpers around the netCDF C library, shared by the reading and writing units.
#pragma once

#include <netcdf.h>

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "refusal.hpp"
#include "terminal.hpp"  // message_line
#include "text.hpp"
#include "watched_file.hpp"

namespace zm {

// An open netCDF dataset, closed when the owner goes away.
class NcFile {
 public:
  NcFile() = default;
  explicit NcFile(int id) : id_(id) {}
  NcFile(NcFile&& other) noexcept : id_(other.id_) { other.id_ = -1; }
  NcFile& operator=(NcFile&& other) noexcept;
  NcFile(const NcFile&) = delete;
  NcFile& operator=(const NcFile&) = delete;
  ~NcFile();

  int id() const { return id_; }
  bool is_open() const { return id_ >= 0; }
  int close();  // the library's status; the handle is given up either way

 private:
  int id_ = -1;
};

// What one variable inquiry tells: any number of dimensions.
struct VarInfo {
  int id = -1;
  std::string name;
  nc_type type = NC_NAT;
  std::vector<int> dimids;
  std::vector<std::size_t> dimlens;
  std::size_t count() const;  // number of values; 0 when a dimension is empty
  bool numeric() const;       // can be read as integers or floats
  std::size_t value_size() const;  // bytes of one value as stored (0: not an atomic type)
};

// The line that reports a failed call of the library: its message for the status in exactly 80
// columns (cut or padded with blanks).
std::string library_line(int status);

// After a checked netCDF call: on failure, a refusal whose line says what could not be done,
// preceded by the library's line.
void check(int status, const std::string& problem, const std::string& remedy);

// After a failed call of the system (errno `error`): a refusal preceded by the system's message in
// the same 80 columns.
[[noreturn]] void check_system(int error, const std::string& problem, const std::string& remedy);

// Keeps the HDF5 library from printing its error stacks from this thread (once per thread; the
// library's mutex held, as for every call of it).
void quiet_library_errors();

// Buffer size asked of the library when it reads a classic-format file.
constexpr std::size_t kReadBufferBytes = 256 * 1024;

// Opens a watched file read-only as a netCDF dataset; refuses a file in the classic formats that
// is shorter than its header says (a half-copied file), since the library would read the missing
// part as zeros, or whose header the library would misread, and says so when a netCDF-4 file is
// in use by a writer.
NcFile open_read_only(const WatchedFile& file);

// Whether a failed call ran out of memory (the library's NC_ENOMEM, or the system's ENOMEM that
// it passes on): the run needs more memory, the file is not at fault.
bool out_of_memory(int status);

// Keeps the netCDF library from reading its run-control files (.ncrc, .daprc, .dodsrc): the
// program reads local files only. Called before the library's first call.
void keep_library_from_run_control_files();

// The library's open of a dataset, read-only, with the checks of open_read_only already made
// (a worker opening the input again); the library's status.
int open_dataset(const std::string& path, int* id);

// A text attribute of a variable, byte for byte (a terminating zero byte some writers count in
// its length included), or a netCDF-4 string attribute of one string; nothing when it is missing
// or neither.
std::optional<std::string> text_attribute(int ncid, int varid, const char* name);

// Every variable of an open dataset, in file order.
std::vector<VarInfo> inquire_variables(int ncid, const std::string& path);

// The netCDF library is not safe for calls from two threads at once: whoever calls it while the
// input is read ahead on a second thread holds this lock.
std::mutex& netcdf_mutex();

}  // namespace zm
