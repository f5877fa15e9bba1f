#include "band_sums.hpp"

#include "band_sums_walks.hpp"

namespace zm {

BandSums::BandSums(const BandLookup& bands, const std::vector<float>& CELL_AREA, GridRules rules, bool byte_shuffles)
    : bands_(bands), area_(CELL_AREA.data()), rules_(rules), byte_shuffles_(byte_shuffles && processor_has_byte_shuffles()) {}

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
        if (static_cast<int>(bands_.members[j].kmt) >= k) wet_.push_back(bands_.members[j]);
      }
      end_[b] = wet_.size();
    }
  }
  if (!f.level_mapped()) {
    sum_level<false, false>(k, f, r);
    return true;
  }
  const bool surface = k == 1 && f.surface_mapped();
  return read_mapped({&f.mapped[Field::TEMP], &f.mapped[Field::SALT], &f.mapped[Field::PD], &f.mapped[Field::SHF],
                      &f.mapped[Field::SSH], &f.mapped[Field::SFWF], &f.mapped[Field::QFLUX]},
                     [&] {
                       if (surface) {
                         sum_level<true, true>(k, f, r);
                       } else {
                         sum_level<true, false>(k, f, r);
                       }
                     });
}

template <bool kComputedDensity, bool kStored>
void BandSums::sum_two_levels(int k, const LevelFields& upper, const LevelFields& lower, ZonalResults& r) {
  sum_two_levels_of_bands<kComputedDensity, kStored, false>(k, upper, lower, area_, wet_.data(), begin_, end_, r);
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
  return read_mapped({&upper.mapped[Field::TEMP], &upper.mapped[Field::SALT], &upper.mapped[Field::PD],
                      &lower.mapped[Field::TEMP], &lower.mapped[Field::SALT], &lower.mapped[Field::PD]},
                     [&] {
                       if (rules_.computed_density) {
                         sum_two_levels<true, true>(k, upper, lower, r);
                       } else if (byte_shuffles_) {
                         sum_two_levels_shuffled(k, upper, lower, r);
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
