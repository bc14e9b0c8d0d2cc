// What vek-mod's commands share: the console they speak on, a game read
// whole, the kept originals judged, and the game files put in place.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <ostream>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base.h"
#include "current.h"
#include "files.h"
#include "gamefiles.h"
#include "gamestate.h"
#include "gamewrite.h"
#include "modfile.h"
#include "results.h"
#include "run.h"

namespace vek::mod_tool {

/// vek-mod's exit statuses: done (a diff found no change), found (a diff's
/// changes, an apply's conflicts), and any other trouble.
inline constexpr int ok = 0;
inline constexpr int differ = 1;
inline constexpr int trouble = 2;

/// Where the messages go, each one line with the program's name.
struct console {
  std::ostream& out;
  std::ostream& err;
  int fail(std::string_view what) const {
    err << "vek-mod: " << what << '\n' << std::flush;
    return trouble;
  }
  /// The line of a result (results.h).
  int fail(err_c code) const { return fail(result_words(code)); }
};

/// Flushes standard output: `status`, or where the output could not be
/// written a message and 2, but where the game files were written already
/// (`after_writing`: it was a report of what was done) the run's status.
int output_done(const console& io, int status, bool after_writing = false);

/// A game read whole: its tables, its executable's bytes, and the version
/// string's bytes as a translation reads them.
struct game_read {
  game_state tables;
  file_image exe;
  gamever_bytes gamever;
  // Read with `as_current`: the game as a translation compares with it,
  // which judges the names of a mod or script read over it and keeps the
  // archive's bytes that vek does not model.
  std::unique_ptr<game_now> now;
};

/// Reads the game held in `g` into `out`; with `as_current`, also as what a
/// translation compares with (current.h).
err_c read_game(const game_files& g, game_read& out, bool as_current);
/// Opens the game files of `dir` (not the current directory: no lock).
err_c open_game_in(const folder& dir, game_files& g);

/// The refusal of a folder of kept originals that is not the user's own.
inline constexpr std::string_view kept_refused =
    "vek-originals is refused: it must be a directory of your own that no one else may write";
/// The name of the edition of the executable `exe`.
std::string edition_text(std::span<const std::uint8_t> exe);

/// Judges the kept originals against the game's executable `exe`: none
/// when they may be used (or, without `must_exist`, there are none yet),
/// else the exit status of the refusal, its message given. Another edition
/// is refused unless `any_edition`.
std::optional<int> refuse_kept_originals(const console& io, const file_image* exe, bool any_edition,
                                         bool must_exist);
/// What a failure to open a game directory's files means.
std::string game_dir_problem(err_c rc, const game_files& g);

/// Reads the mod file `name` into `out`, its new values judged by
/// `checks`; its errors into `errors`.
bool read_mod_file(const std::string& name, const mod_checks& checks, mod& out,
                   std::vector<std::string>& errors);

/// Writes `text` into the file `name` that -o gives, replaced whole,
/// without a backup: 0 or the status of the failure (its message given).
int write_out_file(const console& io, const std::string& name, std::string_view text);

/// What the renames of `write` did, told: 0, or the status of a failure
/// with a message that says what each game file is then: between the two
/// renames the executable is new and the archive old, and the same command
/// run again completes both.
int commit_game(const console& io, const game_files& game, game_write& write);
/// `commit_game` for renames done already: what `done` says, told. A file
/// of `replace_first` that failed is told by the command (status 2, no
/// message here): no game file was touched.
int tell_commit(const console& io, const game_files& game, const commit_outcome& done);

}  // namespace vek::mod_tool
