// Small helpers for names and the lines that show them.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

namespace zm {

// The program's name, as lines of its own on standard error begin.
inline constexpr const char* kProgramName = "zonal_mean_TSD_htfw_velk4_svar";

// The text in double quotes, as lines show names.
inline std::string quoted(const std::string& s) { return "\"" + s + "\""; }

// Whether a name in a file is one of the given spellings, matched whole and case-sensitively.
inline bool name_is(std::string_view name, std::initializer_list<std::string_view> names) {
  for (std::string_view n : names) {
    if (name == n) return true;
  }
  return false;
}

}  // namespace zm
