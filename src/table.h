// One table as a section of the script:
//   (blank line) [KEYWORD] record lines [END]
#pragma once

#include <cassert>

#include "base.h"
#include "globdata.h"
#include "input.h"
#include "output.h"

namespace vek {

class Table {
 public:
  /// Table `t` of the catalogue, whose stores `init_glob` has built.
  explicit Table(int t) : type(t) {
    assert(t >= 0 && t < rec_t_cnt);
    assert(stores_built(t));
  }

  /// Writes the whole section of the table.
  void store(output& out) const;
  /// Reads the whole section into the table's stores. Returns 0 or the
  /// result code of the first failure (the record codes, 20 to 24), on the
  /// line where reading stopped; a damaged name (13, 14) on the line where
  /// its record starts. A
  /// section with a record line too many or too few, where the game's
  /// current table is kept (current.h), gives 23 or 24 on the line where it
  /// departs from that table by one line, when there is such a line.
  err_c load(input& in) const;

 private:
  /// The section's result once record `n` failed with `rc`, with the line
  /// it is reported on.
  err_c record_failed(input& in, int n, err_c rc) const;

  int type;
};

}  // namespace vek
