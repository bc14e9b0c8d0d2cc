// A cursor over the bytes of one record. Fields are 1, 2 or 4 bytes wide,
// little-endian, at any offset. The cursor owns nothing and tests no bounds
// in release builds: callers walk a record by its format string, whose
// widths add up to the record length. Debug builds assert it.
#pragma once

#include <bit>
#include <cassert>
#include <cstdint>
#include <cstring>
#include <limits>
#include <span>

#include "base.h"

namespace vek {

// The one reading and writing of a field's bytes, for the cursor below and
// for the columns (columns.h), which reach a field by its offset.

/// The value of the `size` bytes at `b`, little-endian, for `size` 1, 2 or
/// 4; 0 for any other size.
constexpr dword load_field(const byte* b, int size) {
  // Where the machine is little-endian too, each width is one load.
  if (!std::is_constant_evaluated() && std::endian::native == std::endian::little) {
    switch (size) {
      case 4: {
        dword v = 0;
        std::memcpy(&v, b, 4);
        return v;
      }
      case 2: {
        std::uint16_t w = 0;
        std::memcpy(&w, b, 2);
        return w;
      }
      case 1: return b[0];
      default: return 0;
    }
  }
  switch (size) {
    case 1: return b[0];
    case 2: return dword{b[0]} | dword{b[1]} << 8;
    case 4: return dword{b[0]} | dword{b[1]} << 8 | dword{b[2]} << 16 | dword{b[3]} << 24;
    default: return 0;
  }
}

/// Stores the low `size` bytes of `v` at `b`, little-endian, for `size` 1,
/// 2 or 4; nothing for any other size.
constexpr void store_field(byte* b, int size, dword v) {
  // Where the machine is little-endian too, each width is one store.
  if (!std::is_constant_evaluated() && std::endian::native == std::endian::little) {
    switch (size) {
      case 4: std::memcpy(b, &v, 4); return;
      case 2: {
        const auto w = static_cast<std::uint16_t>(v);
        std::memcpy(b, &w, 2);
        return;
      }
      case 1: b[0] = static_cast<byte>(v); return;
      default: return;
    }
  }
  switch (size) {
    case 4:
      b[3] = static_cast<byte>(v >> 24);
      b[2] = static_cast<byte>(v >> 16);
      [[fallthrough]];
    case 2: b[1] = static_cast<byte>(v >> 8); [[fallthrough]];
    case 1: b[0] = static_cast<byte>(v); break;
    default: break;
  }
}

class data_port {
 public:
  /// A cursor at `data`, over `len` bytes (what debug builds check against).
  explicit data_port(byte* data, int len = std::numeric_limits<int>::max()) : data_buf(data), len_(len) {}

  /// The value of the `sz` bytes at the cursor for `sz` 1, 2 or 4, else 0;
  /// the cursor moves by `sz` in every case.
  dword request(int sz) {
    assert(sz >= 0 && pos <= len_ - sz);
    const dword v = load_field(data_buf + pos, sz);
    pos += sz;
    return v;
  }
  /// Stores the low `sz` bytes of `src` for `sz` 1, 2 or 4, else nothing;
  /// the cursor moves by `sz` in every case.
  void upload(dword src, int sz) {
    assert(sz >= 0 && pos <= len_ - sz);
    store_field(data_buf + pos, sz, src);
    pos += sz;
  }
  /// Moves the cursor by `ofs` bytes without touching them.
  void seek(int ofs) {
    assert(pos + ofs >= 0 && pos <= len_ - ofs);
    pos += ofs;
  }
  /// Copies `dest.size()` bytes from the cursor into `dest` and moves on.
  std::span<byte> request(std::span<byte> dest);
  /// The address of the byte at the cursor; moves on by `len`.
  byte* request_addr(int len);
  /// Copies `src` to the cursor and moves on.
  void upload(std::span<const byte> src);

  int offset() const { return pos; }

 private:
  byte* data_buf;
  [[maybe_unused]] int len_;  // read by the asserted bounds only
  int pos = 0;
};

}  // namespace vek
