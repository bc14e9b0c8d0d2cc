#include "modfile.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cassert>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <span>

#include "columns.h"
#include "globdata.h"
#include "output.h"
#include "shown.h"

namespace vek {

namespace {

/// The longest line a change can need: two names, each byte of them
/// possibly doubled, with room for the rest. Longer lines are refused
/// rather than held, comments aside, which are never held at all.
constexpr std::size_t longest_line = 4 * static_cast<std::size_t>(max_name_len) + 4096;

/// The mod's lines, read through a buffer of fixed size. A line that lies
/// whole in the buffer is seen there, not copied. Every line handed out is
/// followed by a byte that is its LF, a CR or a NUL, so a scan that stops
/// at such a byte needs no test for the line's end.
class line_source {
 public:
  explicit line_source(const byte_reader& in)
      : in_(in), buf_(std::make_unique_for_overwrite<char[]>(buffer_size + padding)) {}

  /// Bytes that a look ahead of `window` may ask for.
  static constexpr std::size_t window_size = 256;
  /// The buffered bytes from the next line on, at least `window_size` of
  /// them unless the input ends first, followed by `padding` NUL bytes: a
  /// line read there need not be looked for first. Empty at the end.
  std::string_view window() {
    if (len_ - pos_ < window_size && !eof_ && !failed_) {
      // What is left moves to the front, and more is read behind it.
      std::memmove(buf_.get(), buf_.get() + pos_, len_ - pos_);
      len_ -= pos_;
      pos_ = 0;
      while (len_ < window_size && !eof_ && !failed_) {
        const long long n = in_(buf_.get() + len_, buffer_size - len_);
        if (n < 0) failed_ = true;
        if (n <= 0) {
          eof_ = true;
        } else {
          len_ += static_cast<std::size_t>(n);
        }
      }
      pad();
    }
    return {buf_.get() + pos_, len_ - pos_};
  }
  /// Takes the next `lines` lines, `n` bytes of the window with their
  /// line ends.
  void consume(std::size_t n, unsigned lines) {
    pos_ += n;
    number_ += lines;
  }
  /// True when no byte is left to read beyond the buffer.
  bool all_read() const { return eof_ || failed_; }
  enum class got { line, end, failed, too_long };
  /// The next line into `line`, without its LF (nor a CR right before it),
  /// valid until the next call; with `skip_comments`, lines that begin
  /// with "/" are passed over without being held. `number()` is then the
  /// line's number.
  got next(std::string_view& line, bool skip_comments) {
    for (;;) {
      line = {};
      if (!have()) return failed_ ? got::failed : got::end;
      ++number_;
      if (skip_comments && buf_[pos_] == '/') {
        if (!skip_line()) return got::failed;
        continue;
      }
      return take_line(line);
    }
  }
  unsigned number() const { return number_; }

 private:
  /// True when a byte is buffered, reading more when needed.
  bool have() {
    if (pos_ < len_) return true;
    if (eof_ || failed_) return false;
    const long long n = in_(buf_.get(), buffer_size);
    pos_ = 0;
    len_ = n > 0 ? static_cast<std::size_t>(n) : 0;
    pad();
    if (n < 0) failed_ = true;
    if (n <= 0) eof_ = true;
    return len_ > 0;
  }
  void pad() { std::memset(buf_.get() + len_, 0, padding); }

