// The kernel's two-level walk over mapped fields with byte shuffles, built with the platform's
// flags for them (SSSE3 on x86-64); chosen at run time where the processor has them.
#include "band_sums.hpp"

#include "band_kernel.hpp"

namespace zm {

void BandSums::sum_two_levels_shuffled(int k, const LevelFields& upper, const LevelFields& lower, ZonalResults& r) {
  constexpr SumPolicy kShuffled{2, false, false, false, Storage::shuffled, Storage::arrays, false};
  constexpr SumPolicy kShuffledRegions{2, false, false, false, Storage::shuffled, Storage::arrays, true};
  if (bands_.user_regions) {
    sum_bands<kShuffledRegions>(k, upper, &lower, area_, bands_, wet_.data(), begin_, end_, r, bands_.first_band, bands_.bands);
  } else {
    sum_bands<kShuffled>(k, upper, &lower, area_, bands_, wet_.data(), begin_, end_, r, bands_.first_band, bands_.bands);
  }
  level_ = k + 1;
}

}  // namespace zm
