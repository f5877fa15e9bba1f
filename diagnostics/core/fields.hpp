// The seven fields a history file supplies, one table that the reader, the preparation, the sums,
// the workers and the writer all go through.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace zm {

// In the order the fields of a level are read: the three level fields, then the four surface
// fields.
enum class Field : std::uint8_t { TEMP, SALT, PD, SHF, SSH, SFWF, QFLUX };
constexpr std::size_t kFields = 7;

// A level field is read at every level, as (time, depth, latitude, longitude); a surface field at
// level 1 only, as (time, latitude, longitude).
enum class FieldRank : std::uint8_t { level, surface };

struct FieldInfo {
  Field field;
  std::string_view name;                      // the array's name in lines: "TEMP"
  std::array<std::string_view, 4> names;      // the variable names that supply it, in the order tried (empty: none more)
  FieldRank rank;
  std::string_view meaning;                   // what it holds, for lines that name it
  // What the grid kinds do with it beyond cleaning and area weighting (see GridRules):
  // 288 rows scale salinity by 1000 and replace the density by the one computed from temperature
  // and salinity; 320 rows convert the freshwater flux to mm/day with QFLUX, which nothing else
  // uses.
  bool scaled_on_288_rows;
  bool computed_on_288_rows;
  bool converted_on_320_rows;
};

inline constexpr std::array<FieldInfo, kFields> kFieldTable = {{
    {Field::TEMP, "TEMP", {"temp", "TEMP"}, FieldRank::level, "temperature", false, false, false},
    {Field::SALT, "SALT", {"salt", "SALT", "S", "s"}, FieldRank::level, "salinity", true, false, false},
    {Field::PD, "PD", {"pd", "PD"}, FieldRank::level, "density", false, true, false},
    {Field::SHF, "SHF", {"shf", "SHF"}, FieldRank::surface, "surface heat flux", false, false, false},
    {Field::SSH, "SSH", {"ah1", "SSH"}, FieldRank::surface, "sea-surface height", false, false, false},
    {Field::SFWF, "SFWF", {"ssf", "SFWF"}, FieldRank::surface, "surface freshwater flux", false, false, true},
    {Field::QFLUX, "QFLUX", {"QFLUX"}, FieldRank::surface, "ice-melt heat flux", false, false, true},
}};

constexpr std::size_t index_of(Field f) { return static_cast<std::size_t>(f); }
constexpr const FieldInfo& info(Field f) { return kFieldTable[index_of(f)]; }
constexpr bool is_level_field(Field f) { return info(f).rank == FieldRank::level; }

inline constexpr std::array<Field, 3> kLevelFields = {Field::TEMP, Field::SALT, Field::PD};
inline constexpr std::array<Field, 4> kSurfaceFields = {Field::SHF, Field::SSH, Field::SFWF, Field::QFLUX};
inline constexpr std::array<Field, kFields> kAllFields = {Field::TEMP, Field::SALT,  Field::PD,   Field::SHF,
                                                          Field::SSH,  Field::SFWF, Field::QFLUX};

// The field of the given rank that a variable of this name supplies, the first line of the table
// that lists the name; nothing when none does.
constexpr const FieldInfo* field_named(std::string_view name, FieldRank rank) {
  for (const FieldInfo& f : kFieldTable) {
    if (f.rank != rank) continue;
    for (std::string_view n : f.names) {
      if (!n.empty() && n == name) return &f;
    }
  }
  return nullptr;
}

// An array for each field.
template <typename T>
struct PerField {
  std::array<T, kFields> items{};
  T& operator[](Field f) { return items[index_of(f)]; }
  const T& operator[](Field f) const { return items[index_of(f)]; }
  auto begin() { return items.begin(); }
  auto end() { return items.end(); }
  auto begin() const { return items.begin(); }
  auto end() const { return items.end(); }
};

}  // namespace zm