  static constexpr std::size_t buffer_size = std::size_t{64} * 1024;
  static constexpr std::size_t padding = 16;
  /// Where the buffered bytes' next LF is, or null.
  const char* next_lf() const {
    return static_cast<const char*>(std::memchr(buf_.get() + pos_, '\n', len_ - pos_));
  }
  /// Passes over the rest of the line and its LF.
  bool skip_line() {
    while (have()) {
      if (const char* lf = next_lf()) {
        pos_ = static_cast<std::size_t>(lf - buf_.get()) + 1;
        return true;
      }
      pos_ = len_;
    }
    return !failed_;
  }
  static std::string_view without_cr(std::string_view s) {
    if (!s.empty() && s.back() == '\r') s.remove_suffix(1);
    return s;
  }
  got take_line(std::string_view& line) {
    const char* from = buf_.get() + pos_;
    if (const char* lf = next_lf()) {
      pos_ = static_cast<std::size_t>(lf - buf_.get()) + 1;
      line = without_cr(std::string_view(from, static_cast<std::size_t>(lf - from)));
      return got::line;
    }
    // Across the buffer's end: gathered.
    scratch_.assign(from, len_ - pos_);
    pos_ = len_;
    while (have()) {
      from = buf_.get() + pos_;
      const char* lf = next_lf();
      const std::size_t n = lf != nullptr ? static_cast<std::size_t>(lf - from) : len_ - pos_;
      if (scratch_.size() + n > longest_line) return skip_line() ? got::too_long : got::failed;
      scratch_.append(from, n);
      pos_ += n;
      if (lf != nullptr) {
        ++pos_;
        break;
      }
    }
    if (failed_) return got::failed;
    if (scratch_.size() > longest_line) return got::too_long;
    line = without_cr(scratch_);
    return got::line;
  }

  const byte_reader& in_;
  std::unique_ptr<char[]> buf_;  // filled before it is read, never zeroed first
  std::string scratch_;
  std::size_t pos_ = 0;
  std::size_t len_ = 0;
  bool eof_ = false;
  bool failed_ = false;
  unsigned number_ = 0;
};

bool is_blank(char c) { return c == ' ' || c == '\t'; }

/// The text of a result, starting in lower case, for a line of a message.
std::string result_in_line(err_c code) {
  std::string s = result_words(code);
  if (!s.empty() && s[0] >= 'A' && s[0] <= 'Z' && (s.size() < 2 || s[1] < 'A' || s[1] > 'Z'))
    s[0] = static_cast<char>(s[0] - 'A' + 'a');
  return s;
}

/// A reading failure: its message; the line is the reader's.
struct failure {
  std::string text;
};

/// One change line being read: its text, pulled line by line where a name
/// goes on past a line end.
class change_reader {
 public:
  change_reader(std::string_view text, line_source& lines) : s_(text), lines_(lines) {}

  void skip_blanks() {
    while (p_ < s_.size() && is_blank(s_[p_])) ++p_;
  }
  bool at_end() const { return p_ >= s_.size(); }
  /// The item up to a blank, a ':' or the end.
  std::string_view item() {
    const std::size_t from = p_;
    while (p_ < s_.size() && !is_blank(s_[p_]) && s_[p_] != ':') ++p_;
    return s_.substr(from, p_ - from);
  }
  /// A value other than a name: up to a blank, "->" or the end.
  std::string_view value_item() {
    const std::size_t from = p_;
    while (p_ < s_.size() && !is_blank(s_[p_]) && !(s_[p_] == '-' && p_ + 1 < s_.size() && s_[p_ + 1] == '>'))
      ++p_;
    return s_.substr(from, p_ - from);
  }
  bool take(std::string_view what) {
    if (s_.substr(p_).substr(0, what.size()) != what) return false;
    p_ += what.size();
    return true;
  }
  /// A quoted name, pulling lines while it goes on.
  std::optional<failure> name(std::string& out) {
    out.clear();
    if (!take("\"")) return failure{"quote expected"};
    for (;;) {
      const std::size_t q = s_.find('"', p_);
      if (q == std::string_view::npos) {
        out.append(s_.substr(p_));
        p_ = s_.size();
        if (out.size() >= static_cast<std::size_t>(max_name_len)) return too_long();
        std::string_view more;
        switch (lines_.next(more, false)) {
          case line_source::got::line: break;
          case line_source::got::too_long: return too_long();
          case line_source::got::end: return failure{"the name is not closed by a quote"};
          case line_source::got::failed: return failure{"could not be read"};
        }
        // Every CR before the line end is the line end's, not only the
        // one the line lost: no name read holds CR LF, which the text of
        // a mod could not give back.
        while (!out.empty() && out.back() == '\r') out.pop_back();
        out.push_back('\n');
        s_ = more;
        p_ = 0;
        continue;
      }
      out.append(s_.substr(p_, q - p_));
      p_ = q + 1;
      if (p_ < s_.size() && s_[p_] == '"') {
        out.push_back('"');
        ++p_;
      } else {
        break;
      }
      if (out.size() >= static_cast<std::size_t>(max_name_len)) return too_long();
    }
    if (out.size() >= static_cast<std::size_t>(max_name_len)) return too_long();
    return std::nullopt;
  }

