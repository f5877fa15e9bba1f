/*
 * Holds an input file open and tells whether it has changed since. Construction checks the kind of
 * file, opens it and notes its identity from the descriptor; change() takes that identity again
 * and puts a difference into words, which check() turns into a Refusal. The path is a separate
 * question, since a name can pass to another file while the descriptor keeps the old one:
 * check_path_still_names_it() tests it, and same_file_path() avoids it through /proc where that
 * works.
 */
#include "watched_file.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "refusal.hpp"
#include "text.hpp"

namespace zm {

namespace {

bool same_time(const struct timespec& a, const struct timespec& b) {
  return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

// What a file that is not a regular file is, for the line that refuses it.
const char* kind_of(mode_t mode) {
  if (S_ISDIR(mode)) return "a directory";
  if (S_ISFIFO(mode)) return "a named pipe (FIFO)";
  if (S_ISSOCK(mode)) return "a socket";
  if (S_ISCHR(mode)) return "a character device";
  if (S_ISBLK(mode)) return "a block device";
  return "not a regular file";
}

[[noreturn]] void refuse_kind(const std::string& role, const std::string& path, mode_t mode) {
  throw Refusal("The " + role + " " + quoted(path) + " is " + kind_of(mode) + ", not a netCDF file",
                "name the file itself");
}

[[noreturn]] void refuse_open(const std::string& role, const std::string& path, int error) {
  throw Refusal("Cannot open the " + role + " " + quoted(path) + " (" + std::strerror(error) + ")",
                "check that it exists and is readable");
}

}  // namespace

FileIdentity FileIdentity::of(const struct stat& st) {
  FileIdentity id;
  id.device = st.st_dev;
  id.inode = st.st_ino;
  id.size = st.st_size;
  id.modified = st.st_mtim;
  id.changed = st.st_ctim;
  return id;
}

// The change time moves with the inode too, so a chmod or a new hard link counts as a change even
// though the data are the same.
bool FileIdentity::operator==(const FileIdentity& other) const {
  return device == other.device && inode == other.inode && size == other.size &&
         same_time(modified, other.modified) && same_time(changed, other.changed);
}

WatchedFile::WatchedFile(const std::string& path, const std::string& role) : path_(path), role_(role) {
  // Looked at before it is opened: opening a device can act on it (a tape rewinds).
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) refuse_open(role, path, errno);
  if (!S_ISREG(st.st_mode)) refuse_kind(role, path, st.st_mode);
  // Without blocking, in case the name was given to a named pipe meanwhile; looked at again.
  fd_ = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd_ < 0) refuse_open(role, path, errno);
  if (::fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode)) {
    const mode_t mode = st.st_mode;
    ::close(fd_);
    fd_ = -1;
    refuse_kind(role, path, mode);
  }
  // Taken from the descriptor, not from the earlier stat of the path, so it describes the file
  // actually held even if the name moved in between.
  noted_ = FileIdentity::of(st);
}

WatchedFile::WatchedFile(WatchedFile&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), noted_(other.noted_), path_(std::move(other.path_)),
      role_(std::move(other.role_)) {}

WatchedFile& WatchedFile::operator=(WatchedFile&& other) noexcept {
  if (this != &other) {
    // The descriptor held so far would leak if it were not closed here; the self-assignment test
    // keeps this from closing the one being moved.
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
    noted_ = other.noted_;
    path_ = std::move(other.path_);
    role_ = std::move(other.role_);
  }
  return *this;
}

WatchedFile::~WatchedFile() {
  if (fd_ >= 0) ::close(fd_);
}

std::string WatchedFile::change() const noexcept {
  if (fd_ < 0) return {};
  try {
    struct stat st {};
    if (::fstat(fd_, &st) != 0) return std::string("it cannot be looked at any more: ") + std::strerror(errno);
    const FileIdentity now = FileIdentity::of(st);
    if (now == noted_) return {};
    // Asked before the size and times: the descriptor still reaches a file whose last name is
    // gone, and at an equal size it would otherwise be called merely modified.
    if (st.st_nlink == 0) return "it was deleted or replaced by another file";
    if (now.size != noted_.size) {
      return "its size went from " + std::to_string(noted_.size) + " to " + std::to_string(now.size) + " bytes";
    }
    return "it was modified";
  } catch (...) {
    return "it changed";  // no memory for the words
  }
}

void WatchedFile::check() const {
  const std::string what = change();
  if (what.empty()) return;
  throw Refusal("The " + role_ + " " + quoted(path_) + " changed while it was read (" + what + ")",
                "run again on the complete file");
}

// Compares only device and inode, so a file rewritten in place passes here and is left to check().
// A path that cannot be looked at is refused as well.
void WatchedFile::check_path_still_names_it() const {
  struct stat st {};
  if (::stat(path_.c_str(), &st) == 0 && st.st_dev == noted_.device && st.st_ino == noted_.inode) return;
  throw Refusal("The " + role_ + " " + quoted(path_) + " changed while it was read (it was replaced by another file)",
                "run again on the complete file");
}

}  // namespace zm

namespace zm {

namespace {

std::string descriptor_path(int fd) { return "/proc/self/fd/" + std::to_string(fd); }

}  // namespace

// stat follows the /proc entry to the open file, so a match on the noted inode shows that the
// entry exists and leads there.
bool WatchedFile::names_it_for_certain() const {
  struct stat st {};
  return fd_ >= 0 && ::stat(descriptor_path(fd_).c_str(), &st) == 0 && st.st_dev == noted_.device &&
         st.st_ino == noted_.inode;
}

WatchedFile WatchedFile::duplicate(const std::string& role) const {
  WatchedFile copy;
  copy.fd_ = ::fcntl(fd_, F_DUPFD_CLOEXEC, 0);
  if (copy.fd_ < 0) refuse_open(role, path_, errno);
  // Copied rather than noted afresh, so a change made before the duplication still shows in the
  // copy.
  copy.noted_ = noted_;
  copy.path_ = path_;
  copy.role_ = role;
  return copy;
}

std::string WatchedFile::same_file_path() const { return names_it_for_certain() ? descriptor_path(fd_) : path_; }

}  // namespace zm
