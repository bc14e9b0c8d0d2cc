// Mods applied to a game three-way, field by field: each mod's OLD values
// are the common ancestor, the game as it is one side, the mod the other.
//
// - A field that holds OLD is set to NEW; one that holds NEW already is
//   left. A bit row is judged bit by bit: only the bits a mod changes are
//   looked at.
// - A field that holds neither is a conflict with the game; a field that
//   two mods set to different values (for a bit row: a bit they set
//   differently) is a conflict between mods.
// - Each mod line gets at most one conflict: with the game when it holds
//   neither OLD nor NEW, else with the first earlier mod that sets another
//   value. They come in the order of the mods, then of their lines.
// - Settled (`later_wins`), a later mod wins over an earlier one and a mod
//   over the game; without conflicts the order of the mods does not matter.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "gamestate.h"
#include "modfile.h"

namespace vek {

/// How the lines of one mod met the game. A line counts as changed when
/// the merged game holds its NEW where the game did not (for a bit row: a
/// bit it sets), and no earlier mod set that value first; as applied when
/// the game held its NEW and the merged game still does. A line whose
/// field a later mod won, or an earlier one set alike first, is neither:
/// a merge that changes nothing counts no line changed.
struct mod_counts {
  std::size_t changed = 0;
  std::size_t applied = 0;
};

/// A line of one of the mods merged: the mod's place in their list, and
/// the line's number in it.
struct mod_place {
  std::size_t mod = 0;
  unsigned line = 0;
  bool operator==(const mod_place&) const = default;
};

/// A value of a field, or for a name (column 0) its text.
struct field_value {
  dword value = 0;
  std::string name;
  bool operator==(const field_value&) const = default;
};

/// A mod line that meets another value than it expects, as the merge found
/// it. It holds no text: whoever shows it, or merges it by hand, makes
/// what they need of it.
struct conflict {
  enum class with : unsigned char {
    game,         // the game holds neither the line's OLD nor its NEW
    earlier_mod,  // an earlier mod sets the field to another value
  };
  with kind = with::game;
  mod_place at{};             // the line in conflict
  field_id field{};           // its table, record and column
  std::string record_name{};  // the record's name as the game holds it
  field_value old_value{};    // the line's OLD
  field_value new_value{};    // and NEW
  field_value game{};         // what the game holds in the field
  // With an earlier mod: its line and the value that line sets.
  mod_place earlier{};
  field_value earlier_value{};
  // For a bit row, the bits that the two lines set apart (bit 0 the one
  // at the right of the row as a script writes it); 0 for any other field.
  dword bits = 0;
  bool settled = false;  // `later_wins`: the line won, over the game or the earlier mod
  bool operator==(const conflict&) const = default;
};

struct merge_result {
  game_state merged;                // the game with every mod applied
  std::vector<conflict> conflicts;  // in the order of the mods, then of their lines
  std::vector<mod_counts> counts;   // one per mod, in their order
};

/// The mods, in the order given, applied to `game`.
[[nodiscard]] merge_result merge_mods(const game_state& game, const std::vector<mod>& mods, bool later_wins);

}  // namespace vek
