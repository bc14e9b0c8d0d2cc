// Scans eight bytes at a time. A word is the next eight bytes loaded in
// their order, the first in the lowest byte, and a scan reads the flags it
// makes from the lowest byte up: only the lowest flag of each is exact
// (a borrow may set flags above it), so a scan takes the first one and
// nothing after it. A word is loaded in one instruction on little-endian
// machines; elsewhere byte by byte, where the scans that `usable` guards go
// byte by byte instead.
#pragma once

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace vek::words {

inline constexpr bool usable = std::endian::native == std::endian::little;

/// The eight bytes at `p`, the first lowest, whatever the machine.
[[gnu::always_inline]] inline std::uint64_t load(const char* p) {
  std::uint64_t w = 0;
  if constexpr (usable) {
    std::memcpy(&w, p, sizeof w);
  } else {
    for (int i = 7; i >= 0; --i) w = w << 8 | static_cast<unsigned char>(p[i]);
  }
  return w;
}

/// `b` in every byte of a word.
constexpr std::uint64_t repeated(unsigned char b) { return 0x0101010101010101U * b; }

/// The high bit of each byte of `w` below `limit` (at most 0x80) set.
constexpr std::uint64_t below(std::uint64_t w, unsigned char limit) {
  return (w - repeated(limit)) & ~w & repeated(0x80);
}
/// The high bit of each zero byte of `w` set.
constexpr std::uint64_t zero_bytes(std::uint64_t w) { return below(w, 1); }
/// The high bit of each byte of `w` equal to `c` set.
constexpr std::uint64_t bytes_equal(std::uint64_t w, unsigned char c) { return zero_bytes(w ^ repeated(c)); }
/// The high bit of each byte set where `d`, a word with '0' taken from
/// each byte, holds no digit: a byte above 9, or below 0 (which then
/// borrows from the bytes after it, which no longer count).
constexpr std::uint64_t not_digits(std::uint64_t d) { return (d | (d + repeated(0x76))) & repeated(0x80); }
/// The same for binary digits: a byte of 2 or more is none.
constexpr std::uint64_t not_bits(std::uint64_t d) { return (d | (d + repeated(0x7E))) & repeated(0x80); }

/// The place of the byte of the lowest flag in `flags`; 8 when none is set.
[[gnu::always_inline]] constexpr unsigned first(std::uint64_t flags) {
  return static_cast<unsigned>(flags == 0 ? 64 : std::countr_zero(flags)) / 8;
}

/// The value of 8 decimal digits held as byte values 0 to 9, the first
/// (the highest) in the lowest byte.
[[gnu::always_inline]] constexpr std::uint64_t eight_digits(std::uint64_t d) {
  // Folded pairwise: 8 digits of one byte each, 4 of two, 2 of four, 1.
  d = (d * 10 + (d >> 8)) & 0x00FF00FF00FF00FFU;
  d = (d * ((std::uint64_t{100} << 16) + 1)) >> 16 & 0x0000FFFF0000FFFFU;
  return (d * ((std::uint64_t{10000} << 32) + 1)) >> 32;
}
/// 10 to the power of 0 to 8: what the value read so far is multiplied by
/// for the digits of the next word.
inline constexpr std::array<std::uint64_t, 9> powers_of_ten = {1,      10,      100,      1000,     10000,
                                                               100000, 1000000, 10000000, 100000000};

}  // namespace vek::words
