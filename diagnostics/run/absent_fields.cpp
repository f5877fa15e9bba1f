/*
 * Decides which results have no input behind them, says so on standard error, and overwrites them
 * with the missing value. absent_results() sets the level and surface flags from the fields
 * present; flux_integrands() adds the integral flags, which also depend on units, and returns the
 * conversion factors. Both fill one AbsentResults, which blank_absent_results() applies to the
 * results, so it has to run after they are computed or the averages would write over the marks.
 */
#include "absent_fields.hpp"

#include <algorithm>
#include <cstdio>
#include <string>

#include "missing_value.hpp"
#include "terminal.hpp"
#include "text.hpp"

namespace zm {

// The integral flags count only once flux_integrands() has set them; absent_results() leaves them
// false.
bool AbsentResults::any() const {
  return std::find(level.begin(), level.end(), true) != level.end() ||
         std::find(surface.begin(), surface.end(), true) != surface.end() ||
         std::find(integral.begin(), integral.end(), true) != integral.end();
}

AbsentResults absent_results(const InputFile& in, const GridRules& rules) {
  AbsentResults a;
  a.level[kTemp] = !in.has(Field::TEMP);
  a.level[kSalt] = !in.has(Field::SALT);
  // Needs the two flags above set first. With computed density, an input with TEMP but no SALT has
  // its density missing, even if it holds PD.
  a.level[kDens] = rules.computed_density ? a.level[kTemp] || a.level[kSalt] : !in.has(Field::PD);
  a.surface[kSht] = !in.has(Field::SHF);
  a.surface[kSfwf] = !in.has(Field::SFWF);
  a.surface[kSsh] = !in.has(Field::SSH);
  return a;
}

namespace {

// Writes one line of the program's own on standard error, its control characters escaped.
void warn_line(const std::string& text) { std::fputs(printable(text).append("\n").c_str(), stderr); }

// "shf or SHF": the names a field is looked for by.
std::string names_of(Field f) {
  const FieldInfo& field = info(f);
  std::string names;
  std::size_t count = 0;
  // Counts the names in use; the loop below then takes that many from the front, so empty entries
  // must come last. Three names a, b, c give "a, b or c".
  for (std::string_view n : field.names) count += n.empty() ? 0 : 1;
  for (std::size_t i = 0; i < count; ++i) {
    names += (i == 0 ? "" : i + 1 == count ? " or " : ", ") + std::string(field.names[i]);
  }
  return names;
}

}  // namespace

void warn_of_absent_fields(const InputFile& in, const AbsentResults& absent, const GridRules& rules, bool integrals) {
  const auto warn = [&](Field f, const std::string& also) {
    warn_line(std::string(kProgramName) + ": the input file " + quoted(in.name) + " has no " +
              std::string(info(f).meaning) + " (" + names_of(f) + "): its zonal means" + also +
              " are missing (1.0e30) in the output.");
  };
  const std::string flux_too = integrals ? ", integrals and implied transports" : "";
  // With computed density there is no line for PD: the line for TEMP or SALT carries the news
  // instead, and both do when both are absent.
  const std::string density = rules.computed_density ? ", and those of the density computed from it," : "";
  if (absent.level[kTemp]) warn(Field::TEMP, density);
  if (absent.level[kSalt]) warn(Field::SALT, density);
  if (!rules.computed_density && absent.level[kDens]) warn(Field::PD, "");
  if (absent.surface[kSht]) warn(Field::SHF, flux_too);
  if (absent.surface[kSfwf]) warn(Field::SFWF, flux_too);
  if (absent.surface[kSsh]) warn(Field::SSH, "");
}

FluxIntegrands flux_integrands(const InputFile& in, const GridRules& rules, AbsentResults& absent,
                               std::array<std::string, kFluxes>& units_notes) {
  // A flux gets its factor only when its field is present and its units are known; otherwise it
  // stays as FluxIntegrands starts out, and integrated() decides the flag in absent.
  FluxIntegrands how;
  // The factor of a field's units (a heat flux's, or a freshwater flux's), or nothing with one
  // line naming what is not known.
  const auto factor = [&](Field f, bool heat, const char* what, const char* expected,
                          const char* lost) -> std::optional<double> {
    const std::optional<std::string>& units = in.fields[f].units;
    std::optional<double> got;
    if (units) got = heat ? heat_flux_factor(units->c_str()) : freshwater_flux_factor(units->c_str());
    if (!got) {
      const std::string given = units ? "gives its " + std::string(what) + " (" + names_of(f) + ") in " +
                                            quoted(units->c_str()) + ", which is not known here as " + expected
                                      : "gives no units for its " + std::string(what) + " (" + names_of(f) +
                                            ", expected in " + expected + ")";
      warn_line(std::string(kProgramName) + ": the input file " + quoted(in.name) + " " + given + ": " + lost +
                " are missing (1.0e30) in the output.");
    }
    return got;
  };
  if (in.has(Field::SHF)) {
    if (const std::optional<double> f = factor(Field::SHF, true, "surface heat flux", "W m-2",
                                               "its zonal integrals and the implied heat transport")) {
      how.heat = *f;
      units_notes[kHeat] = "The input's surface heat flux is in " + quoted(in.fields[Field::SHF].units->c_str()) + ".";
    }
  }
  absent.integral[kHeat] = !how.integrated(kHeat);
  if (in.has(Field::SFWF)) {
    std::optional<double> f = factor(Field::SFWF, false, "surface freshwater flux",
                                     "kg m-2 s-1 or mm day-1", "its zonal integrals and the implied freshwater transport");
    std::string note;
    if (f) note = "The input's surface freshwater flux is in " + quoted(in.fields[Field::SFWF].units->c_str());
    // QFLUX matters only under the rule that corrects the freshwater flux. As the note below puts
    // it, it is divided by the latent heat: 334 W m-2 over 334000 J kg-1 is 0.001 kg m-2 s-1.
    if (f && rules.freshwater_mm_per_day && in.has(Field::QFLUX)) {
      // The ice-melt part of QFLUX comes off, as from the means.
      if (const std::optional<double> q = factor(Field::QFLUX, true, "ice-formation heat flux", "W m-2",
                                                 "the zonal integrals and the implied transport of the freshwater flux, "
                                                 "which it corrects,")) {
        how.ice_melt = true;
        how.qflux = *q;
        note += ", less QFLUX (in " + quoted(in.fields[Field::QFLUX].units->c_str()) +
                ") over the latent heat of fusion, 334000 J kg-1, as in its means";
      } else {
        // A QFLUX in unknown units cannot be subtracted, and leaving it out would give integrals
        // that disagree with the corrected means, so the whole freshwater flux is dropped. An
        // absent QFLUX does not come here and leaves the factor standing.
        f.reset();
      }
    }
    if (f) {
      how.freshwater = *f;
      // A factor of exactly 1 just ends the sentence; any other adds the words on millimetres, a
      // millimetre over a square metre being a litre, about a kilogram.
      units_notes[kFreshwater] =
          note + (*f != 1.0 ? "; a millimetre of fresh water a day over a square metre is a kilogram a day." : ".");
    }
  }
  absent.integral[kFreshwater] = !how.integrated(kFreshwater);
  return how;
}

// Works from the flags alone and replaces whole arrays, so whatever the averages left for an
// absent quantity does not matter.
void blank_absent_results(const AbsentResults& absent, ZonalResults& r) {
  for (std::size_t q = 0; q < kQuantities; ++q) {
    for (std::size_t x = 0; x < static_cast<std::size_t>(r.basins); ++x) {
      if (absent.level[q]) std::fill(r.level[q][x].begin(), r.level[q][x].end(), kMissing);
      if (absent.surface[q]) std::fill(r.surface[q][x].begin(), r.surface[q][x].end(), kMissing);
    }
  }
  if (!r.has_integrals()) return;
  for (std::size_t f = 0; f < kFluxes; ++f) {
    if (!absent.integral[f]) continue;
    // One flag covers both arrays of a flux, because a transport implied by missing integrals is
    // missing too.
    for (auto* a : {&r.integral[f], &r.transport[f]}) {
      for (std::vector<double>& region : *a) std::fill(region.begin(), region.end(), static_cast<double>(kMissing));
    }
  }
}

}  // namespace zm
