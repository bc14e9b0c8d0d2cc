// Replacing the game files: the one way every command that writes them
// does it, so that all of them keep the same promises.
//
// Invariants:
// - both new files are complete on stable storage before either replaces
//   its old one; until the first rename, every failure leaves both game
//   files as they were;
// - what a command records ahead of the game files (`replace_first`) is
//   renamed first, then the executable, then the archive, then whatever
//   else a command keeps beside the game files (`also_replace`): the one
//   window in which the game files disagree is the executable new and the
//   archive old, and the same command run again closes it;
// - the new files are made from the files held in the run's `game_files`
//   (or from the kept originals held open), never from a name looked up
//   again, and the names are checked to lead to the files held before
//   anything is renamed over them;
// - what happened is returned, not worded: each program tells its users in
//   its own words (`commit_outcome`).
#pragma once

#include <string>
#include <vector>

#include "base.h"
#include "files.h"
#include "gamefiles.h"
#include "run.h"

namespace vek {

/// How the renames of a `game_write` ended. A file that is not part of the
/// write (`*_replaced` false) is never new.
struct commit_outcome {
  enum class end {
    done,           // every rename done and flushed
    first_failed,   // a file of `replace_first` failed: no game file was touched
    exe_failed,     // the executable's commit failed: the archive was left
    lbx_failed,     // the archive's commit failed, the executable's (if any) was done
    beside_failed,  // both game files done; a file kept beside them failed
  };
  end how = end::done;
  bool exe_replaced = false;  // the write had a new executable
  bool lbx_replaced = false;  // the write had a new archive
  bool exe_new = false;       // the new executable stands under its name
  bool lbx_new = false;       // the new archive stands under its name
  // A commit that failed after its rename (the directory's flush failed)
  // leaves its file new all the same, and ends the write there.
  bool ok() const { return how == end::done; }
};

/// One replacement of the game files held in `game` (which must outlive
/// it), under the lock the caller holds. The steps are taken in order:
/// `remove_leftovers`, then the new files made (`make_from_tables` or
/// `copy_from_kept`), then `commit`. What is not committed is removed with
/// the object.
class game_write {
 public:
  /// The new files are made beside the game files under the names held in
  /// `game` when the object is made.
  explicit game_write(game_files& game);
  game_write(const game_write&) = delete;
  game_write& operator=(const game_write&) = delete;

  /// Removes what an interrupted run left under both new files' names: 0,
  /// or 55 when another run is still writing one.
  [[nodiscard]] err_c remove_leftovers() const;

  /// Both new files from `tables` over the game held, whose version
  /// string's bytes are `gamever`, the archive's bytes that vek does not
  /// model from `rest`: the names are checked, the
  /// version string's room, then the originals are kept (with
  /// `edition_checked`, the caller compared the editions already, under
  /// the lock), then both files are made, complete but not yet renamed.
  /// 0, or the result of the first step that failed.
  [[nodiscard]] err_c make_from_tables(const game_tables& tables, const archive_rest& rest,
                                       const gamever_bytes& gamever, bool edition_checked);

  /// New files that are copies of the kept originals open on `kept_exe`
  /// and `kept_lbx`; -1 leaves that game file out of the write. Then the
  /// names are checked. 0, 42 (the executable's copy failed), 43 (the
  /// archive's) or the result of `game_file_replaced`.
  [[nodiscard]] err_c copy_from_kept(int kept_exe, int kept_lbx);

  /// A further file that the command keeps beside the game files, finished
  /// by the caller, renamed after the archive; it must outlive the object.
  void also_replace(replacement& beside) { beside_.push_back(&beside); }
  /// A file that must stand before either game file is replaced (a record
  /// of what the write is for), finished by the caller, renamed before the
  /// executable in the order given; it must outlive the object.
  void replace_first(replacement& ahead) { first_.push_back(&ahead); }

  /// Renames the new files: those of `replace_first`, then the executable
  /// over its game file, then the archive, then those of `also_replace`.
  /// The first commit that fails ends it.
  [[nodiscard]] commit_outcome commit();

 private:
  game_files& game_;
  replacement exe_;
  replacement lbx_;
  bool exe_made_ = false;
  bool lbx_made_ = false;
  std::vector<replacement*> first_;
  std::vector<replacement*> beside_;
};

}  // namespace vek
