// The kernel of the band sums (band_sums.hpp): one walk through the points of every band that are
// still ocean, shaped by a small policy: one level, with the surface fields or without, or two
// levels in one walk; the grid kind's preparation; fields held as arrays, mapped as stored, or
// mapped and placed with byte shuffles. Each band's sums receive their points in their order
// whatever the policy, so every instance gives the sums of the plain form (plain_sums.hpp) to
// the last bit.
//
// Shared by the unit built for every machine and the one built with byte shuffles
// (band_sums_shuffled.cpp). Everything here has internal linkage, so that each unit keeps the
// code built for it.
#pragma once

#include <array>
#include <bit>
#include <cstdint>
#include <type_traits>
#include <vector>

#include "band_sums.hpp"
#include "point_preparation.hpp"

namespace zm {

// How the values of a level's fields are held: arrays of floats; mapped from the file as stored
// (big-endian), their bytes swapped as they are loaded, which gives the values the library would
// read; or mapped, a point's three values put in their lanes and their bytes swapped by one byte
// shuffle (level fields whose density is read).
enum class Storage : std::uint8_t { arrays, stored, shuffled };

// What one instance of the kernel sums.
struct SumPolicy {
  int levels = 1;                   // 1, or 2: levels k and k + 1 in one walk, below the surface
  bool surface = false;             // level 1, with the surface fields
  bool computed_density = false;    // 288 rows: the density computed from temperature and salinity
  bool convert_freshwater = false;  // 320 rows: the freshwater flux converted to mm/day
  Storage level_storage = Storage::arrays;
  Storage surface_storage = Storage::arrays;
  bool regions = false;             // the user's regions (BandLookup::user_regions), not the built-in ones
};

namespace {

// Each basin's sums are one vector of a point's four terms (level_terms, surface_terms). A point
// adds to the global sums and to those of the basins that take it, by its BandLookup basin bits;
// leaving a basin out is adding +0.0, which would leave its sums as they are (a sum that starts
// at +0.0 never becomes -0.0), so the sums are those of adding every point to every basin with
// the others' terms cleared.
constexpr unsigned kBasinsOfEachPoint = 0xffu;  // read from each point, not fixed for a run of them

struct BasinVectors {
  Lanes g{}, a{}, i{}, p{};
  // kBasins: the basins of every point added, or kBasinsOfEachPoint to take `basins`.
  template <unsigned kBasins>
  __attribute__((always_inline)) void add(Lanes v, unsigned basins) {
    constexpr bool kEach = kBasins == kBasinsOfEachPoint;
    g += v;
    if (kEach ? (basins & BandLookup::kInAtlantic) != 0 : (kBasins & BandLookup::kInAtlantic) != 0) a += v;
    if (kEach ? (basins & BandLookup::kInIndian) != 0 : (kBasins & BandLookup::kInIndian) != 0) i += v;
    if (kEach ? (basins & BandLookup::kInPacific) != 0 : (kBasins & BandLookup::kInPacific) != 0) p += v;
  }
  Lanes basin(std::size_t x) const { return x == kGlobal ? g : x == kAtlantic ? a : x == kIndian ? i : p; }
};

// N fields of one level, held as `kStorage` says.
template <Storage kStorage, std::size_t N>
class FieldValues {
 public:
  static constexpr bool kStored = kStorage != Storage::arrays;
  FieldValues() = default;
  FieldValues(const LevelFields& f, const std::array<Field, N>& fields) {
    for (std::size_t i = 0; i < N; ++i) {
      if constexpr (kStored) {
        fields_[i] = f.mapped[fields[i]].values();
      } else {
        fields_[i] = f[fields[i]].data();
      }
    }
  }
  // Field i at point p as stored.
  __attribute__((always_inline)) std::uint32_t stored(std::size_t i, std::size_t p) const { return fields_[i][p]; }
  // Field i at point p.
  __attribute__((always_inline)) float operator()(std::size_t i, std::size_t p) const {
    if constexpr (kStored) {
      return std::bit_cast<float>(__builtin_bswap32(fields_[i][p]));
    } else {
      return fields_[i][p];
    }
  }

