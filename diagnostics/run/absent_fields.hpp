// The results of fields the input lacks: missing (1.0e30) in the output rather than the zeros the
// averages would give them, and said once on standard error.
#pragma once

#include "grid_rules.hpp"
#include "input_file.hpp"
#include "results.hpp"

namespace zm {

// Which quantities have no field to average: a level quantity by LevelQuantity, a surface one by
// SurfaceQuantity.
struct AbsentResults {
  std::array<bool, kQuantities> level{}, surface{};
  bool any() const;
};

// On 288-row grids the density is computed from temperature and salinity, so it is missing when
// either is; an absent SFWF makes the freshwater flux missing even where QFLUX is present, and an
// absent QFLUX counts as 0 where it is used.
AbsentResults absent_results(const InputFile& in, const GridRules& rules);

// One line on standard error for each field the input lacks whose results are missing.
void warn_of_absent_fields(const InputFile& in, const AbsentResults& absent, const GridRules& rules);

// Sets the absent quantities' results to the missing value, in every basin, level and band.
void blank_absent_results(const AbsentResults& absent, ZonalResults& r);

}  // namespace zm
