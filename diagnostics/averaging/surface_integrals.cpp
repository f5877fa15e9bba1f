#include "surface_integrals.hpp"

#include <algorithm>
#include <bit>
#include <cctype>
#include <string>

#include "band_lookup.hpp"
#include "missing_value.hpp"

namespace zm {

namespace {

// Units as compared: lower case, without spaces, "^", "*" and ".".
std::string plain_units(std::string_view units) {
  std::string s;
  for (char c : units) {
    if (c == ' ' || c == '\t' || c == '^' || c == '*' || c == '.' || c == '\0') continue;
    s += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  return s;
}

// A field of level 1 as the integrals read it: its array, or its mapped values as stored.
class SurfaceValues {
 public:
  SurfaceValues(const LevelFields& f, Field field)
      : array_(f[field].data()), stored_(f.surface_mapped() ? f.mapped[field].values() : nullptr) {}
  double operator()(std::size_t p) const {
    const float v = stored_ != nullptr ? std::bit_cast<float>(__builtin_bswap32(stored_[p])) : array_[p];
    return without_missing(v);
  }

 private:
  const float* array_;
  const std::uint32_t* stored_;
};

}  // namespace

std::optional<double> heat_flux_factor(std::string_view units) {
  const std::string u = plain_units(units);
  for (const char* w : {"w/m2", "wm-2", "watt/m2", "wattm-2", "watts/m2", "wattsm-2"}) {
    if (u == w) return 1.0;
  }
  return std::nullopt;
}

std::optional<double> freshwater_flux_factor(std::string_view units) {
  const std::string u = plain_units(units);
  for (const char* si : {"kg/m2/s", "kgm-2s-1", "kg/m2s", "kg/(m2s)", "kg/s/m2", "kgs-1m-2", "mm/s", "mms-1"}) {
    if (u == si) return 1.0;
  }
  for (const char* per_day : {"mm/day", "mmday-1", "mm/d", "mmd-1"}) {
    if (u == per_day) return 1.0 / 86400.0;
  }
  return std::nullopt;
}

void add_surface_integrals(const BandLookup& bands, const float* CELL_AREA, const LevelFields& f,
                           const FluxIntegrands& how, ZonalResults& r) {
  const SurfaceValues heat(f, Field::SHF), freshwater(f, Field::SFWF), qflux(f, Field::QFLUX);
  const bool do_heat = how.integrated(kHeat), do_freshwater = how.integrated(kFreshwater);
  const double melt = how.ice_melt ? how.qflux / kLatentHeatOfFusion : 0.0;
  std::vector<std::vector<double>>& H = r.integral[kHeat];
  std::vector<std::vector<double>>& F = r.integral[kFreshwater];
  for (std::size_t b = 0; b < static_cast<std::size_t>(bands.bands); ++b) {
    for (std::size_t j = bands.first[b]; j < bands.first[b + 1]; ++j) {
      const BandLookup::Member m = bands.members[j];
      const std::size_t p = m.point;
      const double area = CELL_AREA[p];
      const double h = do_heat ? heat(p) * how.heat * area : 0.0;
      const double w = do_freshwater ? (freshwater(p) * how.freshwater - (melt != 0.0 ? qflux(p) * melt : 0.0)) * area : 0.0;
      for_each_region(bands, m, [&](std::size_t x) {
        H[x][b] += h;
        F[x][b] += w;
      });
    }
  }
}

void implied_transports(ZonalResults& r) {
  constexpr double kSquareMetresPerSquareCentimetre = 1.0e-4;
  constexpr double kPetawatt = 1.0e15, kSverdrupOfFreshWater = 1.0e9;  // 1e6 m3 s-1 at 1000 kg m-3
  for (int flux = 0; flux < kFluxes; ++flux) {
    const double unit = (flux == kHeat ? kPetawatt : kSverdrupOfFreshWater) / kSquareMetresPerSquareCentimetre;
    for (std::size_t x = 0; x < static_cast<std::size_t>(r.basins); ++x) {
      std::vector<double>& integral = r.integral[static_cast<std::size_t>(flux)][x];
      std::vector<double>& transport = r.transport[static_cast<std::size_t>(flux)][x];
      double north_of = 0.0;  // the sum from the band's southern edge to the northern end
      for (std::size_t b = integral.size(); b-- > 0;) {
        north_of += integral[b];
        transport[b] = (0.0 - north_of) / unit;  // 0, not -0, north of any flux
        integral[b] *= kSquareMetresPerSquareCentimetre;
      }
    }
  }
}

}  // namespace zm
