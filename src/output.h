// The script writer: an output stream on the script file with the script's
// spelling of numbers, bit rows, padded strings and directive lines. Every
// line end reaches the file as CR LF, the stream buffer's text-mode line
// end (`file_buf::line_end`), written as the text is.
#pragma once

#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <ostream>
#include <string>
#include <string_view>

#include "base.h"
#include "filebuf.h"

namespace vek {

class output : public std::ostream {
 public:
  /// Writes to the open descriptor `fd`, which stays open; a negative one
  /// leaves the stream bad.
  explicit output(int fd);
  /// Appends the script to `sink`, which must outlive the stream, with the
  /// same conventions as in a file.
  explicit output(std::string& sink);
  ~output() override;

  void set_align(int a) { align = static_cast<short>(a); }
  /// `val` in base `base` (2 to 36), padded with spaces to `wd` on the side
  /// `align` gives (0 left, 1 right, else none). Never cut.
  void put_num(dword val, int wd, int base) {
    const std::size_t n = decimal_digits(val);
    const std::size_t pad =
        (align == 0 || align == 1) && wd > static_cast<int>(n) ? static_cast<std::size_t>(wd) - n : 0;
    // Room for a whole run of blanks, which is cheaper to write than to count.
    char* p = base == 10 && pad <= short_text ? buf.room(n + short_text) : nullptr;
    if (p == nullptr) {
      put_num_any_base(val, wd, base);
      return;
    }
    char* digits = align == 1 ? p + pad : p;
    char* blanks = align == 1 ? p : p + n;
    std::memcpy(blanks, blank_run.data(), short_text);
    write_decimal(val, digits + n);
    buf.commit(n + pad);
  }
  /// Bits `wd` - 1 down to 0 of `val` as the characters 0 and 1.
  void put_flags(dword val, int wd);
  /// `str` (null counts as empty) padded like `put_num`; returns its length.
  int put_str(const char* str, int wd);
  /// `c` written `wd` times; nothing for `wd` <= 0.
  void put_char(char c, int wd) {
    if (wd <= 0) return;
    char* p = wd <= static_cast<int>(short_text) ? buf.room(static_cast<std::size_t>(wd)) : nullptr;
    if (p == nullptr) {
      put_char_run(c, wd);
      return;
    }
    for (int i = 0; i < wd; ++i) p[i] = c;
    buf.commit(static_cast<std::size_t>(wd));
  }
  /// The line "[keyword]" of directive `type` (22: "[END]"), then a flush.
  void put_dir(int type);
  /// Writes `text`, each line end in it as CR LF.
  void put_text(std::string_view text) {
    if (text.empty()) return;  // may not even have an address
    // Most texts hold no line end or end with one; for a literal the
    // search is done at compile time.
    const std::size_t nl = text.find('\n');
    const bool plain = nl == std::string_view::npos;
    if (!plain && nl != text.size() - 1) {
      put_long_text(text);
      return;
    }
    const std::size_t body = plain ? text.size() : text.size() - 1;
    const std::size_t n = plain ? body : body + file_buf::line_end.size();
    char* p = n <= file_buf::room_limit ? buf.room(n) : nullptr;
    if (p == nullptr) {
      put_long_text(text);
      return;
    }
    std::memcpy(p, text.data(), body);
    if (!plain) std::memcpy(p + body, file_buf::line_end.data(), file_buf::line_end.size());
    buf.commit(n);
  }

  /// Flushes and closes; false when any write or the close failed.
  bool close();

  class cursor;

  /// Right-aligned decimal `val` in `wd` (at most `short_text`) columns at
  /// `p`, never cut; returns its end. REQUIRES: `short_text` bytes of room
  /// at `p` (blanks go there beyond the end too).
  static char* format_decimal(char* p, dword val, int wd) {
    const std::size_t n = decimal_digits(val);
    const std::size_t w = wd > static_cast<int>(n) ? static_cast<std::size_t>(wd) : n;
    std::memcpy(p, blank_run.data(), short_text);
    write_decimal(val, p + w);
    return p + w;
  }
  /// `val` in decimal at `p`, without padding; returns its end. REQUIRES:
  /// 10 bytes of room at `p`.
  [[gnu::always_inline]] static char* put_decimal(char* p, dword val) {
    // Written front to back, which needs the count of digits first only
    // to choose the piece of code: most values of a field have five or
    // fewer digits.
    if (val < 100) {
      if (val < 10) {
        *p = static_cast<char>('0' + val);
        return p + 1;
      }
      write_pair(p, val);
      return p + 2;
    }
    if (val < 1000000) {
      if (val < 10000) return val < 1000 ? put_digits<3>(p, val) : put_digits<4>(p, val);
      return val < 100000 ? put_digits<5>(p, val) : put_digits<6>(p, val);
    }
    if (val < 100000000) return val < 10000000 ? put_digits<7>(p, val) : put_digits<8>(p, val);
    return val < 1000000000 ? put_digits<9>(p, val) : put_digits<10>(p, val);
  }
  /// Bits `wd` - 1 down to 0 of `val` (`wd` 8, 16 or 32) at `p`; returns
  /// the end.
  static char* format_flags(char* p, dword val, int wd) {
    for (int shift = wd - 8; shift >= 0; shift -= 8) {
      std::memcpy(p, &bit_rows[(val >> shift) & 0xFFU], 8);
      p += 8;
    }
    return p;
  }
  /// Blanks from `p` up to `to`; returns the later of the two. REQUIRES:
  /// room up to `to` + `short_text`.
  static char* pad_at(char* p, const char* to) {
    for (char* q = p; q < to; q += short_text) std::memcpy(q, blank_run.data(), short_text);
    return p < to ? p + (to - p) : p;
  }
  static constexpr std::size_t short_text = 16;

