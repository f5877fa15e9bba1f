// The netCDF helpers: the line that reports a failed call of the library.
#include <gtest/gtest.h>
#include <netcdf.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "netcdf_io.hpp"

namespace {

TEST(TerminalLine, NetcdfFailureLineIsAlways81Characters) {
  char* buf = nullptr;
  std::size_t size = 0;
  std::FILE* mem = open_memstream(&buf, &size);
  ASSERT_NE(mem, nullptr);
  {
    zm::Terminal term(mem);
    zm::report_netcdf_status(term, NC_NOERR);  // success: nothing
    zm::report_netcdf_status(term, NC_ENOTNC);
    zm::report_netcdf_status(term, NC_EINVALCOORDS);
  }
  std::fclose(mem);
  const std::string out(buf, size);
  std::free(buf);
  const std::string first = out.substr(0, out.find('\n'));
  const std::string second = out.substr(out.find('\n') + 1, out.rfind('\n') - out.find('\n') - 1);
  std::string expected = std::string(" ") + nc_strerror(NC_ENOTNC);
  expected.resize(81, ' ');
  EXPECT_EQ(first, expected);
  EXPECT_EQ(second.size(), 81u);
  EXPECT_EQ(second.substr(0, 12), " NetCDF: Ind");
}

}  // namespace
