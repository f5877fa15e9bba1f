#include "output_writer.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <random>
#include <utility>
#include <vector>

#include "missing_value.hpp"
#include "process_guard.hpp"

namespace zm {

namespace {

std::string directory_of(const std::string& path) {
  const auto slash = path.find_last_of('/');
  return slash == std::string::npos ? std::string(".") : path.substr(0, slash + 1);
}

std::string base_name_of(const std::string& path) {
  const auto slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The start of the hidden names of partial outputs of one final name, in its directory:
// ".TSDsurf-" and a digest of the final name (FNV-1a), so that a run finds the partial outputs
// of its own output among those of others.
std::string partial_prefix(const std::string& final_path) {
  std::uint64_t h = 0xcbf29ce484222325u;
  for (const unsigned char c : base_name_of(final_path)) {
    h ^= c;
    h *= 0x100000001b3u;
  }
  char digest[32];
  std::snprintf(digest, sizeof digest, ".TSDsurf-%08x-", static_cast<unsigned>((h >> 32) ^ h));
  const std::string dir = directory_of(final_path);
  return (dir == "." ? std::string() : dir) + digest;
}

// Whether path still names the file open on fd.
bool names_file(const std::string& path, int fd) {
  struct stat by_name {}, by_fd {};
  return ::lstat(path.c_str(), &by_name) == 0 && ::fstat(fd, &by_fd) == 0 && by_name.st_dev == by_fd.st_dev &&
         by_name.st_ino == by_fd.st_ino;
}

// Removes the partial outputs of this final name whose writer is gone: a run holds a lock on its
// partial output until it has renamed it, so one that can be locked was left by a run that was
// killed. One that another live run is writing stays.
void remove_stale_partial_outputs(const std::string& final_path) {
  const std::string prefix = partial_prefix(final_path);
  const std::string dir = directory_of(final_path);
  const std::string name_prefix = base_name_of(prefix);
  DIR* d = ::opendir(dir.c_str());
  if (d == nullptr) return;
  std::vector<std::string> stale;
  while (const dirent* e = ::readdir(d)) {
    const std::string n = e->d_name;
    if (n.starts_with(name_prefix) && n.ends_with(".part")) stale.push_back((dir == "." ? std::string() : dir) + n);
  }
  ::closedir(d);
  for (const std::string& path : stale) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) continue;
    struct stat st {};
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && ::flock(fd, LOCK_EX | LOCK_NB) == 0 && names_file(path, fd)) {
      ::unlink(path.c_str());
    }
    ::close(fd);
  }
}

}  // namespace

std::string output_file_name(const std::string& input_name) { return "TSDsurf_" + input_name; }

void check_output_name(const std::string& path) {
  const std::string dir = directory_of(path);
  const std::string cannot = "Cannot give the output file its name " + quoted(path);
  const long name_max = ::pathconf(dir.c_str(), _PC_NAME_MAX);  // -1: no such directory, found later
  const std::size_t length = base_name_of(path).size();
  if (name_max > 0 && length > static_cast<std::size_t>(name_max)) {
    throw Refusal(cannot + ": it is " + std::to_string(length) + " bytes long and the file system takes names of at most " +
                      std::to_string(name_max),
                  "give the input a shorter name (a link will do)");
  }
  struct stat st {};
  if (::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
    throw Refusal(cannot + ": a directory of that name is in the way", "move it away or give the input another name");
  }
}

OutputFile::OutputFile(OutputFile&& other) noexcept
    : nc_(std::move(other.nc_)), path_(std::move(other.path_)), temp_path_(std::move(other.temp_path_)),
      lock_fd_(std::exchange(other.lock_fd_, -1)), km_(other.km_) {
  other.temp_path_.clear();
}

OutputFile::~OutputFile() { discard(); }

void OutputFile::discard() {
  nc_.close();
  if (!temp_path_.empty()) {
    ::unlink(temp_path_.c_str());
    temp_path_.clear();
    release_partial_output();
  }
  if (lock_fd_ >= 0) ::close(std::exchange(lock_fd_, -1));
}

