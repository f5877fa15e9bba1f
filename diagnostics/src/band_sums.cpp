#include "band_sums.hpp"

#include <array>
#include <bit>
#include <cstdint>
#include <type_traits>

#include "level_preparation.hpp"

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
  Lanes basin(std::size_t x) const { return x == kGlobal ? g : x == kAtlantic ? a : x == kIndian ? i : p; }
};

// N fields of one level: arrays of floats, or (kStored) mapped from the file as stored,
// big-endian, whose bytes are swapped as they are loaded, which gives the values the library
// would read.
template <bool kStored, std::size_t N>
class FieldValues {
 public:
  FieldValues(const std::array<const std::vector<float>*, N>& arrays, const std::array<MappedSlab, N>& mapped) {
    for (std::size_t i = 0; i < N; ++i) {
      if constexpr (kStored) {
        fields_[i] = mapped[i].values();
      } else {
        fields_[i] = arrays[i]->data();
      }
    }
  }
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
  return {{&f.TEMP, &f.SALT, &f.PD}, f.mapped};
}
template <bool kComputedDensity, bool kStored>
__attribute__((always_inline)) inline Lanes point_level_terms(const FieldValues<kStored, 3>& v, std::size_t p,
                                                              float area) {
  return level_terms(prepare_point_level<kComputedDensity>(v(0, p), v(1, p), v(2, p), true), area);
}

// SHF, SSH, SFWF and QFLUX at level 1, and the point's surface terms: {SHF, SFWF, SSH, 0}
// prepared (prepare_point_surface), times its area.
template <bool kStored>
FieldValues<kStored, 4> surface_values(const LevelFields& f) {
  return {{&f.SHF, &f.SSH, &f.SFWF, &f.QFLUX}, f.mapped_surface};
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

}  // namespace

BandSums::BandSums(const BandLookup& bands, const std::vector<float>& CELL_AREA, GridRules rules)
    : bands_(bands), area_(CELL_AREA.data()), rules_(rules) {}

// The sums of level k over the wet points of every band, with the wet points narrowed to those
// still ocean at level k + 1 (within each band's own stretch of the list, in their order). The
// cases are separate instances so that the loop of a level below the surface carries nothing of
// the surface fields or of the conversions.
//
// Two bands are summed side by side: their sums are separate, so the additions of one do not
// wait on those of the other, while each band's sums still receive their points in their order.
template <bool kSurface, bool kComputedDensity, bool kConvertFreshwater, bool kStored, bool kStoredSurface>
void BandSums::sum_wet_points(int k, const LevelFields& f, ZonalResults& r) {
  const float* __restrict CELL_AREA = area_;
  const FieldValues<kStored, 3> level = level_values<kStored>(f);
  const FieldValues<kStoredSurface, 4> surface = surface_values<kStoredSurface>(f);
  BandLookup::Member* const members = wet_.data();

  // One band's walk through its points: its sums in registers, and where its narrowed list ends.
  struct Walk {
    BasinVectors level, surface;
    std::size_t next = 0, end = 0, kept = 0;
  };
  const auto add_point = [&](Walk& w) __attribute__((always_inline)) {
    const BandLookup::Member m = members[w.next++];
    // Written back only once a point has been dropped: until then every point stays in place.
    if (w.kept != w.next - 1) members[w.kept] = m;
    w.kept += m.kmt > k ? 1 : 0;
    const std::size_t p = m.point;
    const float area = CELL_AREA[p];
    w.level.add(point_level_terms<kComputedDensity>(level, p, area), m.basins);
    if constexpr (kSurface) w.surface.add(point_surface_terms<kConvertFreshwater>(surface, p, area), m.basins);
  };
  const auto finish_band = [&](int b, const Walk& w) {
    const std::size_t bs = static_cast<std::size_t>(b - 1);
    end_[bs] = w.kept;
    put_level_sums(k, b, w.level, r);
    if constexpr (kSurface) {
      for (std::size_t x = 0; x < kBasins; ++x) {
        const Lanes surface_sums = w.surface.basin(x);
        r.surface[kSht][x][bs] = surface_sums[0];
        r.surface[kSfwf][x][bs] = surface_sums[1];
        r.surface[kSsh][x][bs] = surface_sums[2];
      }
    }
  };
  for (int b = 2; b <= kBands; b += 2) {
    const bool pair = b + 1 <= kBands;
    Walk one, two;
    one.next = one.kept = begin_[static_cast<std::size_t>(b - 1)];
    one.end = end_[static_cast<std::size_t>(b - 1)];
    if (pair) {
      two.next = two.kept = begin_[static_cast<std::size_t>(b)];
      two.end = end_[static_cast<std::size_t>(b)];
    }
    while (one.next < one.end && two.next < two.end) {
      add_point(one);
      add_point(two);
    }
    while (one.next < one.end) add_point(one);
    while (two.next < two.end) add_point(two);
    finish_band(b, one);
    if (pair) finish_band(b + 1, two);
  }
  level_ = k;
}

