#include "zonal_average.hpp"

#include <algorithm>
#include <cmath>
#include <string>

#include "density.hpp"

namespace zm {

namespace {

constexpr float kMissingMean = 1.0e30f;
constexpr std::array<std::string_view, 3> kLevelQuantities = {"temp", "salt", "dens"};
constexpr std::array<std::string_view, 3> kSurfaceQuantities = {"sht", "sfwf", "ssh"};

std::size_t at(int k, int b, int km) {  // element (k, b), both from 1
  return static_cast<std::size_t>(b - 1) * static_cast<std::size_t>(km) + static_cast<std::size_t>(k - 1);
}

// Band b takes band b-1's values in the given level and surface arrays.
void copy_from_previous(ZonalResults& r, int b, const std::vector<std::vector<float>*>& level_arrays,
                        const std::vector<std::vector<float>*>& surface_arrays) {
  for (std::vector<float>* a : level_arrays) {
    std::copy_n(a->begin() + static_cast<std::ptrdiff_t>(at(1, b - 1, r.km)), r.km,
                a->begin() + static_cast<std::ptrdiff_t>(at(1, b, r.km)));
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
  if (!(x >= lat[0] && x < lat[kBands - 1])) return 0;
  // A first guess from the arithmetic, then the two 32-bit comparisons decide.
  int b = static_cast<int>(std::floor((static_cast<double>(x) + 89.75) * 2.0)) + 2;
  b = std::clamp(b, 2, kBands);
  while (b > 2 && x < lat[static_cast<std::size_t>(b - 2)]) --b;
  while (b < kBands && !(x < lat[static_cast<std::size_t>(b - 1)])) ++b;
  return b;
}

BandLookup build_band_lookup(const Grid& g, const DerivedGrid& d) {
  BandLookup bl;
  const std::size_t n = d.CELL_LAT.size();
  bl.band.resize(n);
  bl.basins.resize(n);
  std::array<std::size_t, kBands> ocean_points{};
  for (std::size_t p = 0; p < n; ++p) {
    const int b = band_of(d.CELL_LAT[p], d.lat);
    bl.band[p] = static_cast<std::uint16_t>(b);
    if (b > 0) ++bl.band_points[static_cast<std::size_t>(b - 1)];
    if (b > 0 && g.KMT[p] >= 1) ++ocean_points[static_cast<std::size_t>(b - 1)];
    // Southern Ocean columns go to the basin of their longitude sector; a sector's western
    // boundary belongs to it.
    const bool southern = g.smask[p] == 1;
    const float lon = g.TLON[p];
    std::uint8_t bits = 0;
    if (g.amask[p] == 1 || (southern && (lon > 290.0f || lon <= 20.0f))) bits |= BandLookup::kInAtlantic;
    if (g.imask[p] == 1 || (southern && lon > 20.0f && lon <= 145.0f)) bits |= BandLookup::kInIndian;
    if (g.pmask[p] == 1 || (southern && lon > 145.0f && lon <= 290.0f)) bits |= BandLookup::kInPacific;
    bl.basins[p] = bits;
  }
  // Group the ocean points by band, keeping their order within each band.
  std::size_t total = 0;
  for (std::size_t b = 0; b < kBands; ++b) {
    bl.first[b] = total;
    total += ocean_points[b];
  }
  bl.first[kBands] = total;
  bl.members.resize(total);
  std::array<std::size_t, kBands> next{};
  std::copy_n(bl.first.begin(), kBands, next.begin());
  for (std::size_t p = 0; p < n; ++p) {
    const int b = bl.band[p];
    if (b > 0 && g.KMT[p] >= 1) {
      bl.members[next[static_cast<std::size_t>(b - 1)]++] = {static_cast<std::uint32_t>(p), g.KMT[p], bl.basins[p]};
    }
  }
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
    if (b == 0 || k > KMT[p]) continue;
    const std::size_t e = at(k, b, r.km);
    const std::size_t bs = static_cast<std::size_t>(b - 1);
    const unsigned bits = 1u | (static_cast<unsigned>(bands.basins[p]) << 1);
    for (std::size_t x = 0; x < kBasins; ++x) {
      if ((bits & (1u << x)) == 0) continue;
      r.level[0][x][e] += w.wtemp[p];
      r.area_lev[x][e] += CELL_AREA[p];
      r.level[1][x][e] += w.wsalt[p];
      r.level[2][x][e] += w.wdens[p];
      if (surface) {
        r.surface[0][x][bs] += w.wsurf[0][p];
        r.surface[1][x][bs] += w.wsurf[1][p];
        r.surface[2][x][bs] += w.wsurf[2][p];
      }
    }
  }
}

namespace {

// One point's terms in four lanes: {TEMP * area, area, area * SALT, area * PD} below the surface
// and {area * SHF, area * SFWF, area * SSH, 0} at it. A product does not depend on the order of
// its operands, and 1 * area is area, so the lanes hold the very terms of the scalar form. Each
// basin's sums are one such vector; a basin that does not take the point adds +0.0, which leaves
// its sums as they are (a sum that starts at +0.0 never becomes -0.0).
using Lanes = float __attribute__((vector_size(16)));
using LaneBits = std::uint32_t __attribute__((vector_size(16)));

// Which of the Atlantic, Indian and Pacific sums take a point, by its BandLookup basin bits.
struct BasinMasks {
  LaneBits atlantic, indian, pacific;
};
constexpr LaneBits kNone = {0, 0, 0, 0};
constexpr LaneBits kAll = {0xffffffffu, 0xffffffffu, 0xffffffffu, 0xffffffffu};
constexpr BasinMasks kBasinMasks[8] = {
    {kNone, kNone, kNone}, {kAll, kNone, kNone}, {kNone, kAll, kNone}, {kAll, kAll, kNone},
    {kNone, kNone, kAll},  {kAll, kNone, kAll},  {kNone, kAll, kAll},  {kAll, kAll, kAll}};

inline Lanes masked(Lanes v, LaneBits keep) { return reinterpret_cast<Lanes>(reinterpret_cast<LaneBits>(v) & keep); }

// without_missing in every lane.
inline Lanes lanes_without_missing(Lanes v) {
  const LaneBits magnitude = reinterpret_cast<LaneBits>(v) & 0x7fffffffu;
  const LaneBits missing = reinterpret_cast<Lanes>(magnitude) > 1.0e10f;
  return masked(v, ~missing);
}

struct BasinSums {
  Lanes g{}, a{}, i{}, p{};
  void add(Lanes v, const BasinMasks& m) {
    g += v;
    a += masked(v, m.atlantic);
    i += masked(v, m.indian);
    p += masked(v, m.pacific);
  }
  Lanes basin(std::size_t x) const { return x == 0 ? g : x == 1 ? a : x == 2 ? i : p; }
};

// The sums of level k over the wet points of every band, with `wet` narrowed to the points that
// are still ocean at level k + 1. The cases are separate instances so that the loop of a level
// below the surface carries nothing of the surface fields or of the conversions.
template <bool kSurface, bool kComputedDensity, bool kConvertFreshwater>
void sum_wet_points(int k, WetPoints& wet, const float* __restrict CELL_AREA, const LevelFields& f,
                    ZonalResults& r) {
  const float* __restrict TEMP = f.TEMP.data();
  const float* __restrict SALT = f.SALT.data();
  const float* __restrict PD = f.PD.data();
  const float* __restrict SHF = f.SHF.data();
  const float* __restrict SSH = f.SSH.data();
  const float* __restrict SFWF = f.SFWF.data();
  const float* __restrict QFLUX = f.QFLUX.data();
  BandLookup::Member* const members = wet.members.data();
  std::size_t kept = 0;
  for (int b = 2; b <= kBands; ++b) {
    // Band by band, each band's sums held in registers while its points are added in order.
    BasinSums level, surface;
    const std::size_t begin = wet.first[static_cast<std::size_t>(b - 1)];
    const std::size_t end = wet.first[static_cast<std::size_t>(b)];
    wet.first[static_cast<std::size_t>(b - 1)] = kept;
    for (std::size_t j = begin; j < end; ++j) {
      const BandLookup::Member m = members[j];
      members[kept] = m;
      kept += m.kmt > k ? 1 : 0;
      const std::size_t p = m.point;
      const float area = CELL_AREA[p];
      const Lanes by_area = {area, area, area, area};
      const BasinMasks& basins = kBasinMasks[m.basins];
      float t = TEMP[p], s = SALT[p], d = PD[p];
      if constexpr (kComputedDensity) {
        s = s * kModelSalinityScale;
        svannew(s, t, 0.0f, d);
      }
      level.add(lanes_without_missing(Lanes{t, 1.0f, s, d}) * by_area, basins);
      if constexpr (kSurface) {
        const Lanes raw = lanes_without_missing(Lanes{SHF[p], SFWF[p], SSH[p], QFLUX[p]});
        float w = raw[1];
        if constexpr (kConvertFreshwater) {
          float qflux = raw[3];
          w = freshwater_mm_per_day(w, qflux);
        }
        surface.add(Lanes{raw[0], w, raw[2], 0.0f} * by_area, basins);
      }
    }
    const std::size_t e = at(k, b, r.km);
    const std::size_t bs = static_cast<std::size_t>(b - 1);
    for (std::size_t x = 0; x < kBasins; ++x) {
      const Lanes sums = level.basin(x);
      r.level[0][x][e] = sums[0];
      r.area_lev[x][e] = sums[1];
      r.level[1][x][e] = sums[2];
      r.level[2][x][e] = sums[3];
      if constexpr (kSurface) {
        const Lanes surface_sums = surface.basin(x);
        r.surface[0][x][bs] = surface_sums[0];
        r.surface[1][x][bs] = surface_sums[1];
        r.surface[2][x][bs] = surface_sums[2];
      }
    }
  }
  wet.first[kBands] = kept;
  wet.level = k;
}

}  // namespace

void accumulate_fields(int k, int nlat, const BandLookup& bands, WetPoints& wet,
                       const std::vector<float>& CELL_AREA, const LevelFields& f, ZonalResults& r) {
  if (wet.level != k - 1) {
    // Not the level after the last one summed: start again from every member that is ocean at k.
    wet.members.clear();
    wet.members.reserve(bands.members.size());
    for (std::size_t b = 0; b < kBands; ++b) {
      wet.first[b] = wet.members.size();
      for (std::size_t j = bands.first[b]; j < bands.first[b + 1]; ++j) {
        if (bands.members[j].kmt >= k) wet.members.push_back(bands.members[j]);
      }
    }
    wet.first[kBands] = wet.members.size();
  }
  const bool computed_density = nlat == 288;
  const bool convert_freshwater = nlat == 320;
  const float* area = CELL_AREA.data();
  if (k == 1) {
    if (computed_density) {
      sum_wet_points<true, true, false>(k, wet, area, f, r);
    } else if (convert_freshwater) {
      sum_wet_points<true, false, true>(k, wet, area, f, r);
    } else {
      sum_wet_points<true, false, false>(k, wet, area, f, r);
    }
  } else if (computed_density) {
    sum_wet_points<false, true, false>(k, wet, area, f, r);
  } else {
    sum_wet_points<false, false, false>(k, wet, area, f, r);
  }
}

void average_record(Terminal& term, int nlat, const std::array<float, kBands>& lat,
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
  for (std::vector<float>* a : all_level) std::fill_n(a->begin(), km, kMissingMean);
  for (std::vector<float>* a : all_surface) (*a)[0] = kMissingMean;
  for (auto& a : r.area) a[0] = 0.0f;

  for (int b = 2; b <= kBands; ++b) {
    const std::size_t bs = static_cast<std::size_t>(b - 1);
    if (b == 200) term.line({Item::text("asf(200)="), Item::real(r.surface[1][kAtlantic][bs])});
    for (std::size_t x = 0; x < kBasins; ++x) {
      const float surface_area = r.area_lev[x][at(1, b, km)];
      for (std::size_t q = 0; q < 3; ++q) {
        float& v = r.surface[q][x][bs];
        v = surface_area > 0.0f ? v / surface_area : kMissingMean;
      }
      r.area[x][bs] = surface_area;
    }
    for (int k = 1; k <= km; ++k) {
      const std::size_t e = at(k, b, km);
      for (std::size_t x = 0; x < kBasins; ++x) {
        const float a = r.area_lev[x][e];
        for (std::size_t q = 0; q < 3; ++q) {
          float& v = r.level[q][x][e];
          v = a > 0.0f ? v / a : kMissingMean;
        }
      }
    }
    const float lat_b = lat[bs];
    if (bands.band_points[bs] <= 10 && lat_b > -75.5f) copy_from_previous(r, b, all_level, all_surface);
    if (-17.0f < lat_b && lat_b < -15.5f) copy_from_previous(r, b, all_level, all_surface);
    if (nlat == 288 && r.level[0][kIndian][at(1, b, km)] > 1.0e10f && lat_b > 2.0f) {
      copy_from_previous(r, b, indian_level, indian_surface);
    }
  }
  term.line({Item::text("asf(200)="), Item::real(r.surface[1][kAtlantic][199])});
}

}  // namespace zm
