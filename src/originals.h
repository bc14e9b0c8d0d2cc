// The kept originals: the folder "vek-originals" in which the first run
// that replaces the game files keeps them as they were, the way back to
// the game as it came. What may be taken for it, which files it holds and
// under which names, and whether they are of the game's edition are judged
// here alone, for every program and command.
//
// Invariants:
// - a game file is kept in "vek-originals" once, whole, and never replaced
//   there; a kept file counts whatever the case of its name;
// - a folder that another user may have written (or planted) is refused,
//   never read: it would set the way back;
// - a file is judged kept only when its name is found in the folder, it
//   opens there without following a link, and it is a regular file;
// - the game files are replaced only where the kept executable, when there
//   is one, is of the edition of the one held (edition.h).
#pragma once

#include <string>

#include "base.h"
#include "files.h"
#include "run.h"

namespace vek {

/// The folder in the game directory where the first translation keeps the
/// game files as they were.
inline constexpr const char* originals_dir = "vek-originals";

/// Whether the current directory is a folder of kept originals: named
/// "vek-originals" in any case, or the entry "vek-originals" of its parent. A run there would take the kept
/// copies for the game and rewrite the way back.
[[nodiscard]] bool in_kept_originals();

/// Whether a directory "vek-originals" is in the current one (links
/// followed), to put a missing game file back from.
[[nodiscard]] bool originals_there();

/// Looks `name` up in `in` (`folder::find`) and opens the entry found,
/// never through a link, into `f` under its name `entry`: found only when
/// it is open and a regular file; unreadable when it is there but cannot
/// be opened or is no regular file.
[[nodiscard]] folder::lookup open_regular(const folder& in, std::string_view name, held_file& f,
                                          std::string& entry);

/// The kept originals of the current directory opened: the folder and the
/// game files it holds, under the names they are kept under.
struct kept_originals {
  enum class state {
    none,        // there is no "vek-originals"
    refused,     // it is no directory of the user's own that others may not write
    partial,     // it lacks a game file
    unreadable,  // what it holds cannot be known or read
    held,        // the folder and the files asked for are open
  };
  folder dir;
  game_files files;
  /// Opens the folder alone: none, refused or held.
  state open_folder();
  /// Opens the folder and the files it holds; with `exe_only`, content
  /// with the executable alone (the archive is not looked at).
  state open(bool exe_only);
};

/// The kept originals weighed against the game's executable.
struct kept_verdict {
  enum class is { usable, none, refused, partial, unreadable, other_edition };
  is what = is::usable;
  file_image exe;  // the kept executable's bytes, once read
};
/// Opens the kept originals as `kept_originals::open` does and compares the
/// kept executable's edition with that of `exe` (the game's executable, or
/// null where the game has none: the kept one is then the only one there
/// is); another edition is `other_edition` unless `any_edition`.
[[nodiscard]] kept_verdict judge_kept(const file_image* exe, bool any_edition, bool exe_only);

/// True when `name` designates one of the game files kept in any folder
/// "vek-originals" of the current directory (links followed).
[[nodiscard]] bool is_kept_original(const char* name);

/// Keeps each game file that is there and not kept yet in the folder
/// "vek-originals", which is made when it is missing: 0 or 57; 58 when the
/// executable kept there is of another edition than the one held (nothing
/// is then changed), 40 when the one held cannot be read to tell. With
/// `edition_checked`, the caller has compared the editions already, under
/// the lock it holds.
err_c keep_originals(const game_files& game, bool edition_checked = false);
/// What replacing the game files held would meet, told without writing
/// anything: 0; 57 when the originals still to be kept go into a folder
/// that cannot be made or written; 42 when no new file can be made beside
/// the game files. What only a write shows (a full disk) is not foreseen.
err_c foresee_replacing(const game_files& game);

}  // namespace vek