 private:
  static failure too_long() {
    return failure{"a name has at most " + std::to_string(max_name_len - 1) + " bytes"};
  }
  std::string_view s_;  // the line being read
  std::size_t p_ = 0;
  line_source& lines_;
};

/// The column that `text` names in table `t`: 0 for "name".
std::optional<int> read_column(rec_t t, std::string_view text) {
  if (text == "name") return 0;
  if (text.empty()) return std::nullopt;
  std::size_t c = 0;
  for (const char ch : text) {
    if (ch < '0' || ch > '9') return std::nullopt;
    // Leading zeros do not count, as in a value; past the columns, the
    // number is no column whatever digits follow.
    if (c <= columns_of(t).size()) c = c * 10 + static_cast<std::size_t>(ch - '0');
  }
  if (c < 1 || c > columns_of(t).size()) return std::nullopt;
  return static_cast<int>(c);
}

/// True when `name` is a version string too long for its room.
bool past_room(rec_t t, std::string_view name, const mod_checks& checks) {
  return names_from_executable(t) && name.size() + 1 > checks.gamever_room;
}

/// Whether `name` may be the NEW of record `k` of table `t`.
std::optional<failure> judge_new_name(rec_t t, int k, std::string_view name, const mod_checks& checks) {
  if (past_room(t, name, checks)) {
    return failure{"the version string's room holds " + std::to_string(checks.gamever_room - 1) +
                   " bytes, the new one has " + std::to_string(name.size())};
  }
  const err_c rc = checks.name_fit ? checks.name_fit(t, k, name) : no_error;
  if (rc != no_error) return failure{"new name: " + result_in_line(rc)};
  return std::nullopt;
}

/// Whether `name` may be the NEW of record `k` of table `t`, as
/// `judge_new_name` says without a message.
bool fits(rec_t t, int k, std::string_view name, const mod_checks& checks) {
  if (past_room(t, name, checks)) return false;
  return !checks.name_fit || checks.name_fit(t, k, name) == no_error;
}

/// One value of change `c`: into the name or the value, judged.
std::optional<failure> read_one(change_reader& r, const change& c, const char* which, std::string& name,
                                dword& v) {
  r.skip_blanks();
  if (c.is_name()) {
    if (auto f = r.name(name)) return failure{std::string(which) + " name: " + f->text};
    if (name.find('\0') != std::string::npos)
      return failure{std::string(which) + " name: " + result_in_line(e_name_nul)};
    return std::nullopt;
  }
  const std::string_view text = r.value_item();
  const err_c rc = read_value(column_of(c.field.table, c.field.column), text, v);
  if (rc != no_error)
    return failure{std::string(which) + " value \"" + shown(text) + "\": " + result_in_line(rc)};
  return std::nullopt;
}

/// The 8 bytes at `p`, the first lowest, whatever the host.
[[gnu::always_inline]] inline std::uint64_t word_at(const char* p) {
  std::uint64_t w = 0;
  if constexpr (std::endian::native == std::endian::little) {
    std::memcpy(&w, p, 8);
  } else {
    for (int i = 7; i >= 0; --i) w = w << 8 | static_cast<unsigned char>(p[i]);
  }
  return w;
}

/// Up to 8 decimal digits at `p` (which has 8 bytes to read): their count,
/// and their value in `v`. Eight at a time, as one word.
[[gnu::always_inline]] inline unsigned eight_digits(const char* p, std::uint64_t& v) {
  const std::uint64_t w = word_at(p);
  constexpr std::uint64_t ones = 0x0101010101010101ULL;
  // A digit byte becomes 0 to 9. A byte below '0' borrows from the next,
  // which lies after a non-digit and so does not count.
  const std::uint64_t x = w - ones * '0';
  // Up to the first non-digit, no byte carries: a byte is no digit when
  // its high bit is set or, below it, it is 10 or more.
  const std::uint64_t not_digit = (x | (x + ones * 0x76)) & (ones * 0x80);
  const auto n = static_cast<unsigned>(not_digit == 0 ? 64 : std::countr_zero(not_digit)) / 8;
  if (n == 0) {
    v = 0;
    return 0;
  }
  // The digits to the top, the first the most significant, then folded
  // pairwise: 8 digits of one byte each, 4 of two, 2 of four, 1.
  std::uint64_t d = x << (8 * (8 - n));
  d = (d * 10 + (d >> 8)) & 0x00FF00FF00FF00FFULL;
  d = (d * ((std::uint64_t{100} << 16) + 1)) >> 16 & 0x0000FFFF0000FFFFULL;
  d = (d * ((std::uint64_t{10000} << 32) + 1)) >> 32;
  v = d;
  return n;
}

/// What the change lines of one section share, looked up once.
struct section_info {
  rec_t table = 0;
  std::span<const column> columns;
  const char* label = "#";      // what its records' labels begin with
  std::size_t first_field = 0;  // the index of its record 0's name
  std::size_t stride = 1;       // the fields of a record, its name among them
  bool names_built_in = false;
  // The record of the last line read, by its first bytes: its label and
  // the space after it (`last_mask` keeps those bytes of a word). Lines of
  // one record follow each other. A word no line begins with stands for
  // none: no word masked to nothing is 1.
  static constexpr std::uint64_t no_word = 1;
  std::uint64_t last_word = no_word;
  std::uint64_t last_mask = 0;
  unsigned last_size = 0;
  int last_record = 0;

