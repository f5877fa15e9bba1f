/*
 * Sorts the grid points into latitude bands and basins, then sums area-weighted values into them
 * and divides by the summed areas. build_band_lookup runs once for a grid. Each record then needs
 * begin_record, accumulate_level for every level from 1 to km, and one average_record, which turns
 * the sums into means in place. All of these steps share one ZonalResults, whose arrays are sized
 * once and reused from record to record.
 */
#include "zonal_average.hpp"

#include "in_parts.hpp"

#include <algorithm>
#include <cmath>
#include <string>

#include "missing_value.hpp"

namespace zm {

namespace {

// find() uses a position in these tables as the index into level and surface, so their order must
// stay that of LevelQuantity and SurfaceQuantity.
constexpr std::array<std::string_view, 3> kLevelQuantities = {"temp", "salt", "dens"};
constexpr std::array<std::string_view, 3> kSurfaceQuantities = {"sht", "sfwf", "ssh"};


// Band b takes band b-1's values in the given level and surface arrays.
void copy_from_previous(ZonalResults& r, int b, const std::vector<std::vector<float>*>& level_arrays,
                        const std::vector<std::vector<float>*>& surface_arrays) {
  // The levels of a band lie next to each other, so one run of km values moves the whole band. b
  // must be at least 2, or the source would start before the array.
  for (std::vector<float>* a : level_arrays) {
    std::copy_n(a->begin() + static_cast<std::ptrdiff_t>(level_index(1, b - 1, r.km)), r.km,
                a->begin() + static_cast<std::ptrdiff_t>(level_index(1, b, r.km)));
  }
  for (std::vector<float>* a : surface_arrays) (*a)[static_cast<std::size_t>(b - 1)] = (*a)[static_cast<std::size_t>(b - 2)];
}

}  // namespace

ZonalResults::ZonalResults(int levels) : km(levels) {
  const std::size_t n = static_cast<std::size_t>(levels) * kBands;
  for (int x = 0; x < kBasins; ++x) {
    for (auto& q : level) q[static_cast<std::size_t>(x)].assign(n, 0.0f);
    for (auto& q : surface) q[static_cast<std::size_t>(x)].assign(kBands, 0.0f);
    area_lev[static_cast<std::size_t>(x)].assign(n, 0.0f);
    area[static_cast<std::size_t>(x)].assign(kBands, 0.0f);
  }
}

// Compares the name with the basin letter before a quantity ("gtemp") or after "area" ("areag").
// The pointer leads into this object and is valid no longer than it; area_lev cannot be found by
// name.
const std::vector<float>* ZonalResults::find(std::string_view name) const {
  for (std::size_t x = 0; x < kBasins; ++x) {
    const std::string letter(1, kBasinLetters[x]);
    for (std::size_t q = 0; q < 3; ++q) {
      if (name == letter + std::string(kLevelQuantities[q])) return &level[q][x];
      if (name == letter + std::string(kSurfaceQuantities[q])) return &surface[q][x];
    }
    if (name == "area" + letter) return &area[x];
  }
  return nullptr;
}

int band_of(float x, const std::array<float, kBands>& lat) {
  // Written as a negation so that NaN, for which both comparisons are false, also gets 0.
  if (!(x >= lat[0] && x < lat[kBands - 1])) return 0;
  // A first guess from the arithmetic, then the two 32-bit comparisons decide.
  int b = static_cast<int>(std::floor((static_cast<double>(x) + 89.75) * 2.0)) + 2;
  // Keeps the guess where the loops below can read lat on both sides of it. For x = 0 the guess is
  // floor(179.5) + 2 = 181, the band from -0.25 to 0.25.
  b = std::clamp(b, 2, kBands);
  while (b > 2 && x < lat[static_cast<std::size_t>(b - 2)]) --b;
  while (b < kBands && !(x < lat[static_cast<std::size_t>(b - 1)])) ++b;
  return b;
}

BandLookup::Member BandLookup::Member::of(std::uint32_t point, int kmt, int km, std::uint8_t basins) {
  // km + 1 fits: the results of 2^24 levels would not fit in any memory, and are refused before.
  constexpr int kDeepest = (1 << 24) - 1;
  // A KMT of 75 with km = 60 is stored as 61, which still passes k <= kmt at every level; a
  // negative KMT becomes 0.
  const int depth = std::clamp(kmt, 0, std::clamp(km + 1, 0, kDeepest));
  Member m{};
  m.point = point;
  m.kmt = static_cast<std::uint32_t>(depth) & kDeepest;
  m.basins = basins;
  return m;
}

BandLookup build_band_lookup(const Grid& g, const DerivedGrid& d, int threads) {
  BandLookup bl;
  const std::size_t n = d.CELL_LAT.size();
  bl.band.resize(n);
  bl.basins.resize(n);
  // Each piece of the points counts its own points of every band, so that the pieces can then
  // place their ocean points side by side, in point order.
  const std::size_t parts = static_cast<std::size_t>(std::max(threads, 1));
  std::vector<std::array<std::size_t, kBands>> band_points(parts), ocean_points(parts);
  in_parts(n, threads, [&](std::size_t part, std::size_t begin, std::size_t end) {
    std::array<std::size_t, kBands>& all = band_points[part];
    std::array<std::size_t, kBands>& ocean = ocean_points[part];
    all.fill(0);
    ocean.fill(0);
    for (std::size_t p = begin; p < end; ++p) {
      const int b = band_of(d.CELL_LAT[p], d.lat);
      bl.band[p] = static_cast<std::uint16_t>(b);
      // Counts land as well, because average_record judges by this number whether a band has too
      // few points; the count below is of ocean points and sizes members.
      if (b > 0) ++all[static_cast<std::size_t>(b - 1)];
      if (b > 0 && g.KMT[p] >= 1) ++ocean[static_cast<std::size_t>(b - 1)];
      // Southern Ocean columns go to the basin of their longitude sector; a sector's western
      // boundary belongs to it.
      const bool southern = g.smask[p] == 1;
      const float lon = g.TLON[p];
      // The sector tests include their upper limit: a southern point at exactly 20 goes to the
      // Atlantic, at 145 to the Indian and at 290 to the Pacific. The Atlantic sector runs through
      // 0, hence its "or". The masks are tested independently, so one point can carry several
      // bits.
      std::uint8_t bits = 0;
      if (g.amask[p] == 1 || (southern && (lon > 290.0f || lon <= 20.0f))) bits |= BandLookup::kInAtlantic;
      if (g.imask[p] == 1 || (southern && lon > 20.0f && lon <= 145.0f)) bits |= BandLookup::kInIndian;
      if (g.pmask[p] == 1 || (southern && lon > 145.0f && lon <= 290.0f)) bits |= BandLookup::kInPacific;
      bl.basins[p] = bits;
    }
  });
  // Group the ocean points by band, keeping their order within each band: band b's points from
  // the first piece, then from the second, and so on.
  std::vector<std::array<std::size_t, kBands>> next(parts);
  std::size_t total = 0;
  // A running total hands every piece its own range of slots in each band. If a band starts at 100
  // and two pieces hold 3 and 2 of its points, they write from 100 and from 103, and the next band
  // starts at 105.
  for (std::size_t b = 0; b < kBands; ++b) {
    bl.first[b] = total;
    for (std::size_t part = 0; part < parts; ++part) {
      bl.band_points[b] += static_cast<int>(band_points[part][b]);
      next[part][b] = total;
      total += ocean_points[part][b];
    }
  }
  // Closes the last band, so that first[b] is the end of band b for b = 360 too.
  bl.first[kBands] = total;
  bl.members.resize(total);
  // Must divide the points exactly as the counting pass did, with the same n and threads, or the
  // pieces would run over each other's slots. As the ranges do not overlap, the pieces write to
  // members without a lock.
  in_parts(n, threads, [&](std::size_t part, std::size_t begin, std::size_t end) {
    std::array<std::size_t, kBands>& at = next[part];
    for (std::size_t p = begin; p < end; ++p) {
      const int b = bl.band[p];
      if (b > 0 && g.KMT[p] >= 1) {
        bl.members[at[static_cast<std::size_t>(b - 1)]++] =
            BandLookup::Member::of(static_cast<std::uint32_t>(p), g.KMT[p], g.km, bl.basins[p]);
      }
    }
  });
  return bl;
}

void begin_record(ZonalResults& r) {
  for (std::size_t x = 0; x < kBasins; ++x) {
    for (auto& q : r.level) std::fill(q[x].begin(), q[x].end(), 0.0f);
    for (auto& q : r.surface) std::fill(q[x].begin(), q[x].end(), 0.0f);
    std::fill(r.area_lev[x].begin(), r.area_lev[x].end(), 0.0f);
    std::fill(r.area[x].begin(), r.area[x].end(), 0.0f);
  }
}

void accumulate_level(int k, const BandLookup& bands, const std::vector<int>& KMT,
                      const std::vector<float>& CELL_AREA, const LevelWeights& w, ZonalResults& r) {
  const std::size_t n = bands.band.size();
  const bool surface = k == 1;
  for (std::size_t p = 0; p < n; ++p) {
    const int b = bands.band[p];
    // Leaves out points without a band, and points that are land or below the sea floor at this
    // level.
    if (b == 0 || k > KMT[p]) continue;
    const std::size_t e = level_index(k, b, r.km);
    const std::size_t bs = static_cast<std::size_t>(b - 1);
    // Bit x now stands for basin x, with bit 0 for the global ocean. A Pacific point has basins =
    // 4, which gives 1 | 8 = 9: bits 0 and 3, kGlobal and kPacific.
    const unsigned bits = 1u | (static_cast<unsigned>(bands.basins[p]) << 1);
    for (std::size_t x = 0; x < kBasins; ++x) {
      if ((bits & (1u << x)) == 0) continue;
      r.level[kTemp][x][e] += w.wtemp[p];
      r.area_lev[x][e] += CELL_AREA[p];
      r.level[kSalt][x][e] += w.wsalt[p];
      r.level[kDens][x][e] += w.wdens[p];
      // Surface terms are added with level 1 only; otherwise they would be counted once for every
      // level.
      if (surface) {
        r.surface[kSht][x][bs] += w.wsurf[kSht][p];
        r.surface[kSfwf][x][bs] += w.wsurf[kSfwf][p];
        r.surface[kSsh][x][bs] += w.wsurf[kSsh][p];
      }
    }
  }
}

void average_record(Terminal& term, const GridRules& rules, const std::array<float, kBands>& lat,
                    const BandLookup& bands, ZonalResults& r) {
  const int km = r.km;
  term.line({Item::text("test case")});

  std::vector<std::vector<float>*> all_level, all_surface, indian_level, indian_surface;
  for (std::size_t q = 0; q < 3; ++q) {
    for (std::size_t x = 0; x < kBasins; ++x) {
      all_level.push_back(&r.level[q][x]);
      all_surface.push_back(&r.surface[q][x]);
    }
    indian_level.push_back(&r.level[q][kIndian]);
    indian_surface.push_back(&r.surface[q][kIndian]);
  }

  // Band 1 has no strip of its own.
  for (std::vector<float>* a : all_level) std::fill_n(a->begin(), km, kMissing);
  for (std::vector<float>* a : all_surface) (*a)[0] = kMissing;
  for (auto& a : r.area) a[0] = 0.0f;

  // Ascending order matters: a band may copy from the one before it, which must already hold means
  // and its own fills, so a value can be carried over several bands.
  for (int b = 2; b <= kBands; ++b) {
    const std::size_t bs = static_cast<std::size_t>(b - 1);
    // Printed before the division, so this is still the sum; the line after the loop prints the
    // mean of the same band.
    if (b == 200) term.line({Item::text("asf(200)="), Item::real(r.surface[kSfwf][kAtlantic][bs])});
    for (std::size_t x = 0; x < kBasins; ++x) {
      // The area at level 1 also divides the surface sums, since they were gathered over the same
      // points.
      const float surface_area = r.area_lev[x][level_index(1, b, km)];
      for (std::size_t q = 0; q < 3; ++q) {
        float& v = r.surface[q][x][bs];
        v = surface_area > 0.0f ? v / surface_area : kMissing;
      }
      // The fills below do not touch this array, so a filled band keeps the area of its own
      // points.
      r.area[x][bs] = surface_area;
    }
    for (int k = 1; k <= km; ++k) {
      const std::size_t e = level_index(k, b, km);
      for (std::size_t x = 0; x < kBasins; ++x) {
        const float a = r.area_lev[x][e];
        for (std::size_t q = 0; q < 3; ++q) {
          float& v = r.level[q][x][e];
          v = a > 0.0f ? v / a : kMissing;
        }
      }
    }
    const float lat_b = lat[bs];
    // lat_b is the northern edge of band b. The limit keeps the southernmost bands, where the
    // nearest source could be the missing band 1, out of this fill.
    if (bands.band_points[bs] <= 10 && lat_b > -75.5f) copy_from_previous(r, b, all_level, all_surface);
    // With edges every half degree from -89.75 this picks the edges -16.75, -16.25 and -15.75,
    // bands 147 to 149. Each copies the one before, so all three end up with the values of band
    // 146.
    if (-17.0f < lat_b && lat_b < -15.5f) copy_from_previous(r, b, all_level, all_surface);
    // Looks at the top-level temperature after the fills above. When it exceeds kMissingBeyond,
    // all Indian arrays of the band are copied, and repeating this carries the last Indian values
    // northward.
    if (rules.indian_fill && r.level[kTemp][kIndian][level_index(1, b, km)] > kMissingBeyond && lat_b > 2.0f) {
      copy_from_previous(r, b, indian_level, indian_surface);
    }
  }
  term.line({Item::text("asf(200)="), Item::real(r.surface[kSfwf][kAtlantic][199])});
}

}  // namespace zm
