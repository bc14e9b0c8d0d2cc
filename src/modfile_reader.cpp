// The one reader of a mod's text. Every line, whatever its form and
// wherever it lies, is read by the same functions below, each of which
// says what is wrong where it finds it: what a line means and what is
// refused are said once. The values and records in it are read as the
// columns read them (columns.h).
#include "modfile.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "columns.h"
#include "results.h"
#include "shown.h"
#include "words.h"

namespace vek {

namespace {

/// The longest line a change can need: two names, each byte of them
/// possibly doubled, with room for the rest. Longer lines are refused
/// rather than held, comments aside, which are never held at all.
constexpr std::size_t longest_line = 4 * static_cast<std::size_t>(max_name_len) + 4096;

/// The mod's lines, read through a buffer of fixed size. A line that lies
/// whole in the buffer is seen there, not copied. Every line handed out is
/// followed by a byte that is its LF, a CR or a NUL, and by `padding`
/// bytes that may be read, so a scan that stops at such a byte needs no
/// test for the line's end.
class line_source {
 public:
  explicit line_source(const byte_reader& in)
      : in_(in), buf_(std::make_unique_for_overwrite<char[]>(buffer_size + padding)) {}

  static constexpr std::size_t padding = 16;
  static_assert(padding >= text_padding);
  /// Bytes the window holds at least, unless the input ends first: a line
  /// that begins there mostly lies whole in it.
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
        const long long n = fill(buf_.get() + len_, buffer_size - len_);
        if (n < 0) failed_ = true;
        if (n <= 0) {
          eof_ = true;
        } else {
          len_ += static_cast<std::size_t>(n);
        }
      }
      std::memset(buf_.get() + len_, 0, padding);
    }
    return {buf_.get() + pos_, len_ - pos_};
  }
  /// True when the window holds every byte left: the input ended, and was
  /// read without failing.
  [[nodiscard]] bool whole() const { return eof_ && !failed_; }
  /// Takes the next `lines` lines, `n` bytes of the window with their
  /// line ends.
  void consume(std::size_t n, unsigned lines) {
    pos_ += n;
    number_ += lines;
  }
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
    const long long n = fill(buf_.get(), buffer_size);
    pos_ = 0;
    len_ = n > 0 ? static_cast<std::size_t>(n) : 0;
    std::memset(buf_.get() + len_, 0, padding);
    if (n < 0) failed_ = true;
    if (n <= 0) eof_ = true;
    return len_ > 0;
  }

  static constexpr std::size_t buffer_size = std::size_t{64} * 1024;
  /// Reads up to `n` bytes (at least 2) into `dest` as `in_` does, but for
  /// a Ctrl-Z that is the input's very last byte: DOS editors end a text
  /// so. A Ctrl-Z read last is held back until what follows is known.
  long long fill(char* dest, std::size_t n) {
    for (;;) {
      std::size_t put = 0;
      if (ctrl_z_held_) {
        dest[put++] = ctrl_z;
        ctrl_z_held_ = false;
      }
      const long long read = in_(dest + put, n - put);
      if (read <= 0) return read;  // at the end, a Ctrl-Z held is dropped
      std::size_t total = put + static_cast<std::size_t>(read);
      if (dest[total - 1] == ctrl_z) {
        ctrl_z_held_ = true;
        --total;
      }
      if (total != 0) return static_cast<long long>(total);
    }
  }
  static constexpr char ctrl_z = '\x1a';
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
    return gather_line(line);
  }
  /// `take_line` of a line that goes on past the buffer's end: gathered.
  [[gnu::noinline]] got gather_line(std::string_view& line) {
    scratch_.assign(buf_.get() + pos_, len_ - pos_);
    pos_ = len_;
    bool ended = false;  // by an LF, not by the input's end
    while (!ended && have()) {
      const char* from = buf_.get() + pos_;
      const char* lf = next_lf();
      const std::size_t n = lf != nullptr ? static_cast<std::size_t>(lf - from) : len_ - pos_;
      if (scratch_.size() + n > longest_line) return skip_line() ? got::too_long : got::failed;
      scratch_.append(from, n);
      pos_ += n;
      if (lf != nullptr) {
        ++pos_;
        ended = true;
      }
    }
    if (failed_) return got::failed;
    if (scratch_.size() > longest_line) return got::too_long;
    const std::size_t size = scratch_.size();
    scratch_.append(padding, '\0');  // as after the buffer's bytes
    // A CR is a line end's only before its LF: at the input's end it is the
    // line's, as a line read where it lies in the window reads it.
    const std::string_view gathered = std::string_view(scratch_).substr(0, size);
    line = ended ? without_cr(gathered) : gathered;
    return got::line;
  }

  const byte_reader& in_;
  std::unique_ptr<char[]> buf_;  // filled before it is read, never zeroed first
  std::string scratch_;
  std::size_t pos_ = 0;
  std::size_t len_ = 0;
  bool eof_ = false;
  bool failed_ = false;
  bool ctrl_z_held_ = false;
  unsigned number_ = 0;
};

