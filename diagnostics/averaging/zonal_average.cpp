/*
 * Turns summed values per region, band and level into means, in place. begin_record zeroes the
 * sums and areas, a record's contributions are added, and average_record then divides the sums by
 * the areas, with kMissing where a band has no area. Since the means replace the sums, a second
 * average_record without a new begin_record would divide twice. Bands are walked upward, and on
 * the legacy axis some then take the values of the band before, so a fill can carry on through
 * several bands.
 */
#include "zonal_average.hpp"

#include <algorithm>
#include <cmath>
#include <string>

#include "missing_value.hpp"
#include "surface_integrals.hpp"

namespace zm {

namespace {

// Band b takes band b-1's values in the given level and surface arrays.
void copy_from_previous(ZonalResults& r, int b, const std::vector<std::vector<float>*>& level_arrays,
                        const std::vector<std::vector<float>*>& surface_arrays) {
  // The km levels of a band lie side by side from level_index(1, b), so one copy moves them all. b
  // must be at least 2, or there is no band to copy from.
  for (std::vector<float>* a : level_arrays) {
    std::copy_n(a->begin() + static_cast<std::ptrdiff_t>(level_index(1, b - 1, r.km)), r.km,
                a->begin() + static_cast<std::ptrdiff_t>(level_index(1, b, r.km)));
  }
  for (std::vector<float>* a : surface_arrays) (*a)[static_cast<std::size_t>(b - 1)] = (*a)[static_cast<std::size_t>(b - 2)];
}

}  // namespace

void begin_record(ZonalResults& r) {
  for (std::size_t x = 0; x < static_cast<std::size_t>(r.basins); ++x) {
    for (auto& q : r.level) std::fill(q[x].begin(), q[x].end(), 0.0f);
    for (auto& q : r.surface) std::fill(q[x].begin(), q[x].end(), 0.0f);
    std::fill(r.area_lev[x].begin(), r.area_lev[x].end(), 0.0f);
    std::fill(r.area[x].begin(), r.area[x].end(), 0.0f);
  }
  for (auto* a : {&r.integral, &r.transport}) {
    for (auto& flux : *a) {
      for (std::vector<double>& region : flux) std::fill(region.begin(), region.end(), 0.0);
    }
  }
}

AtlanticFreshwater200 average_record(const GridRules& rules, const std::array<float, kBands>& lat,
                                     const BandLookup& bands, ZonalResults& r) {
  const int km = r.km;
  const std::size_t regions = static_cast<std::size_t>(r.basins);
  // The legacy axis and the built-in regions: the fills, and the lines of band 200.
  const bool legacy = bands.first_band == 2 && bands.bands == kBands && !bands.user_regions;
  AtlanticFreshwater200 band200;
  band200.shown = legacy;

  std::vector<std::vector<float>*> all_level, all_surface, indian_level, indian_surface;
  for (std::size_t q = 0; q < 3; ++q) {
    for (std::size_t x = 0; x < regions; ++x) {
      all_level.push_back(&r.level[q][x]);
      all_surface.push_back(&r.surface[q][x]);
    }
    if (legacy) {
      indian_level.push_back(&r.level[q][kIndian]);
      indian_surface.push_back(&r.surface[q][kIndian]);
    }
  }

  if (bands.first_band == 2) {
    // Band 1 of the legacy axis has no strip of its own.
    for (std::vector<float>* a : all_level) std::fill_n(a->begin(), km, kMissing);
    for (std::vector<float>* a : all_surface) (*a)[0] = kMissing;
    for (auto& a : r.area) a[0] = 0.0f;
  }

  for (int b = bands.first_band; b <= r.bands; ++b) {
    const std::size_t bs = static_cast<std::size_t>(b - 1);
    // The sum has to be taken here, because the loop below overwrites it with the mean.
    if (legacy && b == 200) band200.sum = r.surface[kSfwf][kAtlantic][bs];
    for (std::size_t x = 0; x < regions; ++x) {
      // The area of level 1 serves the surface fields too: a sum of 6 over an area of 3 gives 2,
      // and an area of 0 gives kMissing instead of a division by zero.
      const float surface_area = r.area_lev[x][level_index(1, b, km)];
      for (std::size_t q = 0; q < 3; ++q) {
        float& v = r.surface[q][x][bs];
        v = surface_area > 0.0f ? v / surface_area : kMissing;
      }
      r.area[x][bs] = surface_area;
    }
    // Each region's levels of the band in a row: the same divisions, in fewer steps.
    const std::size_t first = level_index(1, b, km);
    for (std::size_t x = 0; x < regions; ++x) {
      const float* area = r.area_lev[x].data() + first;
      float* temp = r.level[kTemp][x].data() + first;
      float* salt = r.level[kSalt][x].data() + first;
      float* dens = r.level[kDens][x].data() + first;
      for (std::size_t k = 0; k < static_cast<std::size_t>(km); ++k) {
        const float a = area[k];
        temp[k] = a > 0.0f ? temp[k] / a : kMissing;
        salt[k] = a > 0.0f ? salt[k] / a : kMissing;
        dens[k] = a > 0.0f ? dens[k] / a : kMissing;
      }
    }
    if (!legacy) continue;
    const float lat_b = lat[bs];
    // Only the means are copied; r.area and r.area_lev keep the band's own values. A band at -60
    // with 8 points takes the band before it, which may itself have been filled.
    if (bands.band_points[bs] <= 10 && lat_b > -75.5f) copy_from_previous(r, b, all_level, all_surface);
    if (-17.0f < lat_b && lat_b < -15.5f) copy_from_previous(r, b, all_level, all_surface);
    // This tests the level 1 temperature after the two fills above, so an Indian band they have
    // just given a value is left alone.
    if (rules.indian_fill && r.level[kTemp][kIndian][level_index(1, b, km)] > kMissingBeyond && lat_b > 2.0f) {
      copy_from_previous(r, b, indian_level, indian_surface);
    }
  }
  // Read after the loop, so a fill of band 200 shows in the mean but not in the sum.
  if (legacy) band200.mean = r.surface[kSfwf][kAtlantic][199];
  if (r.has_integrals()) implied_transports(r);
  return band200;
}

}  // namespace zm
