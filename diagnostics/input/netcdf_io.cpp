#include "netcdf_io.hpp"

#include "classic_header.hpp"

#include <hdf5.h>
#include <sys/file.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <cstdio>
#include <limits>

namespace zm {

NcFile& NcFile::operator=(NcFile&& other) noexcept {
  if (this != &other) {
    close();
    id_ = other.id_;
    other.id_ = -1;
  }
  return *this;
}

NcFile::~NcFile() { close(); }

int NcFile::close() {
  if (id_ < 0) return NC_NOERR;
  const int status = nc_close(id_);
  id_ = -1;
  return status;
}

std::size_t VarInfo::count() const {
  std::size_t n = 1;
  for (std::size_t len : dimlens) {
    if (len != 0 && n > std::numeric_limits<std::size_t>::max() / len) {
      return std::numeric_limits<std::size_t>::max();
    }
    n *= len;
  }
  return n;
}

std::size_t VarInfo::value_size() const {
  switch (type) {
    case NC_BYTE: case NC_UBYTE: case NC_CHAR: return 1;
    case NC_SHORT: case NC_USHORT: return 2;
    case NC_INT: case NC_UINT: case NC_FLOAT: return 4;
    case NC_DOUBLE: case NC_INT64: case NC_UINT64: return 8;
    default: return 0;
  }
}

bool VarInfo::numeric() const {
  switch (type) {
    case NC_BYTE: case NC_SHORT: case NC_INT: case NC_FLOAT: case NC_DOUBLE:
    case NC_UBYTE: case NC_USHORT: case NC_UINT: case NC_INT64: case NC_UINT64:
      return true;
    default:
      return false;
  }
}

void check_system(int error, const std::string& problem, const std::string& remedy) {
  throw Refusal(problem, remedy, message_line(std::strerror(error)));
}

void check(int status, const std::string& problem, const std::string& remedy) {
  if (status != NC_NOERR) throw Refusal(problem, remedy, library_line(status));
}

std::string library_line(int status) { return message_line(nc_strerror(status)); }


std::mutex& netcdf_mutex() {
  static std::mutex m;
  return m;
}


bool out_of_memory(int status) { return status == NC_ENOMEM || status == ENOMEM; }

void keep_library_from_run_control_files() {
  // The library reads .ncrc, .daprc and .dodsrc from the working directory and HOME at its first
  // call, for remote access the program never uses; a named pipe of that name would hang it.
  ::setenv("NCRCENV_IGNORE", "1", 1);
}

NcFile open_read_only(const WatchedFile& file) {
  const std::string& path = file.path();
  const std::string& role = file.role();
  // Checked before the library reads the header: it allocates whatever sizes a damaged header
  // claims (a name of gigabytes in a file of kilobytes).
  // Every open goes to the file opened and looked at, whatever its name names meanwhile.
  const std::string same_file = file.same_file_path();
  std::string damage;
  const std::optional<std::uint64_t> end = classic_data_end(same_file, &damage);
  if (!damage.empty()) {
    throw Refusal("The " + role + " " + quoted(path) + " has a damaged header (" + damage + ")",
                  "copy the file again or write it anew");
  }
  struct stat st {};
  if (end && ::fstat(file.fd(), &st) == 0 && static_cast<std::uint64_t>(st.st_size) < *end) {
    throw Refusal("The " + role + " " + quoted(path) + " is cut short: its header describes at least " +
                      std::to_string(*end) + " bytes but the file holds " + std::to_string(st.st_size),
                  "copy the file again completely");
  }
  keep_library_from_run_control_files();
  int id = -1;
  const int status = open_dataset(same_file, &id);
  if (status != NC_NOERR) {
    // A netCDF-4 file that a writer holds open (the model still running) is locked by it.
    if (::flock(file.fd(), LOCK_SH | LOCK_NB) != 0 && errno == EWOULDBLOCK) {
      throw Refusal("The " + role + " " + quoted(path) +
                        " is in use: another program has it open for writing (the model may still be running). "
                        "Run again once that program has closed it",
                    "", library_line(status));
    }
    if (out_of_memory(status)) {
      check(status, "Not enough memory to open the " + role + " " + quoted(path),
            "run with more memory or a higher memory limit");
    }
    check(status, "Cannot open the " + role + " " + quoted(path) + " as a netCDF file",
          "check that it is a complete netCDF file");
  }
  NcFile nc(id);
  if (!file.names_it_for_certain()) file.check_path_still_names_it();  // opened by its name
  return nc;
}

void quiet_library_errors() {
  // The HDF5 library prints its whole error stack on standard error from every thread but those
  // the netCDF library set up; the failure's own line says enough.
  thread_local bool quiet = false;
  if (quiet) return;
  H5Eset_auto2(H5E_DEFAULT, nullptr, nullptr);
  quiet = true;
}

int open_dataset(const std::string& path, int* id) {
  // The library drops the leading blanks of a name and takes "scheme://..." for a URL; a name
  // relative to the working directory goes to it as "./name", which it takes as it stands.
  const std::string library_path = path.starts_with('/') ? path : "./" + path;
  // The library reads a classic file through a buffer of this size; its default (the file
  // system's block) costs a system call per few kilobytes of every slab.
  std::size_t buffer = kReadBufferBytes;
  return nc__open(library_path.c_str(), NC_NOWRITE, &buffer, id);
}

std::vector<VarInfo> inquire_variables(int ncid, const std::string& path) {
  const std::string failed = "Cannot inquire the variables of " + quoted(path);
  const std::string damaged = "the file may be damaged";
  int nvars = 0;
  check(nc_inq_nvars(ncid, &nvars), failed, damaged);
  std::vector<VarInfo> vars(static_cast<std::size_t>(nvars));
  for (int v = 0; v < nvars; ++v) {
    VarInfo& info = vars[static_cast<std::size_t>(v)];
    info.id = v;
    char name[NC_MAX_NAME + 1] = {};
    int ndims = 0;
    check(nc_inq_var(ncid, v, name, &info.type, &ndims, nullptr, nullptr), failed, damaged);
    info.name = name;
    info.dimids.resize(static_cast<std::size_t>(ndims));
    info.dimlens.resize(static_cast<std::size_t>(ndims));
    if (ndims > 0) check(nc_inq_vardimid(ncid, v, info.dimids.data()), failed, damaged);
    for (int d = 0; d < ndims; ++d) {
      check(nc_inq_dimlen(ncid, info.dimids[static_cast<std::size_t>(d)], &info.dimlens[static_cast<std::size_t>(d)]),
            failed, damaged);
    }
  }
  return vars;
}

// A text attribute of a variable, byte for byte (a terminating zero byte some writers count in
// its length included), or a netCDF-4 string attribute of one string; nothing when it is missing
// or neither.
std::optional<std::string> text_attribute(int ncid, int varid, const char* name) {
  nc_type type = NC_NAT;
  std::size_t len = 0;
  if (nc_inq_att(ncid, varid, name, &type, &len) != NC_NOERR) return std::nullopt;
  if (type == NC_STRING) {
    if (len != 1) return std::nullopt;
    char* value = nullptr;
    if (nc_get_att_string(ncid, varid, name, &value) != NC_NOERR) return std::nullopt;
    std::optional<std::string> text;
    if (value != nullptr) text = std::string(value);
    nc_free_string(1, &value);
    return text;
  }
  if (type != NC_CHAR) return std::nullopt;
  std::string value(len, '\0');
  if (len > 0 && nc_get_att_text(ncid, varid, name, value.data()) != NC_NOERR) return std::nullopt;
  return value;
}

}  // namespace zm
