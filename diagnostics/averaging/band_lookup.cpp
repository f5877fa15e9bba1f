#include "band_lookup.hpp"

#include <algorithm>
#include <map>

#include "in_parts.hpp"
#include "refusal.hpp"
#include "text.hpp"

namespace zm {

std::uint8_t basin_bits(const Grid& g, std::size_t p) {
  const bool southern = g.smask[p] == 1;
  const float lon = g.TLON[p];
  std::uint8_t bits = 0;
  if (g.amask[p] == 1 || (southern && (lon > 290.0f || lon <= 20.0f))) bits |= BandLookup::kInAtlantic;
  if (g.imask[p] == 1 || (southern && lon > 20.0f && lon <= 145.0f)) bits |= BandLookup::kInIndian;
  if (g.pmask[p] == 1 || (southern && lon > 145.0f && lon <= 290.0f)) bits |= BandLookup::kInPacific;
  return bits;
}

namespace {

// With the user's regions: each ocean point of a band gets the number of its set of regions, or
// kNoRegions; the sets are numbered in the order their first points come.
void number_region_sets(const Grid& g, const UserRegions& user, BandLookup& bl) {
  const std::size_t n = bl.band.size();
  const std::size_t regions = user.masks.size();
  const std::size_t words = (regions + 63) / 64;
  std::vector<std::uint64_t> key(words), last(words);
  std::map<std::vector<std::uint64_t>, std::size_t> numbers;
  std::vector<const std::vector<std::uint64_t>*> sets;
  std::uint8_t last_number = BandLookup::kNoRegions;
  for (std::size_t p = 0; p < n; ++p) {
    bl.basins[p] = BandLookup::kNoRegions;
    if (bl.band[p] == 0 || g.KMT[p] < 1) continue;
    std::fill(key.begin(), key.end(), 0);
    bool any = false;
    for (std::size_t x = 0; x < regions; ++x) {
      if (user.masks[x][p] != 0) {
        key[x / 64] |= std::uint64_t{1} << (x % 64);
        any = true;
      }
    }
    if (!any) continue;
    if (last_number == BandLookup::kNoRegions || key != last) {  // neighbours mostly share their set
      const auto [at, added] = numbers.try_emplace(key, numbers.size());
      if (added) {
        if (numbers.size() > static_cast<std::size_t>(BandLookup::kMostRegionSets)) {
          throw Refusal("The regions of " + quoted(user.source) + " overlap in more than " +
                            std::to_string(BandLookup::kMostRegionSets) +
                            " ways (sets of regions that ocean cells belong to), more than one run can sum",
                        "split the regions between two files and runs");
        }
        sets.push_back(&at->first);
      }
      last = key;
      last_number = static_cast<std::uint8_t>(at->second);
    }
    bl.basins[p] = last_number;
  }
  bl.set_first.assign(1, 0);
  for (const std::vector<std::uint64_t>* set : sets) {
    for (std::size_t x = 0; x < regions; ++x) {
      if (((*set)[x / 64] >> (x % 64) & 1u) != 0) bl.set_regions.push_back(static_cast<std::uint32_t>(x));
    }
    bl.set_first.push_back(static_cast<std::uint32_t>(bl.set_regions.size()));
  }
}

}  // namespace

BandLookup build_band_lookup(const Grid& g, const DerivedGrid& d, int threads, const BandAxis& axis,
                             const UserRegions* user) {
  BandLookup bl;
  const std::size_t n = d.CELL_LAT.size();
  const std::size_t nb = static_cast<std::size_t>(axis.count);
  bl.bands = axis.count;
  bl.first_band = axis.first();
  bl.band_points.assign(nb, 0);
  bl.first.assign(nb + 1, 0);
  bl.band.resize(n);
  bl.basins.resize(n);
  if (user != nullptr) {
    bl.user_regions = true;
    bl.regions = static_cast<int>(user->masks.size());
  }
  // Each piece of the points counts its own points of every band, so that the pieces can then
  // place their ocean points side by side, in point order.
  const std::size_t parts = static_cast<std::size_t>(std::max(threads, 1));
  std::vector<std::vector<std::size_t>> band_points(parts, std::vector<std::size_t>(nb)),
      ocean_points(parts, std::vector<std::size_t>(nb));
  const auto member = [&](std::size_t p) { return bl.band[p] > 0 && g.KMT[p] >= 1 && bl.basins[p] != BandLookup::kNoRegions; };
  in_parts(n, threads, [&](std::size_t part, std::size_t begin, std::size_t end) {
    std::vector<std::size_t>& all = band_points[part];
    std::vector<std::size_t>& ocean = ocean_points[part];
    for (std::size_t p = begin; p < end; ++p) {
      const int b = axis.legacy() ? band_of(d.CELL_LAT[p], d.lat) : tiled_band_of(d.CELL_LAT[p], axis.edges);
      bl.band[p] = static_cast<std::uint16_t>(b);
      if (b > 0) ++all[static_cast<std::size_t>(b - 1)];
      if (user == nullptr) {
        bl.basins[p] = basin_bits(g, p);
        if (b > 0 && g.KMT[p] >= 1) ++ocean[static_cast<std::size_t>(b - 1)];
      }
    }
  });
  if (user != nullptr) {
    number_region_sets(g, *user, bl);
    in_parts(n, threads, [&](std::size_t part, std::size_t begin, std::size_t end) {
      for (std::size_t p = begin; p < end; ++p) {
        if (member(p)) ++ocean_points[part][static_cast<std::size_t>(bl.band[p] - 1)];
      }
    });
  }
  // Group the ocean points by band, keeping their order within each band: band b's points from
  // the first piece, then from the second, and so on.
  std::vector<std::vector<std::size_t>> next(parts, std::vector<std::size_t>(nb));
  std::size_t total = 0;
  for (std::size_t b = 0; b < nb; ++b) {
    bl.first[b] = total;
    for (std::size_t part = 0; part < parts; ++part) {
      bl.band_points[b] += static_cast<int>(band_points[part][b]);
      next[part][b] = total;
      total += ocean_points[part][b];
    }
  }
  bl.first[nb] = total;
  bl.members.resize(total);
  in_parts(n, threads, [&](std::size_t part, std::size_t begin, std::size_t end) {
    std::vector<std::size_t>& at = next[part];
    for (std::size_t p = begin; p < end; ++p) {
      if (member(p)) {
        bl.members[at[static_cast<std::size_t>(bl.band[p] - 1)]++] =
            BandLookup::Member::of(static_cast<std::uint32_t>(p), g.KMT[p], g.km, bl.basins[p]);
      }
    }
  });
  return bl;
}

std::vector<std::vector<float>> band_areas(const BandLookup& bands, const std::vector<float>& CELL_AREA) {
  std::vector<std::vector<float>> areas(static_cast<std::size_t>(bands.regions),
                                        std::vector<float>(static_cast<std::size_t>(bands.bands), 0.0f));
  for (std::size_t b = 0; b < static_cast<std::size_t>(bands.bands); ++b) {
    for (std::size_t j = bands.first[b]; j < bands.first[b + 1]; ++j) {
      const BandLookup::Member m = bands.members[j];
      const float area = CELL_AREA[m.point];
      for_each_region(bands, m, [&](std::size_t x) { areas[x][b] += area; });
    }
  }
  return areas;
}

std::vector<std::vector<std::int32_t>> level_counts(const BandLookup& bands, int km) {
  const std::size_t levels = static_cast<std::size_t>(std::max(km, 0));
  const std::size_t nb = static_cast<std::size_t>(bands.bands);
  std::vector<std::vector<std::int32_t>> counts(static_cast<std::size_t>(bands.regions),
                                                std::vector<std::int32_t>(levels * nb, 0));
  if (levels == 0) return counts;
  // Each region's columns of a band by the level they end at (KMT, at most km), then summed from
  // the deepest level up: the cells of level k are the columns that end at k or below.
  for (std::size_t b = 0; b < nb; ++b) {
    for (std::size_t j = bands.first[b]; j < bands.first[b + 1]; ++j) {
      const BandLookup::Member m = bands.members[j];
      const std::size_t deepest = std::min<std::size_t>(m.kmt, levels);
      for_each_region(bands, m, [&](std::size_t x) { ++counts[x][b * levels + deepest - 1]; });
    }
    for (std::vector<std::int32_t>& c : counts) {
      for (std::size_t k = levels - 1; k-- > 0;) c[b * levels + k] += c[b * levels + k + 1];
    }
  }
  return counts;
}

}  // namespace zm
