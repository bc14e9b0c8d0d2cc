// The game directory (the current one): where the game files are found,
// the lock that keeps one run at a time on them, the game files opened and
// held for a run, and what a translation leaves there: the originals kept
// in "vek-originals", the new executable and the new archive.
//
// Invariants:
// - a game file's name is looked up one way (`folder::find`): the exact name,
//   else the one entry equal to it ignoring ASCII case, else none;
// - a game file that is no regular file, or (for a translation) that the
//   user may not write, is refused before anything is read from it;
// - every read and copy of a game file comes from the file held in the
//   run's `game_files`, never from its name looked up again;
// - the kept originals are judged as originals.h judges them.
#pragma once

#include <string>
#include <string_view>

#include "base.h"
#include "current.h"
#include "files.h"
#include "gamefiles.h"
#include "originals.h"
#include "run.h"

namespace vek {

/// Looks up both game files' names in the current directory into `game`;
/// a file that is not found keeps its fixed name and counts as missing, one
/// that could not be looked for (the directory cannot be opened or read)
/// as unreadable.
void find_game_files(game_files& game);

/// Looks the game files up, takes the run lock and opens the game files
/// under it into `game`: 0; 59 in a folder of kept originals (nothing is
/// locked or opened then); 51 when there is no executable; 55 when another
/// run holds the lock, 56 when it cannot be taken; 51 or 52 when a game
/// file cannot be opened (for `writing`: or written). `locked` tells
/// whether the lock was taken: a reader goes on without it in a directory
/// that the user cannot write.
/// With `exe_optional` (the way back), a missing executable is no error
/// where "vek-originals" is there to put it back from.
err_c open_game_dir(game_files& game, run_lock& lock, bool writing, bool& locked, bool exe_optional = false);
/// Whether both game files held are still what their names designate:
/// 0, or the read error of the first one whose name no longer leads to it
/// (something replaced it while the run read): 40 for the executable, 41
/// for the archive.
err_c game_file_replaced(const game_files& game);

/// Loads every record block from the executable held into `tables`: 0 or
/// 40.
err_c load_blocks(const game_files& game, game_tables& tables);
/// Table 0's name from the executable held, into the name store of
/// `tables`: 0, 51, 40 or 30.
err_c load_gamever(const game_files& game, game_tables& tables);
/// The names of the archive's tables from the archive held into `tables`:
/// 0, 52, 41 or 30.
err_c load_archive(const game_files& game, game_tables& tables);
/// What the game files hold now, before the script is read, into `now`:
/// the built-in names, the version string in `gamever` and the archive. 0
/// or 41.
err_c load_current(const game_files& game, const gamever_bytes& gamever, game_now& now);

/// The new executable in `out`: a copy of the one held with the record
/// blocks and the version string of `tables` and the marks written into
/// it, finished but not yet renamed (its leftover already removed). 0 or
/// 42.
err_c make_exe(const game_files& game, replacement& out, const gamever_area& old, const game_tables& tables);
/// Writes the archive from the archive's tables of `tables` and `rest` into
/// the new file `out`, finished but not yet renamed: 0, 52 (it cannot be
/// created) or 43.
err_c store_archive(const game_files& game, replacement& out, const game_tables& tables,
                    const archive_rest& rest);

}  // namespace vek
