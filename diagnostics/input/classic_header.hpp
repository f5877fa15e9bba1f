// The header of a classic-format netCDF file (CDF-1, CDF-2 or CDF-5), walked before the library
// opens the file: every read bounded by the bytes the file holds, so that a header which claims
// more than the file has, or which the library would misread, is found first.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace zm {

// For a file in one of the classic formats: the number of bytes its header says the file needs
// (one more than the file holds when the header itself is cut short), or nothing when the file is
// in another format or its header cannot be followed. A header that the library would misread
// (a name longer than NC_MAX_NAME, a type it does not know, sizes beyond 64 bits) gives nothing
// and says what is wrong in *damage.
std::optional<std::uint64_t> classic_data_end(const std::string& path, std::string* damage = nullptr);

// Where the data of a classic-format file lie, as the header places them: enough to read a slab
// of a variable without the library.
struct ClassicLayout {
  int version = 0;                // 1 (classic), 2 (64-bit offset) or 5 (64-bit data)
  std::uint64_t numrecs = 0;      // records the header counts
  bool streaming = false;         // numrecs left open (the file was being written as a stream)
  std::uint64_t record_bytes = 0; // from one record of a record variable to the next
  struct Variable {
    int type = 0;                       // nc_type as stored
    bool record = false;                // the first dimension is the record dimension
    std::uint64_t begin = 0;            // offset of the first value (of record 0)
    std::vector<std::uint64_t> shape;   // dimension lengths, the record dimension left out
  };
  std::vector<Variable> variables;  // in file order: entry v for variable id v
};

// The layout of a classic-format file whose header can be followed and holds no damage, whose
// record count is written and which holds every byte the header places; nothing otherwise.
std::optional<ClassicLayout> classic_layout(const std::string& path);

}  // namespace zm
