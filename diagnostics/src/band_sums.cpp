#include "band_sums.hpp"

#include <cstdint>

#include "level_preparation.hpp"

namespace zm {

namespace {

// Each basin's sums are one vector of a point's four terms (level_terms, surface_terms); a basin
// that does not take the point adds +0.0, which leaves its sums as they are (a sum that starts at
// +0.0 never becomes -0.0).

// Which of the Atlantic, Indian and Pacific sums take a point, by its BandLookup basin bits.
struct BasinMasks {
  LaneBits atlantic, indian, pacific;
};
constexpr LaneBits kNone = {0, 0, 0, 0};
constexpr LaneBits kAll = {0xffffffffu, 0xffffffffu, 0xffffffffu, 0xffffffffu};
constexpr BasinMasks kBasinMasks[8] = {
    {kNone, kNone, kNone}, {kAll, kNone, kNone}, {kNone, kAll, kNone}, {kAll, kAll, kNone},
    {kNone, kNone, kAll},  {kAll, kNone, kAll},  {kNone, kAll, kAll},  {kAll, kAll, kAll}};

struct BasinVectors {
  Lanes g{}, a{}, i{}, p{};
  void add(Lanes v, const BasinMasks& m) {
    g += v;
    a += masked(v, m.atlantic);
    i += masked(v, m.indian);
    p += masked(v, m.pacific);
  }
  Lanes basin(std::size_t x) const { return x == kGlobal ? g : x == kAtlantic ? a : x == kIndian ? i : p; }
};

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
template <bool kSurface, bool kComputedDensity, bool kConvertFreshwater>
void BandSums::sum_wet_points(int k, const LevelFields& f, ZonalResults& r) {
  const float* __restrict CELL_AREA = area_;
  const float* __restrict TEMP = f.TEMP.data();
  const float* __restrict SALT = f.SALT.data();
  const float* __restrict PD = f.PD.data();
  const float* __restrict SHF = f.SHF.data();
  const float* __restrict SSH = f.SSH.data();
  const float* __restrict SFWF = f.SFWF.data();
  const float* __restrict QFLUX = f.QFLUX.data();
  BandLookup::Member* const members = wet_.data();

  // One band's walk through its points: its sums in registers, and where its narrowed list ends.
  struct Walk {
    BasinVectors level, surface;
    std::size_t next = 0, end = 0, kept = 0;
  };
  const auto add_point = [&](Walk& w) __attribute__((always_inline)) {
    const BandLookup::Member m = members[w.next++];
    members[w.kept] = m;
    w.kept += m.kmt > k ? 1 : 0;
    const std::size_t p = m.point;
    const float area = CELL_AREA[p];
    const BasinMasks& basins = kBasinMasks[m.basins];
    w.level.add(level_terms(prepare_point_level<kComputedDensity>(TEMP[p], SALT[p], PD[p], true), area), basins);
    if constexpr (kSurface) {
      const Lanes prepared = prepare_point_surface<kConvertFreshwater>(SHF[p], SFWF[p], SSH[p], QFLUX[p], true);
      w.surface.add(surface_terms(prepared, area), basins);
    }
  };
  const auto finish_band = [&](int b, const Walk& w) {
    const std::size_t bs = static_cast<std::size_t>(b - 1);
    end_[bs] = w.kept;
    const std::size_t e = level_index(k, b, r.km);
    for (std::size_t x = 0; x < kBasins; ++x) {
      const Lanes sums = w.level.basin(x);
      r.level[kTemp][x][e] = sums[0];
      r.area_lev[x][e] = sums[1];
      r.level[kSalt][x][e] = sums[2];
      r.level[kDens][x][e] = sums[3];
      if constexpr (kSurface) {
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

void BandSums::add_level(int k, const LevelFields& f, ZonalResults& r) {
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
  if (k == 1) {
    if (rules_.computed_density) {
      sum_wet_points<true, true, false>(k, f, r);
    } else if (rules_.freshwater_mm_per_day) {
      sum_wet_points<true, false, true>(k, f, r);
    } else {
      sum_wet_points<true, false, false>(k, f, r);
    }
  } else if (rules_.computed_density) {
    sum_wet_points<false, true, false>(k, f, r);
  } else {
    sum_wet_points<false, false, false>(k, f, r);
  }
}

}  // namespace zm
