// A conflict of a merge as vek-mod shows it: the one place where its text
// is made, so that the merge hands back values and each command that
// shows them says the same.
#pragma once

#include <span>
#include <string>

#include "modfile.h"
#include "modmerge.h"

namespace vek {

/// The line of conflict `k` found merging `mods`: "FILE:LINE: TABLE RECORD
/// "NAME" COLUMN: the game holds G, the mod expects OLD and would set NEW",
/// then ", but FILE:LINE sets V" for an earlier mod and, settled, which
/// won. NAME is the record's, left out for a conflict on that name; a bit
/// row's conflict names the bits in conflict after its column ("7 bits 3
/// and 16", numbered from 1 at the left of the row as a script writes it)
/// and shows those bits alone, in that order. File names, names and the
/// values of names as shown() shows them: one line, whatever they hold.
[[nodiscard]] std::string conflict_text(const conflict& k, std::span<const mod> mods);

}  // namespace vek
