// The two-level walk over mapped fields built with the byte shuffles of SSSE3, which swap the
// bytes of a point's three values at once; chosen at run time on machines that have them.
#include "band_sums.hpp"

#include "band_sums_walks.hpp"

namespace zm {

void BandSums::sum_two_levels_shuffled(int k, const LevelFields& upper, const LevelFields& lower, ZonalResults& r) {
  sum_two_levels_of_bands<false, true, true>(k, upper, lower, area_, wet_.data(), begin_, end_, r);
  level_ = k + 1;
}

}  // namespace zm
