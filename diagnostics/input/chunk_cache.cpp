#include "chunk_cache.hpp"

#include <netcdf.h>

#include <algorithm>
#include <limits>

namespace zm {

namespace {

bool is_prime(std::size_t n) {
  if (n < 2) return false;
  for (std::size_t d = 2; d * d <= n; ++d) {
    if (n % d == 0) return false;
  }
  return true;
}

}  // namespace

bool named_like_a_dimension(int ncid, int varid) {
  char name[NC_MAX_NAME + 1] = {};
  int ndims = 0, dimid = -1;
  int dimids[NC_MAX_VAR_DIMS] = {};
  if (nc_inq_var(ncid, varid, name, nullptr, &ndims, dimids, nullptr) != NC_NOERR) return false;
  return nc_inq_dimid(ncid, name, &dimid) == NC_NOERR && (ndims == 0 || dimids[0] != dimid);
}

std::vector<ChunkCache> plan_chunk_caches(int ncid, const std::vector<ChunkedField>& fields, std::size_t rows,
                                          std::size_t cols) {
  std::vector<ChunkCache> plan;
  int format = 0;
  if (nc_inq_format(ncid, &format) != NC_NOERR || (format != NC_FORMAT_NETCDF4 && format != NC_FORMAT_NETCDF4_CLASSIC)) {
    return plan;
  }
  for (const ChunkedField& f : fields) {
    if (f.varid < 0) continue;
    int ndims = 0;
    nc_type type = NC_NAT;
    if (nc_inq_var(ncid, f.varid, nullptr, &type, &ndims, nullptr, nullptr) != NC_NOERR) continue;
    const std::size_t rank = f.level ? 4 : 3;
    if (static_cast<std::size_t>(ndims) != rank) continue;
    std::size_t type_size = 0;
    if (nc_inq_type(ncid, type, nullptr, &type_size) != NC_NOERR) continue;
    int storage = 0;
    std::size_t chunk[4] = {};
    if (nc_inq_var_chunking(ncid, f.varid, &storage, chunk) != NC_NOERR || storage != NC_CHUNKED) continue;
    ChunkCache c;
    c.varid = f.varid;
    if (f.level && chunk[1] > 1) c.levels = static_cast<int>(std::min<std::size_t>(chunk[1], 1u << 20));
    // One slab is one record and, for a level field, one level: a chunk deeper than that is
    // touched again by the next slabs, and must stay in the cache until they are read.
    const bool reused = chunk[0] > 1 || (f.level && chunk[1] > 1);
    if (reused) {
      std::size_t chunk_bytes = type_size;
      for (std::size_t d = 0; d < rank; ++d) chunk_bytes *= chunk[d] > 0 ? chunk[d] : 1;
      const std::size_t crow = chunk[rank - 2] > 0 ? chunk[rank - 2] : 1;
      const std::size_t ccol = chunk[rank - 1] > 0 ? chunk[rank - 1] : 1;
      const std::size_t chunks = ((rows + crow - 1) / crow) * ((cols + ccol - 1) / ccol);
      if (chunks > std::numeric_limits<std::size_t>::max() / 2 / chunk_bytes) continue;  // beyond any machine
      c.bytes = chunks * chunk_bytes;
      // The chunks of one slab have consecutive indices, so slots above their number never
      // collide among them.
      c.slots = 2 * chunks + 1;
      while (!is_prime(c.slots)) ++c.slots;
    }
    plan.push_back(c);
  }
  return plan;
}

std::size_t chunk_cache_bytes(const std::vector<ChunkCache>& plan) {
  std::size_t total = 0;
  for (const ChunkCache& c : plan) total += c.bytes;
  return total;
}

int set_chunk_caches(int ncid, const std::vector<ChunkCache>& plan) {
  for (const ChunkCache& c : plan) {
    // The library finds the data of a variable named like a dimension it does not run along
    // under another name, and loses it when it sets that variable's cache: such a variable keeps
    // the library's default cache.
    if (named_like_a_dimension(ncid, c.varid)) continue;
    // Preemption 0.75, the library's own: chunks read through are given up first.
    const int status = nc_set_var_chunk_cache(ncid, c.varid, c.bytes, c.slots > 0 ? c.slots : 1, 0.75f);
    if (status != NC_NOERR) return status;
  }
  return NC_NOERR;
}

}  // namespace zm
