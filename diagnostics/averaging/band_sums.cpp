/*
 * Turns one level of fields, or two neighbouring ones, into a call of the kernel sum_bands. The
 * grid rules, the storage of the fields and the kind of regions are settled before the call, so
 * each choice becomes a template instance and not a test at every point. Calls share the list wet_
 * of points still ocean, cut into a stretch per band by begin_ and end_, and level_, which tells
 * how deep that list has been narrowed. Levels taken in order reuse the list; any other level
 * rebuilds it first.
 */
#include "band_sums.hpp"

#include <algorithm>

#include "band_kernel.hpp"

namespace zm {

// Asking for byte shuffles on a processor without them falls back to the plain walk. wet_ starts
// empty and level_ at -1, so the first level summed, 1 included, fills the list in start_level.
BandSums::BandSums(const BandLookup& bands, const std::vector<float>& CELL_AREA, GridRules rules, bool byte_shuffles)
    : bands_(bands),
      area_(CELL_AREA.data()),
      rules_(rules),
      byte_shuffles_(byte_shuffles && processor_has_byte_shuffles()),
      begin_(static_cast<std::size_t>(bands.bands)),
      end_(static_cast<std::size_t>(bands.bands)) {}

namespace {

// The instance of the kernel for a level: its grid kind's preparation, its fields' storage.
template <SumPolicy P>
void sum_one_level(int k, const LevelFields& f, const float* area, const BandLookup& bands, BandLookup::Member* members,
                   const std::vector<std::size_t>& begin, std::vector<std::size_t>& end, ZonalResults& r,
                   int first_band, int last_band) {
  sum_bands<P>(k, f, nullptr, area, bands, members, begin, end, r, first_band, last_band);
}

// One level with the surface fields. Only here do the freshwater conversion and the surface
// storage vary.
template <bool kComputedDensity, bool kConvertFreshwater, Storage kLevels, Storage kSurface, bool kRegions>
constexpr SumPolicy surface_policy() {
  return SumPolicy{1, true, kComputedDensity, kConvertFreshwater, kLevels, kSurface, kRegions};
}
// One or two levels below the surface. No surface field is summed there, so the freshwater and
// surface storage entries are fixed, and instances that differ only in them are not made.
template <bool kComputedDensity, Storage kLevels, bool kRegions>
constexpr SumPolicy level_policy(int levels) {
  return SumPolicy{levels, false, kComputedDensity, false, kLevels, Storage::arrays, kRegions};
}

// Level 1 with the surface, by the grid kind.
template <Storage kLevels, Storage kSurface, bool kRegions>
void sum_surface_level(const GridRules& rules, int k, const LevelFields& f, const float* area, const BandLookup& bands,
                       BandLookup::Member* members, const std::vector<std::size_t>& begin,
                       std::vector<std::size_t>& end, ZonalResults& r, int first_band, int last_band) {
  // Computed density is tested first, so it wins over the freshwater conversion if both rules are
  // set. prepare_level tests in the same order, which the two ways of summing need in order to
  // agree.
  if (rules.computed_density) {
    sum_one_level<surface_policy<true, false, kLevels, kSurface, kRegions>()>(k, f, area, bands, members, begin, end, r,
                                                                            first_band, last_band);
  } else if (rules.freshwater_mm_per_day) {
    sum_one_level<surface_policy<false, true, kLevels, kSurface, kRegions>()>(k, f, area, bands, members, begin, end, r,
                                                                            first_band, last_band);
  } else {
    sum_one_level<surface_policy<false, false, kLevels, kSurface, kRegions>()>(k, f, area, bands, members, begin, end,
                                                                             r, first_band, last_band);
  }
}

// One level of arrays over bands first_band to last_band, by the grid kind.
template <bool kRegions>
void sum_level_of_arrays(const GridRules& rules, int k, const LevelFields& f, const float* area,
                         const BandLookup& bands, BandLookup::Member* members, const std::vector<std::size_t>& begin,
                         std::vector<std::size_t>& end, ZonalResults& r, int first_band, int last_band) {
  if (k == 1) {
    sum_surface_level<Storage::arrays, Storage::arrays, kRegions>(rules, k, f, area, bands, members, begin, end, r,
                                                                  first_band, last_band);
  } else if (rules.computed_density) {
    sum_one_level<level_policy<true, Storage::arrays, kRegions>(1)>(k, f, area, bands, members, begin, end, r,
                                                                    first_band, last_band);
  } else {
    sum_one_level<level_policy<false, Storage::arrays, kRegions>(1)>(k, f, area, bands, members, begin, end, r,
                                                                     first_band, last_band);
  }
}

}  // namespace

// The kind of regions is chosen once per level, so the loops over points carry no test of it.
bool BandSums::add_level(int k, const LevelFields& f, ZonalResults& r) {
  return bands_.user_regions ? add_level_in<true>(k, f, r) : add_level_in<false>(k, f, r);
}

bool BandSums::add_two_levels(int k, const LevelFields& upper, const LevelFields& lower, ZonalResults& r) {
  return bands_.user_regions ? add_two_levels_in<true>(k, upper, lower, r) : add_two_levels_in<false>(k, upper, lower, r);
}

void BandSums::start_level(int k) {
  // After level 1, level_ is 1 and the list holds the points with KMT > 1, just those that are
  // ocean at level 2, so start_level(2) keeps it. Asking for level 5 next, or for level 1 again,
  // rebuilds it.
  if (level_ == k - 1) return;
  // Not the level after the last one summed: start again from every member that is ocean at k.
  wet_.clear();
  // The full member count is the most the list can need, so filling it does not reallocate.
  wet_.reserve(bands_.members.size());
  for (std::size_t b = 0; b < static_cast<std::size_t>(bands_.bands); ++b) {
    // After a rebuild the stretches lie end to end. Later narrowing lowers only end_[b], which
    // leaves gaps between bands but moves no other band's points.
    begin_[b] = wet_.size();
    for (std::size_t j = bands_.first[b]; j < bands_.first[b + 1]; ++j) {
      if (static_cast<int>(bands_.members[j].kmt) >= k) wet_.push_back(bands_.members[j]);
    }
    end_[b] = wet_.size();
  }
  // kmt >= k is the same as KMT > k - 1, the meaning level_ has for wet_.
  level_ = k - 1;
}

// Needs start_level(k) first, and fields held as arrays. level_ is left alone because several
// threads may be here at once; end_level sets it when all bands are done.
void BandSums::add_level_bands(int k, const LevelFields& f, ZonalResults& r, int first_band, int last_band) {
  // Both ends are inclusive and cut to the bands that exist. If those are 2 to 180, a request for
  // 1 to 40 sums 2 to 40, and one for 181 to 200 does nothing.
  first_band = std::max(first_band, bands_.first_band);
  last_band = std::min(last_band, bands_.bands);
  if (first_band > last_band) return;
  if (bands_.user_regions) {
    sum_level_of_arrays<true>(rules_, k, f, area_, bands_, wet_.data(), begin_, end_, r, first_band, last_band);
  } else {
    sum_level_of_arrays<false>(rules_, k, f, area_, bands_, wet_.data(), begin_, end_, r, first_band, last_band);
  }
}

// Works from the band lookup and not from wet_, so it does not matter whether the bands have been
// narrowed yet.
void BandSums::add_surface_integrals_of(const LevelFields& f, ZonalResults& r) const {
  if (integrate_ && r.has_integrals()) add_surface_integrals(bands_, area_, f, integrands_, r);
}

template <bool kRegions>
bool BandSums::add_level_in(int k, const LevelFields& f, ZonalResults& r) {
  start_level(k);
  BandLookup::Member* members = wet_.data();
  const int first = bands_.first_band, last = bands_.bands;
  // Kept as a callable so that the same steps run directly for arrays or inside read_mapped for
  // mapped fields.
  const auto sum = [&]<Storage kLevels, Storage kSurface>() {
    if (k == 1) {
      sum_surface_level<kLevels, kSurface, kRegions>(rules_, k, f, area_, bands_, members, begin_, end_, r, first, last);
    } else if (rules_.computed_density) {
      sum_one_level<level_policy<true, kLevels, kRegions>(1)>(k, f, area_, bands_, members, begin_, end_, r, first, last);
    } else {
      sum_one_level<level_policy<false, kLevels, kRegions>(1)>(k, f, area_, bands_, members, begin_, end_, r, first,
                                                               last);
    }
    // Done inside the callable because the integrals read the surface fields too, and these may be
    // mapped.
    if (k == 1 && integrate_ && r.has_integrals()) add_surface_integrals(bands_, area_, f, integrands_, r);
    // The list now holds the points with KMT > k, so level k + 1 can go on without a rebuild.
    level_ = k;
  };
  if (!f.level_mapped()) {
    sum.template operator()<Storage::arrays, Storage::arrays>();
    return true;
  }
  const bool surface = k == 1 && f.surface_mapped();
  return read_mapped({&f.mapped[Field::TEMP], &f.mapped[Field::SALT], &f.mapped[Field::PD], &f.mapped[Field::SHF],
                      &f.mapped[Field::SSH], &f.mapped[Field::SFWF], &f.mapped[Field::QFLUX]},
                     [&] {
                       if (surface) {
                         sum.template operator()<Storage::stored, Storage::stored>();
                       } else {
                         // Covers the levels below the surface and also a level 1 whose surface
                         // fields are arrays while its level fields are mapped.
                         sum.template operator()<Storage::stored, Storage::arrays>();
                       }
                     });
}

template <bool kRegions>
bool BandSums::add_two_levels_in(int k, const LevelFields& upper, const LevelFields& lower, ZonalResults& r) {
  // The joint walk has no surface sums, starts from a list already narrowed to level k, and reads
  // both levels from one kind of storage. Otherwise the levels go one by one, and a failed first
  // skips the second. On a new object the pair 1 and 2 goes singly and leaves level_ at 2, so 3
  // and 4 can then share a walk.
  if (k < 2 || level_ != k - 1 || upper.level_mapped() != lower.level_mapped()) {
    return add_level_in<kRegions>(k, upper, r) && add_level_in<kRegions>(k + 1, lower, r);
  }
  BandLookup::Member* members = wet_.data();
  const auto sum = [&]<SumPolicy P>() {
    sum_bands<P>(k, upper, &lower, area_, bands_, members, begin_, end_, r, bands_.first_band, bands_.bands);
    // One walk drops the points that end at k and at k + 1, so the next level to follow is k + 2.
    level_ = k + 1;
  };
  if (!upper.level_mapped()) {
    if (rules_.computed_density) {
      sum.template operator()<level_policy<true, Storage::arrays, kRegions>(2)>();
    } else {
      sum.template operator()<level_policy<false, Storage::arrays, kRegions>(2)>();
    }
    return true;
  }
  // Only the level fields are listed, since k is at least 2 here.
  return read_mapped({&upper.mapped[Field::TEMP], &upper.mapped[Field::SALT], &upper.mapped[Field::PD],
                      &lower.mapped[Field::TEMP], &lower.mapped[Field::SALT], &lower.mapped[Field::PD]},
                     [&] {
                       // The shuffled walk takes density as stored, so it can serve only grids
                       // that do not compute it.
                       if (rules_.computed_density) {
                         sum.template operator()<level_policy<true, Storage::stored, kRegions>(2)>();
                       } else if (byte_shuffles_) {
                         // Picks its instance by the kind of regions and sets level_ itself, as
                         // the callable does for the other walks.
                         sum_two_levels_shuffled(k, upper, lower, r);
                       } else {
                         sum.template operator()<level_policy<false, Storage::stored, kRegions>(2)>();
                       }
                     });
}

}  // namespace zm