 private:
  void pad_to(int wd, int n) { put_char(' ', wd - n); }
  void put_long_text(std::string_view text);
  void put_num_any_base(dword val, int wd, int base);
  void put_char_run(char c, int wd);

  static constexpr std::array<dword, 10> powers_of_ten = {1,      10,      100,      1000,      10000,
                                                          100000, 1000000, 10000000, 100000000, 1000000000};
  // "00" to "99": two digits per division.
  static constexpr std::array<char, 200> digit_pairs = [] {
    std::array<char, 200> t{};
    for (std::size_t i = 0; i < 100; ++i) {
      t[2 * i] = static_cast<char>('0' + i / 10);
      t[2 * i + 1] = static_cast<char>('0' + i % 10);
    }
    return t;
  }();
  // Each byte value as its 8 bits, highest first, as the characters 0 and 1.
  static constexpr std::array<std::array<char, 8>, 256> bit_rows = [] {
    std::array<std::array<char, 8>, 256> t{};
    for (std::size_t v = 0; v < 256; ++v) {
      for (std::size_t bit = 0; bit < 8; ++bit) t[v][bit] = (v >> (7 - bit) & 1U) != 0 ? '1' : '0';
    }
    return t;
  }();
  static constexpr std::array<char, short_text> blank_run = [] {
    std::array<char, short_text> t{};
    t.fill(' ');
    return t;
  }();
  static std::size_t decimal_digits(dword v) {
    // 1233 / 4096 is just above log10(2): the estimate from the bit length is
    // the digit count or one below it. 0 counts as 1, with as many digits.
    const dword w = v | 1U;
    const auto estimate = static_cast<std::size_t>(std::bit_width(w) * 1233 >> 12);
    return estimate + (w >= powers_of_ten[estimate] ? 1 : 0);
  }
  /// Writes the decimal digits of `v` so that they end just before `end`.
  static void write_decimal(dword v, char* end) {
    // Four digits per division, then two pairs from a table.
    while (v >= 10000) {
      const dword four = v % 10000;
      v /= 10000;
      end -= 4;
      write_pair(end, four / 100);
      write_pair(end + 2, four % 100);
    }
    if (v >= 100) {
      end -= 2;
      write_pair(end, v % 100);
      v /= 100;
    }
    if (v >= 10) {
      write_pair(end - 2, v);
    } else {
      end[-1] = static_cast<char>('0' + v);
    }
  }
  static void write_pair(char* at, dword v) { std::memcpy(at, &digit_pairs[2 * std::size_t{v}], 2); }
  /// The `n` (3 to 10) digits of `v` at `p`; returns the end. The digits
  /// after the first one or two are those of the fraction v / 10^rest,
  /// taken two at a time by multiplying by 100. Kept in `fraction_bits`
  /// bits (32 for short values, which makes the mask free) and rounded
  /// up, its error stays below 10^-rest, which no digit then sees: where
  /// v * 10^rest is below 2^bits, whatever the rounding; for 10 digits, as
  /// 2^57 / 10^8 is rounded up by so little.
  template <int n>
  static char* put_digits(char* p, dword v) {
    constexpr int rest = n % 2 == 1 ? n - 1 : n - 2;
    constexpr std::uint64_t scale = [] {
      std::uint64_t d = 1;
      for (int i = 0; i < rest; ++i) d *= 10;
      return d;
    }();
    constexpr int fraction_bits = n <= 5 ? 32 : 57;
    constexpr std::uint64_t one = std::uint64_t{1} << fraction_bits;
    constexpr std::uint64_t factor = one / scale + 1;
    std::uint64_t t = std::uint64_t{v} * factor;
    const auto first = static_cast<dword>(t >> fraction_bits);
    if constexpr (n % 2 == 1) {
      *p++ = static_cast<char>('0' + first);
    } else {
      write_pair(p, first);
      p += 2;
    }
    for (int i = 0; i < rest / 2; ++i) {
      t = (t & (one - 1)) * 100;
      write_pair(p, static_cast<dword>(t >> fraction_bits));
      p += 2;
    }
    return p;
  }

  file_buf buf;
  short align = 0;
};

/// A place in the stream's buffer held in hand: many small pieces are
/// written at it with a pointer, each after `need` made room, and handed
/// to the stream together. Nothing else may write to the stream while a
/// cursor holds bytes: `park` first.
class output::cursor {
 public:
  explicit cursor(output& o) : out(o) {}
  cursor(const cursor&) = delete;
  cursor& operator=(const cursor&) = delete;
  ~cursor() { park(); }

  /// Room for `n` (at most `file_buf::room_limit`) bytes at `p`; false when
  /// writing has failed, and nothing may be written then.
  bool need(std::size_t n) {
    if (p != nullptr && static_cast<std::size_t>(end - p) >= n) return true;
    return refill(n);
  }
  /// Hands the bytes written at `p` to the stream.
  void park() {
    if (p != nullptr) out.buf.commit(static_cast<std::size_t>(p - start));
    start = p = end = nullptr;
  }

  char* p = nullptr;  // where the next byte goes

 private:
  bool refill(std::size_t n) {
    park();
    start = p = out.buf.room(n);
    if (p == nullptr) return false;
    end = out.buf.room_end();
    return true;
  }

  output& out;
  char* start = nullptr;
  char* end = nullptr;
};

}  // namespace vek
