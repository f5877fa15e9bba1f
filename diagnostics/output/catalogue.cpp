/*
 * Holds the output catalogue as fixed-column text and turns it into entries. Building a Catalogue
 * runs every row through parse_catalogue_row, which brings the row to one width and then cuts
 * name, number, long name, flag, dimension count, code and units out by column position. The
 * parser has no separators to go by, so the spacing inside the strings is part of the data.
 */
#include "catalogue.hpp"

namespace zm {

// Columns count from 1: name 1-10, number 11-13, long name 15-48, flag 50, dimension count 53,
// code 56-57, units from 59. A character added or dropped in a row shifts every field after it.
// The order of basins differs between groups (Indian before Pacific for temperature, after it for
// heat flux), so a row's place cannot be worked out from its basin.
const std::array<std::string_view, kCatalogueRows> kCatalogueText = {
    "lat         1 Latitude                           F  1  XX degrees_north        ",
    "lev         1 Level                              F  1  XX m                    ",
    "time        1 Time                               F  1  XX days since 0000-01-01",
    "gtemp       1 Global zonal mean temperature      F  3  TS degree C             ",
    "atemp       1 Atlantic zonal mean temperature    F  3  TS degree C             ",
    "itemp       1 Indian zonal mean temperature      F  3  TS degree C             ",
    "ptemp       1 Pacific zonal mean temperature     F  3  TS degree C             ",
    "gsalt       1 Global zonal mean salinity         F  3  TS g/kg                 ",
    "asalt       1 Atlantic zonal mean salinity       F  3  TS g/kg                 ",
    "isalt       1 Indian zonal mean salinity         F  3  TS g/kg                 ",
    "psalt       1 Pacific zonal mean salinity        F  3  TS g/kg                 ",
    "gdens       1 Global zonal mean density          F  3  TS kg/m^3               ",
    "adens       1 Atlantic zonal mean density        F  3  TS kg/m^3               ",
    "idens       1 Indian zonal mean density          F  3  TS kg/m^3               ",
    "pdens       1 Pacific zonal mean density         F  3  TS kg/m^3               ",
    "gsht        1 Global zonal mean surf. ht flux    F  2  TS w/m^2                ",
    "asht        1 Atlantic zonal mean surf. ht flux  F  2  TS w/m^2                ",
    "psht        1 Pacific zonal mean surf. ht flux   F  2  TS w/m^2                ",
    "isht        1 Indian zonal mean surf. ht flux    F  2  TS w/m^2                ",
    "gsfwf       1 Global zonal mean sf frshwt flx    F  2  TS mm/day               ",
    "asfwf       1 Atalntic zonal mean sf frshwt flx  F  2  TS mm/day               ",
    "psfwf       1 Pacific zonal mean sf frshwt flx   F  2  TS mm/day               ",
    "isfwf       1 Indian zonal mean sf frshwt flx    F  2  TS mm/day               ",
    "gssh        1 Global zonal mean sea surf ht      F  2  TS cm                   ",
    "assh        1 Atlantic zonal mean sea surf ht    F  2  TS cm                   ",
    "pssh        1 Pacific zonal mean sea surf ht     F  2  TS cm                   ",
    "issh        1 Indian zonal mean sea surf ht      F  2  TS cm                   ",
    "areag       1 global ocean area by latitude      F  2  TS cm^2                 ",
    "areaa       1 atlantic ocean area by latitude    F  2  TS cm^2                 ",
    "areai       1 Indian ocean area by latitude      F  2  TS cm^2                 ",
    "areap       1 Pacific ocean area by latitude     F  2  TS cm^2                 ",
};

namespace {

constexpr std::size_t kRecordWidth = 132;

// Trailing blanks go, leading ones stay. The record must reach first_column - 1, or substr throws.
std::string field(const std::string& record, std::size_t first_column, std::size_t width) {
  std::string s = record.substr(first_column - 1, width);
  const auto end = s.find_last_not_of(' ');
  // A field of blanks only has no last character to keep, so it is erased from 0 and comes back
  // empty.
  s.erase(end == std::string::npos ? 0 : end + 1);
  return s;
}

// A decimal integer field in which blank columns count for nothing.
int integer_field(const std::string& record, std::size_t first_column, std::size_t width) {
  int value = 0;
  int sign = 1;
  for (char c : record.substr(first_column - 1, width)) {
    if (c == '-') sign = -1;
    // Blanks are skipped rather than read as zeros: "  1" gives 1, "1 2" would give 12, and a
    // blank field gives 0.
    if (c >= '0' && c <= '9') value = value * 10 + (c - '0');
  }
  return sign * value;
}

}  // namespace

CatalogueEntry parse_catalogue_row(std::string_view row) {
  std::string record(row.substr(0, kRecordWidth));
  // Padding lets the fixed positions be cut from a short row too; columns it lacks read as blank.
  record.resize(kRecordWidth, ' ');
  CatalogueEntry e;
  e.name = field(record, 1, 10);
  e.number = integer_field(record, 11, 3);
  e.long_name = field(record, 15, 34);
  e.flag = field(record, 50, 1);
  e.ndims = integer_field(record, 53, 1);
  e.code = field(record, 56, 2);
  e.units = field(record, 59, kRecordWidth - 58);
  return e;
}

Catalogue::Catalogue() {
  // Entry r comes from row r, so reordering the text reorders the entries.
  for (std::size_t r = 0; r < entries_.size(); ++r) entries_[r] = parse_catalogue_row(kCatalogueText[r]);
}

}  // namespace zm
