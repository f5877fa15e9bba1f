// The 360 latitude bands half a degree wide, and which band and basins each grid point belongs to.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace zm {

constexpr int kBands = 360;

// The band b (2..360) with lat(b-1) <= x < lat(b), or 0 when there is none (below -89.75, at or
// above 89.75, NaN).
int band_of(float x, const std::array<float, kBands>& lat);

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

}  // namespace zm
