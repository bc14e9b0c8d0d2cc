// vek-mod apply: mods merged three-way over the game, and the game files
// replaced with the result when nothing conflicts.
#pragma once

#include <string>
#include <vector>

#include "modcommon.h"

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

}  // namespace vek::mod_tool