OutputLabels prompt_output_labels(const std::string& input_name) {
  return OutputLabels{output_file_name(input_name), input_name, std::nullopt, std::nullopt};
}

OutputFile create_output_file(const OutputLabels& labels, int km, const DerivedGrid& d, const Catalogue& cat) {
  OutputFile out;
  out.path_ = labels.path;
  out.km_ = km;
  const std::string dir = directory_of(out.path_);
  const std::string cannot_create = "Cannot create the output file " + quoted(out.path_);
  const std::string writable = "check that its directory exists and is writable";

  remove_stale_partial_outputs(out.path_);
  // A fresh hidden name in the same directory, created exclusively and locked until it is renamed.
  std::random_device seed;
  std::mt19937 gen(seed() ^ static_cast<unsigned>(::getpid()));
  const std::string prefix = partial_prefix(out.path_);
  for (int attempt = 0; attempt < 100 && out.lock_fd_ < 0; ++attempt) {
    char suffix[32];
    std::snprintf(suffix, sizeof suffix, "%06x.part", static_cast<unsigned>(gen() & 0xffffffu));
    const std::string path = prefix + suffix;
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) {
      if (errno == EEXIST) continue;
      check_system(errno, cannot_create, writable);
    }
    // Another run may have taken it for stale between its creation and the lock: then it is gone.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0 || !names_file(path, fd)) {
      ::close(fd);
      continue;
    }
    out.temp_path_ = path;
    out.lock_fd_ = fd;
  }
  if (out.lock_fd_ < 0) check(NC_EEXIST, cannot_create, writable);
  guard_partial_output(out.temp_path_);
  int id = -1;
  // Written through a buffer of 256 KiB rather than the library's 8 KiB blocks, each read back
  // before it is written; without the fill values that every new record would first get, since
  // every value of every record is written.
  std::size_t buffer = 256 * 1024;
  check(nc__create(out.temp_path_.c_str(), NC_CLOBBER, 0, &buffer, &id), cannot_create, writable);  // the file made above
  out.nc_ = NcFile(id);
  int fill = 0;
  check(nc_set_fill(id, NC_NOFILL, &fill), cannot_create, writable);
  if (!names_file(out.temp_path_, out.lock_fd_)) {
    throw Refusal("The partial output " + quoted(out.temp_path_) + " was replaced while it was created", "run again");
  }
  guard_partial_output(out.temp_path_);

  const std::string cannot_define = "Cannot define the output file " + quoted(out.path_);
  const std::string full = "the disk may be full";
  auto put_text = [&](int varid, const char* att, const std::string& value) {
    check(nc_put_att_text(id, varid, att, value.size(), value.data()), cannot_define, full);
  };

  int dim[3];
  check(nc_def_dim(id, cat.row(1).name.c_str(), kBands, &dim[0]), cannot_define, full);
  check(nc_def_dim(id, cat.row(2).name.c_str(), static_cast<std::size_t>(km), &dim[1]), cannot_define, full);
  check(nc_def_dim(id, cat.row(3).name.c_str(), NC_UNLIMITED, &dim[2]), cannot_define, full);

  for (int r = 1; r <= 3; ++r) {  // the axes take their dimension by row position
    const CatalogueEntry& e = cat.row(r);
    int varid = -1;
    check(nc_def_var(id, e.name.c_str(), NC_FLOAT, 1, &dim[r - 1], &varid), cannot_define, full);
    // The time axis keeps the input's values, so it keeps their units and calendar too.
    put_text(varid, "units", r == 3 && labels.time_units ? *labels.time_units : e.units);
    put_text(varid, "long_name", e.long_name);
    if (r == 2) put_text(varid, "positive", "down");
    if (r == 3 && labels.time_calendar) put_text(varid, "calendar", *labels.time_calendar);
  }
  for (int r = 4; r <= kCatalogueRows; ++r) {
    const CatalogueEntry& e = cat.row(r);
    const int dims3[3] = {dim[2], dim[1], dim[0]};
    const int dims2[2] = {dim[2], dim[0]};
    int varid = -1;
    check(nc_def_var(id, e.name.c_str(), NC_FLOAT, e.ndims == 3 ? 3 : 2, e.ndims == 3 ? dims3 : dims2, &varid),
          cannot_define, full);
    put_text(varid, "units", e.units);
    put_text(varid, "long_name", e.long_name);
    check(nc_put_att_float(id, varid, "missing_value", NC_FLOAT, 1, &kMissing), cannot_define, full);
    check(nc_put_att_float(id, varid, "_FillValue", NC_FLOAT, 1, &kMissing), cannot_define, full);
  }
  put_text(NC_GLOBAL, "title", trim_trailing_blanks("zonal mean fields from " + labels.title_name));
  check(nc_enddef(id), cannot_define, full);

  const std::string cannot_write = "Cannot write the axes of the output file " + quoted(out.path_);
  int varid = -1;
  check(nc_inq_varid(id, cat.row(1).name.c_str(), &varid), cannot_write, full);
  check(nc_put_var_float(id, varid, d.lat.data()), cannot_write, full);
  check(nc_inq_varid(id, cat.row(2).name.c_str(), &varid), cannot_write, full);
  check(nc_put_var_float(id, varid, d.lev.data()), cannot_write, full);
  return out;
}

