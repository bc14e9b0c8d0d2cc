// vek-mod restore: the game files put back as the kept originals hold
// them.
#pragma once

#include "modcommon.h"

namespace vek::mod_tool {

/// Puts back the game files of the current directory from vek-originals,
/// another edition of them only with `any_edition`: 0 done (or nothing to
/// do), 2 any trouble, its message given.
int restore(const console& io, bool any_edition);

}  // namespace vek::mod_tool
