// Basic types (with the result codes of results.h), the index helper, field
// codes, digit functions and the handle functions of the executable.
//
// Invariants kept by everything declared here:
// - every multi-byte value in the game files is little-endian;
// - the handle functions make exactly one system request per call (through
//   the file layer, os.h) and keep no buffer of their own.
#pragma once

#include <array>
#include <cassert>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "results.h"

namespace vek {

using byte = std::uint8_t;
using word = std::uint16_t;
using dword = std::uint32_t;
using rec_t = int;

inline constexpr int rec_t_cnt = 22;
inline constexpr int max_dir_len = 64;
inline constexpr int max_name_len = 16384;
inline constexpr int max_lbl_len = 8;

/// The index of table, record or column number `i` (never negative) in a
/// container: the game's numbers are int, as its layout has them.
constexpr std::size_t at(int i) { return static_cast<std::size_t>(i); }

enum f_type { fdec = 0, fbin = 1, flbl = 2, fnone = 3 };

// The field-code and digit functions are defined here, inline: they sit in
// the inner loops of the script reader and writer.

namespace field_code {
struct info {
  f_type kind;
  int size;  // bytes
};
// Every byte value: the letters below, and any other code a reference of
// 2 bytes. Looked up once per field, so a table rather than a switch.
inline constexpr std::array<info, 256> table = [] {
  std::array<info, 256> t{};
  t.fill({flbl, 2});
  const auto slot = [](char c) { return static_cast<unsigned char>(c); };
  t[slot('b')] = {fdec, 1};
  t[slot('w')] = {fdec, 2};
  t[slot('d')] = {fdec, 4};
  t[slot('f')] = {fbin, 1};
  t[slot('g')] = {fbin, 2};
  t[slot('n')] = {fnone, 4};
  return t;
}();
constexpr const info& of(char fchar) { return table[static_cast<unsigned char>(fchar)]; }
}  // namespace field_code

/// Kind of the field with code `fchar`.
constexpr f_type type_of(char fchar) { return field_code::of(fchar).kind; }

/// Width in bytes of the field with code `fchar`.
constexpr int size_of(char fchar) { return field_code::of(fchar).size; }

/// The largest value a field of `size` bytes holds (1, 2 or 4).
constexpr std::uint64_t max_value(int size) { return (std::uint64_t{1} << (8 * size)) - 1; }

/// Decimal columns needed for the largest value of `places` bytes; 0 for
/// widths other than 1, 2 and 4.
constexpr int dec_width(int places) {
  switch (places) {
    case 1: return 3;
    case 2: return 5;
    case 4: return 10;
    default: return 0;
  }
}

/// Record length in bytes of a format string.
constexpr int length(const char* f) {
  int len = 0;
  for (; *f != '\0'; ++f) len += size_of(*f);
  return len;
}

/// Value of a digit character; callers test with `is_digit` first.
constexpr int char_to_digit(char c) {
  const auto s = static_cast<signed char>(c);
  return s <= '9' ? s - '0' : s - 'A' + 10;
}

/// Character of a digit value: 0-9, then capital letters.
constexpr char digit_to_char(int i) { return static_cast<char>(i < 10 ? '0' + i : 'A' + i - 10); }

/// 1 when `c` is a digit of `base` (capital letters above 9), else 0. The
/// bytes 0x80 to 0xFF are never digits.
constexpr char is_digit(char c, int base) {
  const int s = static_cast<unsigned char>(c);
  if (s >= 0x80) return 0;
  if (base <= 10) return static_cast<char>(s >= '0' && s < '0' + base);
  return static_cast<char>((s >= '0' && s <= '9') || (s >= 'A' && s < 'A' + base - 10));
}

// ---- Handle-based access to the executable ---------------------------------
// Each returns 0 for success and 1 for failure.

/// Sets the absolute file position.
int seek_to(int handle, long pos);
/// 0 only when exactly `len` bytes were read.
int read_exact(int handle, void* dest, int len);
/// 0 only when all `len` bytes were written.
int write_exact(int handle, const void* src, int len);

}  // namespace vek
