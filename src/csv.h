// Tables as a spreadsheet keeps them: comma-separated cells (RFC 4180) in
// UTF-8, and the game's names in code page 437 turned into characters and
// back. A spreadsheet reads a cell as a number, a date or a formula where
// it can: a name that could be one is written behind a `'`, which the
// reader takes off, so that it stays text and never runs.
//
// Invariants:
// - `read_rows` of what `append_cell`s and `end_row`s wrote gives back the
//   same cells, whatever bytes they hold;
// - `name_from_cell(name_cell(n))` is `n` for every name whose bytes are
//   no CR and no NUL;
// - a cell that `name_cell` writes begins with a letter, a character
//   above U+007F, a `'` or a quote, or is empty.
#pragma once

#include <cstddef>
#include <deque>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vek::csv {

/// The UTF-8 byte order mark that a file starts with.
inline constexpr std::string_view bom = "\xEF\xBB\xBF";
/// The line end written after each row.
inline constexpr std::string_view row_end = "\r\n";

/// Appends `cell` to `out`, after a comma unless it is the row's first
/// (`first`); quoted where it holds a separator, a quote or a line end.
void append_cell(std::string& out, std::string_view cell, bool first = false);
/// Ends the row being written.
inline void end_row(std::string& out) { out += row_end; }

/// The cell that holds the name `name` (the game's bytes): its bytes
/// 0x80 to 0xFF as the characters code page 437 gives them, behind a `'`
/// where a spreadsheet would take it for anything but text. None when
/// the name holds a CR, which no spreadsheet keeps as it is.
[[nodiscard]] std::optional<std::string> name_cell(std::string_view name);

/// The most bytes that `put_name` writes for a name of `size` bytes.
[[nodiscard]] constexpr std::size_t name_room(std::size_t size) { return 3 * size + 4; }
/// Writes the cell of `name_cell(name)` at `p`, after a comma, quoted as
/// `append_cell` quotes: its end, or null for a name that holds a CR.
/// REQUIRES: `name_room(name.size())` bytes of room at `p`.
[[nodiscard]] char* put_name(char* p, std::string_view name);

/// Why a cell is no name.
enum class name_trouble {
  none,
  damaged,    // not UTF-8, or U+FFFD where a character did not decode
  not_cp437,  // a character that code page 437 has not
  cr,         // a CR, which no name can carry here
};
/// The name a cell holds, into `out`: the `'` in front taken off, each
/// character the byte code page 437 gives it. `outside`, for `not_cp437`,
/// is the character (U+XXXX).
[[nodiscard]] name_trouble name_from_cell(std::string_view cell, std::string& out, char32_t& outside);

/// One row as read: its cells, and its number from 1 (the number a
/// spreadsheet shows). A cell looks into the text read or, where quotes
/// were doubled in it, into its sheet.
struct row {
  std::span<const std::string_view> cells;
  std::size_t number = 0;
};

/// The rows of a file, their cells one after another, and the cells that
/// were written with doubled quotes, each as it reads.
struct sheet {
  std::vector<row> rows;
  std::vector<std::string_view> cells;
  std::deque<std::string> unquoted;
};

/// The rows of `text`, which must outlive them, read leniently as
/// spreadsheets save them: a byte order mark or none, CR LF or LF (or CR)
/// line ends, quotes where none were needed, and the separator the first
/// row uses (a comma, `;` or a tab). A quote inside an unquoted cell is the
/// cell's. False when a quote opened is never closed: `open_row` is then
/// the row where it opened.
[[nodiscard]] bool read_rows(std::string_view text, sheet& out, std::size_t& open_row);

/// Whether every cell of `r` from `from` on is empty.
[[nodiscard]] bool empty_from(const row& r, std::size_t from);

}  // namespace vek::csv
