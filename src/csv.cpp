#include "csv.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <utility>

#include "encoding.h"

namespace vek::csv {

namespace {

/// Whether a cell must be quoted: it holds what would end it or a row, or
/// a quote; or a blank at an end, which some readers trim.
bool needs_quotes(std::string_view cell) {
  if (cell.find_first_of(",;\t\"\r\n") != std::string_view::npos) return true;
  return !cell.empty() && (cell.front() == ' ' || cell.back() == ' ');
}

bool ascii_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

bool same_letters(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return (x >= 'a' && x <= 'z' ? static_cast<char>(x - 'a' + 'A') : x) == y;
         });
}

/// Whether a spreadsheet could read `name` as anything but text. Only a
/// cell that begins with an ASCII letter is safe from numbers, dates,
/// formulas (= + - @) and the signs of money or of a negative number, (12)
/// and $12; of those, the truth values are not.
bool needs_guard(std::string_view name) {
  if (name.empty()) return false;
  if (!ascii_letter(name.front())) return true;
  return same_letters(name, "TRUE") || same_letters(name, "FALSE");
}

void append_utf8(std::string& out, char32_t u) {
  if (u < 0x80) {
    out += static_cast<char>(u);
  } else if (u < 0x800) {
    out += static_cast<char>(0xC0 | (u >> 6));
    out += static_cast<char>(0x80 | (u & 0x3F));
  } else {
    out += static_cast<char>(0xE0 | (u >> 12));
    out += static_cast<char>(0x80 | ((u >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (u & 0x3F));
  }
}

/// The byte of code page 437 whose character is `u`, found among the 128
/// above 0x7F; none when it has no such character.
std::optional<unsigned char> cp437_byte(char32_t u) {
  using entry = std::pair<char32_t, unsigned char>;
  static const std::array<entry, 128> sorted = [] {
    std::array<entry, 128> t{};
    for (std::size_t i = 0; i < t.size(); ++i) {
      const auto b = static_cast<unsigned char>(0x80 + i);
      t[i] = {encoding::to_unicode(b, encoding::code_page::cp437), b};
    }
    std::sort(t.begin(), t.end());
    return t;
  }();
  const auto it = std::lower_bound(sorted.begin(), sorted.end(), entry{u, 0});
  if (it == sorted.end() || it->first != u) return std::nullopt;
  return it->second;
}

/// The character of the UTF-8 sequence at `s[i]`, `i` moved past it; none
/// for bytes that are no UTF-8 (an overlong form, a surrogate, a cut).
std::optional<char32_t> next_char(std::string_view s, std::size_t& i) {
  const auto lead = static_cast<unsigned char>(s[i]);
  std::size_t more = 0;
  char32_t u = 0;
  char32_t least = 0;
  if (lead < 0x80) {
    ++i;
    return lead;
  } else if ((lead & 0xE0) == 0xC0) {
    more = 1, u = lead & 0x1FU, least = 0x80;
  } else if ((lead & 0xF0) == 0xE0) {
    more = 2, u = lead & 0x0FU, least = 0x800;
  } else if ((lead & 0xF8) == 0xF0) {
    more = 3, u = lead & 0x07U, least = 0x10000;
  } else {
    return std::nullopt;
  }
  if (s.size() - i <= more) return std::nullopt;
  for (std::size_t k = 1; k <= more; ++k) {
    const auto b = static_cast<unsigned char>(s[i + k]);
    if ((b & 0xC0) != 0x80) return std::nullopt;
    u = u << 6 | (b & 0x3FU);
  }
  if (u < least || u > 0x10FFFF || (u >= 0xD800 && u <= 0xDFFF)) return std::nullopt;
  i += more + 1;
  return u;
}

/// The separator the first row uses: the first comma, `;` or tab outside
/// quotes before its line end; a comma when there is none.
char separator_of(std::string_view text) {
  bool quoted = false;
  for (const char c : text) {
    if (c == '"') quoted = !quoted;
    if (quoted) continue;
    if (c == ',' || c == ';' || c == '\t') return c;
    if (c == '\n' || c == '\r') break;
  }
  return ',';
}

}  // namespace

void append_cell(std::string& out, std::string_view cell, bool first) {
  if (!first) out += ',';
  if (!needs_quotes(cell)) {
    out += cell;
    return;
  }
  out += '"';
  for (const char c : cell) {
    if (c == '"') out += '"';
    out += c;
  }
  out += '"';
}

std::optional<std::string> name_cell(std::string_view name) {
  if (name.find('\r') != std::string_view::npos) return std::nullopt;
  std::string cell;
  cell.reserve(name.size() + 1);
  if (needs_guard(name)) cell += '\'';
  for (const char c : name) {
    const auto b = static_cast<unsigned char>(c);
    append_utf8(cell, b < 0x80 ? char32_t{b} : encoding::to_unicode(b, encoding::code_page::cp437));
  }
  return cell;
}

name_trouble name_from_cell(std::string_view cell, std::string& out, char32_t& outside) {
  out.clear();
  if (!cell.empty() && cell.front() == '\'') cell.remove_prefix(1);
  for (std::size_t i = 0; i < cell.size();) {
    const std::optional<char32_t> u = next_char(cell, i);
    if (!u || *u == 0xFFFD) return name_trouble::damaged;
    if (*u == '\r') return name_trouble::cr;
    if (*u < 0x80) {
      out += static_cast<char>(*u);
      continue;
    }
    const std::optional<unsigned char> b = cp437_byte(*u);
    if (!b) {
      outside = *u;
      return name_trouble::not_cp437;
    }
    out += static_cast<char>(*b);
  }
  return name_trouble::none;
}

std::optional<std::vector<row>> read_rows(std::string_view text, std::size_t& open_row) {
  if (text.starts_with(bom)) text.remove_prefix(bom.size());
  const char sep = separator_of(text);
  std::vector<row> rows;
  row r{{std::string()}, 1};
  bool quoted = false;
  bool any = false;  // the row being read has a byte
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    std::string& cell = r.cells.back();
    any = true;
    if (quoted) {
      if (c != '"') {
        cell += c;
      } else if (i + 1 < text.size() && text[i + 1] == '"') {
        cell += '"';
        ++i;
      } else {
        quoted = false;
      }
    } else if (c == '"' && cell.empty()) {
      quoted = true;
    } else if (c == sep) {
      r.cells.emplace_back();
    } else if (c == '\r' || c == '\n') {
      if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
      const std::size_t next = r.number + 1;
      rows.push_back(std::exchange(r, row{{std::string()}, next}));
      any = false;
    } else {
      cell += c;
    }
  }
  if (quoted) {
    open_row = r.number;
    return std::nullopt;
  }
  if (any) rows.push_back(std::move(r));
  return rows;
}

bool empty_from(const row& r, std::size_t from) {
  return std::all_of(r.cells.begin() + static_cast<std::ptrdiff_t>(std::min(from, r.cells.size())),
                     r.cells.end(), [](const std::string& c) { return c.empty(); });
}

}  // namespace vek::csv
