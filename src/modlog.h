// The log of applied mods: the folder "vek-mods" in the game directory,
// where each apply that changes what the game holds records its run, so
// that what is in the game can be told and taken out later. It holds a
// copy of each mod applied, byte for byte, and the index "log":
//
//   %vekmods=1
//   %originals=LENGTH:CRC LENGTH:CRC    the kept executable and archive
//   %next=N                             the number the next copy gets
//   run [--later-wins] [--any-edition]  one line per run, its options
//   0001-rival.mod                      its copies, in the order given
//
// A copy is named by its number (never used twice) and the name of the
// file it was made from, its characters other than letters, digits and
// ". _ - +" shown as "_". CRCs are eight lower-case hex digits (crc32.h).
// `%originals=` stands while the log holds a run.
//
// Invariants:
// - the index is the log: a copy it does not name is what an interrupted
//   run left, removed by the next run that writes the log;
// - every file in the folder is written whole through a new file and a
//   rename, in the transaction that replaces the game files (gamewrite.h):
//   an apply's entry before the executable, a restore's emptying and a
//   remove's shortening after the archive;
// - the folder is trusted as "vek-originals" is (files.h `folder`), and a
//   log made over other kept originals than those there is never used.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "files.h"
#include "gamewrite.h"
#include "originals.h"

namespace vek {

/// The folder of the log of applied mods, in the game directory.
inline constexpr const char* mods_dir = "vek-mods";

}  // namespace vek

namespace vek::mod_tool {

// What vek-mod says of the log.
inline constexpr std::string_view mods_refused =
    "vek-mods is refused: it must be a directory of your own that no one else may write";
/// The refusal of a log made over other kept originals, by the command
/// `verb` that refuses it.
[[nodiscard]] inline std::string log_over_other_for(std::string_view verb) {
  return "vek-mods was made over other kept originals: move it away to " + std::string(verb);
}
inline constexpr std::string_view log_unreadable = "the log of applied mods in vek-mods cannot be read";
inline constexpr std::string_view log_not_written =
    "the log of applied mods in vek-mods could not be written: nothing changed";
inline constexpr std::string_view log_not_taken_back =
    "the log in vek-mods names the mods of this run all the same: run the same command again";
inline constexpr std::string_view log_not_emptied =
    "the game files are the kept originals, but the log in vek-mods could not be emptied: run restore again";

/// The index's name in the folder.
inline constexpr const char* log_index = "log";

/// The length and CRC-32 of both kept originals.
struct originals_print {
  long long exe_size = 0;
  std::uint32_t exe_crc = 0;
  long long lbx_size = 0;
  std::uint32_t lbx_crc = 0;
  bool operator==(const originals_print&) const = default;
};

/// One run of apply as logged: its options and its copies in order.
struct logged_run {
  bool later_wins = false;
  bool any_edition = false;
  std::vector<std::string> copies;
};

/// The index's content.
struct mod_log {
  std::optional<originals_print> over;  // while the log holds a run
  unsigned next = 1;
  std::vector<logged_run> runs;
};

/// The index's text for `log`.
[[nodiscard]] std::string log_text(const mod_log& log);
/// Reads an index's text: false when it is not one `log_text` writes.
[[nodiscard]] bool read_log_text(std::string_view text, mod_log& out);
/// The name of copy `number` of the mod file `file` (a name as given).
[[nodiscard]] std::string copy_name(unsigned number, std::string_view file);
/// The number of a copy's name, 0 for a name that is no copy's.
[[nodiscard]] unsigned copy_number(std::string_view name);

/// A mod's bytes: the file open on `fd`, read from its start, or where it
/// cannot be read again (a pipe) the bytes read from it.
struct mod_bytes {
  int fd = -1;
  std::string_view bytes;
  long long size = 0;
};
/// Whether both hold the same bytes: false also when either cannot be read.
[[nodiscard]] bool same_bytes(const mod_bytes& a, const mod_bytes& b);

/// The print of the kept originals open in `k` (both files): false when
/// either cannot be read whole.
[[nodiscard]] bool print_of(const kept_originals& k, originals_print& out);

/// The log of the current directory, opened.
struct log_held {
  enum class state {
    none,        // there is no "vek-mods"
    refused,     // it is no directory of the user's own that others may not write
    unreadable,  // it cannot be listed, or its index or a copy it names read
    held,        // the folder is open and its index read (none yet: empty)
  };
  folder dir;
  mod_log log;
  bool index_there = false;
  std::string index_entry;           // the index's entry, when there
  std::string index_bytes;           // and its bytes as read
  std::vector<std::string> entries;  // what the folder holds
  state open();
  /// Whether `m` is the bytes of a copy the log names: 1 or 0, or -1 when
  /// a copy it names cannot be read.
  [[nodiscard]] int holds(const mod_bytes& m) const;
  /// Removes each copy the index does not name: what an interrupted run
  /// left. With `all`, every copy.
  void remove_stray_copies(bool all) const;
};

/// The entry of one apply, made in the folder and renamed before the game
/// files (`game_write::replace_first`); taken back when the run fails
/// before the executable is replaced.
class log_entry {
 public:
  /// The copies of `mods` (each file's name and bytes) and the new index
  /// of `held` with the run of `run`'s options, finished and not yet
  /// renamed; `over` is the print for a log that holds no run yet.
  [[nodiscard]] bool prepare(const log_held& held, const logged_run& run,
                             const std::vector<std::pair<std::string, mod_bytes>>& mods,
                             const originals_print& over);
  void hand_to(game_write& write);
  /// Puts the old index back and removes the copies renamed: false when
  /// the index could not be put back.
  [[nodiscard]] bool take_back();

 private:
  const log_held* held_ = nullptr;
  std::vector<std::unique_ptr<replacement>> copies_;
  std::vector<std::string> names_;  // of the copies
  std::unique_ptr<replacement> index_;
};

/// Writes `text` as the file of `r`, created, finished, not yet renamed.
[[nodiscard]] bool write_whole(replacement& r, std::string_view text);

}  // namespace vek::mod_tool
