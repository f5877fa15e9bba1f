// A file written under a name no one else can replace, and given its final name once complete.
//
// The file is made in a private directory (mode 0700, made with mkdtemp) beside its final name,
// and whoever writes it (the netCDF library) opens it through the program's own descriptor of
// that directory, so that another user who can write the output's directory can neither plant a
// link where it is written nor swap the directory for one of their own. The directory is locked
// while the file is written; the next run of the same output removes what a run that was killed
// left behind (an unlocked private directory, or a hidden ".part" file of an older version), but
// never what another running program is still writing. When it is complete, the file reaches the
// disk, is renamed into place relative to the descriptor held on the output's directory since the
// start, and the directory is removed; a partial file is removed with its directory, also when a
// signal ends the run (process_guard.hpp).
#pragma once

#include <string>

namespace zm {

class PartialOutput {
 public:
  // Removes the stale partial outputs of final_path and makes the private place for it. Refuses
  // (one line, what the system said) when the output's directory cannot be opened or written.
  explicit PartialOutput(const std::string& final_path);
  PartialOutput(const PartialOutput&) = delete;
  PartialOutput& operator=(const PartialOutput&) = delete;
  PartialOutput(PartialOutput&& other) noexcept;
  PartialOutput& operator=(PartialOutput&&) = delete;
  ~PartialOutput();  // a file not finished is removed, with its directory

  // The name to create the file by: through the descriptor of the private directory where the
  // system has /proc, else the private directory's path.
  const std::string& creation_path() const { return creation_path_; }
  // The private directory's path, for lines that name the partial output.
  const std::string& private_path() const { return private_path_; }
  const std::string& final_path() const { return final_path_; }

  // Once the file is complete and closed: on the disk, renamed into place, the directory
  // removed. Refuses when the system cannot do it.
  void finish();

 private:
  void discard() noexcept;
  std::string final_path_, final_name_, private_name_, private_path_, creation_path_;
  int output_dir_ = -1;   // the output's directory, held from the start
  int private_dir_ = -1;  // the private directory, locked while the file is written
};

}  // namespace zm
