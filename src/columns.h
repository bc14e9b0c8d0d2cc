// The columns of each table as the script shows them, numbered from 1 after
// the name, and their values as text: the way extraction writes a value
// (without its padding) and the way the script reader judges one. The
// record's name counts as column 0 where a field is meant as a whole.
//
// Invariants:
// - a column's value lies within its field: at most `max_value(size)`;
// - a reference is shown as the label that extraction gives the referred
//   record, or as its number where that record has no such label;
// - a record is shown as the label that extraction gives it, or as "#N"
//   (its number from 0) in a table whose records extraction labels not.
#pragma once

#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base.h"
#include "catalogue.h"
#include "words.h"

namespace vek {

/// One shown column of a table: its field code and where it stands.
struct column {
  char code = 0;
  int at = 0;    // the field's first byte within the record
  int size = 0;  // bytes
  f_type kind = fdec;
};

/// The shown columns of table `t`, column 1 first (fields the script does
/// not show are not among them).
[[nodiscard]] std::span<const column> columns_of(rec_t t);
/// Column `c` (from 1) of table `t`.
[[nodiscard]] const column& column_of(rec_t t, int c);
/// The bytes of one record of table `t`.
[[nodiscard]] int record_length(rec_t t);

/// The value of column `c` in the record at `record` (its first byte).
[[nodiscard]] dword value_in(const byte* record, const column& c);
/// Sets column `c` in the record at `record` to `v`.
void set_value_in(byte* record, const column& c, dword v);

/// The value `v` of column `c` as extraction writes it, without padding:
/// a decimal, 8 bits per byte, or a reference's label or number.
[[nodiscard]] std::string value_text(const column& c, dword v);
/// The most bytes that `put_value` and `put_record` write.
inline constexpr std::size_t longest_value = 32 + max_lbl_len;
/// Writes `value_text(c, v)` at `p`; returns its end.
char* put_value(char* p, const column& c, dword v);
/// Writes `record_text(t, n)` at `p`; returns its end.
char* put_record(char* p, rec_t t, int n);
/// Appends `value_text(c, v)` to `out`.
void append_value(std::string& out, const column& c, dword v);
/// Reads `text` as a value of column `c`, as the script reader does: 0,
/// or 5, 6 or 9 (no value of its kind), 10 (a label no record has), 12
/// (too large for the field). A reference's label is one that extraction
/// gives; leading zeros do not count.
[[nodiscard]] err_c read_value(const column& c, std::string_view text, dword& v);
/// The bytes that the readers at a pointer below may read past the end of
/// their text.
inline constexpr std::size_t text_padding = 8;
/// Reads a value of column `c` at `p`, up to `end` at most, as far as its
/// digits (or label) go; `p` is left where they end, `v` set when 0 is
/// returned. A text that goes on from there is no value at all: its result
/// is `not_a_value` of it. `read_value` is the two together. REQUIRES:
/// `text_padding` bytes may be read from `end` on, the first no digit.
[[nodiscard]] err_c read_value_at(const column& c, const char*& p, const char* end, dword& v);
/// The result of `text`, which is no value of column `c`: 5, 6, 9 or 10
/// as `read_value` says.
[[nodiscard]] err_c not_a_value(const column& c, std::string_view text);

/// Record `n` of table `t` as the script's reader of mods names it: the
/// label extraction gives it, else "#n".
[[nodiscard]] std::string record_text(rec_t t, int n);
/// Appends `record_text(t, n)` to `out`.
void append_record(std::string& out, rec_t t, int n);
/// The record that `text` names in table `t`: a label that extraction
/// gives, or "#N" with N below the table's record count.
[[nodiscard]] std::optional<int> read_record(rec_t t, std::string_view text);
/// The record named at `p` in table `t`, read as far as its label goes
/// (up to `end` at most), `p` left there; -1 for none. A text that goes
/// on from there names no record. REQUIRES: as `read_value_at`.
[[nodiscard]] int read_record_at(rec_t t, const char*& p, const char* end);

/// The table whose keyword is `keyword`, compared exactly (END is none).
[[nodiscard]] std::optional<rec_t> table_of(std::string_view keyword);

/// `name` between quotes, a quote inside written twice.
[[nodiscard]] std::string quoted(std::string_view name);
/// The most bytes that `quoted` makes of a name of `size` bytes.
[[nodiscard]] constexpr std::size_t quoted_room(std::size_t size) { return 2 * size + 2; }
/// Writes `quoted(name)` at `p`; returns its end.
char* put_quoted(char* p, std::string_view name);
/// Appends `quoted(name)` to `out`.
void append_quoted(std::string& out, std::string_view name);

// The readers at a pointer, where a mod's every value is read: inline, as
// they are a large part of its reading.
namespace columns_detail {
/// The table a reference code designates.
constexpr rec_t referred_table(char code) { return static_cast<unsigned char>(code) - 1; }

/// Up to 8 decimal digits at `p`, which has 8 bytes to read: their count,
/// and their value in `v`.
[[gnu::always_inline]] inline unsigned eight_digits(const char* p, std::uint64_t& v) {
  // A digit byte becomes 0 to 9.
  const std::uint64_t x = words::load(p) - words::repeated('0');
  const unsigned n = words::first(words::not_digits(x));
  if (n == 0) {
    v = 0;
    return 0;
  }
  // The digits to the top, the first the most significant.
  v = words::eight_digits(x << (8 * (8 - n)));
  return n;
}

/// Up to 8 binary digits at `p`, which has 8 bytes to read: their count,
/// and their value in `v`.
[[gnu::always_inline]] inline unsigned eight_bits(const char* p, std::uint64_t& v) {
  const std::uint64_t x = words::load(p) - words::repeated('0');
  const unsigned n = words::first(words::not_bits(x));
  // The digits' bits gathered into the top byte, the first the highest:
  // each lands on a bit of its own, so none carries.
  const std::uint64_t bits = n == 8 ? x : x & ((std::uint64_t{1} << (8 * n)) - 1);
  v = (bits * 0x8040201008040201ULL) >> 56 >> (8 - n);
  return n;
}

/// The digits of `base` (10 or 2) from `p` on, as far as they go: their
/// value. Leading zeros never count; a value past 32 bits is too large for
/// any field, whatever digits follow: it stays at 2^32 once there.
inline constexpr std::uint64_t past_32_bits = std::uint64_t{1} << 32;
[[gnu::always_inline]] inline std::uint64_t digits_at(const char*& p, unsigned base) {
  std::uint64_t v = 0;
  if (base == 10) {
    // Most values have 8 digits at most: one word.
    const unsigned first = eight_digits(p, v);
    p += first;
    if (first < 8) return v;
    // Eight digits at a time, as one word: the text is followed by bytes
    // that may be read, the first no digit.
    for (unsigned n = 8; n == 8;) {
      std::uint64_t more = 0;
      n = eight_digits(p, more);
      p += n;
      v = std::min(v * words::powers_of_ten[n] + more, past_32_bits);
    }
    return v;
  }
  for (unsigned n = 8; n == 8;) {
    std::uint64_t more = 0;
    n = eight_bits(p, more);
    p += n;
    v = std::min(v << n | more, past_32_bits);
  }
  return v;
}

/// The record whose extraction label in table `t` begins at `p`, read as
/// far as it goes; -1 for none.
inline int label_at(rec_t t, const char*& p, const char* end) {
  const char* prefix = std_label[at(t)];
  if (prefix == nullptr) return -1;
  for (; *prefix != '\0'; ++prefix, ++p) {
    if (p == end || *p != *prefix) return -1;
  }
  const char* const from = p;
  const std::uint64_t v = digits_at(p, 10);
  // The label of record 7 is "TF7", never "TF07".
  if (p == from || (p - from > 1 && *from == '0') || v >= static_cast<std::uint64_t>(rec_count[at(t)]))
    return -1;
  return static_cast<int>(v);
}
}  // namespace columns_detail

[[nodiscard, gnu::always_inline]] inline err_c read_value_at(const column& c, const char*& p, const char* end,
                                                             dword& v) {
  const char* const from = p;
  std::uint64_t got = 0;
  if (c.kind == fdec) {  // most columns
    got = columns_detail::digits_at(p, 10);
  } else if (c.kind == flbl && p < end && is_digit(*p, 10) == 0) {
    const int found = columns_detail::label_at(columns_detail::referred_table(c.code), p, end);
    if (found < 0) return e_unknown_label;
    v = static_cast<dword>(found);
    return no_error;
  } else {
    got = columns_detail::digits_at(p, c.kind == fbin ? 2 : 10);
  }
  if (p == from) return not_a_value(c, {});  // a label would have been read above
  // Fields are of 1, 2 or 4 bytes: their largest values, looked up.
  static constexpr std::array<std::uint64_t, 8> largest = {
      0, max_value(1), max_value(2), max_value(3), max_value(4), max_value(5), max_value(6), max_value(7)};
  if (got > largest[static_cast<std::size_t>(c.size) & 7U]) return e_value_too_large;
  v = static_cast<dword>(got);
  return no_error;
}

[[nodiscard]] inline int read_record_at(rec_t t, const char*& p, const char* end) {
  if (p == end || *p != '#') return columns_detail::label_at(t, p, end);
  const char* const from = ++p;
  const std::uint64_t v = columns_detail::digits_at(p, 10);
  if (p == from || v >= static_cast<std::uint64_t>(rec_count[at(t)])) return -1;
  return static_cast<int>(v);
}

}  // namespace vek
