// One record of one table as a line of the script:
//   [label : ] "name" {, field} ;
// The label column is present only in sections whose table has labels; a
// double quote inside a name is written twice.
#pragma once

#include <cassert>
#include <string_view>

#include "base.h"
#include "current.h"
#include "dataport.h"
#include "globdata.h"
#include "input.h"
#include "output.h"

namespace vek {

class Record {
 public:
  /// Record `n` of table `t` of `g`. A record read is checked against the
  /// game `against` it replaces, when there is one.
  Record(game_tables& g, int t, int n, game_now* against = nullptr) : game(g), now(against), type(t), num(n) {
    assert(t >= 0 && t < rec_t_cnt && n >= 0 && n < rec_count[static_cast<std::size_t>(t)]);
  }

  /// Writes the record's line; `maxname` and `maxlbl` are the widths of the
  /// name and label columns (`maxlbl` 0: no label column).
  void store(output& out, int maxname, int maxlbl);
  /// Reads the record's line into the table's stores. Returns 0 or the
  /// result code of the first failure (1, 3 to 14, or 30).
  err_c load(input& in);
  /// The line (counted as the stream's `line_num`) where the last `load` found the
  /// record's first character, past blanks, line ends and comments.
  dword first_line() const { return first; }

 private:
  void store_label(output& out, int maxlen) const;
  void store_name(output& out, int maxlen) const;
  /// The label and name columns at the cursor; false, with nothing
  /// written, when they are too long to take in one piece.
  bool store_head(output::cursor& c, int maxname, int maxlbl) const;
  /// Copies `name` to `p` as it stands between quotes in the script and
  /// adds its line ends to `line_ends`; returns the end. REQUIRES: room for
  /// twice its length.
  static char* copy_name(char* p, std::string_view name, std::size_t& line_ends);
  /// One field at the cursor (or, when too long for one piece, by the
  /// stream `out` that the cursor writes to); false when writing has failed.
  bool store_field(output& out, output::cursor& c, char fchar, data_port& port) const;
  bool load_line(input& in);
  err_c load_label(input& in);
  err_c load_name(input& in) const;
  /// `name` as read for this record checked against the game's now, or on
  /// its own where there is none: 0, 13 or 14.
  err_c check_with_game(std::string_view name) const {
    return now == nullptr ? check_name_alone(name) : now->check_name(type, num, name);
  }
  /// The name read for this record, checked against the game's and kept.
  err_c keep_name(std::string_view name) const;
  err_c load_field(input& in, char fchar, data_port& port) const;
  /// The field at `p` in the window for the line's fast path: past it, or
  /// null for the general path.
  const char* load_field(const char* p, char fchar, data_port& port) const;

  game_tables& game;
  game_now* now;
  int type;
  int num;
  dword first = 0;  // the line where `load` found the record's start
};

}  // namespace vek