  explicit section_info(rec_t t)
      : table(t),
        columns(columns_of(t)),
        label(std_label[at(t)] != nullptr ? std_label[at(t)] : "#"),
        first_field(field_index({t, 0, 0})),
        stride(columns.size() + 1),
        names_built_in(vek::names_built_in(t)) {}
  std::size_t field_of(int record, int column) const {
    return first_field + at(record) * stride + at(column);
  }
};

/// The rest of a change line of the common kind as it was read, after its
/// record: a column and its values, or both names where they lie. Left
/// unset until read: made for each line, they cost nothing then.
struct value_line {
  int column;
  dword old_value;
  dword new_value;
};
struct name_line {
  struct text {
    const char* at;
    std::size_t size;
    std::string_view view() const { return {at, size}; }
  };
  text old_name;
  text new_name;
};

/// The common change line, read in one pass with a pointer from the start
/// of the window where it lies: a line as diff writes it, one space
/// between the items, with nothing unusual in it. The window must be
/// followed by NUL bytes (line_source), where every scan stops. Null
/// leaves the line to the general reader, which reads any other form and
/// gives every error.
class fast_line {
 public:
  fast_line(section_info& s, const char* p) : s_(s), p_(p) {}

  /// The line's record and the space after it: the last line's when the
  /// line begins with the same bytes.
  [[gnu::always_inline]] bool record(int& n) {
    const std::uint64_t w = word_at(p_);
    if ((w & s_.last_mask) == s_.last_word) {
      p_ += s_.last_size;
      n = s_.last_record;
      return true;
    }
    const char* from = p_;
    n = labelled(s_.label, rec_count[at(s_.table)]);
    if (n < 0 || *p_ != ' ') return false;
    ++p_;
    const auto size = static_cast<unsigned>(p_ - from);
    s_.last_size = size;
    s_.last_record = n;
    s_.last_mask = size < 8 ? (std::uint64_t{1} << (8 * size)) - 1 : size == 8 ? ~std::uint64_t{0} : 0;
    s_.last_word = s_.last_mask != 0 ? w & s_.last_mask : section_info::no_word;
    return true;
  }
  /// True when the record is followed by the column "name".
  [[gnu::always_inline]] bool at_name() const {
    return p_[0] == 'n' && p_[1] == 'a' && p_[2] == 'm' && p_[3] == 'e';
  }
  /// After the record, a column and its values: where the line's text
  /// ends (at its CR or LF), or null.
  [[gnu::always_inline]] const char* values(value_line& r) {
    const unsigned col = column_number();
    // Column 0 wraps around to the largest number: one test for both ends.
    if (col - 1 >= s_.columns.size()) return nullptr;
    r.column = static_cast<int>(col);
    const column& k = s_.columns[col - 1];
    const std::uint64_t old_value = value(k);
    if (old_value == none || !arrow()) return nullptr;
    const std::uint64_t new_value = value(k);
    if (new_value == none || new_value == old_value) return nullptr;
    r.old_value = static_cast<dword>(old_value);
    r.new_value = static_cast<dword>(new_value);
    return line_end();
  }
  /// After the record, "name" and both names on the line, with no doubled
  /// quote, line end or NUL inside: where the line's text ends, or null.
  const char* names(name_line& r) {
    if (s_.names_built_in || p_[4] != ':' || p_[5] != ' ') return nullptr;
    p_ += 6;
    if (!name(r.old_name) || !arrow() || !name(r.new_name) || same_name(r.new_name.view(), r.old_name.view()))
      return nullptr;
    return line_end();
  }

