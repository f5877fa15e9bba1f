#include "band_lookup.hpp"

#include <algorithm>
#include <map>

#include "in_parts.hpp"
#include "refusal.hpp"
#include "text.hpp"

namespace zm {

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
  std::vector<const std::uint8_t*> masks;
  for (const std::vector<std::uint8_t>& m : user.masks) masks.push_back(m.data());
  std::uint8_t last_number = BandLookup::kNoRegions;
  for (std::size_t p = 0; p < n; ++p) {
    bl.basins[p] = BandLookup::kNoRegions;
    if (bl.band[p] == 0 || g.KMT[p] < 1) continue;
    std::uint64_t any = 0;
    bool same = last_number != BandLookup::kNoRegions;
    for (std::size_t w = 0; w < words; ++w) {
      std::uint64_t bits = 0;
      for (std::size_t x = 64 * w; x < std::min(regions, 64 * w + 64); ++x) {
        bits |= static_cast<std::uint64_t>(masks[x][p] != 0) << (x % 64);
      }
      key[w] = bits;
      any |= bits;
      same = same && bits == last[w];
    }
    if (any == 0) continue;
    if (!same) {  // neighbours mostly share their set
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
  // The arrays by their own pointers: the stores to the lookup's bytes could otherwise be any
  // other array's, to be found again after each.
  const float* const cell_lat = d.CELL_LAT.data();
  const int* const kmt = g.KMT.data();
  const std::uint8_t *const amask = g.amask.data(), *const imask = g.imask.data(), *const pmask = g.pmask.data(),
                            *const smask = g.smask.data();
  const float* const tlon = g.TLON.data();
  std::uint16_t* const band = bl.band.data();
  std::uint8_t* const basins = bl.basins.data();
  const bool legacy = axis.legacy(), builtin = user == nullptr;
  const std::array<float, kBands>& lat = d.lat;
  const std::vector<double>& edges = axis.edges;
  const auto member = [=](std::size_t p) { return band[p] > 0 && kmt[p] >= 1 && basins[p] != BandLookup::kNoRegions; };
  // Each point's band, and with the built-in regions its basin bits; the instance for the axis
  // and the regions chosen once.
  const auto find_bands = [&]<bool kLegacy, bool kBuiltin>() {
    in_parts(n, threads, [&](std::size_t part, std::size_t begin, std::size_t end) {
      // Copied here, where no store can reach them.
      const float* const x = cell_lat;
      const int* const depth = kmt;
      const std::uint8_t *const a = amask, *const i = imask, *const pa = pmask, *const so = smask;
      const float* const lon = tlon;
      std::uint16_t* const bands_of = band;
      std::uint8_t* const bits = basins;
      std::size_t* const all = band_points[part].data();
      std::size_t* const ocean = ocean_points[part].data();
      for (std::size_t p = begin; p < end; ++p) {
        const int b = kLegacy ? band_of(x[p], lat) : tiled_band_of(x[p], edges);
        bands_of[p] = static_cast<std::uint16_t>(b);
        if (b > 0) ++all[b - 1];
        if constexpr (kBuiltin) {
          bits[p] = basin_bits(a[p], i[p], pa[p], so[p], lon[p]);
          if (b > 0 && depth[p] >= 1) ++ocean[b - 1];
        }
      }
    });
  };
  if (legacy) {
    builtin ? find_bands.template operator()<true, true>() : find_bands.template operator()<true, false>();
  } else {
    builtin ? find_bands.template operator()<false, true>() : find_bands.template operator()<false, false>();
  }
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
  BandLookup::Member* const members = bl.members.data();
  const auto place = [&]<bool kBuiltin>() {
    in_parts(n, threads, [&](std::size_t part, std::size_t begin, std::size_t end) {
      std::size_t* const at = next[part].data();
      for (std::size_t p = begin; p < end; ++p) {
        if (kBuiltin ? band[p] > 0 && kmt[p] >= 1 : member(p)) {
          members[at[band[p] - 1]++] = BandLookup::Member::of(static_cast<std::uint32_t>(p), kmt[p], g.km, basins[p]);
        }
      }
    });
  };
  builtin ? place.template operator()<true>() : place.template operator()<false>();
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
