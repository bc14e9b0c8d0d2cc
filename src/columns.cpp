#include "columns.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cassert>
#include <cstdint>
#include <cstring>
#include <vector>

#include "catalogue.h"
#include "dataport.h"
#include "output.h"
#include "words.h"

namespace vek {

namespace {

struct table_columns {
  std::vector<column> shown;
  int length = 0;
};

/// Every table's shown columns, from the catalogue's formats.
std::array<table_columns, rec_t_cnt> make_columns() {
  std::array<table_columns, rec_t_cnt> a{};
  for (rec_t t = 0; t < rec_t_cnt; ++t) {
    int pos = 0;
    for (const char* f = format[at(t)]; *f != '\0'; ++f) {
      const int size = size_of(*f);
      if (type_of(*f) != fnone) a[at(t)].shown.push_back({*f, pos, size, type_of(*f)});
      pos += size;
    }
    a[at(t)].length = pos;
  }
  return a;
}

// Made when the program starts, from the catalogue, which is constant data:
// looked up for every field, so without the guard of a local static.
const std::array<table_columns, rec_t_cnt> all_columns = make_columns();

}  // namespace

std::span<const column> columns_of(rec_t t) { return all_columns[at(t)].shown; }

const column& column_of(rec_t t, int c) {
  const auto shown = columns_of(t);
  assert(c >= 1 && at(c) <= shown.size());
  return shown[at(c - 1)];
}

int record_length(rec_t t) { return all_columns[at(t)].length; }

dword value_in(const byte* record, const column& c) { return load_field(record + c.at, c.size); }

void set_value_in(byte* record, const column& c, dword v) { store_field(record + c.at, c.size, v); }

namespace {
/// Writes `v` in decimal at `p`, as extraction writes numbers; returns the
/// end.
[[gnu::always_inline]] inline char* put_decimal(char* p, dword v) { return output::put_decimal(p, v); }
/// Writes the NUL-terminated `text` at `p`; returns the end.
char* put_text(char* p, const char* text) {
  while (*text != '\0') *p++ = *text++;
  return p;
}
}  // namespace

char* put_value(char* p, const column& c, dword v) {
  switch (c.kind) {
    case fbin: return output::format_flags(p, v, 8 * c.size);
    case flbl: {
      const rec_t t = columns_detail::referred_table(c.code);
      if (std_label[at(t)] != nullptr && v < static_cast<dword>(rec_count[at(t)]))
        p = put_text(p, std_label[at(t)]);
      return put_decimal(p, v);
    }
    default: return put_decimal(p, v);
  }
}

void append_value(std::string& out, const column& c, dword v) {
  std::array<char, longest_value> text{};
  out.append(text.data(), put_value(text.data(), c, v));
}

std::string value_text(const column& c, dword v) {
  std::string text;
  append_value(text, c, v);
  return text;
}

err_c not_a_value(const column& c, std::string_view text) {
  if (c.kind == flbl && !text.empty() && is_digit(text[0], 10) == 0) return e_unknown_label;
  return c.kind == fbin ? e_flags : c.kind == fdec ? e_decimal : e_label_or_decimal;
}

namespace {
/// `text` followed by bytes that may be read, as the readers at a pointer
/// need it.
std::string padded(std::string_view text) {
  std::string s(text);
  s.append(text_padding, '\0');
  return s;
}
}  // namespace

err_c read_value(const column& c, std::string_view text, dword& v) {
  const std::string s = padded(text);
  const char* p = s.data();
  const char* const end = s.data() + text.size();
  dword got = 0;
  err_c rc = read_value_at(c, p, end, got);
  if (p != end) rc = not_a_value(c, text);
  if (rc == no_error) v = got;
  return rc;
}

char* put_record(char* p, rec_t t, int n) {
  if (std_label[at(t)] != nullptr) {
    p = put_text(p, std_label[at(t)]);
  } else {
    *p++ = '#';
  }
  return put_decimal(p, static_cast<dword>(n));
}

void append_record(std::string& out, rec_t t, int n) {
  std::array<char, longest_value> text{};
  out.append(text.data(), put_record(text.data(), t, n));
}

std::string record_text(rec_t t, int n) {
  std::string text;
  append_record(text, t, n);
  return text;
}

std::optional<int> read_record(rec_t t, std::string_view text) {
  const std::string s = padded(text);
  const char* p = s.data();
  const int n = read_record_at(t, p, s.data() + text.size());
  if (n < 0 || p != s.data() + text.size()) return std::nullopt;
  return n;
}

std::optional<rec_t> table_of(std::string_view keyword) {
  for (rec_t t = 0; t < rec_t_cnt; ++t) {
    if (keyword == directive[at(t)]) return t;
  }
  return std::nullopt;
}

namespace {

/// Copies `name` to `p` when it holds no quote, eight bytes at a time, the
/// last eight overlapping those before, each word checked as it goes; its
/// end, or null (bytes written up to there) when it holds one. REQUIRES:
/// at least 8 bytes.
char* put_if_no_quote(char* p, std::string_view name) {
  const auto put_word = [](char* to, const char* from) {
    const std::uint64_t w = words::load(from);
    std::memcpy(to, &w, sizeof w);
    return words::bytes_equal(w, '"') == 0;
  };
  for (std::size_t i = 0; i + 8 < name.size(); i += 8) {
    if (!put_word(p + i, name.data() + i)) return nullptr;
  }
  if (!put_word(p + name.size() - 8, name.data() + name.size() - 8)) return nullptr;
  return p + name.size();
}

}  // namespace

char* put_quoted(char* p, std::string_view name) {
  *p++ = '"';
  // Most names hold no quote: a mod's are copied whole, a word at a time,
  // and only one that holds a quote is written byte by byte.
  if (words::usable && name.size() >= 8) {
    if (char* end = put_if_no_quote(p, name)) {
      *end = '"';
      return end + 1;
    }
  }
  for (const char c : name) {
    *p++ = c;
    if (c == '"') *p++ = '"';  // a quote inside is written twice
  }
  *p++ = '"';
  return p;
}

void append_quoted(std::string& out, std::string_view name) {
  const std::size_t at = out.size();
  out.resize(at + quoted_room(name.size()));
  out.resize(static_cast<std::size_t>(put_quoted(out.data() + at, name) - out.data()));
}

std::string quoted(std::string_view name) {
  std::string q;
  append_quoted(q, name);
  return q;
}

}  // namespace vek