 private:
  static constexpr std::uint64_t none = ~std::uint64_t{0};
  static constexpr std::uint64_t ones = 0x0101010101010101ULL;

  /// A quoted name of the plain kind, where it lies.
  bool name(name_line::text& out) {
    if (*p_ != '"') return false;
    const char* from = ++p_;
    // Eight bytes at a time up to the first quote, LF or NUL: a byte of
    // the word is one of them when it XORs to zero with it.
    for (;;) {
      const std::uint64_t w = word_at(p_);
      const std::uint64_t found = zero_byte(w ^ (ones * '"')) | zero_byte(w ^ (ones * '\n')) | zero_byte(w);
      if (found != 0) {
        p_ += std::countr_zero(found) / 8;
        break;
      }
      p_ += 8;
    }
    if (*p_ != '"' || p_[1] == '"') return false;
    const auto size = static_cast<std::size_t>(p_ - from);
    if (size >= static_cast<std::size_t>(max_name_len)) return false;
    out = {from, size};
    ++p_;
    return true;
  }
  /// The high bit of each byte of `x` that is zero, and of none before the
  /// first such byte (bytes after it may be marked wrongly).
  [[gnu::always_inline]] static std::uint64_t zero_byte(std::uint64_t x) {
    return (x - ones) & ~x & (ones * 0x80);
  }
  /// " -> ".
  [[gnu::always_inline]] bool arrow() {
    constexpr std::uint64_t spaced =
        std::uint64_t{' '} | std::uint64_t{'-'} << 8 | std::uint64_t{'>'} << 16 | std::uint64_t{' '} << 24;
    if ((word_at(p_) & 0xFFFFFFFFU) != spaced) return false;
    p_ += 4;
    return true;
  }
  /// The line's end: its CR LF or LF, or null.
  [[gnu::always_inline]] const char* line_end() const {
    return *p_ == '\n' || (*p_ == '\r' && p_[1] == '\n') ? p_ : nullptr;
  }

