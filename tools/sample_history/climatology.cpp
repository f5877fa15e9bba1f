// Real data from ferret-datasets: ETOPO60 relief and the Levitus annual climatology, for samples
// with real land, depth, temperature and salinity (--data ferret).
#include <algorithm>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "sample_internal.hpp"

namespace zm::sample::detail {
namespace {

namespace fs = std::filesystem;

// The named variable must have exactly one dimension: `dim` has room for a single id, and the
// length of that dimension sizes the buffer that the netCDF call then fills.
std::vector<double> read_axis(int nc, const char* name, const std::string& file) {
  int var = -1, dim = -1;
  std::size_t n = 0;
  check(nc_inq_varid(nc, name, &var), file + ": no variable " + name);
  check(nc_inq_vardimid(nc, var, &dim), file);
  check(nc_inq_dimlen(nc, dim, &n), file);
  std::vector<double> v(n);
  check(nc_get_var_double(nc, var, v.data()), file);
  return v;
}

// Keeps only the first longitude and latitude of the horizontal axes but the whole depth axis. A
// null `z` marks a field without depth, which becomes a single level at depth 0, so `nz` is 1.
GlobalField read_global(const fs::path& path, const char* var_name, const char* x, const char* y,
                        const char* z) {
  NcFile file = NcFile::open(path);
  GlobalField g;
  const auto xs = read_axis(file.id(), x, file.path());
  const auto ys = read_axis(file.id(), y, file.path());
  g.nx = static_cast<int>(xs.size());
  g.ny = static_cast<int>(ys.size());
  g.lon0 = xs.front();
  g.lat0 = ys.front();
  g.depth = z != nullptr ? read_axis(file.id(), z, file.path()) : std::vector<double>{0.0};
  g.nz = static_cast<int>(g.depth.size());
  int var = -1;
  check(nc_inq_varid(file.id(), var_name, &var), file.path() + ": no variable " + var_name);
  // The netCDF read below takes no buffer length and writes the whole variable, so the three axes
  // must be the variable's own dimensions. Values lie level by level, then row by row.
  g.values.resize(static_cast<std::size_t>(g.nx) * static_cast<std::size_t>(g.ny) * static_cast<std::size_t>(g.nz));
  check(nc_get_var_float(file.id(), var, g.values.data()), file.path());
  return g;
}

// Fills the missing values of each level (below -1e9) from their neighbours, sweep by sweep, and
// what remains from the level above, so that every model ocean point finds a value.
void fill_missing(GlobalField& g) {
  const std::size_t plane = static_cast<std::size_t>(g.nx) * static_cast<std::size_t>(g.ny);
  auto missing = [](float v) { return v < -1.0e9f; };
  for (int k = 0; k < g.nz; ++k) {
    float* level = g.values.data() + static_cast<std::size_t>(k) * plane;
    // Each sweep carries data one cell further in all eight directions, so 60 sweeps reach at most
    // 60 cells from the nearest original value.
    for (int sweep = 0; sweep < 60; ++sweep) {
      // New values go into a copy, so a cell filled in this sweep cannot feed its neighbours until
      // the next one; otherwise the result would depend on scan order.
      std::vector<float> next(level, level + plane);
      bool any = false;
      for (int r = 0; r < g.ny; ++r)
        for (int c = 0; c < g.nx; ++c) {
          const std::size_t n = static_cast<std::size_t>(r) * static_cast<std::size_t>(g.nx) + static_cast<std::size_t>(c);
          if (!missing(level[n])) continue;
          double sum = 0;
          int count = 0;
          for (int dr = -1; dr <= 1; ++dr)
            for (int dc = -1; dc <= 1; ++dc) {
              const int rr = r + dr;
              if (rr < 0 || rr >= g.ny) continue;
              // Columns wrap around the globe while rows stop at the edges: with `nx` = 360,
              // column 0 and `dc` = -1 give (0 - 1 + 360) % 360 = 359.
              const int cc = (c + dc + g.nx) % g.nx;
              const float v = level[static_cast<std::size_t>(rr) * static_cast<std::size_t>(g.nx) + static_cast<std::size_t>(cc)];
              if (!missing(v)) {
                sum += v;
                ++count;
              }
            }
          if (count > 0)
            next[n] = static_cast<float>(sum / count);
          else
            any = true;
        }
      std::copy(next.begin(), next.end(), level);
      if (!any) break;
    }
    // Levels are handled from the first down, so the one above is already complete. A level with
    // no data at all passes through the sweeps unchanged and is copied from above here, or becomes
    // 0 if it is the first.
    for (std::size_t n = 0; n < plane; ++n)
      if (missing(level[n])) level[n] = k > 0 ? level[n - plane] : 0.0f;
  }
}

}  // namespace

// Interpolates linearly in depth and holds the end values outside the axis, which must increase.
// Between levels at 10 and 20, z = 14 gives w = 0.4, so 0.6 of the upper value plus 0.4 of the
// lower.
double column_value(const GlobalField& g, int row, int col, double z) {
  if (z <= g.depth.front()) return g.at(0, row, col);
  for (int k = 1; k < g.nz; ++k)
    if (z <= g.depth[static_cast<std::size_t>(k)]) {
      // The earlier tests failed for z, so z0 < z <= z1 and the division cannot be by zero.
      const double z0 = g.depth[static_cast<std::size_t>(k - 1)], z1 = g.depth[static_cast<std::size_t>(k)];
      const double w = (z - z0) / (z1 - z0);
      return (1 - w) * g.at(k - 1, row, col) + w * g.at(k, row, col);
    }
  return g.at(g.nz - 1, row, col);
}

RealData read_real_data(const fs::path& dir) {
  const fs::path etopo = dir / "etopo60.cdf", levitus = dir / "levitus_climatology.cdf";
  for (const fs::path& p : {etopo, levitus})
    if (!fs::exists(p))
      throw std::runtime_error(p.string() +
                               " not found (Debian package ferret-datasets, or choose --data-dir)");
  RealData d;
  d.relief = read_global(etopo, "ROSE", "ETOPO60X", "ETOPO60Y", nullptr);
  d.temp = read_global(levitus, "TEMP", "XAXLEVITR", "YAXLEVITR", "ZAXLEVITR");
  d.salt = read_global(levitus, "SALT", "XAXLEVITR", "YAXLEVITR", "ZAXLEVITR");
  // Only temperature and salinity are filled; relief stays as read.
  fill_missing(d.temp);
  fill_missing(d.salt);
  return d;
}

}  // namespace zm::sample::detail
