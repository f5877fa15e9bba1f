// The header of a classic-format netCDF file (CDF-1, CDF-2 or CDF-5), walked before the library
// opens the file: every read bounded by the bytes the file holds, so that a header which claims
// more than the file has, or which the library would misread, is found first.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace zm {

// For a file in one of the classic formats: the number of bytes its header says the file needs
// (one more than the file holds when the header itself is cut short), or nothing when the file is
// in another format or its header cannot be followed. A header that the library would misread
// (a name longer than NC_MAX_NAME, a type it does not know, sizes beyond 64 bits) gives nothing
// and says what is wrong in *damage.
std::optional<std::uint64_t> classic_data_end(const std::string& path, std::string* damage = nullptr);

}  // namespace zm