bool BandSums::add_level(int k, const LevelFields& f, ZonalResults& r) {
  if (level_ != k - 1) {
    // Not the level after the last one summed: start again from every member that is ocean at k.
    wet_.clear();
    wet_.reserve(bands_.members.size());
    for (std::size_t b = 0; b < kBands; ++b) {
      begin_[b] = wet_.size();
      for (std::size_t j = bands_.first[b]; j < bands_.first[b + 1]; ++j) {
        if (bands_.members[j].kmt >= k) wet_.push_back(bands_.members[j]);
      }
      end_[b] = wet_.size();
    }
  }
  if (!f.level_mapped()) {
    sum_level<false, false>(k, f, r);
    return true;
  }
  const bool surface = k == 1 && f.surface_mapped();
  return read_mapped({&f.mapped[0], &f.mapped[1], &f.mapped[2], &f.mapped_surface[0], &f.mapped_surface[1],
                      &f.mapped_surface[2], &f.mapped_surface[3]},
                     [&] {
                       if (surface) {
                         sum_level<true, true>(k, f, r);
                       } else {
                         sum_level<true, false>(k, f, r);
                       }
                     });
}

// Levels k and k + 1 (below the surface) in one walk through the wet points of each band: the
// points of k + 1 are those of k whose column goes deeper, each level's sums receive their points
// in their order, and a point's band, basins and area are looked up once for both. The two
// levels' sums are separate, so their additions do not wait on each other.
template <bool kComputedDensity, bool kStored>
void BandSums::sum_two_levels(int k, const LevelFields& upper, const LevelFields& lower, ZonalResults& r) {
  const float* __restrict CELL_AREA = area_;
  const FieldValues<kStored, 3> one = level_values<kStored>(upper), two = level_values<kStored>(lower);
  BandLookup::Member* const members = wet_.data();
  for (int b = 2; b <= kBands; ++b) {
    const std::size_t bs = static_cast<std::size_t>(b - 1);
    BasinVectors first, second;
    std::size_t next = begin_[bs], kept = begin_[bs];
    const std::size_t end = end_[bs];
    while (next < end) {
      const BandLookup::Member m = members[next++];
      if (kept != next - 1) members[kept] = m;
      kept += m.kmt > k + 1 ? 1 : 0;
      const std::size_t p = m.point;
      const float area = CELL_AREA[p];
      first.add(point_level_terms<kComputedDensity>(one, p, area), m.basins);
      if (m.kmt > k) second.add(point_level_terms<kComputedDensity>(two, p, area), m.basins);
    }
    end_[bs] = kept;
    put_level_sums(k, b, first, r);
    put_level_sums(k + 1, b, second, r);
  }
  level_ = k + 1;
}

bool BandSums::add_two_levels(int k, const LevelFields& upper, const LevelFields& lower, ZonalResults& r) {
  if (k < 2 || level_ != k - 1 || upper.level_mapped() != lower.level_mapped()) {
    return add_level(k, upper, r) && add_level(k + 1, lower, r);
  }
  if (!upper.level_mapped()) {
    if (rules_.computed_density) {
      sum_two_levels<true, false>(k, upper, lower, r);
    } else {
      sum_two_levels<false, false>(k, upper, lower, r);
    }
    return true;
  }
  return read_mapped({&upper.mapped[0], &upper.mapped[1], &upper.mapped[2], &lower.mapped[0], &lower.mapped[1],
                      &lower.mapped[2]},
                     [&] {
                       if (rules_.computed_density) {
                         sum_two_levels<true, true>(k, upper, lower, r);
                       } else {
                         sum_two_levels<false, true>(k, upper, lower, r);
                       }
                     });
}

template <bool kStored, bool kStoredSurface>
void BandSums::sum_level(int k, const LevelFields& f, ZonalResults& r) {
  if (k == 1) {
    if (rules_.computed_density) {
      sum_wet_points<true, true, false, kStored, kStoredSurface>(k, f, r);
    } else if (rules_.freshwater_mm_per_day) {
      sum_wet_points<true, false, true, kStored, kStoredSurface>(k, f, r);
    } else {
      sum_wet_points<true, false, false, kStored, kStoredSurface>(k, f, r);
    }
  } else if (rules_.computed_density) {
    sum_wet_points<false, true, false, kStored, false>(k, f, r);
  } else {
    sum_wet_points<false, false, false, kStored, false>(k, f, r);
  }
}

}  // namespace zm
