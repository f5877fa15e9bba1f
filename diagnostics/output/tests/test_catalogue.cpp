/*
 * Checks that fixed-width catalogue text parses into the expected entries. The first test walks
 * the built-in catalogue beside a table of expected values in the same order, so a change to a
 * row's text must be matched here. The second gives the row parser a line made to exercise the
 * column rules: blanks within a name, blanks within a number and overlong units.
 */
#include <gtest/gtest.h>

#include <string>

#include "catalogue.hpp"

namespace {

TEST(Catalogue, EveryRowParsesToItsEntry) {
  // Holds what differs between rows; the number 1 and the flag F are common to all of them and are
  // checked as constants in the loop.
  struct Row { const char* name; const char* long_name; int ndims; const char* code; const char* units; };
  // Entries are matched by position: temperature, salinity, density and area run global, Atlantic,
  // Indian, Pacific, while the surface fluxes and height put Pacific before Indian. Spelling and
  // letter case must match exactly.
  const Row rows[zm::kCatalogueRows] = {
      {"lat", "Latitude", 1, "XX", "degrees_north"},
      {"lev", "Level", 1, "XX", "m"},
      {"time", "Time", 1, "XX", "days since 0000-01-01"},
      {"gtemp", "Global zonal mean temperature", 3, "TS", "degree C"},
      {"atemp", "Atlantic zonal mean temperature", 3, "TS", "degree C"},
      {"itemp", "Indian zonal mean temperature", 3, "TS", "degree C"},
      {"ptemp", "Pacific zonal mean temperature", 3, "TS", "degree C"},
      {"gsalt", "Global zonal mean salinity", 3, "TS", "g/kg"},
      {"asalt", "Atlantic zonal mean salinity", 3, "TS", "g/kg"},
      {"isalt", "Indian zonal mean salinity", 3, "TS", "g/kg"},
      {"psalt", "Pacific zonal mean salinity", 3, "TS", "g/kg"},
      {"gdens", "Global zonal mean density", 3, "TS", "kg/m^3"},
      {"adens", "Atlantic zonal mean density", 3, "TS", "kg/m^3"},
      {"idens", "Indian zonal mean density", 3, "TS", "kg/m^3"},
      {"pdens", "Pacific zonal mean density", 3, "TS", "kg/m^3"},
      {"gsht", "Global zonal mean surf. ht flux", 2, "TS", "w/m^2"},
      {"asht", "Atlantic zonal mean surf. ht flux", 2, "TS", "w/m^2"},
      {"psht", "Pacific zonal mean surf. ht flux", 2, "TS", "w/m^2"},
      {"isht", "Indian zonal mean surf. ht flux", 2, "TS", "w/m^2"},
      {"gsfwf", "Global zonal mean sf frshwt flx", 2, "TS", "mm/day"},
      {"asfwf", "Atalntic zonal mean sf frshwt flx", 2, "TS", "mm/day"},
      {"psfwf", "Pacific zonal mean sf frshwt flx", 2, "TS", "mm/day"},
      {"isfwf", "Indian zonal mean sf frshwt flx", 2, "TS", "mm/day"},
      {"gssh", "Global zonal mean sea surf ht", 2, "TS", "cm"},
      {"assh", "Atlantic zonal mean sea surf ht", 2, "TS", "cm"},
      {"pssh", "Pacific zonal mean sea surf ht", 2, "TS", "cm"},
      {"issh", "Indian zonal mean sea surf ht", 2, "TS", "cm"},
      {"areag", "global ocean area by latitude", 2, "TS", "cm^2"},
      {"areaa", "atlantic ocean area by latitude", 2, "TS", "cm^2"},
      {"areai", "Indian ocean area by latitude", 2, "TS", "cm^2"},
      {"areap", "Pacific ocean area by latitude", 2, "TS", "cm^2"},
  };
  const zm::Catalogue cat;
  for (int r = 1; r <= zm::kCatalogueRows; ++r) {
    // Catalogue rows count from 1 and both arrays from 0, so row 3 is checked against rows[2], the
    // time axis.
    const Row& want = rows[r - 1];
    const zm::CatalogueEntry& e = cat.row(r);
    EXPECT_EQ(zm::kCatalogueText[static_cast<std::size_t>(r - 1)].size(), 79u) << r;
    EXPECT_EQ(e.name, want.name) << r;
    EXPECT_EQ(e.number, 1) << r;
    EXPECT_EQ(e.long_name, want.long_name) << r;
    EXPECT_EQ(e.flag, "F") << r;
    EXPECT_EQ(e.ndims, want.ndims) << r;
    EXPECT_EQ(e.code, want.code) << r;
    EXPECT_EQ(e.units, want.units) << r;
  }
  EXPECT_EQ(zm::kCatalogueText[0], "lat         1 Latitude                           F  1  XX degrees_north        ");
  EXPECT_EQ(cat.row(3).units.size(), 21u);  // fills columns 59-79
}

TEST(Catalogue, FieldsAreTakenByColumnWithBlankPaddedIntegers) {
  // Text past column 79 belongs to the units; blanks in an integer field count for nothing.
  const std::string row = std::string("abc       ") + "1 2" + " " + "a long  name with   blanks        " + " " + "Q" +
                          "  " + "7" + "  " + "ZZ" + " " + "units with blanks  and more";
  // 58 columns precede the 27 characters of units, so the row ends at column 85. A miscounted
  // piece would shift every later field, hence the stop here.
  ASSERT_EQ(row.size(), 58u + 27u);
  const zm::CatalogueEntry e = zm::parse_catalogue_row(row);
  EXPECT_EQ(e.name, "abc");
  // The field holds "1 2"; with its blank skipped, the digits join to 12.
  EXPECT_EQ(e.number, 12);
  EXPECT_EQ(e.long_name, "a long  name with   blanks");
  EXPECT_EQ(e.flag, "Q");
  EXPECT_EQ(e.ndims, 7);
  EXPECT_EQ(e.code, "ZZ");
  EXPECT_EQ(e.units, "units with blanks  and more");
}

}  // namespace
