#include "csv.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <utility>

#include "encoding.h"
#include "words.h"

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
  }
  if ((lead & 0xE0) == 0xC0) {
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

/// Reads the quoted cell at `p` into `r`, `p` moved past it; false when
/// its closing quote never comes. A cell whose quotes were doubled is kept
/// in `unquoted` as it reads; text after the closing quote is the cell's.
bool read_quoted(const char*& p, const char* end, char sep, std::vector<std::string_view>& cells,
                 std::deque<std::string>& unquoted) {
  const auto ends_cell = [sep](char c) { return c == sep || c == '\n' || c == '\r'; };
  const char* from = ++p;
  const char* q = static_cast<const char*>(std::memchr(p, '"', static_cast<std::size_t>(end - p)));
  if (q == nullptr) return false;
  if (q + 1 == end || q[1] != '"') {
    p = q + 1;
    if (p == end || ends_cell(*p)) {
      cells.emplace_back(from, static_cast<std::size_t>(q - from));
      return true;
    }
  }
  // Quotes doubled, or text after the closing one: the cell made anew.
  std::string& cell = unquoted.emplace_back();
  for (p = from;;) {
    if (p == end) return false;
    const char c = *p++;
    if (c != '"') {
      cell += c;
    } else if (p != end && *p == '"') {
      cell += '"';
      ++p;
    } else {
      break;
    }
  }
  while (p != end && !ends_cell(*p)) cell += *p++;
  cells.emplace_back(cell);
  return true;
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

char* put_name(char* p, std::string_view name) {
  *p++ = ',';
  // Most names are printable ASCII that begins with a letter: the cell as
  // it is.
  const bool plain = !name.empty() && ascii_letter(name.front()) && name.back() != ' ' &&
                     std::all_of(name.begin(), name.end(), [](char c) {
                       return c >= ' ' && c <= '~' && c != ',' && c != ';' && c != '"';
                     });
  if (plain && !needs_guard(name)) {
    std::memcpy(p, name.data(), name.size());
    return p + name.size();
  }
  const std::optional<std::string> cell = name_cell(name);
  if (!cell) return nullptr;
  std::string quoted;
  append_cell(quoted, *cell, true);
  return std::copy(quoted.begin(), quoted.end(), p);
}

name_trouble name_from_cell(std::string_view cell, std::string& out, char32_t& outside) {
  out.clear();
  if (!cell.empty() && cell.front() == '\'') cell.remove_prefix(1);
  // Most names are ASCII without a CR: taken whole.
  if (std::all_of(cell.begin(), cell.end(),
                  [](char c) { return static_cast<unsigned char>(c) < 0x80 && c != '\r'; })) {
    out.assign(cell);
    return name_trouble::none;
  }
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

/// The end of the unquoted cell at `p`: the first separator or line end
/// from there, or `end`. Eight bytes at a time while there are as many.
const char* cell_end(const char* p, const char* end, char sep) {
  if constexpr (words::usable) {
    for (; end - p >= 8; p += 8) {
      const std::uint64_t x = words::load(p);
      const std::uint64_t hit = words::bytes_equal(x, static_cast<unsigned char>(sep)) |
                                words::bytes_equal(x, '\n') | words::bytes_equal(x, '\r');
      if (hit != 0) return p + words::first(hit);
    }
  }
  while (p != end && *p != sep && *p != '\n' && *p != '\r') ++p;
  return p;
}

bool read_rows(std::string_view text, sheet& out, std::size_t& open_row) {
  if (text.starts_with(bom)) text.remove_prefix(bom.size());
  const char sep = separator_of(text);
  const char* p = text.data();
  const char* const end = p + text.size();
  // Where each row's cells begin among them all, made spans once every
  // cell is in place.
  std::vector<std::size_t> first;
  out.cells.reserve(text.size() / 4);
  while (p != end) {
    first.push_back(out.cells.size());
    const std::size_t number = first.size();
    for (;;) {
      if (*p != '"') {
        const char* q = cell_end(p, end, sep);
        out.cells.emplace_back(p, static_cast<std::size_t>(q - p));
        p = q;
      } else if (!read_quoted(p, end, sep, out.cells, out.unquoted)) {
        open_row = number;
        return false;
      }
      if (p == end) break;
      const char c = *p++;
      if (c == sep) {
        if (p == end) out.cells.emplace_back();
        continue;
      }
      if (c == '\r' && p != end && *p == '\n') ++p;
      break;
    }
  }
  first.push_back(out.cells.size());
  out.rows.resize(first.size() - 1);
  for (std::size_t i = 0; i + 1 < first.size(); ++i) {
    out.rows[i] = {std::span<const std::string_view>(out.cells).subspan(first[i], first[i + 1] - first[i]),
                   i + 1};
  }
  return true;
}

bool empty_from(const row& r, std::size_t from) {
  return std::all_of(r.cells.begin() + static_cast<std::ptrdiff_t>(std::min(from, r.cells.size())),
                     r.cells.end(), [](std::string_view c) { return c.empty(); });
}

}  // namespace vek::csv
