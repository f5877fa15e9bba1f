// The band and regions of every grid point, found once per run.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "bands.hpp"
#include "results.hpp"
#include "derived_grid.hpp"
#include "grid.hpp"
#include "regions_file.hpp"

namespace zm {

// The built-in basins a point counts in beside the global ocean (BandLookup::kInAtlantic, ...):
// its mask, or for Southern Ocean columns the sector of its longitude, whose western boundary
// belongs to it.
inline std::uint8_t basin_bits(std::uint8_t amask, std::uint8_t imask, std::uint8_t pmask, std::uint8_t smask,
                               float lon) {
  const bool southern = smask == 1;
  std::uint8_t bits = 0;
  if (amask == 1 || (southern && (lon > 290.0f || lon <= 20.0f))) bits |= BandLookup::kInAtlantic;
  if (imask == 1 || (southern && lon > 20.0f && lon <= 145.0f)) bits |= BandLookup::kInIndian;
  if (pmask == 1 || (southern && lon > 145.0f && lon <= 290.0f)) bits |= BandLookup::kInPacific;
  return bits;
}
inline std::uint8_t basin_bits(const Grid& g, std::size_t p) {
  return basin_bits(g.amask[p], g.imask[p], g.pmask[p], g.smask[p], g.TLON[p]);
}

// The points are shared among `threads` threads. The bands are those of `axis`; the regions the
// four built-in ones, or the user's when `user` is given (a point in none of them is no member).
// Refuses regions that overlap in more ways than BandLookup::kMostRegionSets.
BandLookup build_band_lookup(const Grid& g, const DerivedGrid& d, int threads = 1, const BandAxis& axis = {},
                             const UserRegions* user = nullptr);

// Calls f(x) for each region x of the results that member m counts in, in increasing order.
template <typename F>
inline void for_each_region(const BandLookup& bands, BandLookup::Member m, F&& f) {
  if (bands.user_regions) {
    for (std::uint32_t i = bands.set_first[m.basins]; i < bands.set_first[m.basins + 1u]; ++i) f(bands.set_regions[i]);
    return;
  }
  f(std::size_t{kGlobal});
  if ((m.basins & BandLookup::kInAtlantic) != 0) f(std::size_t{kAtlantic});
  if ((m.basins & BandLookup::kInIndian) != 0) f(std::size_t{kIndian});
  if ((m.basins & BandLookup::kInPacific) != 0) f(std::size_t{kPacific});
}

// The ocean area of every band of every region at the surface: the cell areas of the band's ocean
// points summed in their order, as every record's sums sum them (so the same bits as each record's
// areag ... areap).
std::vector<std::vector<float>> band_areas(const BandLookup& bands, const std::vector<float>& CELL_AREA);

// The ocean cells of every band of every region at every level, km x bands with the level index
// fastest (as the level results): a cell counts at level k when k <= KMT.
std::vector<std::vector<std::int32_t>> level_counts(const BandLookup& bands, int km);

}  // namespace zm
