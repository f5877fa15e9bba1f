// Chunk caches sized from the chunking: a cache that holds every chunk one slab touches when the
// chunks reach over more than one slab, none when they do not, nothing for classic files; and
// the caches are in force in the open dataset.
#include <gtest/gtest.h>
#include <netcdf.h>

#include <string>
#include <vector>

#include "chunk_cache.hpp"
#include "fixture.hpp"

namespace {

struct Case {
  const char* what;
  bool level;                        // (time, depth, rows, cols) or (time, rows, cols)
  std::vector<std::size_t> chunks;
  std::size_t expected_chunks_held;  // chunks one slab of the 10 x 12 plane touches, 0: no cache
  std::size_t chunk_values;          // values in one chunk
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.what; }

class ChunkCachePlans : public ::testing::TestWithParam<Case> {};

TEST_P(ChunkCachePlans, HoldTheChunksOfOneSlab) {
  const Case& c = GetParam();
  fixture::ScratchDir dir;
  const std::string path = dir.file("chunked.nc");
  const std::size_t rows = 10, cols = 12;
  int id = -1, varid = -1, dims[4] = {};
  ASSERT_EQ(nc_create(path.c_str(), NC_CLOBBER | NC_NETCDF4, &id), NC_NOERR);
  ASSERT_EQ(nc_def_dim(id, "time", NC_UNLIMITED, &dims[0]), NC_NOERR);
  ASSERT_EQ(nc_def_dim(id, "z_t", 6, &dims[1]), NC_NOERR);
  ASSERT_EQ(nc_def_dim(id, "nlat", rows, &dims[2]), NC_NOERR);
  ASSERT_EQ(nc_def_dim(id, "nlon", cols, &dims[3]), NC_NOERR);
  if (c.level) {
    ASSERT_EQ(nc_def_var(id, "TEMP", NC_FLOAT, 4, dims, &varid), NC_NOERR);
  } else {
    const int surface[3] = {dims[0], dims[2], dims[3]};
    ASSERT_EQ(nc_def_var(id, "SHF", NC_FLOAT, 3, surface, &varid), NC_NOERR);
  }
  ASSERT_EQ(nc_def_var_chunking(id, varid, NC_CHUNKED, c.chunks.data()), NC_NOERR);
  ASSERT_EQ(nc_def_var_deflate(id, varid, 0, 1, 1), NC_NOERR);
  ASSERT_EQ(nc_close(id), NC_NOERR);

  ASSERT_EQ(nc_open(path.c_str(), NC_NOWRITE, &id), NC_NOERR);
  const std::vector<zm::ChunkCache> plan = zm::plan_chunk_caches(id, {{varid, c.level}, {-1, true}}, rows, cols);
  ASSERT_EQ(plan.size(), 1u);
  EXPECT_EQ(plan[0].varid, varid);
  EXPECT_EQ(plan[0].bytes, c.expected_chunks_held * c.chunk_values * 4);
  EXPECT_EQ(zm::chunk_cache_bytes(plan), plan[0].bytes);
  if (plan[0].bytes > 0) {
    EXPECT_GT(plan[0].slots, c.expected_chunks_held);
  }
  ASSERT_EQ(zm::set_chunk_caches(id, plan), NC_NOERR);
  std::size_t size = 1, slots = 0;
  float preemption = 0.0f;
  ASSERT_EQ(nc_get_var_chunk_cache(id, varid, &size, &slots, &preemption), NC_NOERR);
  EXPECT_EQ(size, plan[0].bytes);
  nc_close(id);
}

INSTANTIATE_TEST_SUITE_P(
    Chunkings, ChunkCachePlans,
    ::testing::Values(Case{"one_level_deep", true, {1, 1, 5, 12}, 0, 60},
                      Case{"levels_deep", true, {1, 4, 5, 12}, 2, 240},
                      Case{"uneven_tiles", true, {1, 3, 4, 5}, 9, 60},
                      Case{"records_deep", true, {2, 1, 10, 12}, 1, 240},
                      Case{"surface_one_record", false, {1, 10, 12}, 0, 120},
                      Case{"surface_records_deep", false, {3, 7, 12}, 2, 252}),
    [](const ::testing::TestParamInfo<Case>& p) { return std::string(p.param.what); });

TEST(ChunkCache, NoPlanForClassicFiles) {
  fixture::ScratchDir dir;
  {
    fixture::NcWriter w(dir.file("classic.nc"));
    const int time = w.dim("time", NC_UNLIMITED);
    const int lat = w.dim("nlat", 3);
    w.var("SHF", NC_FLOAT, {time, lat, lat});
    w.end_def();
    w.close();
  }
  int id = -1;
  ASSERT_EQ(nc_open(dir.file("classic.nc").c_str(), NC_NOWRITE, &id), NC_NOERR);
  EXPECT_TRUE(zm::plan_chunk_caches(id, {{0, false}}, 3, 3).empty());
  nc_close(id);
}

}  // namespace
