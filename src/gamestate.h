// The tables of one game as plain values: every record block's bytes and
// every record's name, table by table. The stores of globdata.h hold one
// game at a time, as a run reads it; this holds as many as a comparison
// needs, and is written back into the stores to be stored.
//
// Invariants:
// - `blocks[t]` holds `rec_count[t]` records of `record_length(t)` bytes,
//   and `names[t]` `rec_count[t]` names (none in a table of no name at all);
// - a field is addressed by table, record and column, the name as column 0.
#pragma once

#include <array>
#include <string>
#include <vector>

#include "base.h"
#include "columns.h"

namespace vek {

struct game_state {
  std::array<std::vector<byte>, rec_t_cnt> blocks;
  std::array<std::vector<std::string>, rec_t_cnt> names;

  /// The value of column `c` (from 1) of record `n` of table `t`.
  [[nodiscard]] dword value(rec_t t, int n, int c) const;
  void set_value(rec_t t, int n, int c, dword v);
  bool operator==(const game_state&) const = default;
};

/// What the stores hold now, every table.
[[nodiscard]] game_state take_state();
/// Fills the stores, built anew, with `s`.
void put_state(const game_state& s);

}  // namespace vek
