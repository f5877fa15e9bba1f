// The floor of the benchmark: reads exactly what the zonal-mean program reads from a history file
// (the time axis, the grid record, and one slab per field, level and record) and touches every
// value, doing nothing else. Nothing that does the program's job can be faster.
//
// With --whole, each level field is read once whole per record (all its levels in one call), the
// fastest way the library reads a compressed file whose chunks hold many levels.
//
// usage: read_floor [--whole] FILE [GRID_FILE]

#include <netcdf.h>

#include <bit>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

void ok(int status, const char* what) {
  if (status != NC_NOERR) {
    std::fprintf(stderr, "read_floor: %s: %s\n", what, nc_strerror(status));
    std::exit(1);
  }
}

int find_last(int ncid, std::initializer_list<const char*> names) {
  int nvars = 0;
  ok(nc_inq_nvars(ncid, &nvars), "inquire");
  int found = -1;
  for (int v = 0; v < nvars; ++v) {
    char name[NC_MAX_NAME + 1];
    ok(nc_inq_varname(ncid, v, name), "variable name");
    for (const char* n : names) {
      if (std::string(name) == n) found = v;
    }
  }
  return found;
}

std::size_t dim_length(int ncid, std::initializer_list<const char*> names) {
  std::size_t len = 0;
  for (const char* n : names) {
    int id = -1;
    if (nc_inq_dimid(ncid, n, &id) == NC_NOERR) ok(nc_inq_dimlen(ncid, id, &len), "dimension");
  }
  return len;
}

// Every value is read; the cheapest way that the compiler cannot drop.
double touch(const std::vector<float>& v) {
  std::uint32_t acc = 0;
  for (float x : v) acc ^= std::bit_cast<std::uint32_t>(x);
  return acc;
}

}  // namespace

int main(int argc, char** argv) {
  const bool whole = argc > 1 && std::string(argv[1]) == "--whole";
  if (whole) {
    --argc;
    ++argv;
  }
  if (argc < 2) {
    std::fprintf(stderr, "usage: read_floor [--whole] FILE [GRID_FILE]\n");
    return 2;
  }
  double touched = 0.0;
  int id = -1;
  // The same read buffer as the program asks for.
  std::size_t buffer = 256 * 1024;
  ok(nc__open(argv[1], NC_NOWRITE, &buffer, &id), argv[1]);
  const std::size_t nlon = dim_length(id, {"lon", "nlon"}), nlat = dim_length(id, {"lat", "nlat"}),
                    km = dim_length(id, {"lev", "z_t"});
  int unlim = -1;
  ok(nc_inq_unlimdim(id, &unlim), "record dimension");
  std::size_t ntime = 0;
  ok(nc_inq_dimlen(id, unlim, &ntime), "records");
  const std::size_t n = nlon * nlat;

  std::vector<float> time(ntime + 1);
  const int tvar = find_last(id, {"time", "TIME"});
  if (tvar >= 0 && ntime > 0) {
    const std::size_t start[1] = {0}, count[1] = {ntime};
    ok(nc_get_vara_float(id, tvar, start, count, time.data()), "time");
  }

  // The grid record.
  int gid = id;
  if (argc > 2) ok(nc__open(argv[2], NC_NOWRITE, &buffer, &gid), argv[2]);
  std::vector<int> ints(n);
  std::vector<float> floats(n);
  for (auto names : {std::initializer_list<const char*>{"kmt", "KMT"}, {"REGION_MASK"}}) {
    const int v = find_last(gid, names);
    if (v >= 0) {
      ok(nc_get_var_int(gid, v, ints.data()), "grid");
      for (int x : ints) touched += x;
    }
  }
  for (auto names : {std::initializer_list<const char*>{"lat", "ULAT"}, {"lon", "TLON", "tlong", "TLONG"},
                     {"htn", "HTN"}, {"hte", "HTE"}}) {
    const int v = find_last(gid, names);
    if (v >= 0) {
      ok(nc_get_var_float(gid, v, floats.data()), "grid");
      for (float x : floats) touched += x;
    }
  }
  if (gid != id) nc_close(gid);

  // One slab per field, level and record.
  const int level_vars[] = {find_last(id, {"temp", "TEMP"}), find_last(id, {"salt", "SALT", "S", "s"}),
                            find_last(id, {"pd", "PD"})};
  const int surface_vars[] = {find_last(id, {"shf", "SHF"}), find_last(id, {"ah1", "SSH"}),
                              find_last(id, {"ssf", "SFWF"}), find_last(id, {"QFLUX"})};
  std::vector<float> slab(n);
  if (whole) {
    std::vector<float> field(n * km);
    for (std::size_t t = 0; t < ntime; ++t) {
      for (int v : level_vars) {
        if (v < 0) continue;
        const std::size_t start[4] = {t, 0, 0, 0}, count[4] = {1, km, nlat, nlon};
        ok(nc_get_vara_float(id, v, start, count, field.data()), "level field");
        touched += touch(field);
      }
      for (int v : surface_vars) {
        if (v < 0) continue;
        const std::size_t start[3] = {t, 0, 0}, count[3] = {1, nlat, nlon};
        ok(nc_get_vara_float(id, v, start, count, slab.data()), "surface slab");
        touched += touch(slab);
      }
    }
    nc_close(id);
    std::printf("%.6g\n", touched);
    return 0;
  }
  for (std::size_t t = 0; t < ntime; ++t) {
    for (std::size_t k = 0; k < km; ++k) {
      for (int v : level_vars) {
        if (v < 0) continue;
        const std::size_t start[4] = {t, k, 0, 0}, count[4] = {1, 1, nlat, nlon};
        ok(nc_get_vara_float(id, v, start, count, slab.data()), "level slab");
        touched += touch(slab);
      }
      if (k != 0) continue;
      for (int v : surface_vars) {
        if (v < 0) continue;
        const std::size_t start[3] = {t, 0, 0}, count[3] = {1, nlat, nlon};
        ok(nc_get_vara_float(id, v, start, count, slab.data()), "surface slab");
        touched += touch(slab);
      }
    }
  }
  nc_close(id);
  std::printf("%.6g\n", touched);
  return 0;
}
