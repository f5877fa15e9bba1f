/*
 * Sums a level in two separate passes over the whole grid. prepare_level overwrites the fields
 * with their prepared values and keeps their products with the cell area in LevelWeights;
 * accumulate_level then adds those products to each region's band. The weights hold one level at a
 * time, so both calls must be made for the same k before the next level is prepared. Sums are
 * added to what r already holds, so accumulating a level twice counts it twice.
 */
#include "plain_sums.hpp"

#include "grid_rules.hpp"
#include "point_preparation.hpp"

namespace zm {

namespace {

template <bool kComputedDensity, bool kConvertFreshwater>
void prepare_points(int k, std::size_t n, LevelFields& f, const std::vector<int>& KMT,
                    const std::vector<float>& CELL_AREA, LevelWeights& w) {
  std::vector<float>& TEMP = f[Field::TEMP];
  std::vector<float>& SALT = f[Field::SALT];
  std::vector<float>& PD = f[Field::PD];
  // The surface fields are indexed only when k is 1.
  std::vector<float>& SHF = f[Field::SHF];
  std::vector<float>& SSH = f[Field::SSH];
  std::vector<float>& SFWF = f[Field::SFWF];
  std::vector<float>& QFLUX = f[Field::QFLUX];
  for (std::size_t p = 0; p < n; ++p) {
    // KMT is the number of ocean levels in the column: with KMT 3 a point is ocean at levels 1 to
    // 3 and not at 4. Lane 1 of the result is no field, hence the indices 0, 2 and 3.
    const Lanes level = prepare_point_level<kComputedDensity>(TEMP[p], SALT[p], PD[p], KMT[p] >= k);
    TEMP[p] = level[0];
    SALT[p] = level[2];
    PD[p] = level[3];
    const Lanes terms = level_terms(level, CELL_AREA[p]);
    w.wtemp[p] = terms[0];
    w.wsalt[p] = terms[2];
    w.wdens[p] = terms[3];
    if (k == 1) {
      const Lanes surface = prepare_point_surface<kConvertFreshwater>(SHF[p], SFWF[p], SSH[p], QFLUX[p], KMT[p] >= 1);
      SHF[p] = surface[0];
      SFWF[p] = surface[1];
      SSH[p] = surface[2];
      QFLUX[p] = surface[3];
      const Lanes surface_products = surface_terms(surface, CELL_AREA[p]);
      // The fourth lane has no sum of its own. accumulate_level reads these back by kSht, kSfwf
      // and kSsh, so those indices must follow the lane order.
      for (std::size_t q = 0; q < 3; ++q) w.wsurf[q][p] = surface_products[q];
    }
  }
}

}  // namespace

LevelWeights::LevelWeights(std::size_t points)
    : wtemp(points), wsalt(points), wdens(points),
      wsurf{std::vector<float>(points), std::vector<float>(points), std::vector<float>(points)} {}

void prepare_level(int k, int nlon, int nlat, LevelFields& f, const std::vector<int>& KMT,
                   const std::vector<float>& CELL_AREA, LevelWeights& w) {
  // Widened before multiplying, so the product is not formed in int.
  const std::size_t n = static_cast<std::size_t>(nlon) * static_cast<std::size_t>(nlat);
  const GridRules rules = GridRules::for_rows(nlat);
  if (rules.computed_density) {
    prepare_points<true, false>(k, n, f, KMT, CELL_AREA, w);
  } else if (rules.freshwater_mm_per_day) {
    prepare_points<false, true>(k, n, f, KMT, CELL_AREA, w);
  } else {
    prepare_points<false, false>(k, n, f, KMT, CELL_AREA, w);
  }
}

void accumulate_level(int k, const BandLookup& bands, const std::vector<int>& KMT,
                      const std::vector<float>& CELL_AREA, const LevelWeights& w, ZonalResults& r) {
  const std::size_t n = bands.band.size();
  const bool surface = k == 1;
  for (std::size_t p = 0; p < n; ++p) {
    const int b = bands.band[p];
    // Band 0 means the point lies in no band; skipping it also keeps b - 1 from wrapping round.
    if (b == 0 || k > KMT[p]) continue;
    const std::size_t e = level_index(k, b, r.km);
    const std::size_t bs = static_cast<std::size_t>(b - 1);
    const auto add = [&](std::size_t x) {
      r.level[kTemp][x][e] += w.wtemp[p];
      r.area_lev[x][e] += CELL_AREA[p];
      r.level[kSalt][x][e] += w.wsalt[p];
      r.level[kDens][x][e] += w.wdens[p];
      if (surface) {
        r.surface[kSht][x][bs] += w.wsurf[kSht][p];
        r.surface[kSfwf][x][bs] += w.wsurf[kSfwf][p];
        r.surface[kSsh][x][bs] += w.wsurf[kSsh][p];
      }
    };
    if (bands.user_regions) {
      // With user regions this value is the number of a region set, not bits. If set_first began
      // 0, 2, 3, set 0 would own entries 0 and 1 of set_regions, and set 1 entry 2.
      const std::uint8_t set = bands.basins[p];
      if (set == BandLookup::kNoRegions) continue;
      for (std::uint32_t i = bands.set_first[set]; i < bands.set_first[set + 1u]; ++i) add(bands.set_regions[i]);
      continue;
    }
    // Bit 0 stands for the global ocean, which takes every point, and the basin bits move up one
    // to match x. A basins value of 2 gives 1 | 4 = 5, so x = 0 and x = 2 are added to.
    const unsigned bits = 1u | (static_cast<unsigned>(bands.basins[p]) << 1);
    for (std::size_t x = 0; x < kBasins; ++x) {
      if ((bits & (1u << x)) != 0) add(x);
    }
  }
}

}  // namespace zm
