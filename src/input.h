// The script reader: an input stream on the script file with the script's
// lexical layer. Every operation answers 0 for success and 1 for failure and
// prints nothing. Characters are handled as their byte values 0 to 255; the
// end of the input (the real end of the file or a Ctrl-Z) is the only end.
//
// Each stream counts in `line_num` the line ends it has consumed so far,
// so a message for the element being read names line `line_num` + 1.
#pragma once

#include <array>
#include <bit>
#include <cstring>
#include <istream>
#include <optional>
#include <string>
#include <string_view>

#include "base.h"
#include "filebuf.h"
#include "words.h"

namespace vek {

namespace input_class {
// Character classes by byte value plus one, so that the end of the input
// (EOF, -1) has entry 0.
inline constexpr unsigned char special = 1;
inline constexpr unsigned char stop = 2;
inline constexpr unsigned char blank = 4;       // skipped within a line
inline constexpr unsigned char skip_start = 8;  // starts what skip_ws discards
// Ends a scan of the window: a stop, or a CR (counted as not there, so the
// scan cannot tell alone what comes next). The NUL after the window too.
inline constexpr unsigned char scan_end = 16;
inline constexpr std::array<unsigned char, 257> table = [] {
  std::array<unsigned char, 257> t{};
  const auto at = [](char c) { return static_cast<unsigned char>(c) + 1U; };
  t[0] = special | stop;
  for (const char c : {',', ':', ';', '[', ']', '"', '$'}) t[at(c)] = special | stop | scan_end;
  for (const char c : {' ', '\t'}) t[at(c)] = stop | blank | skip_start | scan_end;
  t[at('\n')] = stop | skip_start | scan_end;
  t[at('/')] = skip_start;
  // A CR in the window is skipped like a blank; the standard stream
  // operations never see one.
  t[at('\r')] = blank | skip_start | scan_end;
  t[at('\0')] = scan_end;
  return t;
}();
constexpr unsigned char of(int c) { return c >= -1 && c <= 255 ? table[static_cast<std::size_t>(c) + 1] : 0; }
/// The class of a character in the buffer.
constexpr unsigned char of_char(char c) {
  return table[static_cast<std::size_t>(static_cast<unsigned char>(c)) + 1];
}
}  // namespace input_class

class input : public std::istream {
 public:
  /// Reads from the open descriptor `fd`, which stays the caller's; a
  /// negative one leaves the stream bad.
  explicit input(int fd);
  /// Reads the script from `bytes`, which must outlive the stream, with the
  /// same conventions as from a file.
  explicit input(std::string_view bytes);
  /// True when reading the script failed: what the parse or the version
  /// check then says about it is about bytes that never came.
  bool read_failed() const { return fbuf.read_failed(); }

  /// The line ends consumed so far.
  dword line_num = 0;

  /// The characters that end tokens and numbers and frame the syntax:
  /// , : ; [ ] " $ and the end of the input (`c` is a byte value or EOF;
  /// never a CR, which the reader drops).
  static int is_special(int c) { return (input_class::of(c) & input_class::special) != 0 ? 1 : 0; }
  /// `is_special`, or a space, tab or line end.
  static int is_stop(int c) { return (input_class::of(c) & input_class::stop) != 0 ? 1 : 0; }

