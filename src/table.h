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
  /// result code of the first failure (the record codes, 20, 21 or 22).
  err_c load(input& in) const;

 private:
  int type;
};

}  // namespace vek
