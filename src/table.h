// One table as a section of the script:
//   (blank line) [KEYWORD] record lines [END]
#pragma once

#include "base.h"
#include "input.h"
#include "output.h"

namespace vek {

class Table {
 public:
  explicit Table(int t) : type(t) {}

  /// Writes the whole section of the table.
  void store(output& out) const;
  /// Reads the whole section into the table's stores. Returns 0 or the
  /// result code of the first failure (the record codes, 20, 21 or 22).
  err_c load(input& in) const;

 private:
  int type;
};

}  // namespace vek
