/*
 * Answers both questions through stat, so a dangling link counts as absent.
 */
#include "files.hpp"

#include <sys/stat.h>

namespace zm {

bool file_exists(const std::string& name) {
  struct stat st {};
  // Also false when a parent directory cannot be searched.
  return ::stat(name.c_str(), &st) == 0;
}

bool is_directory(const std::string& name) {
  struct stat st {};
  return ::stat(name.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace zm
