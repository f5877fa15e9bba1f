#include "netcdf_io.hpp"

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

bool VarInfo::numeric() const {
  switch (type) {
    case NC_BYTE: case NC_SHORT: case NC_INT: case NC_FLOAT: case NC_DOUBLE:
    case NC_UBYTE: case NC_USHORT: case NC_UINT: case NC_INT64: case NC_UINT64:
      return true;
    default:
      return false;
  }
}

void check(Terminal& term, int status, const std::string& what) {
  if (status == NC_NOERR) return;
  report_netcdf_status(term, status);
  throw Refusal(what);
}

std::string quoted(const std::string& s) { return "\"" + s + "\""; }

NcFile open_read_only(Terminal& term, const std::string& path, const std::string& role) {
  int id = -1;
  check(term, nc_open(path.c_str(), NC_NOWRITE, &id),
        "Cannot open the " + role + " " + quoted(path) +
            " as a netCDF file; check that it is a complete netCDF file. Stop.");
  return NcFile(id);
}

std::vector<VarInfo> inquire_variables(Terminal& term, int ncid, const std::string& path) {
  const std::string failed = "Cannot inquire the variables of " + quoted(path) +
                             "; the file may be damaged. Stop.";
  int nvars = 0;
  check(term, nc_inq_nvars(ncid, &nvars), failed);
  std::vector<VarInfo> vars(static_cast<std::size_t>(nvars));
  for (int v = 0; v < nvars; ++v) {
    VarInfo& info = vars[static_cast<std::size_t>(v)];
    info.id = v;
    char name[NC_MAX_NAME + 1] = {};
    int ndims = 0;
    check(term, nc_inq_var(ncid, v, name, &info.type, &ndims, nullptr, nullptr), failed);
    info.name = name;
    info.dimids.resize(static_cast<std::size_t>(ndims));
    info.dimlens.resize(static_cast<std::size_t>(ndims));
    if (ndims > 0) check(term, nc_inq_vardimid(ncid, v, info.dimids.data()), failed);
    for (int d = 0; d < ndims; ++d) {
      check(term, nc_inq_dimlen(ncid, info.dimids[static_cast<std::size_t>(d)],
                                &info.dimlens[static_cast<std::size_t>(d)]),
            failed);
    }
  }
  return vars;
}

}  // namespace zm
