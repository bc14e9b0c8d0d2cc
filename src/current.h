// What the game files hold before a translation replaces them, kept to
// compare the script with and to carry over what the script cannot hold:
//   - the names of every table as the game has them now (as the catalogue
//     says: the executable, the archive, or built in);
//   - the record blocks as the executable holds them, read again only when
//     a section has a record line too many or too few;
//   - the archive's bytes that vek does not model: its header from byte 16
//     to 2047 and everything after its names region.
// A table whose names could not be read has none here, and every check
// that needs them is skipped for it. Filled once per translation, before
// the script is read, and held by the run that reads it.
#pragma once

#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base.h"
#include "gamefiles.h"
#include "globdata.h"

namespace vek {

class game_now {
 public:
  struct kept;
  /// Nothing kept yet: no names, no blocks, no archive bytes.
  game_now();
  game_now(const game_now&) = delete;
  game_now& operator=(const game_now&) = delete;
  ~game_now();

  /// Forgets everything kept: no names, no blocks, no archive bytes.
  void clear();

  /// Keeps `list` as the names of table `t`; the views must outlive the run.
  void keep_names(rec_t t, std::vector<std::string_view> list);
  /// Keeps `version` as the version table's one name.
  void keep_gamever(std::string version);
  /// Keeps the whole archive `bytes` when it holds a names region: at least
  /// 2048 bytes, then every name of the archive's tables, each with its NUL and at
  /// most max_name_len - 1 bytes long. Anything in the header counts for
  /// nothing. False, and nothing of it kept, otherwise.
  bool keep_archive(std::string_view bytes);

  /// Reads what the game files hold now: the archive open on `lbx` (-1:
  /// there is none), and remembers the executable open on `exe` (which must
  /// stay open and as it is for the run: the blocks are read from it when
  /// needed). The version string is not read here: the caller keeps it
  /// (`keep_gamever`) from the one read of it. A missing archive, or one that
  /// holds no names region, leaves the archive's tables without names. 0, or 41
  /// when reading the archive fails.
  err_c load_files(int exe, int lbx);

  /// The names of the archive's tables in the kept archive, as `archive_names`
  /// finds them; null when no archive is kept or its names region is
  /// incomplete.
  const name_lists* archive_lists();
  /// True when the names of table `t` are kept.
  bool has_names(rec_t t);
  /// The kept name of record `k` of table `t`; needs `has_names(t)`.
  std::string_view name(rec_t t, int k);
  /// The kept archive's bytes 16 to 2047; empty when no archive is kept.
  std::string_view archive_header();
  /// The kept archive's bytes after its names region; empty when none.
  std::string_view archive_tail();

  /// 0 when `s`, read as the name of record `k` of table `t`, is fit to be
  /// stored: 13 when it holds a NUL byte; 14 when it holds U+FFFD in UTF-8 or
  /// is the kept name re-encoded as UTF-8 from a code page (encoding.h). A
  /// name equal to the kept one is always fit.
  err_c check_name(rec_t t, int k, std::string_view s);

  /// True when record `i` as read from the script into `game` equals record
  /// `j` as kept: its name and every field the script shows. Labels and the
  /// bytes the script does not show do not count. Needs `has_names(t)`, the
  /// block of table `t`, and both records within the table.
  bool same_as_kept(const game_tables& game, rec_t t, int i, int j);
  /// Among the first `read` records of table `t` read from the script, the
  /// first i that differs from kept record i while record i + 1 equals kept
  /// record i: a line put in too many. -1 when there is none, or nothing to
  /// compare with.
  int surplus_record(const game_tables& game, rec_t t, int read);
  /// Among the first `read` records, the first i that differs from kept
  /// record i and equals kept record i + 1: a line left out before it. -1
  /// when there is none, or nothing to compare with.
  int record_after_gap(const game_tables& game, rec_t t, int read);

 private:
  std::unique_ptr<kept> state_;
};

/// What `game_now::check_name` says of a name where no game is known to
/// compare with: 13 when `s` holds a NUL byte, 14 when it holds U+FFFD in
/// UTF-8, else 0.
err_c check_name_alone(std::string_view s);

}  // namespace vek
