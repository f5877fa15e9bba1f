#include "band_lookup.hpp"

#include <algorithm>

#include "in_parts.hpp"

namespace zm {

BandLookup build_band_lookup(const Grid& g, const DerivedGrid& d, int threads) {
  BandLookup bl;
  const std::size_t n = d.CELL_LAT.size();
  bl.band.resize(n);
  bl.basins.resize(n);
  // Each piece of the points counts its own points of every band, so that the pieces can then
  // place their ocean points side by side, in point order.
  const std::size_t parts = static_cast<std::size_t>(std::max(threads, 1));
  std::vector<std::array<std::size_t, kBands>> band_points(parts), ocean_points(parts);
  in_parts(n, threads, [&](std::size_t part, std::size_t begin, std::size_t end) {
    std::array<std::size_t, kBands>& all = band_points[part];
    std::array<std::size_t, kBands>& ocean = ocean_points[part];
    all.fill(0);
    ocean.fill(0);
    for (std::size_t p = begin; p < end; ++p) {
      const int b = band_of(d.CELL_LAT[p], d.lat);
      bl.band[p] = static_cast<std::uint16_t>(b);
      if (b > 0) ++all[static_cast<std::size_t>(b - 1)];
      if (b > 0 && g.KMT[p] >= 1) ++ocean[static_cast<std::size_t>(b - 1)];
      // Southern Ocean columns go to the basin of their longitude sector; a sector's western
      // boundary belongs to it.
      const bool southern = g.smask[p] == 1;
      const float lon = g.TLON[p];
      std::uint8_t bits = 0;
      if (g.amask[p] == 1 || (southern && (lon > 290.0f || lon <= 20.0f))) bits |= BandLookup::kInAtlantic;
      if (g.imask[p] == 1 || (southern && lon > 20.0f && lon <= 145.0f)) bits |= BandLookup::kInIndian;
      if (g.pmask[p] == 1 || (southern && lon > 145.0f && lon <= 290.0f)) bits |= BandLookup::kInPacific;
      bl.basins[p] = bits;
    }
  });
  // Group the ocean points by band, keeping their order within each band: band b's points from
  // the first piece, then from the second, and so on.
  std::vector<std::array<std::size_t, kBands>> next(parts);
  std::size_t total = 0;
  for (std::size_t b = 0; b < kBands; ++b) {
    bl.first[b] = total;
    for (std::size_t part = 0; part < parts; ++part) {
      bl.band_points[b] += static_cast<int>(band_points[part][b]);
      next[part][b] = total;
      total += ocean_points[part][b];
    }
  }
  bl.first[kBands] = total;
  bl.members.resize(total);
  in_parts(n, threads, [&](std::size_t part, std::size_t begin, std::size_t end) {
    std::array<std::size_t, kBands>& at = next[part];
    for (std::size_t p = begin; p < end; ++p) {
      const int b = bl.band[p];
      if (b > 0 && g.KMT[p] >= 1) {
        bl.members[at[static_cast<std::size_t>(b - 1)]++] =
            BandLookup::Member::of(static_cast<std::uint32_t>(p), g.KMT[p], g.km, bl.basins[p]);
      }
    }
  });
  return bl;
}

std::array<std::vector<float>, kBasins> band_areas(const BandLookup& bands, const std::vector<float>& CELL_AREA) {
  std::array<std::vector<float>, kBasins> areas;
  for (std::vector<float>& a : areas) a.assign(kBands, 0.0f);
  for (std::size_t b = 0; b < kBands; ++b) {
    for (std::size_t j = bands.first[b]; j < bands.first[b + 1]; ++j) {
      const BandLookup::Member m = bands.members[j];
      const float area = CELL_AREA[m.point];
      areas[kGlobal][b] += area;
      if ((m.basins & BandLookup::kInAtlantic) != 0) areas[kAtlantic][b] += area;
      if ((m.basins & BandLookup::kInIndian) != 0) areas[kIndian][b] += area;
      if ((m.basins & BandLookup::kInPacific) != 0) areas[kPacific][b] += area;
    }
  }
  areas[kGlobal][0] = areas[kAtlantic][0] = areas[kIndian][0] = areas[kPacific][0] = 0.0f;  // band 1 has no strip
  return areas;
}

}  // namespace zm
