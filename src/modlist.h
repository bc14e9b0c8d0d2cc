// vek-mod list: what the log says is applied, and what the game holds of
// it: each logged mod's state, and the edits made outside mods.
#pragma once

#include "modcommon.h"

namespace vek::mod_tool {

/// Lists the logged mods of the game of the current directory and the
/// edits outside mods; with `verbose`, each field that is not as they
/// give. 0, or 2 on any trouble, its message given.
int list(const console& io, bool verbose);

}  // namespace vek::mod_tool