  /// Discards everything through the next `delim`: 0; 1 at the end.
  int skip_until(char delim);
  /// Discards blanks, line ends and "/" comments (through their line end,
  /// whatever their length); stops before anything else.
  void skip_ws() {
    if (skip_blanks() == nullptr) skip_ws_rest();
  }
  /// Reads raw characters into `buf` up to the closing `delim`, which is
  /// consumed; with `accept_dbl_delim`, a doubled `delim` stands for one.
  /// At most `max` characters are stored. 0 when the string ended at
  /// `delim`; 1 at the end of the input or when it is too long.
  int get_string(std::string& buf, int max, char delim, int accept_dbl_delim);
  /// The string from here up to the closing `delim`, when it stands whole
  /// in the window with at most `max` characters, no CR in it and no
  /// second `delim` after it: taken with its `delim`, and its bytes in the
  /// window returned, valid until the stream is read again. Otherwise
  /// nothing is taken and the answer is empty: `get_string` reads it then.
  std::optional<std::string_view> take_string(int max, char delim);
  /// After `skip_ws`, 1 to `max` characters up to a stop character, not
  /// starting with a decimal digit. The character after the token is left.
  /// 1 (nothing consumed but blanks) when there is no such token.
  int get_token(std::string& buf, int max) {
    // Fast path: the token and the character after it are in the window.
    const char* p = skip_blanks();
    const char* e = fbuf.window_end();
    if (p != nullptr) {
      if (is_digit(*p, 10) != 0) return 1;
      const char* q = p;
      while (q - p < max && (input_class::of_char(*q) & input_class::scan_end) == 0) ++q;
      // A CR or a NUL ends the scan but maybe not the token.
      if ((q != e && *q != '\r' && *q != '\0') || q - p == max) {
        if (q == p) return 1;
        buf.assign(p, q);
        fbuf.advance(static_cast<std::size_t>(q - p));
        return 0;
      }
    }
    return get_token_rest(buf, max);
  }
  /// After `skip_ws`, digits of `base` up to a stop character, which is
  /// left. Any value above 32 bits reads as `num_beyond_32_bits`, whatever
  /// its digit count, so that callers can refuse it. 1 when no digit comes
  /// first (nothing consumed) or a non-digit ends it (that character
  /// consumed).
  int get_num(std::uint64_t& buf, int base) {
    // Fast path: the number and the character after it in the window.
    const char* p = skip_blanks();
    if (p != nullptr && is_digit(*p, base) != 0) {
      std::uint64_t value = 0;
      const char* q = scan_digits(p, base, value);
      if (q != fbuf.window_end() && *q != '\r') return end_num(q, value, buf);
    }
    return get_num_rest(buf, base);
  }
  /// After `skip_ws`, consumes one character: 0 when it is `c`.
  int get_char(char c) {
    const char* p = skip_blanks();
    if (p == nullptr) return get_char_rest(c);
    fbuf.advance(1);
    return *p == c ? 0 : 1;
  }
  /// Finds the next "[name]": `buf` becomes the name's index in
  /// `directive`, or 23 when it names none (answer 1). `buf` stays as it
  /// was when no complete bracketed name was found (answer 1).
  int get_dir(int& buf);
  /// The next character's byte value, not consumed; EOF at the end.
  int next_char() { return sb().sgetc(); }  // the stream itself skips CRs

  // ---- Scans of one line in the window --------------------------------
  // The record reader's fast path: a pointer walks the bytes read ahead and
  // each scan answers null for anything it does not take on (the window's
  // end, a line end, a CR, a comment, a doubled quote, an error). The caller
  // then leaves the stream where it was and reads the same element with the
  // operations above, which handle every case.

  /// After `skip_ws`, the next character's place in the window; null at
  /// the end of the input.
  const char* scan_begin() {
    skip_ws();
    const std::string_view w = fbuf.window();
    return w.empty() ? nullptr : w.data();
  }
  /// Takes the window up to `p`, which a scan of it gave. No line end may
  /// lie before `p`: `line_num` stays.
  void scan_commit(const char* p) { fbuf.advance(static_cast<std::size_t>(p - fbuf.next())); }
  /// Past the spaces and tabs at `p`.
  static const char* scan_blanks(const char* p) {
    // Most fields follow their separator directly; every byte above the
    // space is no blank.
    if (static_cast<unsigned char>(*p) > ' ') return p;
    if constexpr (words::usable) {
      // The first byte that is no space ends a word's run of them.
      for (;;) {
        const std::uint64_t x = words::load(p) ^ words::repeated(' ');
        if (x != 0) {
          p += words::first(x);
          if (*p != '\t') return p;
          ++p;
        } else {
          p += 8;
        }
      }
    }
    while (*p == ' ' || *p == '\t') ++p;
    return p;
  }
  /// The end of the token at `p` (as `get_token` reads it) when a stop
  /// character follows it; null for no token or anything else after it.
  static const char* scan_token(const char* p, int max) {
    if (is_digit(*p, 10) != 0) return nullptr;
    const char* q = p;
    while (q - p < max && (input_class::of_char(*q) & input_class::scan_end) == 0) ++q;
    return q != p && (input_class::of_char(*q) & input_class::stop) != 0 && *q != 0 ? q : nullptr;
  }
  /// The end of the number at `p` in `base` (2 or 10), its value in
  /// `value` as `get_num` gives it, when a stop character follows it; null
  /// for no digit, anything else after the digits, or more digits than a
  /// 64-bit sum takes without a check.
  template <int base>
  static const char* scan_number(const char* p, std::uint64_t& value) {
    static_assert(base == 2 || base == 10);
    constexpr std::ptrdiff_t exact_digits = base == 10 ? 19 : 63;
    const char* q = p;
    std::uint64_t v = 0;
    if constexpr (base == 10 && words::usable) {
      // Eight digits at a time: a word's leading digits, then their value.
      for (;;) {
        const std::uint64_t digits = words::load(q) - words::repeated('0');
        const auto n = static_cast<int>(words::first(words::not_digits(digits)));
        if (n == 0) break;
        v = v * words::powers_of_ten[static_cast<std::size_t>(n)] +
            words::eight_digits(digits << (64 - 8 * n));
        q += n;
        if (n < 8 || q - p > exact_digits) break;
      }
    } else {
      for (dword d = 0; (d = static_cast<dword>(static_cast<unsigned char>(*q)) - '0') < base; ++q)
        v = v * base + d;
    }
    if (q == p || q - p > exact_digits) return nullptr;
    if ((input_class::of_char(*q) & input_class::stop) == 0 || *q == 0) return nullptr;
    value = v < num_beyond_32_bits ? v : num_beyond_32_bits;
    return q;
  }
  /// The closing `delim` (a printable character) of the string starting
  /// at `p`, when it comes within `max` characters with no control
  /// character (a line end, a CR, a tab, a NUL) before it and no second
  /// `delim` after it; else null.
  static const char* scan_string(const char* p, int max, char delim) {
    const char* q = p;
    if constexpr (words::usable) {
      for (; q - p <= max; q += 8) {
        const std::uint64_t x = words::load(q);
        // A byte below 0x20, or `delim`.
        const std::uint64_t hit =
            words::below(x, 0x20) | words::bytes_equal(x, static_cast<unsigned char>(delim));
        if (hit == 0) continue;
        q += words::first(hit);
        if (q - p > max || *q != delim) return nullptr;
        return q[1] != delim ? q : nullptr;
      }
      return nullptr;
    }
    for (; q - p <= max; ++q) {
      const char c = *q;
      if (c == delim) return q[1] != delim ? q : nullptr;
      if (static_cast<unsigned char>(c) < 0x20) return nullptr;
    }
    return nullptr;
  }

