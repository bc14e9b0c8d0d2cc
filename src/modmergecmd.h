// vek-mod merge: mods combined into one mod, with no game read, each
// conflict written as both its lines for the player to choose from.
#pragma once

#include <string>
#include <vector>

#include "modcommon.h"
#include "modfile.h"

namespace vek::mod_tool {

/// The mods to merge, and where the merged mod goes.
struct merge_options {
  std::string out_file;  // empty: standard output
  std::vector<std::string> mods;
  mod_about about;  // written as the merged mod's header lines
};

/// Writes the mod that `o.mods` make, applied one run each in their order:
/// 0 done, 1 done with conflicts in it (which apply refuses until one line
/// of each pair is deleted), 2 any other trouble, its message given and
/// nothing written.
int merge(const console& io, const merge_options& o);

}  // namespace vek::mod_tool
