// The preparation of one point of a level: computed density on 288-row grids, clearing of
// missing and below-floor values, the freshwater-flux conversion on 320-row grids and the area
// weighting.
//
// Written once, here, and used both by the whole-level form (plain_sums.hpp) and by the fused
// pass of the band sums (band_sums.hpp), so both give the same bits. Every step acts on a point
// alone, so taking the steps point by point is taking them level by level.
#pragma once

#include <cstdint>

#include "density.hpp"
#include "missing_value.hpp"

namespace zm {

// 288-row files hold salinity in the model's unit (practical salinity / 1000).
constexpr float kModelSalinityScale = 1000.0f;

// 320-row files: the ice-melt part of QFLUX (W/m^2 over the latent heat of fusion, 334000 J/kg)
// comes off the freshwater flux, then kg/m^2/s become mm/day by two multiplications (8.64, then
// 10000). qflux is scaled in place.
inline float freshwater_mm_per_day(float sfwf, float& qflux) {
  qflux = qflux * 2.994012e-06f;
  return ((sfwf - qflux) * 8.64f) * 10000.0f;
}

// Four values of one point in the lanes of one SIMD vector.
using Lanes = float __attribute__((vector_size(16)));
using LaneBits = std::uint32_t __attribute__((vector_size(16)));

inline Lanes masked(Lanes v, LaneBits keep) { return reinterpret_cast<Lanes>(reinterpret_cast<LaneBits>(v) & keep); }

// without_missing in every lane.
inline Lanes lanes_without_missing(Lanes v) {
  const LaneBits magnitude = reinterpret_cast<LaneBits>(v) & 0x7fffffffu;
  const LaneBits missing = reinterpret_cast<Lanes>(magnitude) > kMissingBeyond;
  return masked(v, ~missing);
}

// A point's level values {TEMP, 1, SALT, PD} as read, prepared: on 288-row grids
// (kComputedDensity) salinity times 1000 and the density anomaly computed at the sea-surface
// pressure (missing where the column is shallower than the level, or where the temperature or
// the scaled salinity is missing: the equation of state would turn those into NaN, which no
// clearing removes), then missing values cleared, then 0 below the sea floor (`wet` false: the
// column has fewer than k levels). The 1 of the second lane makes the cell area one of the
// point's terms.
template <bool kComputedDensity>
inline Lanes prepare_point_level(float temp, float salt, float pd, bool wet) {
  if constexpr (kComputedDensity) {
    salt = salt * kModelSalinityScale;
    if (wet && !(std::fabs(salt) > kMissingBeyond) && !(std::fabs(temp) > kMissingBeyond)) {
      svannew(salt, temp, 0.0f, pd);
    } else {
      pd = kMissing;
    }
  }
  const Lanes prepared = lanes_without_missing(Lanes{temp, 1.0f, salt, pd});
  return wet ? prepared : Lanes{0.0f, 1.0f, 0.0f, 0.0f};
}

// A point's surface values {SHF, SFWF, SSH, QFLUX} as read, prepared: missing values cleared,
// then 0 on land (`ocean` false) in all but QFLUX, then on 320-row grids (kConvertFreshwater)
// the freshwater flux in mm/day and QFLUX scaled.
template <bool kConvertFreshwater>
inline Lanes prepare_point_surface(float shf, float sfwf, float ssh, float qflux, bool ocean) {
  Lanes prepared = lanes_without_missing(Lanes{shf, sfwf, ssh, qflux});
  if (!ocean) prepared = Lanes{0.0f, 0.0f, 0.0f, prepared[3]};
  if constexpr (kConvertFreshwater) {
    float q = prepared[3];
    const float w = freshwater_mm_per_day(prepared[1], q);
    prepared = Lanes{prepared[0], w, prepared[2], q};
  }
  return prepared;
}

// A point's terms, its prepared values times its cell area: {TEMP * area, area, SALT * area,
// PD * area} at a level and {SHF * area, SFWF * area, SSH * area, 0} at the surface. A product
// does not depend on the order of its operands.
inline Lanes level_terms(Lanes prepared, float area) { return prepared * Lanes{area, area, area, area}; }
inline Lanes surface_terms(Lanes prepared, float area) {
  return Lanes{prepared[0], prepared[1], prepared[2], 0.0f} * Lanes{area, area, area, area};
}

}  // namespace zm