  /// Up to 10 decimal digits; `none` for no digit or more.
  [[gnu::always_inline]] std::uint64_t decimal() {
    std::uint64_t v = 0;
    const unsigned n = eight_digits(p_, v);
    p_ += n;
    if (n < 8) return n == 0 ? none : v;
    std::uint64_t rest = 0;
    const unsigned m = eight_digits(p_, rest);
    if (m > 2) return none;  // more than 10 digits: the general reader judges them
    p_ += m;
    for (unsigned i = 0; i < m; ++i) v *= 10;
    return v + rest;
  }
  /// A column's number of one digit or two and ": "; 0 for anything else.
  [[gnu::always_inline]] unsigned column_number() {
    const unsigned d0 = static_cast<unsigned char>(p_[0]) - unsigned{'0'};
    const unsigned d1 = static_cast<unsigned char>(p_[1]) - unsigned{'0'};
    unsigned c = 0;
    if (d0 < 10 && p_[1] == ':') {
      c = d0;
      p_ += 1;
    } else if (d0 < 10 && d1 < 10 && p_[2] == ':') {
      c = d0 * 10 + d1;
      p_ += 2;
    }
    if (p_[1] != ' ') return 0;
    p_ += 2;
    return c;
  }
  /// Up to 32 binary digits; `none` for no digit or more.
  std::uint64_t bits() {
    const char* from = p_;
    std::uint64_t v = 0;
    for (unsigned d; (d = static_cast<unsigned char>(*p_) - unsigned{'0'}) < 2; ++p_) v = v << 1 | d;
    return p_ == from || p_ - from > 32 ? none : v;
  }
  /// The record that the label extraction gives in a table of `count`
  /// records names (`prefix` and the number, without a leading zero), or
  /// "#N"; -1 for anything else.
  [[gnu::always_inline]] int labelled(const char* prefix, int count) {
    for (; *prefix != '\0'; ++prefix, ++p_) {
      if (*p_ != *prefix) return -1;
    }
    if (p_[0] == '0' && static_cast<unsigned char>(p_[1]) - unsigned{'0'} < 10) return -1;
    const std::uint64_t n = decimal();
    return n < static_cast<std::uint64_t>(count) ? static_cast<int>(n) : -1;
  }
  /// A value of column `k`; `none` for anything else.
  [[gnu::always_inline]] std::uint64_t value(const column& k) {
    std::uint64_t v = none;
    // Decimals first, the most common; a reference may be a number too.
    if (k.kind == fdec || (k.kind != fbin && static_cast<unsigned char>(*p_) - unsigned{'0'} < 10)) {
      v = decimal();
    } else if (k.kind == fbin) {
      v = bits();
    } else {
      const rec_t t = static_cast<unsigned char>(k.code) - 1;
      if (std_label[at(t)] == nullptr) return none;
      const int n = labelled(std_label[at(t)], rec_count[at(t)]);
      if (n >= 0) v = static_cast<std::uint64_t>(n);
    }
    return v <= max_value(k.size) ? v : none;
  }

  section_info& s_;
  const char* p_;
};

}  // namespace

namespace {

/// The names that a mod can change, of every table.
const std::size_t name_count = [] {
  std::size_t n = 0;
  for (rec_t t = 0; t < rec_t_cnt; ++t) n += names_built_in(t) ? 0 : at(rec_count[at(t)]);
  return n;
}();
/// The bytes kept for a mod's names before they must move: the names of a
/// game of short names, twice.
constexpr std::size_t name_bytes_kept = std::size_t{64} * 1024;

/// Reads mods: the state between lines.
class mod_reader {
 public:
  mod_reader(const byte_reader& in, std::string_view file, const mod_checks& checks, mod& out,
             std::vector<std::string>& errors)
      : lines_(in), file_(file), shown_file_(shown(file)), checks_(checks), out_(out), errors_(errors) {}

  bool read() {
    out_.file = file_;
    out_.clear();
    // Each field is changed once at most, each name too: the changes never
    // move, nor do the names of most mods.
    out_.reserve(field_count(), 2 * name_count, name_bytes_kept);
    if (!header()) return false;
    std::string_view line;
    for (;;) {
      // Most lines are change lines, taken at once where they are common.
      if (section_) fast_changes();
      switch (lines_.next(line, true)) {
        case line_source::got::end: return true;
        case line_source::got::failed: return fail_unread();
        case line_source::got::too_long: return fail("the line is too long");
        case line_source::got::line: break;
      }
      const unsigned number = lines_.number();
      const std::size_t first = line.find_first_not_of(" \t");
      if (first == std::string_view::npos) continue;
      if (line[first] == '[') {
        if (!section(line.substr(first))) return false;
        continue;
      }
      if (auto f = change_line(line, number)) {
        errors_.push_back(shown_file_ + ':' + std::to_string(number) + ": " + f->text);
        return false;
      }
    }
  }