bool is_blank(char c) { return c == ' ' || c == '\t'; }

std::string_view without_trailing_blanks(std::string_view s) {
  while (!s.empty() && is_blank(s.back())) s.remove_suffix(1);
  return s;
}

/// What a line that begins with a byte can be, as the reader tells it
/// where lines lie in the window: a change line, a comment, or any other.
enum class begins : std::uint8_t { other, change, comment };
begins line_kind(char c) {
  static constexpr std::array<begins, 256> kinds = [] {
    std::array<begins, 256> a{};
    a.fill(begins::change);
    for (const char other : {' ', '\t', '[', '%', '\r', '\n', '\0'})
      a[static_cast<unsigned char>(other)] = begins::other;
    a['/'] = begins::comment;
    return a;
  }();
  return kinds[static_cast<unsigned char>(c)];
}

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

failure name_too_long() {
  return failure{"a name has at most " + std::to_string(max_name_len - 1) + " bytes"};
}

/// True when `name` is a version string too long for its room.
bool past_room(rec_t t, std::string_view name, const mod_checks& checks) {
  return names_from_executable(t) && name.size() + 1 > checks.gamever_room;
}

/// True when every byte of `s` is below 128.
bool below_128(std::string_view s) {
  std::size_t i = 0;
  if constexpr (words::usable) {
    for (; i + 8 <= s.size(); i += 8) {
      if ((words::load(s.data() + i) & words::repeated(0x80)) != 0) return false;
    }
  }
  return std::all_of(s.begin() + static_cast<std::ptrdiff_t>(i), s.end(),
                     [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

/// Whether `name` may be the OLD of record `k` of table `t`: an OLD that
/// an editor's encoding damaged would be taken for a conflict with the
/// game, which a mod that wins over the game would then write.
std::optional<failure> judge_old_name(rec_t t, int k, std::string_view name, const mod_checks& checks) {
  // An editor's encoding changes only bytes above 127, and only puts
  // such bytes in. The reader flags a name that lies whole in its line as
  // it reads it; one gathered across lines is judged by its bytes here.
  if (below_128(name)) return std::nullopt;
  const auto& fit = checks.old_name_fit ? checks.old_name_fit : checks.name_fit;
  const err_c rc = fit ? fit(t, k, name) : no_error;
  if (rc != no_error) return failure{"old name: " + result_in_line(rc)};
  return std::nullopt;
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

/// What the change lines of one section share, looked up once.
struct section_info {
  rec_t table = 0;
  std::span<const column> columns;
  std::size_t first_field = 0;  // the index of its record 0's name
  std::size_t stride = 1;       // the fields of a record, its name among them
  bool names_built_in = false;
  // The record of the last line read, by its label and the space after
  // it (`last_mask` keeps those bytes of a word): lines of one record
  // follow each other, and its label is read once for them all. A word no
  // line begins with stands for none: no word masked to nothing is 1.
  static constexpr std::uint64_t no_word = 1;
  std::uint64_t last_word = no_word;
  std::uint64_t last_mask = 0;
  unsigned last_size = 0;
  int last_record = 0;
  explicit section_info(rec_t t)
      : table(t),
        columns(columns_of(t)),
        first_field(field_index({t, 0, 0})),
        stride(columns.size() + 1),
        names_built_in(vek::names_built_in(t)) {}
  std::size_t field_of(int record, int column) const {
    return first_field + at(record) * stride + at(column);
  }
  /// Keeps record `n`, whose label and the space after it are the first
  /// `size` bytes of `word`, as the last one read.
  void keep_record(int n, std::uint64_t word, std::size_t size) {
    last_record = n;
    last_size = static_cast<unsigned>(size);
    last_mask = size < 8 ? (std::uint64_t{1} << (8 * size)) - 1 : size == 8 ? ~std::uint64_t{0} : 0;
    last_word = last_mask != 0 ? word & last_mask : no_word;
  }
};

/// The 8 bytes at `p`, the first lowest, whatever the host.
[[gnu::always_inline]] inline std::uint64_t word_at(const char* p) { return words::load(p); }

/// A name as read: where it lies in the line when it is there as it is
/// (no doubled quote, on one line), else gathered in `kept`.
struct name_text {
  std::string kept;
  std::string_view view;
  bool plain = false;  // known to hold no NUL
  bool ascii = false;  // known to hold no byte above 127
  /// Copies the name out of the line, which is about to be left.
  void keep() {
    if (view.data() == kept.data()) return;
    kept.assign(view);
    view = kept;
  }
};

/// One change line being read, by a pointer from its start. The line lies
/// either in the window of `line_source`, its end not looked for first
/// (where the window's bytes end, the line may go on: the reader is "cut"
/// then), or alone, as `line_source::next` gave it, the lines that a name
/// goes on to pulled after it. Either way, the byte at `end_` is never a
/// blank, a quote, a ':', a '-' or a digit, and bytes may be read past it,
/// so most scans need not test for the end.
class change_reader {
 public:
  /// The line at `p` in the window, whose bytes end at `end`: the line may
  /// go on past it unless `whole`.
  change_reader(const char* p, const char* end, bool whole)
      : p_(p), end_(end), in_window_(true), cut_(!whole) {}
  /// The line `text`, without its line end, alone.
  change_reader(std::string_view text, line_source& lines)
      : p_(text.data()), end_(text.data() + text.size()), lines_(&lines) {}

  /// True when the line, read in the window as far as `ok` says, is to be
  /// read alone instead: a name goes on past its end, or what was read may
  /// be wrong for want of the line's rest (it is refused then, kept not).
  [[nodiscard]] bool read_alone(bool ok) const { return in_window_ && (alone_ || (cut_ && !ok)); }
  /// True when the line was read as far as the window's bytes end, where
  /// it may go on.
  [[nodiscard]] bool unsure() const { return cut_ && p_ >= end_; }
  /// Where the next line starts, after the one read and its line end.
  [[nodiscard]] const char* next_line() const {
    const char* next = p_;
    if (*next == '\r') ++next;
    if (*next == '\n') ++next;
    return next;
  }

  [[gnu::always_inline]] void skip_blanks() {
    while (stop_of(*p_) == blank) ++p_;
  }
  /// At the line's end: its LF, the CR right before it, or where its
  /// bytes end.
  [[gnu::always_inline]] bool at_end() const { return ends_line(p_, end_); }
  /// The item from `from` on, up to a blank, a ':' or the end.
  [[gnu::always_inline]] std::string_view item_from(const char* from) { return up_to(from, blank | colon); }
  /// A value other than a name from `from` on: up to a blank, "->" or the
  /// end.
  [[gnu::always_inline]] std::string_view value_from(const char* from) { return up_to(from, blank | dash); }
  /// True when the line begins with the label of the record of the last
  /// line of `s` and a space, which are passed then.
  [[gnu::always_inline]] bool same_record(const section_info& s) {
    if ((word_at(p_) & s.last_mask) != s.last_word) return false;
    p_ += s.last_size;
    return true;
  }
  /// The record the line begins with (`text` its item), -1 for none, as
  /// `read_record_at` reads it.
  [[gnu::always_inline]] int record(section_info& s, std::string_view& text) {
    const char* const from = p_;
    const std::uint64_t w = word_at(p_);
    const char* read = p_;
    int n = read_record_at(s.table, read, end_);
    p_ = read;
    text = item_from(from);
    if (p_ != read) return -1;
    if (n >= 0 && *p_ == ' ') s.keep_record(n, w, text.size() + 1);
    return n;
  }
  /// The column named next (`text` its item): 0 for "name", -1 for none.
  [[gnu::always_inline]] int column_named(std::size_t columns, std::string_view& text) {
    const char* const from = p_;
    std::size_t c = 0;
    // Leading zeros do not count, as in a value; past the columns, the
    // number is no column whatever digits follow.
    for (unsigned d; (d = static_cast<unsigned char>(*p_) - unsigned{'0'}) < 10; ++p_) {
      if (c <= columns) c = c * 10 + d;
    }
    const char* const read = p_;
    if (*p_ == ':' && read != from) {  // most columns end so
      text = {from, static_cast<std::size_t>(p_ - from)};
    } else {
      text = item_from(from);
      if (p_ != read || read == from) return text == "name" ? 0 : -1;
    }
    return c >= 1 && c <= columns ? static_cast<int>(c) : -1;
  }
  /// A value of column `k` (`text` its item), as `read_value` reads it.
  [[gnu::always_inline]] err_c value(const column& k, dword& v, std::string_view& text) {
    const char* const from = p_;
    const char* read = p_;
    err_c rc = read_value_at(k, read, end_, v);
    p_ = read;
    if (rc == no_error && (*p_ == ' ' || *p_ == '\n')) {  // most values end so
      text = {from, static_cast<std::size_t>(p_ - from)};
      return rc;
    }
    text = value_from(from);
    // Refused, or going on past what was read: the verdict is the one on
    // the item as a whole, which may be empty.
    if (rc != no_error || p_ != read) rc = read_value(k, text, v);
    return rc;
  }
  /// Takes `c` with the blanks around it, which ends no line.
  [[gnu::always_inline]] bool take_spaced(char c) {
    if (p_[0] == c && p_[1] == ' ' && stop_of(p_[2]) != blank) {  // one space after: most often
      p_ += 2;
      return true;
    }
    skip_blanks();
    if (!take(c)) return false;
    skip_blanks();
    return true;
  }
  /// Takes "->" with the blanks around it.
  [[gnu::always_inline]] bool take_spaced_arrow() {
    constexpr std::uint64_t spaced =
        std::uint64_t{' '} | std::uint64_t{'-'} << 8 | std::uint64_t{'>'} << 16 | std::uint64_t{' '} << 24;
    if ((word_at(p_) & 0xFFFFFFFFU) == spaced && stop_of(p_[4]) != blank) {  // most often
      p_ += 4;
      return true;
    }
    skip_blanks();
    if (!take_arrow()) return false;
    skip_blanks();
    return true;
  }
  /// Takes `c`, which ends no line.
  [[gnu::always_inline]] bool take(char c) {
    if (*p_ != c) return false;
    ++p_;
    return true;
  }
  [[gnu::always_inline]] bool take_arrow() {
    if (*p_ != '-' || p_[1] != '>') return false;
    p_ += 2;
    return true;
  }
  /// A quoted name into `out`, pulling lines while it goes on; `before`
  /// is kept out of the line first when the line is left.
  [[gnu::always_inline]] std::optional<failure> name(name_text& out, name_text* before) {
    if (!take('"')) return failure{"quote expected"};
    const char* from = p_;
    bool plain = true;
    bool ascii = true;
    const char* q = quote_or_end(p_, end_, plain, ascii);
    if (*q == '"' && q[1] != '"') {  // the common name, where it lies
      p_ = q + 1;
      out.view = {from, static_cast<std::size_t>(q - from)};
      out.plain = plain;
      out.ascii = ascii;
      if (out.view.size() >= static_cast<std::size_t>(max_name_len)) return name_too_long();
      return std::nullopt;
    }
    cursor at{from, end_, lines_, in_window_, false};
    auto f = gathered_name(at, q, out, before);
    p_ = at.p;
    end_ = at.end;
    alone_ = at.alone;
    return f;
  }

 private:
  /// True when `p` is at the end of a line whose bytes end at `end`
  /// at the latest: no LF lies inside a line, nor CR LF.
  [[gnu::always_inline]] static bool ends_line(const char* p, const char* end) {
    return *p == '\n' || p >= end || (*p == '\r' && p[1] == '\n');
  }
  /// What a byte may end: an item, a value, or the line (where the line's
  /// end is one of these bytes; inside the line, they are text).
  enum stop : std::uint8_t { blank = 1, colon = 2, dash = 4, edge = 8 };
  static constexpr std::array<std::uint8_t, 256> stops = [] {
    std::array<std::uint8_t, 256> a{};
    a[' '] = a['\t'] = blank;
    a[':'] = colon;
    a['-'] = dash;
    a['\r'] = a['\n'] = a[0] = edge;
    return a;
  }();
  static std::uint8_t stop_of(char c) { return stops[static_cast<unsigned char>(c)]; }
  /// The text from `from` on, up to a byte of `ends` (a dash only before
  /// '>') or the line's end, this far already.
  [[gnu::always_inline]] std::string_view up_to(const char* from, std::uint8_t ends) {
    for (;; ++p_) {
      while ((stop_of(*p_) & (ends | edge)) == 0) ++p_;
      const std::uint8_t k = stop_of(*p_);
      if (k == edge ? at_end() : k != dash || p_[1] == '>') break;
    }
    return {from, static_cast<std::size_t>(p_ - from)};
  }
  /// Where a read is in a line, kept apart from the reader where lines
  /// are pulled, which is seldom.
  struct cursor {
    const char* p;
    const char* end;
    line_source* lines;  // where a name goes on
    bool in_window;      // the line is in the window: it is read alone first
    bool alone;
  };
  /// The next quote from `p` on the line, or the line's end.
  [[gnu::always_inline]] static const char* quote_or_end(const char* p, const char* end, bool& plain,
                                                         bool& ascii) {
    for (;;) {
      // Eight bytes at a time up to the first quote, control byte (LF, CR
      // and NUL among them) or byte above 127: a quote XORs to zero with
      // quotes, a control byte is below 14, which borrows when it is taken
      // away, and a byte above 127 has its high bit set.
      for (;;) {
        const std::uint64_t w = word_at(p);
        const std::uint64_t found =
            words::bytes_equal(w, '"') | words::below(w, 14) | (w & words::repeated(0x80));
        if (found != 0) {
          p += words::first(found);
          break;
        }
        p += 8;
      }
      if (*p == '"' || ends_line(p, end)) return p;
      if (*p == '\r' || *p == '\0') plain = false;
      if ((static_cast<unsigned char>(*p) & 0x80) != 0) ascii = false;
      ++p;  // another control byte, a CR or NUL inside the line, or a byte above 127
    }
  }
  /// The rest of a name that is not where it lies whole: from `at.p`, its
  /// first quote or the line's end at `q`, gathered into `out`.
  static std::optional<failure> gathered_name(cursor& at, const char* q, name_text& out, name_text* before) {
    std::string& s = out.kept;
    s.clear();
    out.plain = false;
    out.ascii = false;
    for (;;) {
      s.append(at.p, static_cast<std::size_t>(q - at.p));
      if (*q != '"') {
        // The lines a name goes on to are pulled by a line read alone.
        if (at.in_window) {
          at.alone = true;
          return failure{"read alone"};
        }
        if (s.size() >= static_cast<std::size_t>(max_name_len)) return name_too_long();
        if (before != nullptr) before->keep();
        if (auto f = next_line(at)) return f;
        // Every CR before the line end is the line end's, not only the
        // one the line lost: no name read holds CR LF, which the text of
        // a mod could not give back.
        while (!s.empty() && s.back() == '\r') s.pop_back();
        s.push_back('\n');
      } else {
        at.p = q + 1;
        if (*at.p != '"') break;
        s.push_back('"');
        ++at.p;
        if (s.size() >= static_cast<std::size_t>(max_name_len)) return name_too_long();
      }
      q = quote_or_end(at.p, at.end, out.plain, out.ascii);
    }
    if (s.size() >= static_cast<std::size_t>(max_name_len)) return name_too_long();
    out.view = s;
    return std::nullopt;
  }
  /// Goes on to the next line, which a name goes on to.
  static std::optional<failure> next_line(cursor& at) {
    line_source& lines = *at.lines;
    std::string_view more;
    switch (lines.next(more, false)) {
      case line_source::got::line: break;
      case line_source::got::too_long: return name_too_long();
      case line_source::got::end: return failure{"the name is not closed by a quote"};
      case line_source::got::failed: return failure{"could not be read"};
    }
    at.p = more.data();
    at.end = more.data() + more.size();
    return std::nullopt;
  }

  const char* p_;
  const char* end_;
  line_source* lines_ = nullptr;  // of a line read alone
  bool in_window_ = false;
  bool cut_ = false;
  bool alone_ = false;  // to be read alone
};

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
      // Most lines are change lines, read one after another where they lie
      // in the window. A line that may go on past it, whose name goes on
      // to the next lines, or that is refused there, is read again alone,
      // as every other line is.
      const std::string_view w = lines_.window();
      const char* const from = w.data();
      const char* const end = from + w.size();
      const bool whole = lines_.whole();
      const char* p = from;
      unsigned taken = 0;
      bool ok = true;
      bool alone = false;
      // The window is followed by NUL bytes, which no line that the loop
      // reads may begin with: the loop stops there.
      for (;;) {
        const begins kind = line_kind(*p);
        if (kind != begins::change) [[unlikely]] {
          if (kind != begins::comment) break;
          // A comment, such as diff writes before a record's lines, is
          // passed over where it lies when its end is in the window.
          const auto* lf = static_cast<const char*>(std::memchr(p, '\n', static_cast<std::size_t>(end - p)));
          if (lf == nullptr) break;
          p = lf + 1;
          ++taken;
          continue;
        }
        change_reader r(p, end, whole);
        ok = change_line(r, lines_.number() + taken + 1);
        if (r.read_alone(ok)) {
          ok = true;
          alone = true;
          break;
        }
        if (!ok) break;
        p = r.next_line();
        ++taken;
      }
      lines_.consume(static_cast<std::size_t>(p - from), taken);
      if (!ok) return fail_at(lines_.number() + 1, why_);
      if (!alone && p == end && taken != 0) continue;
      switch (lines_.next(line, true)) {
        case line_source::got::end: return true;
        case line_source::got::failed: return fail_unread();
        case line_source::got::too_long: return fail("the line is too long");
        case line_source::got::line: break;
      }
      const unsigned number = lines_.number();
      std::size_t first = 0;
      while (first < line.size() && is_blank(line[first])) ++first;
      if (first == line.size()) continue;
      if (line[first] == '[') {
        if (!section(line.substr(first))) return false;
        continue;
      }
      if (line[first] == '%') {
        if (!about_line(line.substr(first))) return false;
        continue;
      }
      change_reader r(line, lines_);
      if (!change_line(r, number)) return fail_at(number, why_);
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
    // An editor may save a mod with a byte order mark, and it is no text.
    constexpr std::string_view byte_order_mark = "\xEF\xBB\xBF";
    if (got == line_source::got::line && line.starts_with(byte_order_mark))
      line.remove_prefix(byte_order_mark.size());
    line = without_trailing_blanks(line);
    if (got != line_source::got::line || !line.starts_with(mod_magic))
      return fail_at(1, "not a mod: the first line must be %vekmod=1");
    const std::string_view number = line.substr(mod_magic.size());
    const bool digits_only = !number.empty() && std::all_of(number.begin(), number.end(),
                                                            [](char c) { return c >= '0' && c <= '9'; });
    // Leading zeros do not count, as in a value.
    const std::size_t first = number.find_first_not_of('0');
    const std::string_view significant = first == std::string_view::npos ? "0" : number.substr(first);
    if (!digits_only || significant != "1") {
      // A format number above ours: a newer vek-mod's.
      const bool newer = digits_only && (significant.size() > 1 || significant[0] > '0' + mod_format);
      return fail(newer ? "this mod is of format " + std::string(number) + " and needs a newer vek-mod"
                        : "not a mod: the first line must be %vekmod=1");
    }
    constexpr std::string_view edition_key = "%edition=";
    switch (lines_.next(line, false)) {
      case line_source::got::failed: return fail_unread();
      case line_source::got::line: break;
      default: return fail_at(2, "the second line must be %edition=LENGTH:CRC");
    }
    line = without_trailing_blanks(line);
    if (!line.starts_with(edition_key)) return fail("the second line must be %edition=LENGTH:CRC");
    const std::string_view text = line.substr(edition_key.size());
    const auto e = parse_edition(text);
    if (!e) return fail("malformed edition \"" + shown(text) + "\": LENGTH:CRC expected");
    out_.made_from = *e;
    return true;
  }

  /// A header line about the mod, `s`, after the first two lines.
  bool about_line(std::string_view s) {
    s = without_trailing_blanks(s);
    const std::string_view key = s.substr(0, std::min(s.find('='), s.size() - 1) + 1);
    if (key == mod_magic || key == "%edition=")
      return fail(std::string(key) + " again: it is on line " + (key == mod_magic ? "1" : "2"));
    const auto k = std::find_if(about_keys.begin(), about_keys.end(),
                                [key](const about_key& a) { return a.key == key; });
    if (k == about_keys.end()) {
      return fail("unknown header line \"" + shown(key) +
                  "\": a mod's header lines are %vekmod=, %edition=, %title=, %version= and %author=");
    }
    unsigned& seen = about_seen_[static_cast<std::size_t>(k - about_keys.begin())];
    if (seen != 0) return fail(std::string(key) + " again: it is on line " + std::to_string(seen));
    if (section_) return fail(std::string(key) + " comes after a section: header lines go before the first");
    const std::string_view text = s.substr(key.size());
    if (const std::string why = about_refusal(text); !why.empty()) return fail(std::string(key) + ' ' + why);
    seen = lines_.number();
    out_.about.*k->text = text;
    return true;
  }

  bool section(std::string_view s) {
    s = without_trailing_blanks(s);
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

  /// Refuses the line being read, for `why`: false.
  // The refusals are kept out of the reading of a line, which runs for
  // every line: their messages are made only for a line refused.
  [[gnu::cold, gnu::noinline]] bool refuse(std::string why) {
    why_ = std::move(why);
    return false;
  }
  [[gnu::cold, gnu::noinline]] bool refuse(const char* why) { return refuse(std::string(why)); }
  [[gnu::cold, gnu::noinline]] bool refuse_unknown(const char* what, std::string_view text, rec_t t) {
    return refuse("unknown " + std::string(what) + " \"" + shown(text) + "\" in " + directive[at(t)]);
  }
  [[gnu::cold, gnu::noinline]] bool refuse_built_in_names(rec_t t) {
    return refuse(std::string("the names of ") + directive[at(t)] +
                  " are built into vek and cannot be changed");
  }
  [[gnu::cold, gnu::noinline]] bool refuse_changed_twice(const field_id& f) {
    return refuse(field_text(f) + " is changed twice: also on line " + std::to_string(first_line_of(f)));
  }

  /// One value of change `c`: into the name or the value; false, with why,
  /// when there is none.
  [[gnu::always_inline]] bool read_one(change_reader& r, const change& c, const char* which, name_text& name,
                                       name_text* before, dword& v) {
    if (c.is_name()) {
      if (auto f = r.name(name, before)) return refuse(std::string(which) + " name: " + f->text);
      if (!name.plain && name.view.find('\0') != std::string_view::npos)
        return refuse(std::string(which) + " name: " + result_in_line(e_name_nul));
      return true;
    }
    std::string_view text;
    const err_c rc = r.value(section_->columns[at(c.field.column - 1)], v, text);
    if (rc != no_error)
      return refuse(std::string(which) + " value \"" + shown(text) + "\": " + result_in_line(rc));
    return true;
  }

  /// Reads the change line of `r`, numbered `number`: false, with why,
  /// when it is refused.
  [[gnu::always_inline]] bool change_line(change_reader& r, unsigned number) {
    if (!section_) return refuse("a change line before any section");
    section_info& s = *section_;
    const rec_t t = s.table;
    change c;
    c.line = number;
    c.field.table = t;
    r.skip_blanks();
    if (r.same_record(s)) {
      c.field.record = s.last_record;
    } else {
      std::string_view record;
      const int n = r.record(s, record);
      if (record.empty() || r.at_end()) return refuse("RECORD COLUMN: OLD -> NEW expected");
      if (n < 0) return refuse_unknown("record", record, t);
      c.field.record = n;
    }
    r.skip_blanks();
    std::string_view col;
    const int column = r.column_named(s.columns.size(), col);
    if (col.empty()) return refuse("RECORD COLUMN: OLD -> NEW expected");
    if (column < 0) return refuse_unknown("column", col, t);
    c.field.column = column;
    if (c.is_name() && s.names_built_in) {
      return refuse(std::string("the names of ") + directive[at(t)] +
                    " are built into vek and cannot be changed");
    }
    if (!r.take_spaced(':')) return refuse("':' expected after the column");
    if (!read_one(r, c, "old", old_name_, nullptr, c.old_value)) return false;
    if (!r.take_spaced_arrow()) return refuse("'->' expected after the old value");
    if (!read_one(r, c, "new", new_name_, &old_name_, c.new_value)) return false;
    r.skip_blanks();
    if (!r.at_end()) return refuse("unexpected text after the new value");
    // Where the window's bytes end, the line may go on: nothing is kept of
    // it before it is read alone.
    if (r.unsure()) return false;
    if (c.is_name() ? same_name(old_name_.view, new_name_.view) : c.old_value == c.new_value)
      return refuse("the new value is the old one");
    if (c.is_name()) {
      // An editor's encoding changes only bytes above 127, and only puts
      // such bytes in: most names are judged by that alone.
      if (!old_name_.ascii) {
        if (auto f = judge_old_name(t, c.field.record, old_name_.view, checks_))
          return refuse(std::move(f->text));
      }
      if (auto f = judge_new_name(t, c.field.record, new_name_.view, checks_))
        return refuse(std::move(f->text));
    }
    const std::size_t field = s.field_of(c.field.record, c.field.column);
    if (changed_[field] != 0) return refuse_changed_twice(c.field);
    changed_[field] = 1;
    if (c.is_name()) {
      out_.add_name(c.field, old_name_.view, new_name_.view, c.line);
    } else {
      out_.changes.push_back(c);
    }
    return true;
  }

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
  std::array<unsigned, about_keys.size()> about_seen_{};  // the line of each header line about the mod
  std::vector<std::uint8_t> changed_ = std::vector<std::uint8_t>(field_count());  // 1: changed already
  name_text old_name_;                                                            // of the line being read
  name_text new_name_;
  std::string why_;  // why the line being read is refused
};

}  // namespace

bool read_mod(const byte_reader& in, std::string_view file, const mod_checks& checks, mod& out,
              std::vector<std::string>& errors) {
  return mod_reader(in, file, checks, out, errors).read();
}

}  // namespace vek