 private:
  std::array<const std::conditional_t<kStored, std::uint32_t, float>*, N> fields_{};
};

// A point's level terms: {TEMP, 1, SALT, PD} prepared (prepare_point_level), times its area.
template <SumPolicy P>
__attribute__((always_inline)) inline Lanes point_level_terms(const FieldValues<P.level_storage, 3>& v, std::size_t p,
                                                              float area) {
  if constexpr (P.level_storage == Storage::shuffled) {
    static_assert(!P.computed_density);
    using Bytes = std::uint8_t __attribute__((vector_size(16)));
    constexpr std::uint32_t kStoredOne = 0x0000803fu;  // 1.0f big-endian
    const LaneBits stored{v.stored(0, p), kStoredOne, v.stored(1, p), v.stored(2, p)};
    const Bytes b = reinterpret_cast<Bytes>(stored);
    const Lanes values = reinterpret_cast<Lanes>(__builtin_shufflevector(b, b, 3, 2, 1, 0, 7, 6, 5, 4, 11, 10, 9, 8, 15, 14, 13, 12));
    return level_terms(lanes_without_missing(values), area);  // as prepare_point_level clears them
  } else {
    return level_terms(prepare_point_level<P.computed_density>(v(0, p), v(1, p), v(2, p), true), area);
  }
}

// A point's surface terms: {SHF, SFWF, SSH, 0} prepared (prepare_point_surface), times its area;
// the fields held in the order of kSurfaceFields (SHF, SSH, SFWF, QFLUX).
template <SumPolicy P>
__attribute__((always_inline)) inline Lanes point_surface_terms(const FieldValues<P.surface_storage, 4>& v,
                                                                std::size_t p, float area) {
  return surface_terms(prepare_point_surface<P.convert_freshwater>(v(0, p), v(2, p), v(1, p), v(3, p), true), area);
}

// What one walk reads: the level fields of its levels and the surface fields.
template <SumPolicy P>
struct KernelInputs {
  FieldValues<P.level_storage, 3> level[P.levels];
  FieldValues<P.surface_storage, 4> surface;
  const float* __restrict area;
};

// One band's walk through its stretch of the wet points: its sums in registers, and where its
// narrowed list ends.
template <SumPolicy P>
struct BandWalk {
  BasinVectors level[P.levels], surface;
  std::size_t next = 0, end = 0, kept = 0;
};

// Adds the walk's next point to its sums (kBasins: the basins of a run the point belongs to, or
// kBasinsOfEachPoint), and keeps it for the levels below when its column goes deeper than the
// walk's levels. A point is written back only once one before it has been dropped.
template <SumPolicy P, unsigned kBasins>
__attribute__((always_inline)) inline void take_point(BandWalk<P>& w, BandLookup::Member* members, int k,
                                                     const KernelInputs<P>& in) {
  const BandLookup::Member m = members[w.next++];
  if (w.kept != w.next - 1) members[w.kept] = m;
  w.kept += m.kmt > k + P.levels - 1 ? 1 : 0;
  const std::size_t p = m.point;
  const float area = in.area[p];
  w.level[0].template add<kBasins>(point_level_terms<P>(in.level[0], p, area), m.basins);
  if constexpr (P.levels == 2) {
    if (m.kmt > k) w.level[1].template add<kBasins>(point_level_terms<P>(in.level[1], p, area), m.basins);
  }
  if constexpr (P.surface) w.surface.template add<kBasins>(point_surface_terms<P>(in.surface, p, area), m.basins);
}

// The points of a run that take the same basins, kBasins, from the walk's next point on.
template <SumPolicy P, unsigned kBasins>
__attribute__((always_inline)) inline void take_run(BandWalk<P>& w, BandLookup::Member* members, int k,
                                                   const KernelInputs<P>& in) {
  do {
    take_point<P, kBasins>(w, members, k, in);
  } while (w.next < w.end && members[w.next].basins == kBasins);
}

// Sets the sums of band b in r at the walk's levels (and at the surface), and where its list ends.
template <SumPolicy P>
void finish_band(int k, int b, const BandWalk<P>& w, std::vector<std::size_t>& end, ZonalResults& r) {
  const std::size_t bs = static_cast<std::size_t>(b - 1);
  end[bs] = w.kept;
  for (int l = 0; l < P.levels; ++l) {
    const std::size_t e = level_index(k + l, b, r.km);
    for (std::size_t x = 0; x < kBasins; ++x) {
      const Lanes v = w.level[l].basin(x);
      r.level[kTemp][x][e] = v[0];
      r.area_lev[x][e] = v[1];
      r.level[kSalt][x][e] = v[2];
      r.level[kDens][x][e] = v[3];
    }
  }
  if constexpr (P.surface) {
    for (std::size_t x = 0; x < kBasins; ++x) {
      const Lanes v = w.surface.basin(x);
      r.surface[kSht][x][bs] = v[0];
      r.surface[kSfwf][x][bs] = v[1];
      r.surface[kSsh][x][bs] = v[2];
    }
  }
}

// The user's regions. A point adds its terms to each region of its set (BandLookup::set_regions),
// in the order of the points, as a built-in basin's sums receive them. The sums of every region
// of a band are kept in memory (acc: the sums of region x at level l at l * regions + x, the
// surface's after the levels'); the points come in runs of the same set, and a run of a set of
// up to four regions is summed in registers, loaded before the run and stored after it.
struct RegionWalk {
  std::size_t next = 0, end = 0, kept = 0;
};

template <SumPolicy P>
constexpr std::size_t kRegionSlots = static_cast<std::size_t>(P.levels) + (P.surface ? 1 : 0);

// The run of points of the walk's next set from its next point on: kCount regions (ids), or any
// number (kCount 0, count of them) summed in memory.
template <SumPolicy P, std::size_t kCount>
__attribute__((always_inline)) inline void take_region_run(RegionWalk& w, BandLookup::Member* members, int k,
                                                           const KernelInputs<P>& in, const std::uint32_t* ids,
                                                           std::size_t count, Lanes* acc, std::size_t regions) {
  constexpr std::size_t kSlots = kRegionSlots<P>;
  const unsigned set = members[w.next].basins;
  constexpr std::size_t kHeld = kCount > 0 ? kCount : 1;
  Lanes held[kSlots][kHeld];
  if constexpr (kCount > 0) {
    for (std::size_t s = 0; s < kSlots; ++s) {
      for (std::size_t i = 0; i < kCount; ++i) held[s][i] = acc[s * regions + ids[i]];
    }
  }
  const auto add = [&](std::size_t slot, Lanes v) {
    if constexpr (kCount > 0) {
      for (std::size_t i = 0; i < kCount; ++i) held[slot][i] += v;
    } else {
      for (std::size_t i = 0; i < count; ++i) acc[slot * regions + ids[i]] += v;
    }
  };
  do {
    const BandLookup::Member m = members[w.next++];
    if (w.kept != w.next - 1) members[w.kept] = m;
    w.kept += m.kmt > static_cast<std::uint32_t>(k + P.levels - 1) ? 1 : 0;
    const std::size_t p = m.point;
    const float area = in.area[p];
    add(0, point_level_terms<P>(in.level[0], p, area));
    if constexpr (P.levels == 2) {
      if (m.kmt > static_cast<std::uint32_t>(k)) add(1, point_level_terms<P>(in.level[1], p, area));
    }
    if constexpr (P.surface) add(static_cast<std::size_t>(P.levels), point_surface_terms<P>(in.surface, p, area));
  } while (w.next < w.end && members[w.next].basins == set);
  if constexpr (kCount > 0) {
    for (std::size_t s = 0; s < kSlots; ++s) {
      for (std::size_t i = 0; i < kCount; ++i) acc[s * regions + ids[i]] = held[s][i];
    }
  }
}

template <SumPolicy P>
void sum_region_bands(int k, const KernelInputs<P>& in, const BandLookup& bands, BandLookup::Member* members,
                      const std::vector<std::size_t>& begin, std::vector<std::size_t>& end, ZonalResults& r,
                      int first_band, int last_band) {
  constexpr std::size_t kSlots = kRegionSlots<P>;
  const std::size_t regions = static_cast<std::size_t>(bands.regions);
  std::vector<Lanes> acc(kSlots * regions);
  for (int b = first_band; b <= last_band; ++b) {
    const std::size_t bs = static_cast<std::size_t>(b - 1);
    RegionWalk w{begin[bs], end[bs], begin[bs]};
    std::fill(acc.begin(), acc.end(), Lanes{});
    while (w.next < w.end) {
      const unsigned set = members[w.next].basins;
      const std::uint32_t* ids = bands.set_regions.data() + bands.set_first[set];
      const std::size_t count = bands.set_first[set + 1] - bands.set_first[set];
      switch (count) {
        case 1: take_region_run<P, 1>(w, members, k, in, ids, count, acc.data(), regions); break;
        case 2: take_region_run<P, 2>(w, members, k, in, ids, count, acc.data(), regions); break;
        case 3: take_region_run<P, 3>(w, members, k, in, ids, count, acc.data(), regions); break;
        case 4: take_region_run<P, 4>(w, members, k, in, ids, count, acc.data(), regions); break;
        default: take_region_run<P, 0>(w, members, k, in, ids, count, acc.data(), regions);
      }
    }
    end[bs] = w.kept;
    for (int l = 0; l < P.levels; ++l) {
      const std::size_t e = level_index(k + l, b, r.km);
      for (std::size_t x = 0; x < regions; ++x) {
        const Lanes v = acc[static_cast<std::size_t>(l) * regions + x];
        r.level[kTemp][x][e] = v[0];
        r.area_lev[x][e] = v[1];
        r.level[kSalt][x][e] = v[2];
        r.level[kDens][x][e] = v[3];
      }
    }
    if constexpr (P.surface) {
      for (std::size_t x = 0; x < regions; ++x) {
        const Lanes v = acc[static_cast<std::size_t>(P.levels) * regions + x];
        r.surface[kSht][x][bs] = v[0];
        r.surface[kSfwf][x][bs] = v[1];
        r.surface[kSsh][x][bs] = v[2];
      }
    }
  }
}

// The kernel: the sums of level k (and k + 1 when P.levels is 2) over the wet points of bands
// first_band to last_band, members begin[b-1] up to end[b-1] for band b, narrowed to those still
// ocean below the walk's levels (within each band's own stretch of the list, in their order).
// Each band's sums, list and end are its own: disjoint ranges of bands may be summed at once.
//
// Two levels share one walk through a band: a point's band, basins and area are looked up once
// for both, and the two levels' sums are separate, so their additions do not wait on each other;
// the points come in runs that take the same basins, each summed by a loop without tests of
// basins. One level walks two bands side by side instead, for the same reason. The user's
// regions are summed by sum_region_bands.
template <SumPolicy P>
void sum_bands(int k, const LevelFields& upper, const LevelFields* lower, const float* cell_area,
               const BandLookup& bands, BandLookup::Member* members, const std::vector<std::size_t>& begin,
               std::vector<std::size_t>& end, ZonalResults& r, int first_band, int last_band) {
  static_assert(P.levels == 1 || (P.levels == 2 && !P.surface));
  KernelInputs<P> in;
  in.level[0] = FieldValues<P.level_storage, 3>(upper, kLevelFields);
  if constexpr (P.levels == 2) in.level[1] = FieldValues<P.level_storage, 3>(*lower, kLevelFields);
  if constexpr (P.surface) in.surface = FieldValues<P.surface_storage, 4>(upper, kSurfaceFields);
  in.area = cell_area;
  if constexpr (P.regions) {
    sum_region_bands<P>(k, in, bands, members, begin, end, r, first_band, last_band);
    return;
  }
  const auto start = [&](BandWalk<P>& w, int b) {
    w.next = w.kept = begin[static_cast<std::size_t>(b - 1)];
    w.end = end[static_cast<std::size_t>(b - 1)];
  };
  if constexpr (P.levels == 2) {
    for (int b = first_band; b <= last_band; ++b) {
      BandWalk<P> w;
      start(w, b);
      while (w.next < w.end) {
        switch (members[w.next].basins) {
          case 0: take_run<P, 0>(w, members, k, in); break;
          case BandLookup::kInAtlantic: take_run<P, BandLookup::kInAtlantic>(w, members, k, in); break;
          case BandLookup::kInIndian: take_run<P, BandLookup::kInIndian>(w, members, k, in); break;
          case BandLookup::kInPacific: take_run<P, BandLookup::kInPacific>(w, members, k, in); break;
          default: take_point<P, kBasinsOfEachPoint>(w, members, k, in);  // a point in more than one basin
        }
      }
      finish_band(k, b, w, end, r);
    }
  } else {
    for (int b = first_band; b <= last_band; b += 2) {
      const bool pair = b + 1 <= last_band;
      BandWalk<P> one, two;
      start(one, b);
      if (pair) start(two, b + 1);
      while (one.next < one.end && two.next < two.end) {
        take_point<P, kBasinsOfEachPoint>(one, members, k, in);
        take_point<P, kBasinsOfEachPoint>(two, members, k, in);
      }
      while (one.next < one.end) take_point<P, kBasinsOfEachPoint>(one, members, k, in);
      while (two.next < two.end) take_point<P, kBasinsOfEachPoint>(two, members, k, in);
      finish_band(k, b, one, end, r);
      if (pair) finish_band(k, b + 1, two, end, r);
    }
  }
}

}  // namespace
}  // namespace zm
