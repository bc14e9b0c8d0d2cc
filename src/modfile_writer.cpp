// The writer of a mod's text: its lines made as extraction writes the
// values, in memory sized up front.
#include "modfile.h"

#include <algorithm>
#include <array>
#include <cassert>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "columns.h"
#include "output.h"
#include "shown.h"
#include "words.h"

namespace vek {

std::string field_text(const field_id& f) {
  return std::string(directive[at(f.table)]) + ' ' + record_text(f.table, f.record) + ' ' +
         (f.column == 0 ? std::string("name") : std::to_string(f.column));
}

namespace {
void append_field_value(std::string& out, const field_id& f, dword v, std::string_view name) {
  if (f.column == 0) {
    append_quoted(out, name);
  } else {
    append_value(out, column_of(f.table, f.column), v);
  }
}

/// Writes `text` at `p`; returns its end.
char* put_text(char* p, std::string_view text) {
  std::memcpy(p, text.data(), text.size());
  return p + text.size();
}

constexpr std::string_view arrow = " -> ";
constexpr std::string_view name_column = " name: ";

/// " C: ", what follows a record's label in a line of column C, for every
/// column below 100 (more than any table has) in pieces of equal size, so
/// that one is copied whole and the end set after it.
struct column_texts {
  static constexpr std::size_t piece = 8;
  static constexpr int count = 100;
  std::array<std::array<char, piece>, count> text{};
  std::array<std::uint8_t, count> size{};
};
constexpr column_texts make_column_texts() {
  column_texts t;
  for (std::size_t c = 0; c < column_texts::count; ++c) {
    std::size_t n = 0;
    t.text[c][n++] = ' ';
    if (c >= 10) t.text[c][n++] = static_cast<char>('0' + c / 10);
    t.text[c][n++] = static_cast<char>('0' + c % 10);
    t.text[c][n++] = ':';
    t.text[c][n++] = ' ';
    t.size[c] = static_cast<std::uint8_t>(n);
  }
  return t;
}
constexpr column_texts column_text = make_column_texts();

/// Room for " C: " of any column, a piece of `column_text` copied whole.
constexpr std::size_t column_room = 16;
/// Room for a line of values after its record's label, its line end with it.
constexpr std::size_t values_room = column_room + 2 * longest_value + arrow.size() + 1;
/// Room for a line of a name change beyond its names' quoted bytes, after
/// its record's label, its line end with it.
constexpr std::size_t names_room = name_column.size() + arrow.size() + 1;

/// Writes " C: " for column `c` (from 1) at `p`; returns its end. REQUIRES:
/// `column_room` bytes of room at `p`.
char* put_column(char* p, int c) {
  if (c >= column_texts::count) {
    *p++ = ' ';
    p = output::put_decimal(p, static_cast<dword>(c));
    *p++ = ':';
    *p++ = ' ';
    return p;
  }
  std::memcpy(p, column_text.text[at(c)].data(), column_texts::piece);
  const std::size_t written = column_text.size[at(c)];
  return p + written;
}

/// Writes the line of a change of column `c` (`k`) after its record's
/// label at `p`, without its line end; returns its end. REQUIRES:
/// `values_room` bytes of room at `p`.
char* put_values(char* p, int c, const column& k, dword old_value, dword new_value) {
  p = put_column(p, c);
  // Most columns are decimals: their kind is looked at once a line.
  if (k.kind == fdec) {
    p = output::put_decimal(p, old_value);
    p = put_text(p, arrow);
    return output::put_decimal(p, new_value);
  }
  p = put_value(p, k, old_value);
  p = put_text(p, arrow);
  return put_value(p, k, new_value);
}

/// The room a line of a name change from `old_name` to `new_name` needs
/// after its record's label, its line end with it.
std::size_t names_line_room(std::string_view old_name, std::string_view new_name) {
  return names_room + quoted_room(old_name.size()) + quoted_room(new_name.size());
}

/// Writes the line of a name change after its record's label at `p`,
/// without its line end; returns its end. REQUIRES: `names_line_room` of
/// the names at `p`.
char* put_names(char* p, std::string_view old_name, std::string_view new_name) {
  p = put_text(p, name_column);
  p = put_quoted(p, old_name);
  p = put_text(p, arrow);
  return put_quoted(p, new_name);
}

/// True when shown() shows each byte of `w` as it is: no control byte,
/// no backslash.
[[gnu::always_inline]] inline bool word_shows_as_is(std::uint64_t w) {
  return (words::below(w, 0x20) | words::bytes_equal(w, 0x7f) | words::bytes_equal(w, '\\')) == 0;
}

/// Copies `s` to `p` when shown() shows it as it is, and returns the end
/// of the copy; else null, with bytes written up to there. Eight bytes at
/// a time, the last eight overlapping those before, checked as they go:
/// a diff copies the name of each record it comments.
char* put_if_shown_as_is(char* p, std::string_view s) {
  if (!words::usable || s.size() < 8) {
    for (const char c : s) {
      if (static_cast<unsigned char>(c) < 0x20 || c == '\x7f' || c == '\\') return nullptr;
      *p++ = c;
    }
    return p;
  }
  const auto put_word = [](char* to, const char* from) {
    const std::uint64_t w = words::load(from);
    std::memcpy(to, &w, sizeof w);
    return word_shows_as_is(w);
  };
  for (std::size_t i = 0; i + 8 < s.size(); i += 8) {
    if (!put_word(p + i, s.data() + i)) return nullptr;
  }
  if (!put_word(p + s.size() - 8, s.data() + s.size() - 8)) return nullptr;
  return p + s.size();
}

/// The most bytes of a section's first lines.
constexpr std::size_t section_room = 64;
}  // namespace

std::string about_refusal(std::string_view text) {
  if (text.size() > about_room)
    return "has " + std::to_string(text.size()) + " bytes, at most " + std::to_string(about_room);
  const auto control = [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == '\x7f'; };
  if (std::any_of(text.begin(), text.end(), control)) return "holds a control byte";
  return {};
}

std::string about_text(const mod_about& about) {
  std::string text;
  const auto part = [&text](std::string_view piece) {
    if (!text.empty()) text += ' ';
    text += piece;
  };
  if (!about.title.empty()) part('"' + about.title + '"');
  if (!about.version.empty()) part("version " + about.version);
  if (!about.author.empty()) part("by " + about.author);
  return text;
}

mod_writer::mod_writer(const edition& made_from, std::size_t lines, const mod_about& about) {
  std::string header =
      std::string(mod_magic) + std::to_string(mod_format) + "\n%edition=" + to_string(made_from) + '\n';
  for (const about_key& k : about_keys) {
    const std::string& text = about.*k.text;
    if (!text.empty()) header.append(k.key).append(text) += '\n';
  }
  // Lines of values need at most their room; names may need more, and
  // growing then is cheap beside their bytes.
  const std::size_t size = header.size() + rec_t_cnt * section_room + lines * (longest_value + values_room);
  bytes_ = std::make_unique_for_overwrite<char[]>(size);
  end_ = bytes_.get() + size;
  p_ = put_text(bytes_.get(), header);
}

void mod_writer::grow(std::size_t n) {
  const auto used = static_cast<std::size_t>(p_ - bytes_.get());
  const std::size_t size = 2 * static_cast<std::size_t>(end_ - bytes_.get()) + n;
  auto more = std::make_unique_for_overwrite<char[]>(size);
  std::memcpy(more.get(), bytes_.get(), used);
  bytes_ = std::move(more);
  p_ = bytes_.get() + used;
  end_ = bytes_.get() + size;
}

void mod_writer::start_record(const field_id& f) {
  if (f.table != table_) {
    table_ = f.table;
    shown_ = columns_of(f.table);
    const std::string_view keyword(directive[at(f.table)]);
    assert(keyword.size() + 4 <= section_room);
    char* p = room(section_room);
    *p++ = '\n';
    *p++ = '[';
    p = put_text(p, keyword);
    *p++ = ']';
    *p++ = '\n';
    p_ = p;
  }
  label_record_ = f.record;
  label_size_ = static_cast<std::size_t>(put_record(label_.data(), f.table, f.record) - label_.data());
  if (record_name_ && label_[0] == '#') name_record(f);
}

void mod_writer::name_record(const field_id& f) {
  const std::string_view held = record_name_(f.table, f.record);
  char* p = room(comment_opening.size() + label_.size() + 1 + held.size() + 1);
  p = start_comment(p);
  if (!held.empty()) {
    *p++ = ' ';
    p = put_if_shown_as_is(p, held);
    // A name's line end or control byte cannot end the comment: such a
    // name is shown, as messages show it.
    if (p == nullptr) [[unlikely]] {
      name_record_shown(held);
      return;
    }
  }
  *p++ = '\n';
  p_ = p;
}

void mod_writer::name_record_shown(std::string_view held) {
  const std::string name = shown(held);
  char* p = room(comment_opening.size() + label_.size() + 1 + name.size() + 1);
  p = start_comment(p);
  *p++ = ' ';
  p = put_text(p, name);
  *p++ = '\n';
  p_ = p;
}

void mod_writer::add_value(const field_id& f, dword old_value, dword new_value) {
  char* p = start_line(f, values_room);
  assert(f.column >= 1 && at(f.column) <= shown_.size());
  p = put_values(p, f.column, shown_[at(f.column - 1)], old_value, new_value);
  *p++ = '\n';
  p_ = p;
}

void mod_writer::add_name(const field_id& f, std::string_view old_name, std::string_view new_name) {
  char* p = start_line(f, names_line_room(old_name, new_name));
  p = put_names(p, old_name, new_name);
  *p++ = '\n';
  p_ = p;
}

text_bytes mod_writer::finish() && {
  const auto size = static_cast<std::size_t>(p_ - bytes_.get());
  return {std::move(bytes_), size};
}

std::string field_value_text(const field_id& f, dword v, std::string_view name) {
  std::string text;
  append_field_value(text, f, v, name);
  return text;
}

std::string change_line(const mod& m, const change& c) {
  const std::string_view old_name = c.is_name() ? m.old_name(c) : std::string_view();
  const std::string_view new_name = c.is_name() ? m.new_name(c) : std::string_view();
  std::string text(longest_value + (c.is_name() ? names_line_room(old_name, new_name) : values_room), '\0');
  char* p = put_record(text.data(), c.field.table, c.field.record);
  p = c.is_name()
          ? put_names(p, old_name, new_name)
          : put_values(p, c.field.column, column_of(c.field.table, c.field.column), c.old_value, c.new_value);
  text.resize(static_cast<std::size_t>(p - text.data()));
  return text;
}

std::string mod_text(const mod& m) {
  // A mod read back is in order already: sorting a copy would move every
  // change once more.
  const auto by_field = [](const change& a, const change& b) { return a.field < b.field; };
  std::vector<change> sorted;
  const bool in_order = std::is_sorted(m.changes.begin(), m.changes.end(), by_field);
  if (!in_order) {
    sorted = m.changes;
    std::sort(sorted.begin(), sorted.end(), by_field);
  }
  mod_writer out(m.made_from, m.changes.size(), m.about);
  for (const change& c : in_order ? m.changes : sorted) {
    if (c.is_name()) {
      out.add_name(c.field, m.old_name(c), m.new_name(c));
    } else {
      out.add_value(c.field, c.old_value, c.new_value);
    }
  }
  return std::string(std::move(out).finish().view());
}

}  // namespace vek
