// The catalogue of the 22 game tables: their keywords, formats, record
// counts, offsets and label prefixes, where each table's names come from,
// and the index of their fields (a place for each field of each record).
// Every reader and writer of the game files and of the script asks here
// rather than knowing a table's number.
//
// Tables are processed in index order; index 22 of `directive` is the
// closing keyword "END". A reference field code with the value k designates
// table k - 1.
//
// Invariants (checked below at compile time):
// - exactly one table takes its one name from the executable: its version
//   string;
// - the tables named by the archive stand in one run, in the order in which
//   the archive holds their names;
// - the tables whose names are built in close the catalogue, and each has a
//   list of its own, one name per record (a test checks it).
#pragma once

#include <algorithm>
#include <array>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <span>

#include "base.h"

namespace vek {

extern const std::array<const char*, rec_t_cnt + 1> directive;
// Reference codes are written in octal: \001 designates table 0, \002 table 1.
extern const std::array<const char*, rec_t_cnt> format;
extern const std::array<std::int16_t, rec_t_cnt> rec_count;
/// The most records any table has.
inline constexpr int max_rec_count = 212;
extern const std::array<std::int32_t, rec_t_cnt> rec_ofs_dos;
extern const std::array<const char*, rec_t_cnt> std_label;

/// The block offsets in use; start-up points it at `rec_ofs_dos`.
extern const std::int32_t* rec_ofs;

/// Where the names of a table are read from and written back to.
enum class name_source {
  executable,  // the version string
  archive,     // techname.lbx
  built_in,    // no game file holds them
};

namespace catalogue_detail {
using enum name_source;
inline constexpr std::array<name_source, rec_t_cnt> names_from = {
    executable,  // GAMEVER
    archive,     // TECHFIELDS
    archive,     // TECHNOLOGIES
    archive,     // BUILDINGS
    archive,     // SPECIALS
    archive,     // ARMOUR
    archive,     // SHIELDS
    archive,     // WEAPONS
    archive,     // COMPUTERS
    archive,     // DRIVES
    archive,     // UNITS
    archive,     // FUELCELLS
    archive,     // MODS
    archive,     // MODSABBREV
    archive,     // WPLURAL
    archive,     // SHIPS
    archive,     // SHIPSPLURAL
    built_in,    // PLANETPROD
    built_in,    // PLANETFOOD
    built_in,    // PLANETMAINT
    built_in,    // POPSIZE
    built_in,    // POPENV
};

inline constexpr std::array<const char*, 5> prod_names = {"Ultra Poor", "Poor", "Abundant", "Rich",
                                                          "Ultra Rich"};
inline constexpr std::array<const char*, 10> env_names = {"Toxic", "Radiated", "Barren", "Desert", "Tundra",
                                                          "Ocean", "Swamp",    "Arid",   "Terran", "Gaia"};
inline constexpr std::array<const char*, 5> size_names = {"Tiny", "Small", "Medium", "Large", "Huge"};
// The food and maintenance tables are indexed by environment, as POPENV.
inline constexpr std::array<std::span<const char* const>, rec_t_cnt> built_in_lists = {
    {{}, {}, {}, {}, {}, {}, {},         {},        {},        {},         {},
     {}, {}, {}, {}, {}, {}, prod_names, env_names, env_names, size_names, env_names}};

constexpr rec_t first_with(name_source s) {
  return static_cast<rec_t>(std::find(names_from.begin(), names_from.end(), s) - names_from.begin());
}
constexpr rec_t last_with(name_source s) {
  return static_cast<rec_t>(names_from.rend() - std::find(names_from.rbegin(), names_from.rend(), s)) - 1;
}
constexpr bool in_one_run(name_source s) {
  const rec_t first = first_with(s);
  const rec_t last = last_with(s);
  return std::all_of(names_from.begin() + first, names_from.begin() + last + 1,
                     [s](name_source x) { return x == s; });
}
}  // namespace catalogue_detail

/// Where the names of table `t` come from.
[[nodiscard]] constexpr name_source names_source(rec_t t) { return catalogue_detail::names_from[at(t)]; }

/// The table whose one name is the executable's version string.
inline constexpr rec_t version_table = catalogue_detail::first_with(name_source::executable);
/// The first and the last table whose names the archive holds, in its order.
inline constexpr rec_t first_archive_table = catalogue_detail::first_with(name_source::archive);
inline constexpr rec_t last_archive_table = catalogue_detail::last_with(name_source::archive);
/// The first table whose names are built in; the rest up to the end are too.
inline constexpr rec_t first_built_in_table = catalogue_detail::first_with(name_source::built_in);

// The tests below ask the bounds rather than the table: they sit in the
// translation's check of every name, where a comparison costs less than a
// load. The checks below make both say the same.

/// True when table `t`'s one name is the executable's version string.
[[nodiscard]] constexpr bool names_from_executable(rec_t t) { return t == version_table; }
/// True when the archive holds the names of table `t`.
[[nodiscard]] constexpr bool names_from_archive(rec_t t) {
  return t >= first_archive_table && t <= last_archive_table;
}
/// True when the names of table `t` are built into vek (and no game file
/// holds them).
[[nodiscard]] constexpr bool names_built_in(rec_t t) { return t >= first_built_in_table; }

static_assert(catalogue_detail::first_with(name_source::executable) ==
              catalogue_detail::last_with(name_source::executable));
static_assert(catalogue_detail::in_one_run(name_source::archive));
static_assert(catalogue_detail::in_one_run(name_source::built_in) &&
              catalogue_detail::last_with(name_source::built_in) == rec_t_cnt - 1);

static_assert([] {
  for (rec_t t = 0; t < rec_t_cnt; ++t) {
    if (names_from_executable(t) != (names_source(t) == name_source::executable) ||
        names_from_archive(t) != (names_source(t) == name_source::archive) ||
        names_built_in(t) != (names_source(t) == name_source::built_in))
      return false;
  }
  return true;
}());

/// The built-in names of table `t`, empty unless `names_built_in(t)`.
[[nodiscard]] constexpr std::span<const char* const> builtin_names(rec_t t) {
  return catalogue_detail::built_in_lists[at(t)];
}

/// One field of one record: `column` 0 is the record's name, its shown
/// columns (those of a field code of a kind) follow from 1.
struct field_id {
  rec_t table = 0;
  int record = 0;
  int column = 0;
  auto operator<=>(const field_id&) const = default;
};

/// The number of fields of every table, names included: the size of an
/// index with a place for each.
[[nodiscard]] std::size_t field_count();
/// The place of field `f` in such an index.
[[nodiscard]] std::size_t field_index(const field_id& f);

}  // namespace vek
