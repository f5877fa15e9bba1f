// Questions about names in the file system.
#pragma once

#include <string>

namespace zm {

// Whether a file (or anything else) of that name exists, relative to the working directory.
bool file_exists(const std::string& name);

// Whether the name is that of a directory (after following links).
bool is_directory(const std::string& name);

}  // namespace zm
