// vek-mod remove: logged mods taken out of the game, the others and the
// edits outside mods kept: the game becomes what the kept originals give
// with the logged runs run again without them, then the edits outside mods.
#pragma once

#include <string>
#include <vector>

#include "modcommon.h"

namespace vek::mod_tool {

/// The mods to take out, and how.
struct remove_options {
  bool dry_run = false;
  bool later_wins = false;
  std::vector<std::string> mods;  // numbers, logged file names or mod files
};

/// Takes `o.mods` out of the game files of the current directory and out
/// of the log: 0 done, 1 conflicts (nothing changed), 2 any other trouble,
/// its message given.
int remove(const console& io, const remove_options& o);

}  // namespace vek::mod_tool
