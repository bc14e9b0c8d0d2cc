// The logged runs run again over the kept originals, each as it was run:
// its mods in their order, with its options. What `list` compares the game
// with, and what `remove` builds the game from, leaving mods out.
//
// Invariants:
// - the replay reads only the kept originals and the copies the log names,
//   all held open in their trusted folders, never the mod files given;
// - a conflict that the replay of every logged mod meets as well is none
//   that leaving mods out causes: it is settled as the game settled it
//   when the run went in, the mods winning;
// - the edits outside mods are what the game holds where the replay of
//   every logged mod gives another value.
#pragma once

#include <optional>
#include <set>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "modcommon.h"
#include "modfile.h"
#include "modlog.h"
#include "modmerge.h"
#include "originals.h"

namespace vek::mod_tool {

/// The file name for the edits outside mods, as a conflict names them:
/// their line is their place in the list that `list -v` shows.
inline constexpr std::string_view outside_edits_name = "edits outside mods";

/// One logged run, its copies read: `mods[i].file` is the copy's name.
struct replay_run {
  logged_run options;
  std::vector<mod> mods;
  std::vector<unsigned> numbers;  // each copy's number
};

/// The kept originals and every logged run, read.
struct log_replay {
  kept_originals kept;
  game_read originals;
  std::vector<replay_run> runs;
};

/// A conflict of the replay, in the run it was met in (`mods.size()` of
/// the runs for the edits outside mods).
struct replay_conflict {
  std::size_t run = 0;
  conflict what;
};

/// A game the replay gives.
struct replayed {
  game_state game;
  std::vector<replay_conflict> conflicts;  // only those no full replay meets
  // The lines, by copy number and line, that conflict in the replay.
  std::set<std::pair<unsigned, unsigned>> conflicting;
};

/// Opens the log: none when it may be read, else the exit status of the
/// refusal, its message given.
std::optional<int> open_log(const console& io, log_held& held);

/// Reads the kept originals (made sure to be those the log was made over,
/// else refused as the command `verb` says it) and every copy the log of
/// `held` names: none, or the exit status of the failure, its message
/// given.
std::optional<int> read_replay(const console& io, const log_held& held, log_replay& out,
                               std::string_view verb);

/// The runs of `log` run again over the kept originals, the copies
/// numbered in `left_out` left out. A conflict that the replay `full` of
/// every logged mod meets too counts not; another, with `later_wins`, is
/// said settled. Every conflict is settled in the game given: the mods win.
[[nodiscard]] replayed replay(const log_replay& log, std::span<const unsigned> left_out = {},
                              const replayed* full = nullptr, bool later_wins = false);

/// The edits from `replay` to `game` as a mod, named `outside_edits_name`,
/// each line numbered by its place.
[[nodiscard]] mod edits_outside(const game_state& replay, const game_state& game);

/// The text of conflict `c` of a replay of `log`, the outside edits being
/// `outside`.
[[nodiscard]] std::string replay_conflict_text(const replay_conflict& c, const log_replay& log,
                                               const mod& outside);

/// The name of the file a copy was made from, as the copy's name keeps it.
[[nodiscard]] std::string_view copied_file_name(std::string_view copy);

}  // namespace vek::mod_tool
