// The latitude bands of the results, and which band and regions each grid point belongs to.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace zm {

// The legacy axis: 360 bands half a degree wide, each labelled by its northern edge, -89.75 to
// 89.75; band 1 has no strip south of its label and never holds a point.
constexpr int kBands = 360;

// The band b (2..360) with lat(b-1) <= x < lat(b), or 0 when there is none (below -89.75, at or
// above 89.75, NaN).
int band_of(float x, const std::array<float, kBands>& lat);

// Any other band width: -90 to 90 tiled by `count` bands of 180 / count degrees (a whole number
// from 18 to 1800). Edge i (0..count) is -90 + 180 i / count, computed in double as
// (180 i - 90 count) / count, one division and so rounded once; band b (1..count) holds the
// latitudes x with edge(b-1) <= x < edge(b), and the northernmost holds 90 as well.
constexpr int kFewestTiledBands = 18, kMostTiledBands = 1800;
std::vector<double> tiled_edges(int count);
// The band of x on such a tiling: 1..count, or 0 (below -90, above 90, NaN). A 32-bit x compared
// with the double edges compares as with the exact edges: no float lies closer to an edge
// (180 i - 90 count) / count than the double nearest it without being that edge.
int tiled_band_of(float x, const std::vector<double>& edges);

// The bands of a run: the legacy axis (no edges) or a tiling.
struct BandAxis {
  int count = kBands;
  std::vector<double> edges;  // count + 1 of a tiling; empty for the legacy axis
  bool legacy() const { return edges.empty(); }
  // The first band that can hold points: band 1 of the legacy axis has no strip.
  int first() const { return legacy() ? 2 : 1; }
  static BandAxis tiling(int count) { return BandAxis{count, tiled_edges(count)}; }
};

// The four built-in regions: the global ocean and the Atlantic, Indian and Pacific basins.
constexpr int kBasins = 4;

// Which band and regions each grid point belongs to: fixed for the run, since it depends only on
// CELL_LAT, the masks and TLON (or the user's regions).
struct BandLookup {
  static constexpr std::uint8_t kInAtlantic = 1, kInIndian = 2, kInPacific = 4;
  // The user's regions: the set of regions of a point in none.
  static constexpr std::uint8_t kNoRegions = 0xff;
  static constexpr int kMostRegionSets = 255;

  int bands = kBands;  // the bands of the results
  int first_band = 2;  // the first that can hold points
  std::vector<std::uint16_t> band;   // b in first_band..bands, or 0 for no band
  // The built-in regions: kInAtlantic | kInIndian | kInPacific (every point is in the global
  // ocean). The user's: the number of the point's set of regions, or kNoRegions.
  std::vector<std::uint8_t> basins;
  std::vector<int> band_points = std::vector<int>(kBands);  // grid points, land included, of band b at b-1

  // The ocean points (KMT of at least 1) that lie in a band (and, with the user's regions, in one
  // of them at least), band by band, and within a band in row-then-column order, with what the
  // averaging needs: the points of band b are members[first[b-1]] up to members[first[b]]. Eight
  // bytes a point: the sums read them at every level.
  struct Member {
    std::uint32_t point;     // index into the nlon x nlat arrays
    std::uint32_t kmt : 24;  // KMT, no more than km + 1: a deeper column is ocean at every level too
    std::uint32_t basins : 8;
    static Member of(std::uint32_t point, int kmt, int km, std::uint8_t basins);
  };
  std::vector<Member> members;
  std::vector<std::size_t> first = std::vector<std::size_t>(kBands + 1);

  // The regions of the results: the four built-in ones, or the user's, in their order. With the
  // user's, a member's `basins` is the number s of its set of regions, which are
  // set_regions[set_first[s]] up to set_regions[set_first[s + 1]], in increasing order.
  int regions = kBasins;
  bool user_regions = false;
  std::vector<std::uint32_t> set_first;
  std::vector<std::uint32_t> set_regions;
};

}  // namespace zm
