#include "modcsv.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <string_view>
#include <utility>

#include "crc32.h"
#include "csv.h"
#include "edition.h"
#include "files.h"
#include "gamedir.h"
#include "modapply.h"
#include "output.h"
#include "script.h"
#include "shown.h"

namespace vek::mod_tool {

namespace {

constexpr std::string_view file_mark = "vek table";
constexpr std::string_view edition_word = "edition ";
constexpr std::string_view fingerprint_word = "fingerprint ";
constexpr std::string_view record_heading = "record";
constexpr std::string_view label_heading = "label";
constexpr std::string_view name_heading = "name";

/// The CRC-32 of table `t` of `game`: its record block, then each name
/// and a NUL. Written in hex behind a word, so that no spreadsheet takes
/// it for a number.
std::string fingerprint(const game_state& game, rec_t t) {
  constexpr std::array<std::uint8_t, 1> nul{};
  std::uint32_t crc = crc32(0, game.blocks[at(t)]);
  for (int n = 0; n < rec_count[at(t)]; ++n) {
    const std::string_view name = game.name(t, n);
    crc = crc32(crc, {reinterpret_cast<const std::uint8_t*>(name.data()), name.size()});
    crc = crc32(crc, nul);
  }
  std::array<char, 8> hex{};
  for (std::size_t i = 0; i < hex.size(); ++i) hex[i] = "0123456789abcdef"[(crc >> (28 - 4 * i)) & 0xFU];
  return std::string(fingerprint_word) + std::string(hex.data(), hex.size());
}

bool has_labels(rec_t t) { return std_label[at(t)] != nullptr; }

/// A cell of the file and what it holds: the record's number, its label,
/// its name, or a column's value (a bit row's bit, from 1 at the left).
struct slot {
  enum class kind { record, label, name, value, bit } what = kind::record;
  int column = 0;  // from 1
  int bit = 0;     // from 1, the highest first
};

/// The headings of table `t` as the export writes them, each with its
/// slot, in their order.
std::vector<std::pair<std::string, slot>> headings_of(rec_t t) {
  std::vector<std::pair<std::string, slot>> h;
  h.emplace_back(record_heading, slot{slot::kind::record});
  if (has_labels(t)) h.emplace_back(label_heading, slot{slot::kind::label});
  h.emplace_back(name_heading, slot{slot::kind::name});
  const auto cols = columns_of(t);
  for (std::size_t i = 0; i < cols.size(); ++i) {
    const int c = static_cast<int>(i) + 1;
    if (cols[i].kind != fbin) {
      h.emplace_back(std::to_string(c), slot{slot::kind::value, c});
      continue;
    }
    for (int b = 1; b <= 8 * cols[i].size; ++b)
      h.emplace_back(std::to_string(c) + " bit " + std::to_string(b), slot{slot::kind::bit, c, b});
  }
  return h;
}

/// Appends the row of the headings of table `t`, as `headings_of` gives
/// them: none of them needs quotes.
void put_headings(std::string& out, rec_t t) {
  out += record_heading;
  if (has_labels(t)) (out += ',') += label_heading;
  (out += ',') += name_heading;
  std::array<char, 32> text{};
  const auto cols = columns_of(t);
  for (std::size_t i = 0; i < cols.size(); ++i) {
    char* const column_end = output::put_decimal(text.data() + 1, static_cast<dword>(i + 1));
    text[0] = ',';
    if (cols[i].kind != fbin) {
      out.append(text.data(), column_end);
      continue;
    }
    constexpr std::string_view bit_word = " bit ";
    std::copy(bit_word.begin(), bit_word.end(), column_end);
    for (int b = 1; b <= 8 * cols[i].size; ++b)
      out.append(text.data(), output::put_decimal(column_end + bit_word.size(), static_cast<dword>(b)));
  }
  csv::end_row(out);
}

/// The bit of a bit row's value that cell `b` (from 1 at the left) holds.
dword bit_mask(const column& c, int b) { return dword{1} << (8 * c.size - b); }

/// The file of table `t` of `game`, or none when a name cannot be carried:
/// `refused` is then its record.
std::optional<std::string> table_file(const game_state& game, const edition& made_from, rec_t t,
                                      int& refused) {
  std::string out(csv::bom);
  csv::append_cell(out, file_mark, true);
  csv::append_cell(out, directive[at(t)]);
  csv::append_cell(out, std::string(edition_word) + to_string(made_from));
  csv::append_cell(out, fingerprint(game, t));
  csv::end_row(out);
  put_headings(out, t);
  const auto cols = columns_of(t);
  // The most bytes of a row's values: each at most `longest_value` and its
  // comma, a bit row two per bit.
  std::size_t values_room = 0;
  for (const column& c : cols)
    values_room += c.kind == fbin ? 16 * static_cast<std::size_t>(c.size) : longest_value + 1;
  const auto length = static_cast<std::size_t>(record_length(t));
  std::size_t used = out.size();
  for (int n = 0; n < rec_count[at(t)]; ++n) {
    const std::string_view name = game.name(t, n);
    const std::size_t room =
        16 + longest_value + csv::name_room(name.size()) + values_room + csv::row_end.size();
    if (out.size() - used < room) out.resize(std::max(2 * out.size(), used + room));
    char* const start = out.data() + used;
    char* p = output::put_decimal(start, static_cast<dword>(n));
    if (has_labels(t)) {
      *p++ = ',';
      p = put_record(p, t, n);
    }
    p = csv::put_name(p, name);
    if (p == nullptr) {
      refused = n;
      return std::nullopt;
    }
    const byte* record = game.blocks[at(t)].data() + static_cast<std::size_t>(n) * length;
    for (const column& c : cols) {
      const dword v = value_in(record, c);
      if (c.kind != fbin) {
        // A value is digits or a label: never quoted.
        *p++ = ',';
        p = put_value(p, c, v);
        continue;
      }
      for (int b = 1; b <= 8 * c.size; ++b) {
        p[0] = ',';
        p[1] = (v & bit_mask(c, b)) != 0 ? '1' : '0';
        p += 2;
      }
    }
    p = std::copy(csv::row_end.begin(), csv::row_end.end(), p);
    used += static_cast<std::size_t>(p - start);
  }
  out.resize(used);
  return out;
}

/// The file of table `t` in the directory of `o`.
std::string file_in(const export_options& o, rec_t t) {
  std::string file = std::string(directive[at(t)]) + ".csv";
  if (o.dir.empty()) return file;
  return o.dir.back() == '/' || o.dir.back() == '\\' ? o.dir + file : o.dir + '/' + file;
}

// ---- import ---------------------------------------------------------------

/// One file read: its table, its values and names as the rows give them.
struct table_read {
  std::string file;
  rec_t table = 0;
  std::string print;
  std::vector<dword> values;       // record by record, column by column
  std::vector<std::string> names;  // those that differ from the game's
  std::vector<bool> renamed;
  // Every value is set by its cell: a file read without error has a row
  // for each record and a heading for each column.
  void start(rec_t t) {
    table = t;
    const auto n = static_cast<std::size_t>(rec_count[at(t)]);
    columns = columns_of(t).size();
    values.assign(n * columns, 0);
    names.assign(n, {});
    renamed.assign(n, false);
  }
  dword& value(int n, int c) { return values[at(n) * columns + at(c - 1)]; }
  std::size_t columns = 0;
};

/// Collects the messages of one file, each "FILE: row R, column H: what".
struct file_errors {
  const std::string& file;
  std::vector<std::string>& out;
  void at_file(std::string_view what) const { out.push_back(shown(file) + ": " + std::string(what)); }
  void at_row(std::size_t r, std::string_view what) const {
    out.push_back(shown(file) + ": row " + std::to_string(r) + ": " + std::string(what));
  }
  void at_cell(std::size_t r, std::string_view heading, std::string_view what) const {
    out.push_back(shown(file) + ": row " + std::to_string(r) + ", column " + shown(heading) + ": " +
                  std::string(what));
  }
};

std::string_view trimmed(std::string_view s) {
  // Most cells have no blank at either end.
  const auto blank = [](char c) { return c == ' ' || c == '\t'; };
  if (s.empty() || (!blank(s.front()) && !blank(s.back()))) return s;
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

std::string_view cell_of(const csv::row& r, std::size_t i) {
  return i < r.cells.size() ? std::string_view(r.cells[i]) : std::string_view();
}

/// The table that the first row names, judged: none, its message given.
std::optional<rec_t> table_named(const csv::row& first, const edition& here, const file_errors& e) {
  const std::optional<rec_t> t = table_of(cell_of(first, 1));
  if (cell_of(first, 0) != file_mark || !t || !cell_of(first, 2).starts_with(edition_word) ||
      !cell_of(first, 3).starts_with(fingerprint_word) || !csv::empty_from(first, 4)) {
    e.at_row(first.number,
             "not a table that vek-mod export wrote: its first row must be \"vek table\", the "
             "table's keyword, its edition and its fingerprint");
    return std::nullopt;
  }
  const std::string_view made = cell_of(first, 2).substr(edition_word.size());
  if (made != to_string(here)) {
    e.at_row(first.number, "the table was exported from edition " + shown(made) +
                               ", the game is of edition " + to_string(here));
    return std::nullopt;
  }
  return t;
}

/// The slot of each cell of the headings' row (none: a column of the
/// player's own), every heading of the table found once: false otherwise,
/// the messages given.
bool read_headings(rec_t t, const csv::row& r, std::vector<std::optional<slot>>& out, const file_errors& e) {
  const auto headings = headings_of(t);
  std::vector<std::size_t> found(headings.size(), 0);
  bool good = true;
  out.assign(r.cells.size(), std::nullopt);
  for (std::size_t i = 0; i < r.cells.size(); ++i) {
    const std::string_view h = r.cells[i];
    if (h.empty() || h.front() == '/') continue;
    const auto it =
        std::find_if(headings.begin(), headings.end(), [&h](const auto& x) { return x.first == h; });
    if (it == headings.end()) {
      e.at_cell(r.number, h,
                std::string("no heading of ") + directive[at(t)] +
                    " (a column of your own has a heading that begins with /)");
      good = false;
      continue;
    }
    const auto k = static_cast<std::size_t>(it - headings.begin());
    if (found[k]++ != 0) {
      e.at_cell(r.number, h, "the heading stands twice");
      good = false;
    }
    out[i] = it->second;
  }
  for (std::size_t k = 0; k < headings.size(); ++k) {
    if (found[k] == 0) {
      e.at_row(r.number, "no column " + shown(headings[k].first));
      good = false;
    }
  }
  return good;
}

/// The record a row is of, from its record cell: none, the message given.
std::optional<int> record_of(rec_t t, std::string_view cell, std::size_t row, const file_errors& e) {
  const std::string_view s = trimmed(cell);
  int n = 0;
  bool digits = !s.empty() && s.size() <= 4;
  for (const char c : s) {
    digits = digits && c >= '0' && c <= '9';
    if (digits) n = n * 10 + (c - '0');
  }
  if (!digits || n >= rec_count[at(t)]) {
    e.at_cell(row, record_heading,
              std::string(directive[at(t)]) + " has records 0 to " + std::to_string(rec_count[at(t)] - 1));
    return std::nullopt;
  }
  return n;
}

/// What judges the names of a file: the game read as current.
struct name_judge {
  game_read& game;
  std::size_t gamever_room;
  edition here;
  std::string name;       // the name of the cell judged last
  std::string_view text;  // of the file read, `text_padding` bytes after it
};

/// Reads `cell` as a value of column `c`, as `read_value` does: in place
/// where it stands in `text`, which has room to read past its end.
err_c cell_value(const column& c, std::string_view cell, std::string_view text, dword& v) {
  if (cell.data() < text.data() || cell.data() + cell.size() > text.data() + text.size())
    return read_value(c, cell, v);
  const char* p = cell.data();
  const char* const end = p + cell.size();
  dword got = 0;
  err_c rc = read_value_at(c, p, end, got);
  if (p != end) rc = not_a_value(c, cell);
  if (rc == no_error) v = got;
  return rc;
}

/// Why the name cell of record `n` of table `t` gives no name it may
/// hold; empty when it does, the name then in `name`.
std::string name_refusal(rec_t t, int n, std::string_view cell, name_judge& judge) {
  std::string& name = judge.name;
  char32_t outside = 0;
  switch (csv::name_from_cell(cell, name, outside)) {
    case csv::name_trouble::none: break;
    case csv::name_trouble::damaged: return std::string(*result_text(e_name_damaged));
    case csv::name_trouble::cr: return "a CR in a name, which the game's names cannot hold here";
    case csv::name_trouble::not_cp437: {
      std::array<char, 16> u{};
      std::snprintf(u.data(), u.size(), "U+%04X", static_cast<unsigned>(outside));
      return std::string("the character ") + u.data() + " is not of code page 437, the game's";
    }
  }
  if (name == judge.game.tables.name(t, n)) return {};
  if (names_built_in(t)) return std::string("the names of ") + directive[at(t)] + " are built into vek";
  if (names_from_executable(t) && name.size() + 1 > judge.gamever_room)
    return "the version string's room holds " + std::to_string(judge.gamever_room - 1) + " bytes";
  if (name.size() >= static_cast<std::size_t>(max_name_len))
    return "a name has at most " + std::to_string(max_name_len - 1) + " bytes";
  if (const err_c rc = judge.game.now->check_name(t, n, name); rc != no_error)
    return std::string(*result_text(rc));
  return {};
}

/// Reads the cells of row `r`, of record `n`, into `out`: false when one
/// is refused, its messages given.
bool read_record(int n, const csv::row& r, const std::vector<std::optional<slot>>& slots,
                 const csv::row& headings, name_judge& judge, table_read& out, const file_errors& e) {
  const rec_t t = out.table;
  const auto cols = columns_of(t);
  bool good = true;
  // Each bit row's bits, gathered from its cells.
  std::array<dword, 64> bits{};
  // A row cut short has empty cells at its end: each is judged.
  const std::size_t width = std::max(r.cells.size(), slots.size());
  for (std::size_t i = 0; i < width; ++i) {
    const std::string_view cell = cell_of(r, i);
    const std::string_view heading = cell_of(headings, i);
    if (i >= slots.size() || !slots[i]) {
      if (!cell.empty() && (i >= slots.size() || heading.empty())) {
        e.at_row(r.number, "a cell in a column without a heading");
        good = false;
      }
      continue;
    }
    const slot& s = *slots[i];
    const auto refuse = [&](std::string_view what) {
      e.at_cell(r.number, heading, what);
      good = false;
    };
    switch (s.what) {
      case slot::kind::record: break;
      case slot::kind::label: {
        std::array<char, longest_value> label{};
        const std::string_view written(
            label.data(), static_cast<std::size_t>(put_record(label.data(), t, n) - label.data()));
        if (cell != written)
          refuse("the label of record " + std::to_string(n) + " is " + std::string(written));
        break;
      }
      case slot::kind::name:
        if (const std::string why = name_refusal(t, n, cell, judge); !why.empty()) {
          refuse(why);
        } else if (judge.name != judge.game.tables.name(t, n)) {
          out.names[at(n)] = judge.name;
          out.renamed[at(n)] = true;
        }
        break;
      case slot::kind::value: {
        dword v = 0;
        if (const err_c rc = cell_value(cols[at(s.column - 1)], trimmed(cell), judge.text, v);
            rc != no_error) {
          refuse(*result_text(rc));
        } else {
          out.value(n, s.column) = v;
        }
        break;
      }
      case slot::kind::bit: {
        const std::string_view b = trimmed(cell);
        if (b.size() != 1 || (b[0] != '0' && b[0] != '1')) {
          refuse("a bit is 0 or 1");
        } else if (b[0] == '1') {
          bits[at(s.column - 1)] |= bit_mask(cols[at(s.column - 1)], s.bit);
        }
        break;
      }
    }
  }
  for (std::size_t i = 0; i < cols.size(); ++i) {
    if (cols[i].kind == fbin) out.value(n, static_cast<int>(i) + 1) = bits[i];
  }
  return good;
}

/// Reads the rows of the records of table `t` into `out`: false when one is
/// refused, its messages given.
bool read_records(std::span<const csv::row> rows, const std::vector<std::optional<slot>>& slots,
                  const csv::row& headings, name_judge& judge, table_read& out, const file_errors& e) {
  const rec_t t = out.table;
  const auto record_at = static_cast<std::size_t>(
      std::find_if(slots.begin(), slots.end(),
                   [](const auto& s) { return s && s->what == slot::kind::record; }) -
      slots.begin());
  std::vector<std::size_t> row_of(static_cast<std::size_t>(rec_count[at(t)]), 0);
  bool good = true;
  for (const csv::row& r : rows) {
    if (csv::empty_from(r, 0)) continue;
    const std::optional<int> n = record_of(t, cell_of(r, record_at), r.number, e);
    if (!n) {
      good = false;
      continue;
    }
    std::size_t& seen = row_of[at(*n)];
    if (seen != 0) {
      e.at_row(r.number,
               "record " + std::to_string(*n) + " is given twice, in row " + std::to_string(seen) + " too");
      good = false;
      continue;
    }
    seen = r.number;
    good = read_record(*n, r, slots, headings, judge, out, e) && good;
  }
  for (std::size_t n = 0; n < row_of.size(); ++n) {
    if (row_of[n] == 0) {
      e.at_file("record " + std::to_string(n) + " has no row");
      good = false;
    }
  }
  return good;
}

/// The bytes of the file `name`: none when it cannot be opened or read.
std::optional<std::string> file_bytes(const std::string& name) {
  script_source src;
  const int fd = open_script(name.c_str(), src);
  if (fd < 0) return std::nullopt;
  std::string bytes;
  constexpr std::size_t piece = 65536;
  const auto buf = std::make_unique_for_overwrite<char[]>(piece);
  for (;;) {
    const long long n = os::read(fd, buf.get(), piece);
    if (n < 0) return std::nullopt;
    if (n == 0) {
      // Values are read where they stand, past their end at times.
      bytes.append(text_padding, '\0');
      return bytes;
    }
    bytes.append(buf.get(), static_cast<std::size_t>(n));
  }
}

/// Reads the file `name` over the game into `out`: false when it is
/// refused, its messages in `errors`.
bool read_table_file(const std::string& name, name_judge& judge, table_read& out,
                     std::vector<std::string>& errors) {
  const file_errors e{name, errors};
  out.file = name;
  const std::optional<std::string> bytes = file_bytes(name);
  if (!bytes) {
    e.at_file("could not be opened or read");
    return false;
  }
  std::size_t open_row = 0;
  csv::sheet sheet;
  judge.text = std::string_view(*bytes).substr(0, bytes->size() - text_padding);
  if (!csv::read_rows(judge.text, sheet, open_row)) {
    e.at_row(open_row, "a quote opened here is never closed");
    return false;
  }
  const std::vector<csv::row>* rows = &sheet.rows;
  if (rows->size() < 2) {
    e.at_file("not a table that vek-mod export wrote: it has no headings");
    return false;
  }
  const std::optional<rec_t> t = table_named((*rows)[0], judge.here, e);
  if (!t) return false;
  out.start(*t);
  out.print = cell_of((*rows)[0], 3);
  std::vector<std::optional<slot>> slots;
  if (!read_headings(*t, (*rows)[1], slots, e)) return false;
  return read_records(std::span(*rows).subspan(2), slots, (*rows)[1], judge, out, e);
}

/// The changes from `now` to the table of `next`, into `m`, in the order
/// of their fields.
void add_changes(const game_state& now, table_read& next, mod& m) {
  const rec_t t = next.table;
  const auto cols = columns_of(t);
  const auto length = static_cast<std::size_t>(record_length(t));
  const dword* read = next.values.data();
  for (int n = 0; n < rec_count[at(t)]; ++n) {
    if (next.renamed[at(n)]) m.add_name({t, n, 0}, now.name(t, n), next.names[at(n)]);
    // The game's record read where it lies, column by column as the
    // values read are kept.
    const byte* record = now.blocks[at(t)].data() + at(n) * length;
    for (std::size_t c = 0; c < cols.size(); ++c, ++read) {
      const dword a = value_in(record, cols[c]);
      if (a != *read) m.add_value({t, n, static_cast<int>(c) + 1}, a, *read);
    }
  }
}

/// Room in `m` for every change that `reads` could make over `now`, so
/// that adding them never moves those made before.
void reserve_changes(const game_state& now, const std::vector<table_read>& reads, mod& m) {
  std::size_t fields = 0;
  std::size_t names = 0;
  std::size_t bytes = 0;
  for (const table_read& r : reads) {
    fields += r.values.size();
    for (std::size_t n = 0; n < r.names.size(); ++n) {
      if (!r.renamed[n]) continue;
      names += 2;
      bytes += now.name(r.table, static_cast<int>(n)).size() + r.names[n].size();
    }
  }
  m.reserve(fields + names / 2, names, bytes);
}

/// The files of `o` read over `game` as one mod into `m`: false when one
/// is refused, every message given.
bool read_import(const console& io, const import_options& o, game_read& game, mod& m) {
  // The edition is a CRC of the whole executable: found once for every file.
  name_judge judge{game,
                   static_cast<std::size_t>(measure_gamever(game.gamever.view()).room),
                   edition_of(game.exe.bytes()),
                   {},
                   {}};
  std::vector<std::string> errors;
  std::vector<table_read> reads;
  for (const std::string& f : o.files) {
    table_read r;
    if (!read_table_file(f, judge, r, errors)) continue;
    const file_errors e{f, errors};
    const auto twice =
        std::find_if(reads.begin(), reads.end(), [&r](const table_read& x) { return x.table == r.table; });
    if (twice != reads.end()) {
      e.at_file(std::string(directive[at(r.table)]) + " is given by " + shown(twice->file) + " too");
    } else if (r.print != fingerprint(game.tables, r.table)) {
      e.at_file(std::string("the game's ") + directive[at(r.table)] +
                " changed since it was exported: export it again and make the edits there");
    }
    reads.push_back(std::move(r));
  }
  for (const std::string& e : errors) io.err << e << '\n';
  if (!errors.empty()) return false;
  m.file = o.files.front();
  m.made_from = judge.here;
  // In the order of the tables, as a mod's text keeps them.
  std::sort(reads.begin(), reads.end(),
            [](const table_read& a, const table_read& b) { return a.table < b.table; });
  reserve_changes(game.tables, reads, m);
  for (table_read& r : reads) add_changes(game.tables, r, m);
  return true;
}

/// import -o: the mod written into the file, no game file touched.
int import_to_file(const console& io, const import_options& o) {
  game_files game;
  run_lock lock;
  bool locked = false;
  if (const err_c rc = open_game_dir(game, lock, false, locked); rc != no_error)
    return io.fail(game_dir_problem(rc, game));
  game_read current;
  if (const err_c rc = read_game(game, current, true); rc != no_error) return io.fail(rc);
  mod m;
  if (!read_import(io, o, current, m)) return io.fail("nothing written");
  if (const int rc = write_out_file(io, o.out_file, mod_text(m)); rc != ok) return rc;
  return m.changes.empty() ? ok : differ;
}

}  // namespace

int export_tables(const console& io, const export_options& o) {
  std::vector<rec_t> tables;
  for (rec_t t = 0; t < rec_t_cnt; ++t) {
    if (o.keywords.empty() ||
        std::find(o.keywords.begin(), o.keywords.end(), directive[at(t)]) != o.keywords.end())
      tables.push_back(t);
  }
  if (!o.dir.empty() && kind_of(o.dir.c_str()) != file_kind::directory)
    return io.fail(shown(o.dir) + ": not a directory");
  game_files game;
  run_lock lock;
  bool locked = false;
  if (const err_c rc = open_game_dir(game, lock, false, locked); rc != no_error)
    return io.fail(game_dir_problem(rc, game));
  game_read read;
  if (const err_c rc = read_game(game, read, false); rc != no_error) return io.fail(rc);
  const edition made_from = edition_of(read.exe.bytes());
  // Every file made before the first is written: a name refused leaves
  // none half done.
  std::vector<std::string> files;
  for (const rec_t t : tables) {
    int refused = 0;
    std::optional<std::string> text = table_file(read.tables, made_from, t, refused);
    if (!text) {
      return io.fail(field_text({t, refused, 0}) +
                     ": the name holds a CR, which a spreadsheet cannot keep: nothing written");
    }
    files.push_back(std::move(*text));
  }
  for (std::size_t i = 0; i < tables.size(); ++i) {
    if (const int rc = write_out_file(io, file_in(o, tables[i]), files[i]); rc != ok) return rc;
  }
  return ok;
}

int import_tables(const console& io, const import_options& o) {
  if (!o.out_file.empty()) return import_to_file(io, o);
  apply_game g;
  if (const auto refused = open_for_apply(io, g)) return *refused;
  mod m;
  if (!read_import(io, o, g.current, m)) return io.fail("nothing changed");
  std::string text = mod_text(m);
  apply_options a;
  a.dry_run = o.dry_run;
  return apply_made(io, a, g, std::move(m), std::move(text));
}

}  // namespace vek::mod_tool
