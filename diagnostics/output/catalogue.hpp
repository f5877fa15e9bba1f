// The output catalogue: 31 fixed-column rows that describe every variable of the output file.
#pragma once

#include <array>
#include <string>
#include <string_view>

namespace zm {

constexpr int kCatalogueRows = 31;

// One parsed row; text fields without their trailing blanks (inner blanks kept).
struct CatalogueEntry {
  std::string name;
  int number = 0;
  std::string long_name;
  std::string flag;
  int ndims = 0;
  std::string code;
  std::string units;
};

// The rows as text, 79 columns each: name (a10), number (i3), blank, long name (a34), blank,
// flag (a1), two blanks, ndims (i1), two blanks, code (a2), blank, units (the rest).
extern const std::array<std::string_view, kCatalogueRows> kCatalogueText;

// Parses one row by that layout; the row is taken as a 132-column record padded with blanks.
CatalogueEntry parse_catalogue_row(std::string_view row);

class Catalogue {
 public:
  Catalogue();
  // Rows are addressed from 1 to 31: 1-3 the axes lat, lev, time; 4-31 the results.
  const CatalogueEntry& row(int r) const { return entries_.at(static_cast<std::size_t>(r - 1)); }

 private:
  std::array<CatalogueEntry, kCatalogueRows> entries_;
};

}  // namespace zm
