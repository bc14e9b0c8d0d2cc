// vek-mod's command line: its options, usage and help, and the command
// run (moddiff.h, modapply.h, modrestore.h). vek-mod is mods as changes
// only, made from two games and applied three-way.
//
//   vek-mod diff [BASE [NEW]] [-o FILE] [--stat] [--any-edition]
//   vek-mod apply [--dry-run] [--later-wins] [--any-edition] MOD...
//   vek-mod restore [--any-edition]
//
// Run in the game's directory, like vek. Game files are replaced as a
// translation replaces them: under the run lock, the originals kept first,
// each file whole through a new file and a rename. Apply records each run
// in the log of applied mods, and restore empties it (modlog.h).
//
// Invariants:
// - every mod is read and judged, and every conflict found, before
//   anything is written; any failure leaves the game files as they were;
// - kept originals of another edition than the game's are never put back
//   and never taken as the way back, whatever the options;
// - exit status: 0 done (diff: no change), 1 diff found changes or apply
//   found conflicts, 2 any other failure, a usage error among them.
#pragma once

#include <iosfwd>

namespace vek::mod_tool {

/// The program: `out` for what it was asked for, `err` for every problem.
/// Returns the exit status.
int main(int argc, char** argv, std::ostream& out, std::ostream& err);

}  // namespace vek::mod_tool
