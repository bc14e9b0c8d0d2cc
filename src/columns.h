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

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base.h"
#include "catalogue.h"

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

/// Record `n` of table `t` as the script's reader of mods names it: the
/// label extraction gives it, else "#n".
[[nodiscard]] std::string record_text(rec_t t, int n);
/// Appends `record_text(t, n)` to `out`.
void append_record(std::string& out, rec_t t, int n);
/// The record that `text` names in table `t`: a label that extraction
/// gives, or "#N" with N below the table's record count.
[[nodiscard]] std::optional<int> read_record(rec_t t, std::string_view text);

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

}  // namespace vek