 private:
  bool fail(const std::string& what) { return fail_at(lines_.number(), what); }
  bool fail_at(unsigned line, const std::string& what) {
    errors_.push_back(shown_file_ + ':' + std::to_string(line) + ": " + what);
    return false;
  }
  bool fail_unread() {
    errors_.push_back(shown_file_ + ": could not be read");
    return false;
  }

  bool header() {
    std::string_view line;
    const auto got = lines_.next(line, false);
    if (got == line_source::got::failed) return fail_unread();
    if (got != line_source::got::line || line.compare(0, mod_magic.size(), mod_magic) != 0)
      return fail_at(1, "not a mod: the first line must be %vekmod=1");
    const std::string_view number = line.substr(mod_magic.size());
    if (number != "1") {
      // A format number above ours, leading zeros aside: a newer vek-mod's.
      const bool digits_only = !number.empty() && std::all_of(number.begin(), number.end(),
                                                              [](char c) { return c >= '0' && c <= '9'; });
      const std::size_t first = number.find_first_not_of('0');
      const bool newer = digits_only && first != std::string_view::npos &&
                         (number.size() - first > 1 || number[first] > '0' + mod_format);
      return fail(newer ? "this mod is of format " + std::string(number) + " and needs a newer vek-mod"
                        : "not a mod: the first line must be %vekmod=1");
    }
    constexpr std::string_view edition_key = "%edition=";
    switch (lines_.next(line, false)) {
      case line_source::got::failed: return fail_unread();
      case line_source::got::line: break;
      default: return fail_at(2, "the second line must be %edition=LENGTH:CRC");
    }
    if (line.compare(0, edition_key.size(), edition_key) != 0)
      return fail("the second line must be %edition=LENGTH:CRC");
    const std::string_view text = line.substr(edition_key.size());
    const auto e = parse_edition(text);
    if (!e) return fail("malformed edition \"" + shown(text) + "\": LENGTH:CRC expected");
    out_.made_from = *e;
    return true;
  }

  bool section(std::string_view s) {
    while (!s.empty() && is_blank(s.back())) s.remove_suffix(1);
    if (s.size() < 2 || s.back() != ']') return fail("a section is \"[KEYWORD]\" alone on its line");
    const std::string keyword(s.substr(1, s.size() - 2));
    const auto t = table_of(keyword);
    if (!t) return fail("unknown table \"" + shown(keyword) + "\"");
    if (seen_[at(*t)] != 0)
      return fail("the section [" + keyword + "] again: it is on line " + std::to_string(seen_[at(*t)]));
    seen_[at(*t)] = lines_.number();
    section_.emplace(*t);
    return true;
  }

  /// Takes the change lines from here on while they are of the common kind
  /// and change fields not changed yet, each read in one pass where it lies.
  void fast_changes() {
    section_info& s = *section_;
    for (;;) {
      // Lines that begin before `last` have the window's look ahead.
      const std::string_view w = lines_.window();
      const char* const from = w.data();
      const char* const last =
          from + (lines_.all_read() ? w.size() : w.size() - line_source::window_size + 1);
      const char* p = from;
      unsigned line = lines_.number();
      bool common = true;
      while (p < last && (common = take_line(s, p, line + 1))) ++line;
      lines_.consume(static_cast<std::size_t>(p - from), line - lines_.number());
      if (!common || p == from) return;
    }
  }
  /// Takes the line at `p`, numbered `line`, when it is of the common kind
  /// and changes a field not changed yet; `p` moves past it then.
  [[gnu::always_inline]] bool take_line(section_info& s, const char*& p, unsigned line) {
    fast_line f(s, p);
    int record = 0;
    if (!f.record(record)) return false;
    const char* end = nullptr;
    std::size_t field = 0;
    if (f.at_name()) {
      name_line r;
      end = f.names(r);
      if (end == nullptr) return false;
      field = s.field_of(record, 0);
      // A new name that a translation would refuse goes the general way,
      // which says why.
      if (changed(field) || !fits(s.table, record, r.new_name.view(), checks_)) return false;
      out_.add_name({s.table, record, 0}, r.old_name.view(), r.new_name.view(), line);
    } else {
      value_line r;
      end = f.values(r);
      if (end == nullptr) return false;
      field = s.field_of(record, r.column);
      if (changed(field)) return false;
      out_.add_value({s.table, record, r.column}, r.old_value, r.new_value, line);
    }
    mark_changed(field);
    p = end + (*end == '\r' ? 2 : 1);
    return true;
  }

