#include "partial_output.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <utility>
#include <vector>

#include "process_guard.hpp"
#include "refusal.hpp"
#include "terminal.hpp"
#include "text.hpp"

namespace zm {

namespace {

std::string directory_of(const std::string& path) {
  const auto slash = path.find_last_of('/');
  return slash == std::string::npos ? std::string(".") : slash == 0 ? std::string("/") : path.substr(0, slash);
}

std::string base_name_of(const std::string& path) {
  const auto slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The start of the hidden names of partial outputs of one final name, in its directory:
// ".TSDsurf-" and a digest of the final name (FNV-1a), so that a run finds the partial outputs
// of its own output among those of others.
std::string partial_prefix(const std::string& final_name) {
  std::uint64_t h = 0xcbf29ce484222325u;
  for (const unsigned char c : final_name) {
    h ^= c;
    h *= 0x100000001b3u;
  }
  char digest[32];
  std::snprintf(digest, sizeof digest, ".TSDsurf-%08x-", static_cast<unsigned>((h >> 32) ^ h));
  return digest;
}

// Whether the entry `name` of directory `dir` is the file open on fd (not a link to it, not a
// file put in its place).
bool entry_is(int dir, const std::string& name, int fd) {
  struct stat by_name {}, by_fd {};
  return ::fstatat(dir, name.c_str(), &by_name, AT_SYMLINK_NOFOLLOW) == 0 && ::fstat(fd, &by_fd) == 0 &&
         by_name.st_dev == by_fd.st_dev && by_name.st_ino == by_fd.st_ino;
}

// Removes a private directory of a run that was killed (it can be locked): the files in it, then
// the directory. One that another live run holds stays.
void remove_stale_directory(int dir, const std::string& name) {
  const int fd = ::openat(dir, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return;
  struct stat st {};
  if (::fstat(fd, &st) == 0 && st.st_uid == ::geteuid() && ::flock(fd, LOCK_EX | LOCK_NB) == 0 && entry_is(dir, name, fd)) {
    const int listing = ::dup(fd);
    if (DIR* d = listing >= 0 ? ::fdopendir(listing) : nullptr) {
      std::vector<std::string> entries;
      while (const dirent* e = ::readdir(d)) {
        const std::string n = e->d_name;
        if (n != "." && n != "..") entries.push_back(n);
      }
      ::closedir(d);
      for (const std::string& n : entries) ::unlinkat(fd, n.c_str(), 0);  // a link is removed, not followed
    } else if (listing >= 0) {
      ::close(listing);
    }
    ::unlinkat(dir, name.c_str(), AT_REMOVEDIR);
  }
  ::close(fd);
}

// Removes a hidden partial file of an older version of the program that no live run holds.
void remove_stale_file(int dir, const std::string& name) {
  const int fd = ::openat(dir, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return;
  struct stat st {};
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && ::flock(fd, LOCK_EX | LOCK_NB) == 0 && entry_is(dir, name, fd)) {
    ::unlinkat(dir, name.c_str(), 0);
  }
  ::close(fd);
}

void remove_stale_partial_outputs(int dir, const std::string& prefix) {
  const int listing = ::dup(dir);
  DIR* d = listing >= 0 ? ::fdopendir(listing) : nullptr;
  if (d == nullptr) {
    if (listing >= 0) ::close(listing);
    return;
  }
  std::vector<std::string> stale;
  while (const dirent* e = ::readdir(d)) {
    const std::string n = e->d_name;
    if (n.starts_with(prefix)) stale.push_back(n);
  }
  ::closedir(d);
  for (const std::string& n : stale) {
    if (n.ends_with(".part")) {
      remove_stale_file(dir, n);
    } else {
      remove_stale_directory(dir, n);
    }
  }
}

// The system's words for what went wrong come first, in a line of their own.
[[noreturn]] void refuse_create(const std::string& final_path, int error) {
  throw Refusal("Cannot create the output file " + quoted(final_path), "check that its directory exists and is writable",
                message_line(std::strerror(error)));
}

}  // namespace

PartialOutput::PartialOutput(const std::string& final_path)
    : final_path_(final_path), final_name_(base_name_of(final_path)) {
  const std::string dir = directory_of(final_path);
  output_dir_ = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (output_dir_ < 0) refuse_create(final_path, errno);
  const std::string prefix = partial_prefix(final_name_);
  remove_stale_partial_outputs(output_dir_, prefix);
  // A fresh private directory, made by no one else, locked until the file has its final name.
  for (int attempt = 0; attempt < 100 && private_dir_ < 0; ++attempt) {
    std::string pattern = (dir == "." ? std::string() : dir + "/") + prefix + "XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) refuse_create(final_path, errno);
    const std::string name = base_name_of(pattern);
    const int fd = ::openat(output_dir_, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    // Another run may have taken it for stale before the lock: then it is gone, or not ours.
    if (fd < 0) continue;
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0 || !entry_is(output_dir_, name, fd) || ::fchmod(fd, 0700) != 0) {
      ::close(fd);
      continue;
    }
    private_dir_ = fd;
    private_name_ = name;
    private_path_ = pattern;
  }
  if (private_dir_ < 0) refuse_create(final_path, EEXIST);
  // Whoever creates the file reaches the directory through the descriptor, whatever its name
  // names meanwhile.
  const std::string by_descriptor = "/proc/self/fd/" + std::to_string(private_dir_);
  struct stat via {}, held {};
  const bool proc = ::stat(by_descriptor.c_str(), &via) == 0 && ::fstat(private_dir_, &held) == 0 &&
                    via.st_dev == held.st_dev && via.st_ino == held.st_ino;
  creation_path_ = (proc ? by_descriptor : private_path_) + "/" + final_name_;
  guard_partial_output(private_dir_, final_name_, output_dir_, private_name_);
}

PartialOutput::PartialOutput(PartialOutput&& other) noexcept
    : final_path_(std::move(other.final_path_)), final_name_(std::move(other.final_name_)),
      private_name_(std::move(other.private_name_)), private_path_(std::move(other.private_path_)),
      creation_path_(std::move(other.creation_path_)), output_dir_(std::exchange(other.output_dir_, -1)),
      private_dir_(std::exchange(other.private_dir_, -1)) {}

PartialOutput::~PartialOutput() { discard(); }

void PartialOutput::discard() noexcept {
  if (private_dir_ >= 0) {
    release_partial_output();
    ::unlinkat(private_dir_, final_name_.c_str(), 0);
    if (entry_is(output_dir_, private_name_, private_dir_)) ::unlinkat(output_dir_, private_name_.c_str(), AT_REMOVEDIR);
    ::close(std::exchange(private_dir_, -1));
  }
  if (output_dir_ >= 0) ::close(std::exchange(output_dir_, -1));
}

void PartialOutput::finish() {
  const std::string cannot_finish = "Cannot finish the output file " + quoted(final_path_);
  // On the disk before it gets its name, and the name on the disk after: after a crash of the
  // system the name holds either the earlier file or the complete new one.
  const int file = ::openat(private_dir_, final_name_.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (file < 0 || ::fsync(file) != 0) {
    const int error = errno;
    if (file >= 0) ::close(file);
    throw Refusal(cannot_finish, "the disk may be full", message_line(std::strerror(error)));
  }
  ::close(file);
  if (::renameat(private_dir_, final_name_.c_str(), output_dir_, final_name_.c_str()) != 0) {
    const std::string reason = std::strerror(errno);
    throw Refusal("Cannot give the output file its name " + quoted(final_path_) + " (" + reason + ")",
                  "check the directory's permissions");
  }
  release_partial_output();
  if (entry_is(output_dir_, private_name_, private_dir_)) ::unlinkat(output_dir_, private_name_.c_str(), AT_REMOVEDIR);
  ::close(std::exchange(private_dir_, -1));
  ::fsync(output_dir_);  // some file systems cannot sync a directory; the output is complete either way
  ::close(std::exchange(output_dir_, -1));
}

}  // namespace zm
