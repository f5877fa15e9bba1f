#include "absent_fields.hpp"

#include <algorithm>
#include <cstdio>
#include <string>

#include "missing_value.hpp"
#include "terminal.hpp"
#include "text.hpp"

namespace zm {

bool AbsentResults::any() const {
  return std::find(level.begin(), level.end(), true) != level.end() ||
         std::find(surface.begin(), surface.end(), true) != surface.end();
}

AbsentResults absent_results(const InputFile& in, const GridRules& rules) {
  AbsentResults a;
  a.level[kTemp] = !in.has(Field::TEMP);
  a.level[kSalt] = !in.has(Field::SALT);
  a.level[kDens] = rules.computed_density ? a.level[kTemp] || a.level[kSalt] : !in.has(Field::PD);
  a.surface[kSht] = !in.has(Field::SHF);
  a.surface[kSfwf] = !in.has(Field::SFWF);
  a.surface[kSsh] = !in.has(Field::SSH);
  return a;
}

void warn_of_absent_fields(const InputFile& in, const AbsentResults& absent, const GridRules& rules) {
  const auto warn = [&](Field f, const std::string& also) {
    const FieldInfo& field = info(f);
    std::string names;
    std::size_t count = 0;
    for (std::string_view n : field.names) count += n.empty() ? 0 : 1;
    for (std::size_t i = 0; i < count; ++i) {
      names += (i == 0 ? "" : i + 1 == count ? " or " : ", ") + std::string(field.names[i]);
    }
    const std::string line = std::string(kProgramName) + ": the input file " + quoted(in.name) + " has no " +
                             std::string(field.meaning) + " (" + names + "): its zonal means" + also +
                             " are missing (1.0e30) in the output.\n";
    std::fputs(printable(line.substr(0, line.size() - 1)).append("\n").c_str(), stderr);
  };
  const std::string density = rules.computed_density ? ", and those of the density computed from it," : "";
  if (absent.level[kTemp]) warn(Field::TEMP, density);
  if (absent.level[kSalt]) warn(Field::SALT, density);
  if (!rules.computed_density && absent.level[kDens]) warn(Field::PD, "");
  if (absent.surface[kSht]) warn(Field::SHF, "");
  if (absent.surface[kSfwf]) warn(Field::SFWF, "");
  if (absent.surface[kSsh]) warn(Field::SSH, "");
}

void blank_absent_results(const AbsentResults& absent, ZonalResults& r) {
  for (std::size_t q = 0; q < kQuantities; ++q) {
    for (std::size_t x = 0; x < static_cast<std::size_t>(r.basins); ++x) {
      if (absent.level[q]) std::fill(r.level[q][x].begin(), r.level[q][x].end(), kMissing);
      if (absent.surface[q]) std::fill(r.surface[q][x].begin(), r.surface[q][x].end(), kMissing);
    }
  }
}

}  // namespace zm
