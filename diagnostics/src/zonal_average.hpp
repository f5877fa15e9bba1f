// Zonal means over 360 half-degree latitude bands for the global ocean and the Atlantic, Indian
// and Pacific basins.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>
#include <vector>

#include "derived_grid.hpp"
#include "grid.hpp"
#include "grid_rules.hpp"
#include "level_preparation.hpp"
#include "terminal.hpp"

namespace zm {

enum Basin { kGlobal = 0, kAtlantic = 1, kIndian = 2, kPacific = 3 };
constexpr int kBasins = 4;
constexpr std::array<char, kBasins> kBasinLetters = {'g', 'a', 'i', 'p'};

// The quantities of the results, as their output names end: temperature, salinity and density at
// every level; heat flux, freshwater flux and sea-surface height at the surface.
enum LevelQuantity { kTemp = 0, kSalt = 1, kDens = 2 };
enum SurfaceQuantity { kSht = 0, kSfwf = 1, kSsh = 2 };
constexpr int kQuantities = 3;

// Element (k, b) of a level result array, both counted from 1.
inline std::size_t level_index(int k, int b, int km) {
  return static_cast<std::size_t>(b - 1) * static_cast<std::size_t>(km) + static_cast<std::size_t>(k - 1);
}

// The 28 results of one record and the level areas that divide them. Level arrays are
// km x 360 with the level index fastest: element (k, b) at (b-1)*km + (k-1).
struct ZonalResults {
  int km = 0;
  std::array<std::array<std::vector<float>, kBasins>, kQuantities> level;    // [LevelQuantity][Basin]
  std::array<std::vector<float>, kBasins> area_lev;                          // garea_lev ... parea_lev
  std::array<std::array<std::vector<float>, kBasins>, kQuantities> surface;  // [SurfaceQuantity][Basin], 360
  std::array<std::vector<float>, kBasins> area;                              // areag ... areap

  explicit ZonalResults(int levels);
  // The result array of an output variable ("gtemp", "asfwf", "areap", ...), or null.
  const std::vector<float>* find(std::string_view name) const;
};

// Which band and basins each grid point belongs to: fixed for the run, since it depends only on
// CELL_LAT, the masks and TLON.
struct BandLookup {
  static constexpr std::uint8_t kInAtlantic = 1, kInIndian = 2, kInPacific = 4;
  std::vector<std::uint16_t> band;   // b in 2..360, or 0 for no band
  std::vector<std::uint8_t> basins;  // kInAtlantic | kInIndian | kInPacific
  std::array<int, kBands> band_points{};  // grid points, land included, of band b at b-1

  // The ocean points (KMT of at least 1) that lie in a band, band by band, and within a band in
  // row-then-column order, with what the averaging needs: the points of band b are
  // members[first[b-1]] up to members[first[b]]. Eight bytes a point: the sums read them at
  // every level.
  struct Member {
    std::uint32_t point;     // index into the nlon x nlat arrays
    std::uint32_t kmt : 24;  // KMT, no more than km + 1: a deeper column is ocean at every level too
    std::uint32_t basins : 8;
    static Member of(std::uint32_t point, int kmt, int km, std::uint8_t basins);
  };
  std::vector<Member> members;
  std::array<std::size_t, kBands + 1> first{};
};

// The band b (2..360) with lat(b-1) <= x < lat(b), or 0 when there is none (below -89.75, at or
// above 89.75, NaN).
int band_of(float x, const std::array<float, kBands>& lat);

// The points are shared among `threads` threads.
BandLookup build_band_lookup(const Grid& g, const DerivedGrid& d, int threads = 1);

// Starts a record: every sum and area becomes 0.
void begin_record(ZonalResults& r);

// Adds the weighted products of level k (from 1) to the band sums, point by point in row-then-
// column order, so every sum receives its terms in the same order as a band-by-band scan.
void accumulate_level(int k, const BandLookup& bands, const std::vector<int>& KMT,
                      const std::vector<float>& CELL_AREA, const LevelWeights& w, ZonalResults& r);

// Turns the record's sums into means, applies the fills (the Indian fill where the rules ask for it)
// and writes the three terminal lines.
void average_record(Terminal& term, const GridRules& rules, const std::array<float, kBands>& lat,
                    const BandLookup& bands, ZonalResults& r);

}  // namespace zm
