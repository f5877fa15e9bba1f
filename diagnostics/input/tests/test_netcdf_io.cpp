// The netCDF helpers: the line that reports a failed call of the library, and the refusal that
// carries it.
#include <gtest/gtest.h>
#include <netcdf.h>

#include <string>

#include "checks.hpp"
#include "netcdf_io.hpp"

namespace {

TEST(LibraryLine, IsTheMessageInExactlyEightyColumns) {
  std::string expected = nc_strerror(NC_ENOTNC);
  expected.resize(80, ' ');
  EXPECT_EQ(zm::library_line(NC_ENOTNC), expected);
  EXPECT_EQ(zm::library_line(NC_EINVALCOORDS).substr(0, 11), "NetCDF: Ind");
  const fixture::Captured c = fixture::capture([] { zm::check(NC_ENOTNC, "Cannot open \"x\"", "check it"); });
  EXPECT_EQ(c.lines, " " + expected + "\n");  // the library's line comes first, in 81 columns
  EXPECT_EQ(c.refusal, "Cannot open \"x\"; check it. Stop.");
  EXPECT_EQ(fixture::capture([] { zm::check(NC_NOERR, "never", "shown"); }).refusal, "");
}

}  // namespace