  std::optional<failure> change_line(std::string_view text, unsigned number) {
    if (!section_) return failure{"a change line before any section"};
    const rec_t t = section_->table;
    change c;
    c.line = number;
    c.field.table = t;
    change_reader r(text, lines_);
    r.skip_blanks();
    const std::string_view record = r.item();
    const auto n = read_record(t, record);
    if (record.empty() || r.at_end()) return failure{"RECORD COLUMN: OLD -> NEW expected"};
    if (!n) return failure{"unknown record \"" + shown(record) + "\" in " + directive[at(t)]};
    c.field.record = *n;
    r.skip_blanks();
    const std::string_view col = r.item();
    if (col.empty()) return failure{"RECORD COLUMN: OLD -> NEW expected"};
    const auto column = read_column(t, col);
    if (!column) return failure{"unknown column \"" + shown(col) + "\" in " + directive[at(t)]};
    c.field.column = *column;
    if (c.is_name() && names_built_in(t)) {
      return failure{std::string("the names of ") + directive[at(t)] +
                     " are built into vek and cannot be changed"};
    }
    r.skip_blanks();
    if (!r.take(":")) return failure{"':' expected after the column"};
    std::string old_name;
    std::string new_name;
    if (auto f = read_one(r, c, "old", old_name, c.old_value)) return f;
    r.skip_blanks();
    if (!r.take("->")) return failure{"'->' expected after the old value"};
    if (auto f = read_one(r, c, "new", new_name, c.new_value)) return f;
    r.skip_blanks();
    if (!r.at_end()) return failure{"unexpected text after the new value"};
    if (c.is_name() ? old_name == new_name : c.old_value == c.new_value)
      return failure{"the new value is the old one"};
    if (c.is_name()) {
      if (auto f = judge_new_name(t, c.field.record, new_name, checks_)) return f;
    }
    const std::size_t field = section_->field_of(c.field.record, c.field.column);
    if (changed(field)) {
      return failure{field_text(c.field) + " is changed twice: also on line " +
                     std::to_string(first_line_of(c.field))};
    }
    mark_changed(field);
    if (c.is_name()) {
      out_.add_name(c.field, old_name, new_name, c.line);
    } else {
      out_.changes.push_back(c);
    }
    return std::nullopt;
  }

  bool changed(std::size_t field) const { return changed_[field] != 0; }
  void mark_changed(std::size_t field) { changed_[field] = 1; }
  /// The line of the change of field `f` kept before.
  unsigned first_line_of(const field_id& f) const {
    for (const change& c : out_.changes) {
      if (c.field == f) return c.line;
    }
    return 0;
  }

  line_source lines_;
  std::string file_;
  std::string shown_file_;  // as its messages name it
  const mod_checks& checks_;
  mod& out_;
  std::vector<std::string>& errors_;
  std::optional<section_info> section_;
  std::array<unsigned, rec_t_cnt> seen_{};
  std::vector<std::uint8_t> changed_ = std::vector<std::uint8_t>(field_count());  // 1: changed already
};

}  // namespace

bool read_mod(const byte_reader& in, std::string_view file, const mod_checks& checks, mod& out,
              std::vector<std::string>& errors) {
  return mod_reader(in, file, checks, out, errors).read();
}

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

/// The most bytes of a section's first lines.
constexpr std::size_t section_room = 64;
}  // namespace

mod_writer::mod_writer(const edition& made_from, std::size_t lines) {
  const std::string header =
      std::string(mod_magic) + std::to_string(mod_format) + "\n%edition=" + to_string(made_from) + '\n';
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
  mod_writer out(m.made_from, m.changes.size());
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
