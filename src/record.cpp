#include "record.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <new>
#include <optional>
#include <string>

#include "current.h"
#include "words.h"

namespace vek {

namespace {
constexpr int ref_width = max_lbl_len;
constexpr char quote = '"';
constexpr std::string_view colon = " : ";
constexpr std::string_view line_end = ";\r\n";  // a record line's end, as written

/// The table that a reference code designates.
rec_t ref_table(char fchar) { return static_cast<unsigned char>(fchar) - 1; }

/// Cuts `s` to the C string it stands for: everything from a NUL on would
/// be lost in the game files.
void cut_at_nul(std::string& s) {
  if (const auto nul = s.find('\0'); nul != std::string::npos) s.resize(nul);
}

/// The value of a reference field: a label of table `t` (whose labels are
/// `labels`), or a number.
err_c load_reference(input& in, const Labels& labels, rec_t t, std::uint64_t& value) {
  std::string token;
  if (in.get_token(token, max_lbl_len) != 0)
    return in.get_num(value, 10) == 0 ? no_error : e_label_or_decimal;
  cut_at_nul(token);
  const int limit = rec_count[at(t)];
  const int found = labels.find(token.c_str(), limit);
  if (found == limit) return e_unknown_label;
  value = static_cast<std::uint64_t>(found);
  return no_error;
}
}  // namespace

// ---- Writing ---------------------------------------------------------------

void Record::store(output& out, int maxname, int maxlbl) {
  output::cursor c(out);
  if (!store_head(c, maxname, maxlbl)) {
    // A name too long to take in one piece goes by the stream's calls.
    c.park();
    out.set_align(0);
    store_label(out, maxlbl);
    store_name(out, maxname);
  }
  data_port port = game.rdata(type).request_port(num);
  for (const char* f = format[at(type)]; *f != '\0'; ++f) {
    if (!store_field(out, c, *f, port)) return;
  }
  if (!c.need(line_end.size())) return;
  c.p = std::copy(line_end.begin(), line_end.end(), c.p);
}

bool Record::store_head(output::cursor& c, int maxname, int maxlbl) const {
  const std::string_view name = game.names(type).get_name(num);
  const char* const got = maxlbl > 0 ? game.labels(type).get_label(num) : nullptr;
  const std::string_view label = got != nullptr ? std::string_view(got) : std::string_view();
  // Every name byte may take two (a doubled quote, a CR LF), and padding
  // is written in whole runs of blanks.
  const std::size_t lbl_cols = std::max(label.size(), static_cast<std::size_t>(std::max(maxlbl, 0)));
  const std::size_t need = lbl_cols + 3 + 2 * name.size() + 2 +
                           static_cast<std::size_t>(std::max(maxname, 0)) + 2 * output::short_text;
  if (need > file_buf::room_limit) return false;
  if (!c.need(need)) return true;  // nothing more can be written anyway
  char* p = c.p;
  if (maxlbl > 0) {
    if (got == nullptr) {
      // No label: blanks keep the column, and without a colon the line
      // reads back as a record without label.
      p = output::pad_at(p, p + lbl_cols + 3);
    } else {
      std::memcpy(p, label.data(), label.size());
      p = output::pad_at(p + label.size(), p + lbl_cols);
      p = std::copy(colon.begin(), colon.end(), p);
    }
  }
  *p++ = quote;
  std::size_t line_ends = 0;
  char* const from = p;
  p = copy_name(p, name, line_ends);
  // The column counts a doubled quote as two characters, a line end as one.
  const auto written = static_cast<std::size_t>(p - from) - line_ends;
  *p++ = quote;
  const auto cols = static_cast<std::size_t>(std::max(maxname, 0));
  c.p = output::pad_at(p, p + (cols > written ? cols - written : 0));
  return true;
}

char* Record::copy_name(char* p, std::string_view name, std::size_t& line_ends) {
  // Whole words while no quote or line end is in them, then byte by byte.
  std::size_t i = 0;
  for (; name.size() - i >= 8; i += 8) {
    const std::uint64_t w = words::load(name.data() + i);
    if ((words::bytes_equal(w, quote) | words::bytes_equal(w, '\n')) != 0) break;
    std::memcpy(p, &w, 8);
    p += 8;
  }
  for (; i < name.size(); ++i) {
    const char ch = name[i];
    if (ch == quote) *p++ = quote;
    if (ch == '\n') {
      *p++ = '\r';
      ++line_ends;
    }
    *p++ = ch;
  }
  return p;
}

void Record::store_label(output& out, int maxlen) const {
  if (maxlen <= 0) return;
  const char* label = game.labels(type).get_label(num);
  if (label == nullptr) {
    // No label: blanks keep the column, and without a colon the line
    // reads back as a record without label.
    out.put_char(' ', maxlen + 3);
    return;
  }
  out.put_str(label, maxlen);
  out.put_text(" : ");
}

void Record::store_name(output& out, int maxlen) const {
  const std::string_view name = game.names(type).get_name(num);
  out.put_char(quote, 1);
  int written = 0;  // characters between the quotes, a doubled quote counting 2
  for (std::size_t from = 0; from <= name.size();) {
    const std::size_t q = std::min(name.find(quote, from), name.size());
    out.put_text(name.substr(from, q - from));
    written += static_cast<int>(q - from);
    if (q == name.size()) break;
    out.put_char(quote, 2);
    written += 2;
    from = q + 1;
  }
  out.put_char(quote, 1);
  out.put_char(' ', maxlen - written);
}

bool Record::store_field(output& out, output::cursor& c, char fchar, data_port& port) const {
  const int size = size_of(fchar);
  const f_type kind = type_of(fchar);
  if (kind == fnone) {
    port.seek(size);
    return true;
  }
  const dword v = port.request(size);
  const char* label = kind == flbl ? game.labels(ref_table(fchar)).get_label(static_cast<int>(v)) : nullptr;
  if (label == nullptr) {
    // A comma, then at most 32 characters, written with blanks beyond.
    if (!c.need(1 + 32 + output::short_text)) return false;
    *c.p = ',';
    c.p = kind == fbin ? output::format_flags(c.p + 1, v, 8 * size)
                       : output::format_decimal(c.p + 1, v, kind == fdec ? dec_width(size) : ref_width);
    return true;
  }
  const std::string_view text(label);
  if (text.size() > file_buf::room_limit / 2) {
    // Too long for one piece (only a generated label can be): by the
    // stream's calls.
    c.park();
    out.put_text(",");
    out.set_align(1);
    out.put_str(label, ref_width);
    return true;
  }
  if (!c.need(1 + ref_width + text.size() + output::short_text)) return false;
  char* p = c.p;
  *p++ = ',';
  p = output::pad_at(p, p + ref_width - std::min<std::size_t>(text.size(), ref_width));
  std::memcpy(p, text.data(), text.size());
  c.p = p + text.size();
  return true;
}

// ---- Reading ---------------------------------------------------------------

err_c Record::load(input& in) {
  try {
    if (load_line(in)) return no_error;
    if (const err_c rc = load_label(in); rc != no_error) return rc;
    if (const err_c rc = load_name(in); rc != no_error) return rc;
    data_port port = game.rdata(type).request_port(num);
    for (const char* f = format[at(type)]; *f != '\0'; ++f) {
      if (const err_c rc = load_field(in, *f, port); rc != no_error) return rc;
    }
  } catch (const std::bad_alloc&) {
    return e_out_of_memory;
  }
  return in.get_char(';') == 0 ? no_error : e_semicolon;
}

// The common line, on one line of the window with nothing unusual in it,
// read in one pass with a pointer. False leaves the stream as it was (the
// fields uploaded so far are read again): the general path above reads
// the line then, and gives every error.
bool Record::load_line(input& in) {
  const char* p = in.scan_begin();
  if (p == nullptr) return false;
  first = in.line_num;
  std::string_view label;
  if (*p != quote) {
    const char* end = input::scan_token(p, max_lbl_len);
    if (end == nullptr) return false;
    label = std::string_view(p, static_cast<std::size_t>(end - p));
    p = input::scan_blanks(end);
    if (*p != ':') return false;
    p = input::scan_blanks(p + 1);
    if (*p != quote) return false;
  }
  // Long names go the general way, which copies them in runs.
  constexpr int short_name = 64;
  const char* name_end = input::scan_string(p + 1, short_name, quote);
  if (name_end == nullptr) return false;
  const std::string_view name(p + 1, static_cast<std::size_t>(name_end - p - 1));
  p = name_end + 1;
  data_port port = game.rdata(type).request_port(num);
  for (const char* f = format[at(type)]; *f != '\0'; ++f) {
    p = load_field(p, *f, port);
    if (p == nullptr) return false;
  }
  p = input::scan_blanks(p);
  if (*p != ';') return false;
  // A name the checks refuse goes the general way too, which says why.
  if (check_with_game(name) != no_error) return false;
  if (game.labels(type).add_label_text(label) != no_error) return false;
  game.names(type).add_name_without_nul(name);  // the scan stops at control characters
  in.scan_commit(p + 1);
  return true;
}

const char* Record::load_field(const char* p, char fchar, data_port& port) const {
  const int size = size_of(fchar);
  const f_type kind = type_of(fchar);
  if (kind == fnone) {
    port.seek(size);
    return p;
  }
  p = input::scan_blanks(p);
  if (*p != ',') return nullptr;
  p = input::scan_blanks(p + 1);
  std::uint64_t value = 0;
  if (kind == fbin) {
    p = input::scan_number<2>(p, value);
  } else if (kind == fdec || is_digit(*p, 10) != 0) {
    p = input::scan_number<10>(p, value);
  } else {
    const char* end = input::scan_token(p, max_lbl_len);
    if (end == nullptr) return nullptr;
    const rec_t t = ref_table(fchar);
    const int limit = rec_count[at(t)];
    const int found = game.labels(t).find(std::string_view(p, static_cast<std::size_t>(end - p)), limit);
    if (found == limit) return nullptr;
    value = static_cast<std::uint64_t>(found);
    p = end;
  }
  if (p == nullptr || value > max_value(size)) return nullptr;
  port.upload(static_cast<dword>(value), size);
  return p;
}

err_c Record::load_label(input& in) {
  in.skip_ws();
  first = in.line_num;
  if (in.next_char() == quote) return game.labels(type).add_label(std::nullopt);
  std::string token;
  if (in.get_token(token, max_lbl_len) != 0) return e_label_or_name;
  cut_at_nul(token);
  // A token that is nothing before its NUL names no label: an empty label
  // could never be written back readably.
  std::optional<std::string> entry;
  if (!token.empty()) entry = std::move(token);
  if (game.labels(type).add_label(std::move(entry)) != no_error) return e_duplicate_label;
  return in.get_char(':') == 0 ? no_error : e_colon;
}

err_c Record::load_name(input& in) const {
  if (in.get_char(quote) != 0) return e_quote;
  // A name that stands whole in the bytes read ahead is checked and kept
  // from there: a copy fewer, which a long name feels.
  if (const auto whole = in.take_string(max_name_len - 1, quote)) return keep_name(*whole);
  // One working buffer for every other name; each name is then kept at its
  // own length.
  thread_local std::string scratch;
  if (in.get_string(scratch, max_name_len - 1, quote, 1) != 0) return e_quote;
  return keep_name(scratch);
}

err_c Record::keep_name(std::string_view name) const {
  if (const err_c rc = check_with_game(name); rc != no_error) return rc;
  game.names(type).add_name_without_nul(name);  // the check refuses a NUL
  return no_error;
}

err_c Record::load_field(input& in, char fchar, data_port& port) const {
  const int size = size_of(fchar);
  const f_type kind = type_of(fchar);
  if (kind == fnone) {
    port.seek(size);
    return no_error;
  }
  if (in.get_char(',') != 0) return e_comma;
  std::uint64_t value = 0;
  err_c rc = no_error;
  switch (kind) {
    case fdec: rc = in.get_num(value, 10) == 0 ? no_error : e_decimal; break;
    case fbin: rc = in.get_num(value, 2) == 0 ? no_error : e_flags; break;
    default: {
      const rec_t t = ref_table(fchar);
      rc = load_reference(in, game.labels(t), t, value);
      break;
    }
  }
  if (rc != no_error) return rc;
  // Judged by the value, not by its digits: leading zeros are fine.
  if (value > max_value(size)) return e_value_too_large;
  port.upload(static_cast<dword>(value), size);
  return no_error;
}

}  // namespace vek
