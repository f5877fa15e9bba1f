/*
 * Turns the surface fluxes of level 1 into area integrals for each region and band, and those into
 * northward transports. The text of the input's units is first reduced to a factor to SI units.
 * add_surface_integrals then settles the storage form, the ice melt and the kind of regions once,
 * so that the loop over the points in integrate tests none of them. implied_transports has to
 * follow, and only once: it reads the sums and rescales them in place, so a second call would
 * scale them again.
 */
#include "surface_integrals.hpp"

#include <algorithm>
#include <bit>
#include <cctype>
#include <string>
#include <type_traits>
#include <vector>

#include "band_lookup.hpp"
#include "missing_value.hpp"

namespace zm {

namespace {

// Units as compared: lower case, without spaces, "^", "*" and ".".
std::string plain_units(std::string_view units) {
  std::string s;
  for (char c : units) {
    // "W m^-2", "W.m-2" and "w m-2" all become "wm-2"; slashes, signs and parentheses stay, so the
    // lists below must spell them out.
    if (c == ' ' || c == '\t' || c == '^' || c == '*' || c == '.' || c == '\0') continue;
    // The cast to unsigned char is needed because tolower is undefined for a negative char.
    s += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  return s;
}

// A field of level 1 as the integrals read it, cleared of missing values: its array, or
// (kStored) its mapped values as stored.
template <bool kStored>
class SurfaceValues {
 public:
  // Keeps only a pointer into f, so f must outlive this object.
  SurfaceValues(const LevelFields& f, Field field) {
    if constexpr (kStored) {
      values_ = f.mapped[field].values();
    } else {
      values_ = f[field].data();
    }
  }
  double operator()(std::size_t p) const {
    if constexpr (kStored) {
      // The bytes are swapped at each read, so the mapped words are never changed.
      return without_missing(std::bit_cast<float>(__builtin_bswap32(values_[p])));
    } else {
      return without_missing(values_[p]);
    }
  }

 private:
  const std::conditional_t<kStored, std::uint32_t, float>* values_ = nullptr;
};

// The integrals of every band: each band's sums in locals (registers for the built-in regions),
// each point added to its regions (for the built-in ones, +0 to the basins it is not in, which
// leaves a sum that starts at +0 as it is), then stored.
template <bool kStored, bool kMelt, bool kUserRegions>
void integrate(const BandLookup& bands, const float* CELL_AREA, const LevelFields& f, const FluxIntegrands& how,
               ZonalResults& r) {
  const SurfaceValues<kStored> heat(f, Field::SHF), freshwater(f, Field::SFWF), qflux(f, Field::QFLUX);
  // The factor is NaN for a flux that is not integrated; 0 in its place keeps that NaN out of the
  // sums.
  const double heat_factor = how.integrated(kHeat) ? how.heat : 0.0;
  const double freshwater_factor = how.integrated(kFreshwater) ? how.freshwater : 0.0;
  // With qflux = 1, a QFLUX of 334 W m-2 melts 334 / 334000 = 0.001 kg m-2 s-1.
  const double melt = how.qflux / kLatentHeatOfFusion;
  const std::size_t regions = static_cast<std::size_t>(bands.regions);
  std::vector<double> H(regions), F(regions);
  const BandLookup::Member* const members = bands.members.data();
  const std::uint32_t* const set_first = bands.set_first.data();
  const std::uint32_t* const set_regions = bands.set_regions.data();
  for (std::size_t b = 0; b < static_cast<std::size_t>(bands.bands); ++b) {
    double hg = 0.0, ha = 0.0, hi = 0.0, hp = 0.0, wg = 0.0, wa = 0.0, wi = 0.0, wp = 0.0;  // built-in regions
    if constexpr (kUserRegions) {
      std::fill(H.begin(), H.end(), 0.0);
      std::fill(F.begin(), F.end(), 0.0);
    }
    // The members of band b are first[b] up to first[b + 1]; when the two are equal the loop is
    // skipped and the band stores 0.
    for (std::size_t j = bands.first[b], end = bands.first[b + 1]; j < end; ++j) {
      const BandLookup::Member m = members[j];
      const std::size_t p = m.point;
      const double area = CELL_AREA[p];
      const double h = heat(p) * heat_factor * area;
      double w = freshwater(p) * freshwater_factor;
      if constexpr (kMelt) w -= qflux(p) * melt;
      w *= area;
      if constexpr (kUserRegions) {
        // With user regions, basins is the number of a set of regions, not a bit mask: the set's
        // regions are listed in set_regions from set_first[s] up to set_first[s + 1].
        for (std::uint32_t i = set_first[m.basins]; i < set_first[m.basins + 1u]; ++i) {
          H[set_regions[i]] += h;
          F[set_regions[i]] += w;
        }
      } else {
        const unsigned bits = m.basins;
        const bool a = (bits & BandLookup::kInAtlantic) != 0, i = (bits & BandLookup::kInIndian) != 0,
                   pa = (bits & BandLookup::kInPacific) != 0;
        hg += h;
        wg += w;
        ha += a ? h : 0.0;
        wa += a ? w : 0.0;
        hi += i ? h : 0.0;
        wi += i ? w : 0.0;
        hp += pa ? h : 0.0;
        wp += pa ? w : 0.0;
      }
    }
    if constexpr (!kUserRegions) {
      // The order is that of the region index: global, Atlantic, Indian, Pacific.
      H = {hg, ha, hi, hp};
      F = {wg, wa, wi, wp};
    }
    for (std::size_t x = 0; x < regions; ++x) {
      // Stored, not added, so a repeated call replaces the integrals; r.integral must already have
      // room for each region and band.
      r.integral[kHeat][x][b] = H[x];
      r.integral[kFreshwater][x][b] = F[x];
    }
  }
}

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
  // Turns the run-time choice of regions into a template argument; the other two are passed
  // explicitly below, as they cannot be deduced from an empty argument list.
  const auto run = [&]<bool kStored, bool kMelt>() {
    if (bands.user_regions) {
      integrate<kStored, kMelt, true>(bands, CELL_AREA, f, how, r);
    } else {
      integrate<kStored, kMelt, false>(bands, CELL_AREA, f, how, r);
    }
  };
  const bool stored = f.surface_mapped(), melt = how.ice_melt;
  if (stored) {
    melt ? run.template operator()<true, true>() : run.template operator()<true, false>();
  } else {
    melt ? run.template operator()<false, true>() : run.template operator()<false, false>();
  }
}

void implied_transports(ZonalResults& r) {
  constexpr double kSquareMetresPerSquareCentimetre = 1.0e-4;
  constexpr double kPetawatt = 1.0e15, kSverdrupOfFreshWater = 1.0e9;  // 1e6 m3 s-1 at 1000 kg m-3
  for (int flux = 0; flux < kFluxes; ++flux) {
    // The sums are still in cm2, so the divisor for heat is 1e15 / 1e-4 = 1e19.
    const double unit = (flux == kHeat ? kPetawatt : kSverdrupOfFreshWater) / kSquareMetresPerSquareCentimetre;
    for (std::size_t x = 0; x < static_cast<std::size_t>(r.basins); ++x) {
      std::vector<double>& integral = r.integral[static_cast<std::size_t>(flux)][x];
      std::vector<double>& transport = r.transport[static_cast<std::size_t>(flux)][x];
      double north_of = 0.0;  // the sum from the band's southern edge to the northern end
      for (std::size_t b = integral.size(); b-- > 0;) {
        // The raw sum is added before it is rescaled below. Heat sums of {3e19, -3e19} from south
        // to north give transports of {0, 3} PW.
        north_of += integral[b];
        transport[b] = (0.0 - north_of) / unit;  // 0, not -0, north of any flux
        integral[b] *= kSquareMetresPerSquareCentimetre;
      }
    }
  }
}

}  // namespace zm
