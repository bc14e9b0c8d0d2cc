/*
 * Moves a table's records between the executable and one contiguous block in memory, and hands out
 * cursors into that block for single records.
 */
#include "rdata.h"

#include <cassert>

namespace vek {

RData::RData(int r_c, int r_l, arena::resource* mem)
    : binstr(static_cast<std::size_t>(r_c) * static_cast<std::size_t>(r_l), mem),
      rec_cnt(r_c),
      rec_len(r_l) {}

err_c RData::load_bin(int fhand, long ofs) {
  if (seek_to(fhand, ofs) != 0) return e_exe_load;
  if (read_exact(fhand, binstr.data(), static_cast<int>(binstr.size())) != 0) return e_exe_load;
  return 0;
}

err_c RData::store_bin(int fhand, long ofs) const {
  if (seek_to(fhand, ofs) != 0) return e_exe_write;
  // Tested after the seek, so an empty block still reports a failed positioning.
  if (binstr.empty()) return 0;
  if (write_exact(fhand, binstr.data(), static_cast<int>(binstr.size())) != 0) return e_exe_write;
  return 0;
}

data_port RData::request_port(int rec_num) {
  assert(rec_num >= 0 && rec_num < rec_cnt);
  // Both factors are widened first, so the product cannot overflow int; record 3 of 20 bytes
  // starts at byte 60.
  return data_port(binstr.data() + static_cast<std::size_t>(rec_num) * static_cast<std::size_t>(rec_len),
                   rec_len);
}

}  // namespace vek