  /// What `get_num` gives for every number beyond 32 bits.
  static constexpr std::uint64_t num_beyond_32_bits = std::uint64_t{1} << 32;

 private:
  std::streambuf& sb() { return fbuf; }
  static int as_byte(char c) { return static_cast<unsigned char>(c); }
  /// The value of `c` as a digit of `base`; `base` or more when it is none.
  static dword digit_of(char c, int base) {
    // Up to base 10 the digits are '0' to '0' + base - 1, and everything
    // else lands at `base` or above once taken unsigned.
    if (base <= 10) return static_cast<dword>(static_cast<unsigned char>(c)) - '0';
    return is_digit(c, base) != 0 ? static_cast<dword>(char_to_digit(c)) : static_cast<dword>(base);
  }
  /// The one digit scan: adds the digits of `base` from `p` on to `value`
  /// and returns the first non-digit, at the latest the NUL that follows
  /// the window, so it needs no bound test.
  static const char* scan_digits(const char* p, int base, std::uint64_t& value) {
    const auto b = static_cast<dword>(base);
    for (;; ++p) {
      const dword d = digit_of(*p, base);
      if (d >= b) return p;
      value = add_digit(value, b, d);
    }
  }
  /// Ends a number whose digits stop at `q`, inside the window and not at
  /// a CR: a stop character is left (0), anything else is consumed (1).
  int end_num(const char* q, std::uint64_t value, std::uint64_t& buf) {
    const bool stop = is_stop(as_byte(*q)) != 0;
    fbuf.advance(static_cast<std::size_t>(q - fbuf.next()) + (stop ? 0 : 1));
    buf = value;
    return stop ? 0 : 1;
  }
  /// `value` with one more digit, held at `num_beyond_32_bits` once it
  /// passes 32 bits (so it never wraps, however many digits follow).
  static std::uint64_t add_digit(std::uint64_t value, dword base, dword digit) {
    const std::uint64_t next = value * base + digit;
    return next < num_beyond_32_bits ? next : num_beyond_32_bits;
  }
  /// Skips blanks within the window; returns the next character's place
  /// when it is neither a line end nor a comment's start, else null (the
  /// rest of `skip_ws` is still to do).
  const char* skip_blanks() {
    const char* p = fbuf.next();
    const char* e = fbuf.window_end();
    if (p == e) return nullptr;
    // Most elements follow their separator directly.
    if ((input_class::of_char(*p) & input_class::skip_start) == 0) return p;
    while ((input_class::of_char(*p) & input_class::blank) != 0) ++p;  // the NUL after the window is none
    fbuf.advance(static_cast<std::size_t>(p - fbuf.next()));
    return p != e && (input_class::of_char(*p) & input_class::skip_start) == 0 ? p : nullptr;
  }
  // The *_rest functions finish what a fast path above could not do within
  // the window as it stands. Each starts over from the stream's position
  // (nothing has been taken but blanks) and may assume nothing about the
  // window: they read on through as many fills as the element needs.

  /// Runs when blanks reach the window's end, or a line end or comment
  /// comes next: skips line ends, blanks and comments through any fill.
  void skip_ws_rest();
  /// Runs when the token may reach past the window's end or a CR, or
  /// blanks, line ends or comments come first: reads the token character
  /// by character.
  int get_token_rest(std::string& buf, int max);
  /// Runs when the digits reach the window's end or a CR, or blanks, line
  /// ends or comments come first: reads the digits character by character.
  int get_num_rest(std::uint64_t& buf, int base);
  /// Runs when no character stands in the window after the blanks: skips
  /// what is left, then takes one character.
  int get_char_rest(char c);
  void skip_comment();

  file_buf fbuf;
};

}  // namespace vek
