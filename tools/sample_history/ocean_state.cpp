// The ocean state: per column, the parameters of an analytic profile for one record; per level,
// temperature and salinity evaluated from them.
#include <algorithm>
#include <array>
#include <cmath>

#include "sample_internal.hpp"

namespace zm::sample::detail {
namespace {

// Signed shortest way round the globe from centre to lon, in [-180, 180). For lon 350 and centre
// 25 the wrapped sum is 145 and the result -35, where plain subtraction would give 325.
double lon_distance(double lon, double centre) { return wrap360(lon - centre + 180.0) - 180.0; }
double gauss_lon(double lon, double centre, double width) {
  const double d = lon_distance(lon, centre) / width;
  return std::exp(-d * d);
}
// Regions that share the Atlantic's offsets in temperature, salinity and heat flux. Region 9 is
// also in marginal_seas, so there the table replaces its salinities and deep temperature, while
// the surface warming stays.
bool atlantic_family(int region) { return region == 6 || region == 8 || region == 9; }
bool open_ocean(int region) { return (region >= 1 && region <= 3) || region == 6; }

// Values that replace the open-ocean formulas for one region; surface temperature has no entry and
// keeps its latitude formula.
struct MarginalSea {
  int region;
  double s_surface, s_deep, t_deep;
};
constexpr std::array<MarginalSea, 9> marginal_seas = {{{4, 39.5, 40.0, 22.0},
                                                       {5, 40.0, 40.5, 21.5},
                                                       {7, 38.2, 38.6, 13.2},
                                                       {10, 31.5, 34.9, -0.5},
                                                       {11, 29.0, 32.0, -1.2},
                                                       {-12, 7.0, 11.0, 5.0},
                                                       {-13, 18.0, 22.0, 9.0},
                                                       {-14, 12.0, 12.5, 6.0},
                                                       {9, 35.0, 34.92, -0.8}}};

}  // namespace

// Keeps a reference to g and the pointer real, so both must outlive this object. Each noise field
// gets its own stream number, so changing the mode count of one leaves the others as they were.
// set_record() must run before level() or the field accessors give meaningful values.
OceanState::OceanState(const Grid& g, const Options& o, const RealData* real)
    : g_(g), real_(real), noise_t_(derive_seed(o.seed, 1), 10), noise_s_(derive_seed(o.seed, 2), 10),
      noise_shf_(derive_seed(o.seed, 3), 12), noise_fw_(derive_seed(o.seed, 4), 12),
      noise_ssh_(derive_seed(o.seed, 5), 8) {
  const std::size_t n = g.size();
  // The new elements are zero, and set_record() skips land, so land points of the surface fields
  // hold 0 rather than a missing value.
  for (auto* v : {&t_surface_, &t_season_, &t_deep_, &mixed_, &scale_, &t_mow_, &s_surface_,
                  &s_deep_, &s_aaiw_, &shf_, &sfwf_, &ssh_, &qflux_})
    v->resize(n);
  if (real_ != nullptr) {
    real_row_.resize(n);
    real_col_.resize(n);
    // The cell lookup depends on position alone, so it is done once here. The indices come from
    // the temperature field but also address salinity, so both fields must share one horizontal
    // grid.
    for (std::size_t c = 0; c < n; ++c) {
      real_row_[c] = real_->temp.row_of(g.tlat[c]);
      real_col_[c] = real_->temp.col_of(g.tlon[c]);
    }
  }
}

// Recomputes every ocean column from r alone, so records can be set in any order. It overwrites
// the previous record, which level() and the accessors then no longer see.
void OceanState::set_record(int r) {
  const double month = r;  // months since the first record
  // The cycle repeats every 12 records while month keeps growing, so the same month of two years
  // differs only through the noise. Record 7 gives cos(phase) = 1 and record 1 gives -1.
  const double phase = 2 * pi * ((r % 12) - 7.0) / 12.0;  // 0 in August
  for (std::size_t c = 0; c < g_.size(); ++c) {
    if (g_.kmt[c] < 1) continue;
    const double lat = g_.tlat[c], lon = g_.tlon[c], alat = std::abs(lat);
    const int region = g_.region[c];
    const double hemisphere = lat >= 0 ? 1.0 : -1.0;
    const bool atlantic = atlantic_family(region), pacific = region == 2, indian = region == 3;

    // Temperature.
    double ts = -1.8 + 30.0 / (1.0 + std::pow(lat / 42.0, 4));
    if (atlantic) ts += 4.0 * gauss(lat, 55, 15);
    // The eastern equatorial cold tongue: no cooling at 180E, 1.5 degrees at 220E and the full 3
    // from 260E, at latitude -1.
    if (pacific) ts -= 3.0 * gauss(lat, -1, 5) * smoothstep((lon - 180.0) / 80.0);
    if (region == 10) ts = -1.7;
    ts += 0.4 * noise_t_.value(lon, lat, month);
    // The sign flips at the equator, but the Gaussian has fallen to about 0.007 there, so the jump
    // is only some hundredths of a degree.
    const double season = 3.5 * gauss(alat, 40, 18) * std::cos(phase) * hemisphere;
    double t_deep = -0.8 + 2.0 * smoothstep((lat + 60.0) / 25.0) + (atlantic ? 1.0 : 0.0);

    // Salinity.
    double ss = 34.6 + 1.2 * gauss(lat, 25, 10) + 1.1 * gauss(lat, -22, 10) - 0.6 * gauss(lat, 6, 5) -
                1.0 * smoothstep((alat - 45.0) / 25.0);
    if (atlantic) ss += 0.9 * smoothstep((lat + 45.0) / 10.0);
    if (pacific) ss -= 0.8 * smoothstep((lat - 30.0) / 15.0);
    if (indian) ss += 0.3 * gauss(lat, 15, 8);
    double s_deep = atlantic ? 34.9 : 34.7;
    // Runs after the regional terms, which it discards for a listed region, and before the noise,
    // so that marginal seas still vary in space and time.
    for (const MarginalSea& m : marginal_seas)
      if (m.region == region) {
        ss = m.s_surface;
        s_deep = m.s_deep;
        t_deep = m.t_deep;
      }
    ss += 0.08 * noise_s_.value(lon, lat, month);

    // Mediterranean outflow water and Antarctic intermediate water.
    const double mow = region == 6 ? gauss_lon(lon, 340, 15) * gauss(lat, 36, 8) : 0.0;
    // Freshening that grows from 60S to full strength at 45S, holds to the equator and is gone by
    // 25N.
    const double aaiw = open_ocean(region)
                            ? -0.35 * smoothstep((lat + 60.0) / 15.0) * (1.0 - smoothstep(lat / 25.0))
                            : 0.0;

    t_surface_[c] = static_cast<float>(std::max(ts, -1.9));
    t_season_[c] = static_cast<float>(season);
    t_deep_[c] = static_cast<float>(t_deep);
    // Mixed-layer depth in metres: 20 at the equator, 80 at 60 degrees and 155 at the pole.
    mixed_[c] = static_cast<float>(std::clamp(20.0 + 60.0 * (alat / 60.0) * (alat / 60.0), 20.0, 200.0));
    scale_[c] = static_cast<float>(250.0 + 450.0 * gauss(alat, 30, 14));
    t_mow_[c] = static_cast<float>(2.5 * mow);
    s_surface_[c] = static_cast<float>(std::max(ss, 0.0));
    s_deep_[c] = static_cast<float>(s_deep);
    s_aaiw_[c] = static_cast<float>(aaiw);

    // Surface temperature including the season, needed below for qflux_. With real data it must
    // come from the climatology, or the flux would disagree with the temperatures that level()
    // returns.
    const double sst = real_ != nullptr
                           ? real_->temp.at(0, real_row_[c], real_col_[c]) + season
                           : std::max(ts + season, -1.9);

    // Surface heat flux (W/m^2, into the ocean).
    double shf = 50 * gauss(lat, 0, 12) - 30 * gauss(alat, 35, 12) - 20 * smoothstep((alat - 50.0) / 20.0);
    if (atlantic) shf -= 110 * gauss(lat, 38, 5) * gauss_lon(lon, 292, 10);
    if (pacific) shf -= 100 * gauss(lat, 36, 5) * gauss_lon(lon, 148, 12) -
                        40 * gauss(lat, 0, 4) * smoothstep((lon - 200.0) / 60.0);
    if (region == 1 || indian) shf -= 60 * gauss(lat, -39, 4) * gauss_lon(lon, 25, 10);
    // The phase shift puts the peak midway between records 5 and 6, a month and a half before the
    // temperature peak. The ramp in alat is zero at the equator, so the change of sign leaves no
    // step.
    shf += 110 * std::min(1.0, alat / 25.0) * std::cos(phase + 2 * pi * 1.5 / 12.0) * hemisphere;
    shf += 12 * noise_shf_.value(lon, lat, month);

    // Surface freshwater flux (mm/day, into the ocean), the ITCZ following the sun.
    const double itcz = 7.0 + 4.0 * std::cos(phase);
    // The rain band sits at 11N in August and 3N in February.
    double fw = 4.0 * gauss(lat, itcz, 5) - 2.6 * gauss(lat, 22, 9) - 2.6 * gauss(lat, -20, 9) +
                1.4 * gauss(alat, 50, 10);
    if (region == 6 && lat > -35 && lat < 45) fw -= 0.6;
    switch (region) {
      case 7: fw -= 2.5; break;
      case 5: fw -= 5.0; break;
      case 4: fw -= 4.0; break;
      case -12: fw += 1.5; break;
      case -13: fw += 1.0; break;
      case 11: fw += 1.0; break;
      case 10: fw += 0.8; break;
      default: break;
    }
    fw += 0.4 * noise_fw_.value(lon, lat, month);

    // Sea-surface height (cm): the drop across the Antarctic Circumpolar Current, the
    // subtropical highs (strongest in the west), the subpolar lows, a steric seasonal cycle.
    double ssh = -130.0 * (1.0 - smoothstep((lat + 65.0) / 25.0)) + 55.0 * gauss(alat, 28, 14) -
                 40.0 * gauss(lat, 55, 8);
    if (pacific) ssh += 25.0 * gauss(lat, 25, 12) * gauss_lon(lon, 150, 40);
    if (atlantic) ssh += 20.0 * gauss(lat, 30, 10) * gauss_lon(lon, 295, 25);
    ssh += 4.0 * std::cos(phase - 2 * pi / 12.0) * hemisphere * gauss(alat, 35, 15);
    ssh += 4.0 * noise_ssh_.value(lon, lat, month);

    shf_[c] = static_cast<float>(shf);
    sfwf_[c] = static_cast<float>(fw);
    ssh_[c] = static_cast<float>(ssh);
    // Zero for water at or above 0 degrees, 15 W/m^2 at -0.9 and the full 30 from -1.8 down.
    qflux_[c] = static_cast<float>(30.0 * smoothstep(-sst / 1.8));
  }
}

// Evaluates the record last set. Both vectors must already hold one element per grid point, since
// they are filled by index.
void OceanState::level(int k, float missing, std::vector<float>& temp, std::vector<float>& salt) const {
  const double z = g_.z_mid[static_cast<std::size_t>(k)];
  const double mow_shape = gauss(z, 1000, 400), aaiw_shape = gauss(z, 800, 350);
  for (std::size_t c = 0; c < g_.size(); ++c) {
    // kmt counts ocean levels from the top: with kmt = 3, levels 0, 1 and 2 are water and level 3
    // is missing.
    if (g_.kmt[c] <= k) {
      temp[c] = salt[c] = missing;
      continue;
    }
    // Zero inside the mixed layer, which makes the exponentials 1 and the column uniform down to
    // that depth, apart from the two intermediate water masses.
    const double below = std::max(0.0, z - mixed_[c]);
    const double season = t_season_[c] * std::exp(-below / 60.0);
    double t = 0, s = 0;
    if (real_ != nullptr) {
      t = column_value(real_->temp, real_row_[c], real_col_[c], z) + season;
      s = column_value(real_->salt, real_row_[c], real_col_[c], z);
    } else {
      const double e = std::exp(-below / scale_[c]);
      t = t_deep_[c] + (t_surface_[c] - t_deep_[c]) * e + t_mow_[c] * mow_shape + season;
      // The power makes salinity approach its deep value faster than temperature: a scale of 250 m
      // becomes 200 m. The outflow's salt is tied to its warmth, 0.35 for the full 2.5 degrees.
      s = s_deep_[c] + (s_surface_[c] - s_deep_[c]) * std::pow(e, 1.25) +
          0.14 * t_mow_[c] * mow_shape + s_aaiw_[c] * aaiw_shape;
    }
    temp[c] = static_cast<float>(std::max(t, -1.9));
    salt[c] = static_cast<float>(std::max(s, 0.0));
  }
}

}  // namespace zm::sample::detail
