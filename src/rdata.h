// One table's record block: `rec_cnt` records of `rec_len` bytes, back to
// back, exactly as they stand in the executable.
#pragma once

#include <span>
#include <vector>
#include "arena.h"

#include "base.h"
#include "dataport.h"

namespace vek {

class RData {
 public:
  /// A zeroed block of `r_c` records of `r_l` bytes, stored in `mem`.
  RData(int r_c, int r_l, arena::resource* mem = arena::heap());

  /// Reads the whole block at `ofs` with one positioning and one read.
  /// Returns 0, or 40 when the file cannot be positioned or ends early.
  err_c load_bin(int fhand, long ofs);
  /// Writes the whole block at `ofs` with one positioning and one write; an
  /// empty block writes nothing. Returns 0, or 42 on failure.
  err_c store_bin(int fhand, long ofs) const;
  /// A cursor at the first byte of record `rec_num` (0 to rec_cnt - 1).
  data_port request_port(int rec_num);

  int record_count() const { return rec_cnt; }
  std::span<const byte> bytes() const { return binstr; }
  std::span<byte> bytes() { return binstr; }

 private:
  arena::vector<byte> binstr;
  int rec_cnt;
  int rec_len;
};

}  // namespace vek
