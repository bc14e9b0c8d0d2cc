// vek-mod apply: mods merged three-way over the game, and the game files
// replaced with the result when nothing conflicts.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "gamedir.h"
#include "modcommon.h"
#include "modlog.h"

namespace vek::mod_tool {

/// The mods to apply, and how.
struct apply_options {
  bool dry_run = false;
  bool later_wins = false;
  bool any_edition = false;
  std::vector<std::string> mods;
};

/// Applies `o.mods` to the game files of the current directory: 0 done, 1
/// conflicts (nothing changed), 2 any other trouble, its message given.
int apply(const console& io, const apply_options& o);

/// The game of the current directory as apply takes it: under the
/// writer's lock, read as current, its kept originals and log judged.
struct apply_game {
  game_files game;
  run_lock lock;
  game_read current;
  log_held held;
};
/// Takes the game of the current directory into `g`: none, or the status
/// of the refusal, its message given.
std::optional<int> open_for_apply(const console& io, apply_game& g);
/// Applies `made`, a mod made over `g.current` in this run, as `apply`
/// applies a mod file: the log keeps `text`, its text, under the name
/// `made.file`. With `o.mods` unused.
int apply_made(const console& io, const apply_options& o, apply_game& g, mod made, std::string text);

}  // namespace vek::mod_tool
