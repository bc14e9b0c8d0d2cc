// A cursor over the bytes of one record. Fields are 1, 2 or 4 bytes wide,
// little-endian, at any offset. The cursor owns nothing and tests no bounds:
// callers walk a record by its format string, whose widths add up to the
// record length.
#pragma once

#include <span>

#include "base.h"

namespace vek {

class data_port {
 public:
  explicit data_port(byte* data) : data_buf(data) {}

  /// The value of the `sz` bytes at the cursor for `sz` 1, 2 or 4, else 0;
  /// the cursor moves by `sz` in every case.
  dword request(int sz) {
    dword v = 0;
    if (is_field_width(sz)) {
      for (int i = sz - 1; i >= 0; --i) v = (v << 8) | data_buf[pos + i];
    }
    pos += sz;
    return v;
  }
  /// Stores the low `sz` bytes of `src` for `sz` 1, 2 or 4, else nothing;
  /// the cursor moves by `sz` in every case.
  void upload(dword src, int sz) {
    if (is_field_width(sz)) {
      for (int i = 0; i < sz; ++i) data_buf[pos + i] = static_cast<byte>(src >> (8 * i));
    }
    pos += sz;
  }
  /// Moves the cursor by `ofs` bytes without touching them.
  void seek(int ofs) { pos += ofs; }
  /// Copies `dest.size()` bytes from the cursor into `dest` and moves on.
  std::span<byte> request(std::span<byte> dest);
  /// The address of the byte at the cursor; moves on by `len`.
  byte* request_addr(int len);
  /// Copies `src` to the cursor and moves on.
  void upload(std::span<const byte> src);

  int offset() const { return pos; }

 private:
  static constexpr bool is_field_width(int sz) { return sz == 1 || sz == 2 || sz == 4; }

  byte* data_buf;
  int pos = 0;
};

}  // namespace vek
