// The area integrals of the surface heat and freshwater fluxes over the bands of each region, from
// double sums of each ocean cell's flux times its area, and the northward transports they imply.
#pragma once

#include <cmath>
#include <limits>
#include <optional>
#include <string_view>

#include "bands.hpp"
#include "level_read.hpp"
#include "results.hpp"

namespace zm {

// How the input's flux values become the integrands, in SI units. A factor is what one unit of
// the input's field is in W m-2 (heat) or kg m-2 s-1 (fresh water); NaN: that flux is not
// integrated (the input lacks it, or gives it in units not known here), its integrals and
// transports missing.
struct FluxIntegrands {
  double heat = std::numeric_limits<double>::quiet_NaN();
  double freshwater = std::numeric_limits<double>::quiet_NaN();
  // 320 rows: the freshwater flux loses the ice-melt part of QFLUX (W m-2 per unit of QFLUX
  // times `qflux`, over the latent heat of fusion), as its means do.
  bool ice_melt = false;
  double qflux = 1.0;
  bool integrated(Flux f) const { return !std::isnan(f == kHeat ? heat : freshwater); }
};

// The latent heat of fusion the ice-melt part of QFLUX is divided by, J kg-1.
constexpr double kLatentHeatOfFusion = 334000.0;

// What one unit of a flux in `units` is in W m-2 ("W m-2", "W/m^2", "watt/m2", ...), or nothing
// for units not known as a heat flux. Spaces, "^", "*" and "." are ignored, case too.
std::optional<double> heat_flux_factor(std::string_view units);
// What one unit is in kg m-2 s-1: 1 for "kg m-2 s-1", "kg/m^2/s", "mm/s" ...; 1/86400 for
// "mm/day", "mm day-1", "mm/d" (a millimetre of fresh water over a square metre is a kilogram).
std::optional<double> freshwater_flux_factor(std::string_view units);

// Sets r.integral from the level-1 fields as read (arrays, or mapped as stored): for each region
// and band, the sum in double over the band's ocean cells in their order of flux times cell area,
// the flux cleared of missing values as the means clear it. The sums are in W m-2 cm2 (kg m-2 s-1
// cm2) until implied_transports. A band without ocean integrates to 0. The fluxes not integrated
// are left 0 here (blank them afterwards).
void add_surface_integrals(const BandLookup& bands, const float* CELL_AREA, const LevelFields& f,
                           const FluxIntegrands& how, ZonalResults& r);

// The implied northward transports of the sums of add_surface_integrals: across the southern edge
// of band b, T(b) = -(I(b) + I(b + 1) + ... + I(last band)), summed in double from the northern
// end of the region, which is taken as closed, and only then brought to PW for the heat flux and
// 1e9 kg s-1 (Sv of fresh water) for the freshwater flux, so that a region whose fluxes cancel
// in the sums has no transport at its southern end. The integrals are brought to W and kg s-1.
void implied_transports(ZonalResults& r);

}  // namespace zm
