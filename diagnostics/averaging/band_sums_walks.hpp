// The walks of the band sums through the wet points of every band (band_sums.hpp), shared by
// the unit built for every machine and the one built with byte shuffles (SSSE3). Everything here
// has internal linkage, so that each unit keeps the code built for it.
#pragma once

#include <array>
#include <bit>
#include <cstdint>
#include <type_traits>

#include "band_sums.hpp"
#include "point_preparation.hpp"

namespace zm {
namespace {

// Each basin's sums are one vector of a point's four terms (level_terms, surface_terms). A point
// adds to the global sums and to those of the basins that take it, by its BandLookup basin bits;
// leaving a basin out is adding +0.0, which would leave its sums as they are (a sum that starts
// at +0.0 never becomes -0.0), so the sums are those of adding every point to every basin with
// the others' terms cleared. A basin's points come in long runs, so the tests cost little.
struct BasinVectors {
  Lanes g{}, a{}, i{}, p{};
  void add(Lanes v, unsigned basins) {
    g += v;
    if (basins & BandLookup::kInAtlantic) a += v;
    if (basins & BandLookup::kInIndian) i += v;
    if (basins & BandLookup::kInPacific) p += v;
  }
  // The same, for points that all take the basins kBasins.
  template <unsigned kBasins>
  __attribute__((always_inline)) void add(Lanes v) {
    g += v;
    if constexpr ((kBasins & BandLookup::kInAtlantic) != 0) a += v;
    if constexpr ((kBasins & BandLookup::kInIndian) != 0) i += v;
    if constexpr ((kBasins & BandLookup::kInPacific) != 0) p += v;
  }
  Lanes basin(std::size_t x) const { return x == kGlobal ? g : x == kAtlantic ? a : x == kIndian ? i : p; }
};

// N fields of one level: arrays of floats, or (kStored) mapped from the file as stored,
// big-endian, whose bytes are swapped as they are loaded, which gives the values the library
// would read.
template <bool kStored, std::size_t N>
class FieldValues {
 public:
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

// TEMP, SALT and PD, and the point's level terms: {TEMP, 1, SALT, PD} prepared
// (prepare_point_level), times its area.
template <bool kStored>
FieldValues<kStored, 3> level_values(const LevelFields& f) {
  return {f, kLevelFields};
}
// With kShuffle (mapped fields of a level whose density is read, on a machine with byte
// shuffles), the three values are placed in their lanes as stored and their bytes swapped at once.
template <bool kComputedDensity, bool kStored, bool kShuffle = false>
__attribute__((always_inline)) inline Lanes point_level_terms(const FieldValues<kStored, 3>& v, std::size_t p,
                                                              float area) {
  if constexpr (kShuffle) {
    static_assert(kStored && !kComputedDensity);
    using Bytes = std::uint8_t __attribute__((vector_size(16)));
    constexpr std::uint32_t kStoredOne = 0x0000803fu;  // 1.0f big-endian
    const LaneBits stored{v.stored(0, p), kStoredOne, v.stored(1, p), v.stored(2, p)};
    const Bytes b = reinterpret_cast<Bytes>(stored);
    const Lanes values = reinterpret_cast<Lanes>(__builtin_shufflevector(b, b, 3, 2, 1, 0, 7, 6, 5, 4, 11, 10, 9, 8, 15, 14, 13, 12));
    return level_terms(lanes_without_missing(values), area);  // as prepare_point_level clears them
  } else {
    return level_terms(prepare_point_level<kComputedDensity>(v(0, p), v(1, p), v(2, p), true), area);
  }
}

// SHF, SSH, SFWF and QFLUX at level 1, and the point's surface terms: {SHF, SFWF, SSH, 0}
// prepared (prepare_point_surface), times its area.
template <bool kStored>
FieldValues<kStored, 4> surface_values(const LevelFields& f) {
  return {f, kSurfaceFields};
}
template <bool kConvertFreshwater, bool kStored>
__attribute__((always_inline)) inline Lanes point_surface_terms(const FieldValues<kStored, 4>& v, std::size_t p,
                                                                float area) {
  return surface_terms(prepare_point_surface<kConvertFreshwater>(v(0, p), v(2, p), v(1, p), v(3, p), true), area);
}

// Sets the level sums of band b at level k in r.
void put_level_sums(int k, int b, const BasinVectors& sums, ZonalResults& r) {
  const std::size_t e = level_index(k, b, r.km);
  for (std::size_t x = 0; x < kBasins; ++x) {
    const Lanes v = sums.basin(x);
    r.level[kTemp][x][e] = v[0];
    r.area_lev[x][e] = v[1];
    r.level[kSalt][x][e] = v[2];
    r.level[kDens][x][e] = v[3];
  }
}

// Levels k and k + 1 (below the surface) in one walk through the wet points of each band, members
// begin[b-1] up to end[b-1] for band b: the points of k + 1 are those of k whose column goes
// deeper, each level's sums receive their points in their order, and a point's band, basins and
// area are looked up once for both. The two levels' sums are separate, so their additions do not
// wait on each other. Each band's members are narrowed to those still ocean at k + 2. The points
// come in runs that take the same basins, each summed by a loop of its own without tests of basins.
template <bool kComputedDensity, bool kStored, bool kShuffle>
inline void sum_two_levels_of_bands(int k, const LevelFields& upper, const LevelFields& lower, const float* cell_area,
                                    BandLookup::Member* members, const std::array<std::size_t, kBands>& begin,
                                    std::array<std::size_t, kBands>& end, ZonalResults& r) {
  const float* __restrict CELL_AREA = cell_area;
  const FieldValues<kStored, 3> one = level_values<kStored>(upper), two = level_values<kStored>(lower);
  for (int b = 2; b <= kBands; ++b) {
    const std::size_t bs = static_cast<std::size_t>(b - 1);
    BasinVectors first, second;
    std::size_t next = begin[bs], kept = begin[bs];
    const std::size_t stop = end[bs];
    // A run of points that take the same basins, kBasins, from `next` on.
    const auto run = [&]<unsigned kBasins>() __attribute__((always_inline)) {
      const std::uint8_t basins = members[next].basins;
      do {
        const BandLookup::Member m = members[next++];
        if (kept != next - 1) members[kept] = m;
        kept += m.kmt > k + 1 ? 1 : 0;
        const std::size_t p = m.point;
        const float area = CELL_AREA[p];
        first.add<kBasins>(point_level_terms<kComputedDensity, kStored, kShuffle>(one, p, area));
        if (m.kmt > k) second.add<kBasins>(point_level_terms<kComputedDensity, kStored, kShuffle>(two, p, area));
      } while (next < stop && members[next].basins == basins);
    };
    while (next < stop) {
      switch (members[next].basins) {
        case 0: run.template operator()<0>(); break;
        case BandLookup::kInAtlantic: run.template operator()<BandLookup::kInAtlantic>(); break;
        case BandLookup::kInIndian: run.template operator()<BandLookup::kInIndian>(); break;
        case BandLookup::kInPacific: run.template operator()<BandLookup::kInPacific>(); break;
        default: {  // a point in more than one basin
          const BandLookup::Member m = members[next++];
          if (kept != next - 1) members[kept] = m;
          kept += m.kmt > k + 1 ? 1 : 0;
          const std::size_t p = m.point;
          const float area = CELL_AREA[p];
          first.add(point_level_terms<kComputedDensity, kStored, kShuffle>(one, p, area), m.basins);
          if (m.kmt > k) second.add(point_level_terms<kComputedDensity, kStored, kShuffle>(two, p, area), m.basins);
        }
      }
    }
    end[bs] = kept;
    put_level_sums(k, b, first, r);
    put_level_sums(k + 1, b, second, r);
  }
}

}  // namespace
}  // namespace zm
