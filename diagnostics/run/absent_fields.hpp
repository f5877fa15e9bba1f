// The results of fields the input lacks: missing (1.0e30) in the output rather than the zeros the
// averages would give them, and said once on standard error.
#pragma once

#include "grid_rules.hpp"
#include "input_file.hpp"
#include "results.hpp"
#include "surface_integrals.hpp"

namespace zm {

// Which quantities have no field to average: a level quantity by LevelQuantity, a surface one by
// SurfaceQuantity.
struct AbsentResults {
  std::array<bool, kQuantities> level{}, surface{};
  std::array<bool, kFluxes> integral{};  // the integrals and transports of a flux (flux_integrands)
  bool any() const;
};

// On 288-row grids the density is computed from temperature and salinity, so it is missing when
// either is; an absent SFWF makes the freshwater flux missing even where QFLUX is present, and an
// absent QFLUX counts as 0 where it is used.
AbsentResults absent_results(const InputFile& in, const GridRules& rules);

// One line on standard error for each field the input lacks whose results are missing (its
// integrals and transport too, with `integrals`).
void warn_of_absent_fields(const InputFile& in, const AbsentResults& absent, const GridRules& rules,
                           bool integrals = false);

// How the integrals of the surface fluxes take the input's fields, from the units the input gives
// them (FluxIntegrands); a flux the input lacks, or gives in units not known here, is not
// integrated: its integrals and transports are missing, marked in `absent`, and for units one line
// on standard error says so. `units_notes` gets, for each flux integrated, the words of its
// comment on what it was converted from.
FluxIntegrands flux_integrands(const InputFile& in, const GridRules& rules, AbsentResults& absent,
                               std::array<std::string, kFluxes>& units_notes);

// Sets the absent quantities' results (and integrals and transports) to the missing value, in
// every region, level and band.
void blank_absent_results(const AbsentResults& absent, ZonalResults& r);

}  // namespace zm