void write_output_record(OutputFile& out, int itime, float time_value, const ZonalResults& r, const Catalogue& cat) {
  const int id = out.nc_.id();
  const std::size_t rec = static_cast<std::size_t>(itime - 1);
  const std::size_t km = static_cast<std::size_t>(out.km_);
  const std::string cannot_write = "Cannot write record " + std::to_string(itime) + " to the output file " +
                                   quoted(out.path_);
  const std::string full = "the disk may be full";
  int varid = -1;
  check(nc_inq_varid(id, cat.row(3).name.c_str(), &varid), cannot_write, full);
  const std::size_t tstart[1] = {rec};
  const std::size_t tcount[1] = {1};
  check(nc_put_vara_float(id, varid, tstart, tcount, &time_value), cannot_write, full);

  std::vector<float> buffer;
  for (int row = 4; row <= kCatalogueRows; ++row) {
    const CatalogueEntry& e = cat.row(row);
    const std::vector<float>* values = r.find(e.name);
    if (values == nullptr) throw Refusal("Cannot happen: the output variable " + quoted(e.name) + " has no results", "");
    check(nc_inq_varid(id, e.name.c_str(), &varid), cannot_write, full);
    if (e.ndims == 3) {
      // In the file the band index runs fastest; in memory the level index does.
      buffer.resize(kBands * km);
      for (std::size_t k = 0; k < km; ++k) {
        for (std::size_t b = 0; b < kBands; ++b) buffer[k * kBands + b] = (*values)[b * km + k];
      }
      const std::size_t start[3] = {rec, 0, 0};
      const std::size_t count[3] = {1, km, kBands};
      check(nc_put_vara_float(id, varid, start, count, buffer.data()), cannot_write, full);
    } else {
      const std::size_t start[2] = {rec, 0};
      const std::size_t count[2] = {1, kBands};
      check(nc_put_vara_float(id, varid, start, count, values->data()), cannot_write, full);
    }
  }
}

void close_output_file(OutputFile& out) {
  const std::string cannot_finish = "Cannot finish the output file " + quoted(out.path_);
  const std::string full = "the disk may be full";
  check(out.nc_.close(), cannot_finish, full);
  // On the disk before it gets its name, and the name on the disk after: after a crash of the
  // system the name holds either the earlier file or the complete new one.
  if (::fsync(out.lock_fd_) != 0) check_system(errno, cannot_finish, full);
  if (std::rename(out.temp_path_.c_str(), out.path_.c_str()) != 0) {
    const std::string reason = std::strerror(errno);
    throw Refusal("Cannot give the output file its name " + quoted(out.path_) + " (" + reason + ")",
                  "check the directory's permissions");
  }
  out.temp_path_.clear();
  release_partial_output();
  const int dir = ::open(directory_of(out.path_).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    ::fsync(dir);  // some file systems cannot sync a directory; the output is complete either way
    ::close(dir);
  }
  ::close(std::exchange(out.lock_fd_, -1));
}

}  // namespace zm
