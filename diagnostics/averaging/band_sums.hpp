// The fused form of prepare_level and accumulate_level: each ocean point of a band is prepared
// from the fields as read (which are left unchanged) and added to its band's sums straight away,
// with the same operations in the same order, so the sums are the same to the last bit. One
// kernel (band_kernel.hpp) does every level, in the instance its policy chooses.
#pragma once

#include <array>
#include <vector>

#include "bands.hpp"
#include "cpu_features.hpp"
#include "grid_rules.hpp"
#include "level_read.hpp"
#include "results.hpp"
#include "surface_integrals.hpp"

namespace zm {

class BandSums {
 public:
  // The lookup and the cell areas must outlive the sums. byte_shuffles: sum mapped levels with the
  // byte shuffles of SSSE3 (the same sums); by default where the processor has them.
  BandSums(const BandLookup& bands, const std::vector<float>& CELL_AREA, GridRules rules,
           bool byte_shuffles = processor_has_byte_shuffles());

  // Sets the sums of level k (from 1) in r: the level's temperature, salinity, density and area
  // sums of every band and basin, and at level 1 the surface sums too. Levels taken in order
  // 1, 2, ... narrow the points still wet as they go; any other level starts again from the band
  // lookup. Level fields mapped from the file are read as stored; false when the file was cut
  // under them (a page of theirs was lost), which leaves these sums unusable.
  [[nodiscard]] bool add_level(int k, const LevelFields& f, ZonalResults& r);
  // Levels k and k + 1 at once, the same sums as add_level of each in turn, in less time when
  // k + 1 follows the last level summed (and both levels are arrays, or both mapped).
  [[nodiscard]] bool add_two_levels(int k, const LevelFields& upper, const LevelFields& lower, ZonalResults& r);
  // Level k summed by several threads at once, each a range of bands (arrays only): start_level
  // on one thread makes the lists of points still wet those of level k (as add_level would);
  // then add_level_bands over disjoint ranges of bands, on any threads, sets the sums of those
  // bands at level k (and at the surface for level 1) as add_level sets them, and narrows their
  // lists; once every band is summed, end_level(k) on one thread, and add_surface_integrals_of for
  // level 1 on any (at the same time as the bands).
  void start_level(int k);
  void add_level_bands(int k, const LevelFields& f, ZonalResults& r, int first_band, int last_band);
  void end_level(int k) { level_ = k; }
  void add_surface_integrals_of(const LevelFields& f, ZonalResults& r) const;
  // The points of band b (from 1) still wet at the level started.
  std::size_t wet_points(int b) const {
    return end_[static_cast<std::size_t>(b - 1)] - begin_[static_cast<std::size_t>(b - 1)];
  }
  int first_band() const { return bands_.first_band; }
  int last_band() const { return bands_.bands; }

  // From now on level 1 also sets the integrals of the surface fluxes (add_surface_integrals), in
  // results that keep them: one more pass over the surface fields.
  void integrate_fluxes(const FluxIntegrands& how) {
    integrands_ = how;
    integrate_ = true;
  }

 private:
  // add_level and add_two_levels for the built-in regions or the user's (kRegions).
  template <bool kRegions>
  bool add_level_in(int k, const LevelFields& f, ZonalResults& r);
  template <bool kRegions>
  bool add_two_levels_in(int k, const LevelFields& upper, const LevelFields& lower, ZonalResults& r);
  // Levels k and k + 1 of mapped fields whose density is read, summed with byte shuffles
  // (band_sums_shuffled.cpp, built with the platform's flags for them).
  void sum_two_levels_shuffled(int k, const LevelFields& upper, const LevelFields& lower, ZonalResults& r);

  const BandLookup& bands_;
  const float* area_;
  GridRules rules_;
  bool byte_shuffles_;
  // The members of each band that are still ocean at the level being summed, in their order: each
  // level drops the points whose column ends at it, so a deep level costs only its own ocean
  // points and the loop over them needs no test of depth. Band b's are wet_[begin_[b-1]] up to
  // wet_[end_[b-1]]; each band narrows within its own stretch.
  std::vector<BandLookup::Member> wet_;
  std::vector<std::size_t> begin_, end_;
  int level_ = -1;  // wet_ holds the points with KMT > level_
  FluxIntegrands integrands_;
  bool integrate_ = false;
};

}  // namespace zm
