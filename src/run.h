// What one run of the program works on: its mode, the script's name as
// given, and the game files as the run found and opened them. One value
// per run, passed to what needs it; nothing of it outlives the run.
//
// Invariants:
// - the game files' names are the fixed ones until the run has looked them
//   up (gamedir.h), then the entries found;
// - every read of a game file and the copy that replaces it come from the
//   files held here, whatever becomes of the names meanwhile; they are
//   closed when the run's recipe ends.
#pragma once

#include <string>

#include "files.h"
#include "gamefiles.h"

namespace vek {

enum Op_Mode { translating = 0, extracting = 1 };

/// The game files of a run: their names in the game directory and the
/// files held open.
struct game_files {
  std::string exe_name = exe_fname;
  std::string lbx_name = str_fname;
  // How the lookup of each name ended: only a name found is opened, and an
  // archive that could not be looked for is not taken for a missing one.
  folder::lookup exe_lookup = folder::lookup::missing;
  folder::lookup lbx_lookup = folder::lookup::missing;
  held_file exe;
  held_file lbx;  // not `exists()` when there is no archive
  /// Closes both files held.
  void close() {
    exe.close();
    lbx.close();
  }
};

struct run {
  Op_Mode op_mode = translating;
  const char* txt_fname = nullptr;
  game_files game;
  dword error_line = 0;  // the script's line a result is about, as line ends before it
};

}  // namespace vek
