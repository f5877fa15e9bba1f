// The grid kinds' names and sizes, and the options with the kinds' defaults filled in.
#include <stdexcept>
#include <string>

#include "sample_history.hpp"

namespace zm::sample {

// The switch has no default, so a compiler that checks enum switches can point out a new kind
// here. The last return serves values outside the enumerators.
std::string default_file_name(GridKind kind) {
  switch (kind) {
    case GridKind::own60: return "sample_60lev.nc";
    case GridKind::rows288: return "sample_288rows.nc";
    case GridKind::rows320: return "sample_320rows.nc";
    case GridKind::rows384: return "sample_384rows.nc";
  }
  return "sample.nc";
}

std::string grid_file_name(GridKind kind) {
  switch (kind) {
    case GridKind::own60: return "";
    case GridKind::rows288: return "oqa1_grid.nc";
    case GridKind::rows320: return "oqa2_grid.nc";
    case GridKind::rows384: return "velk2_ocn.nc";
  }
  return "";
}

int rows_of(GridKind kind) {
  switch (kind) {
    case GridKind::own60: return 0;
    case GridKind::rows288: return 288;
    case GridKind::rows320: return 320;
    case GridKind::rows384: return 384;
  }
  return 0;
}

// The order matters: conflicts are checked while 0 still means unset, then defaults are filled in,
// and the size limits are tested on the final values.
Options resolved(const Options& options) {
  Options o = options;
  struct Defaults {
    int nlon, nlat, km;
  };
  Defaults d{};
  switch (o.kind) {
    case GridKind::own60: d = {100, 116, 60}; break;
    case GridKind::rows288: d = {192, 288, 25}; break;
    case GridKind::rows320: d = {192, 320, 40}; break;
    case GridKind::rows384: d = {160, 384, 40}; break;
  }
  // Repeating the kind's own row count is accepted, so rows288 takes 0 or 288 and refuses 100.
  if (o.kind != GridKind::own60 && o.nlat != 0 && o.nlat != d.nlat)
    throw std::invalid_argument("a " + std::to_string(d.nlat) + "-row file has " +
                                std::to_string(d.nlat) + " rows; nlat applies to the 60-level kind only");
  if (o.kind == GridKind::own60 && o.km != 0 && o.km != 60)
    throw std::invalid_argument("the kind that carries its own grid has 60 levels");
  if (o.kind != GridKind::own60 && o.km == 60)
    throw std::invalid_argument("a file with 60 levels carries its own grid; choose another km");
  if (o.nlon == 0) o.nlon = d.nlon;
  if (o.nlat == 0) o.nlat = d.nlat;
  if (o.km == 0) o.km = d.km;
  // Also catches negative sizes, which the default filling leaves alone because it replaces only
  // 0.
  if (o.nlon < 4 || o.nlat < 4) throw std::invalid_argument("nlon and nlat must be at least 4");
  if (o.km < 1) throw std::invalid_argument("km must be at least 1");
  if (o.records < 0) throw std::invalid_argument("records must not be negative");
  // The product is formed in double because it can exceed int: 50000 x 50000 is 2.5e9, which would
  // overflow before the comparison.
  if (static_cast<double>(o.nlon) * o.nlat > 2.0e8)
    throw std::invalid_argument("nlon x nlat is too large");
  if (o.file_name.empty()) o.file_name = default_file_name(o.kind);
  return o;
}

}  // namespace zm::sample
