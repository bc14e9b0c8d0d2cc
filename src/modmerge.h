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

struct merge_result {
  game_state merged;                   // the game with every mod applied
  std::vector<std::string> conflicts;  // one line each, "FILE:LINE: ...", as shown() shows text
  std::vector<mod_counts> counts;      // one per mod, in their order
};

/// The mods, in the order given, applied to `game`.
[[nodiscard]] merge_result merge_mods(const game_state& game, const std::vector<mod>& mods, bool later_wins);

}  // namespace vek
