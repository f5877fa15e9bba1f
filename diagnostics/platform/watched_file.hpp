// An input file watched while it is read: what identifies it is noted when it is opened and
// checked again during the run, so that a file cut short, copied over or rewritten in place
// while the run reads it (the library would read the missing part as zeros, or mix two files) is
// refused instead of averaged.
#pragma once

#include <sys/stat.h>

#include <string>

namespace zm {

// Device, inode, size, modification and change times of a file.
struct FileIdentity {
  dev_t device = 0;
  ino_t inode = 0;
  off_t size = 0;
  struct timespec modified {};
  struct timespec changed {};

  static FileIdentity of(const struct stat& st);
  bool operator==(const FileIdentity& other) const;
};

// A regular file held open on a descriptor of its own, with its identity as it was at open. The
// descriptor lives as long as the owner and is inherited by worker processes, which can check
// the file as well.
class WatchedFile {
 public:
  WatchedFile() = default;
  // Follows links, then refuses anything but a regular file (a named pipe or a device would hang
  // the run or be changed by being opened) with a line that says what it is; opens it without
  // blocking and notes its identity. role names the file in lines: "input file", "grid source".
  WatchedFile(const std::string& path, const std::string& role);
  WatchedFile(WatchedFile&& other) noexcept;
  WatchedFile& operator=(WatchedFile&& other) noexcept;
  WatchedFile(const WatchedFile&) = delete;
  WatchedFile& operator=(const WatchedFile&) = delete;
  ~WatchedFile();

  // What changed since the file was opened, in a few words, or nothing; one fstat of the
  // descriptor. Throws nothing, so a worker process can call it.
  std::string change() const noexcept;
  // Refuses the run ("... changed while it was read ...") when the file changed since it was
  // opened.
  void check() const;
  // Refuses the run when the path no longer names the file that was opened (it was replaced
  // between two opens of the same name).
  void check_path_still_names_it() const;
  // A name under which every later open finds the very file opened here, whatever its own name
  // names by then: the descriptor's entry in /proc/self/fd (which a forked worker inherits with
  // the descriptor). Where the system has none, the path itself, and `names_it_for_certain`
  // false: an open by that name must be checked after (check_path_still_names_it).
  std::string same_file_path() const;
  bool names_it_for_certain() const;
  // The same file under a descriptor of its own and another role: what was opened here, not what
  // its name names by now.
  WatchedFile duplicate(const std::string& role) const;

  bool is_open() const { return fd_ >= 0; }
  int fd() const { return fd_; }
  const std::string& path() const { return path_; }
  const std::string& role() const { return role_; }

 private:
  int fd_ = -1;
  FileIdentity noted_;
  std::string path_;
  std::string role_;
};

}  // namespace zm
