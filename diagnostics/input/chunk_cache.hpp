// The chunk caches of compressed (netCDF-4) field variables, sized from their chunking: a chunk
// that spans several levels (or records) is inflated once and kept while the levels it holds are
// read, instead of being inflated again for every level.
#pragma once

#include <cstddef>
#include <vector>

namespace zm {

struct ChunkCache {
  int varid = -1;
  std::size_t bytes = 0;  // 0: no cache (every chunk is read once per slab anyway)
  std::size_t slots = 0;  // hash slots, a prime above the number of chunks held
  int levels = 1;         // levels one chunk holds (level fields)
};

// A field read slab by slab: its variable and whether it is a level field (time, depth, rows,
// columns) or a surface field (time, rows, columns).
struct ChunkedField {
  int varid = -1;
  bool level = false;
};

// For a netCDF-4 file, the cache each chunked field variable needs so that the chunks one slab of
// rows 0..rows-1 and columns 0..cols-1 touches are all held: nothing for a variable whose chunks
// are one slab deep (one level, one record). Empty for files in the classic formats.
std::vector<ChunkCache> plan_chunk_caches(int ncid, const std::vector<ChunkedField>& fields, std::size_t rows,
                                          std::size_t cols);

// The bytes the caches of a plan hold in all.
std::size_t chunk_cache_bytes(const std::vector<ChunkCache>& plan);

// Whether variable varid of a netCDF-4 file has the name of a dimension that is not its first:
// its data are stored under another name ("_nc4_non_coord_" and its name).
bool named_like_a_dimension(int ncid, int varid);

// Gives every variable of the plan its cache in the open dataset; the library's status.
int set_chunk_caches(int ncid, const std::vector<ChunkCache>& plan);

}  // namespace zm
