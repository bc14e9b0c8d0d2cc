// One table as a section of the script:
//   (blank line) [KEYWORD] record lines [END]
#pragma once

#include <array>
#include <cassert>
#include <optional>

#include "base.h"
#include "current.h"
#include "globdata.h"
#include "input.h"
#include "output.h"

namespace vek {

class Table {
 public:
  /// Table `t` of the catalogue in `g`. A section read is checked against
  /// the game `against` it replaces, when there is one.
  Table(game_tables& g, int t, game_now* against = nullptr) : game(g), now(against), type(t) {
    assert(t >= 0 && t < rec_t_cnt);
  }

  /// Writes the whole section of the table.
  void store(output& out) const;
  /// Reads the whole section into the table's stores. Returns 0 or the
  /// result code of the first failure (the record codes, 20 to 24), on the
  /// line where reading stopped; a damaged name (13, 14) on the line where
  /// its record starts. A
  /// section with a record line too many or too few, where the game now is
  /// known, gives 23 or 24 on the line where it departs from that game's
  /// table by one line, when there is such a line.
  err_c load(input& in);
  /// The line (counted as the stream's `line_num`) that the last `load`'s
  /// failure is about.
  dword error_line() const { return failed_at; }

 private:
  /// The section's result once record `n` failed with `rc`, with the line
  /// it is reported on.
  err_c record_failed(input& in, int n, err_c rc);
  /// `code` on the line where record `n` starts; `otherwise` as it stands
  /// when `n` is -1 (no such record).
  err_c on_record_line(int n, err_c code, err_c otherwise);

  game_tables& game;
  game_now* now;
  int type;
  // The line where each record read starts, for a message about a record
  // as a whole, and the one such line that the last failure is on; the
  // line of the last failure, wherever it is.
  std::array<dword, max_rec_count> first_line;
  std::optional<dword> record_line;
  dword failed_at = 0;
};

}  // namespace vek
