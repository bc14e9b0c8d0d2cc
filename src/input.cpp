#include "input.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "catalogue.h"

namespace vek {

namespace {
using traits = std::char_traits<char>;
constexpr int end_of_input = traits::eof();
constexpr int unknown_directive = rec_t_cnt + 1;

char as_char(int c) { return static_cast<char>(c); }

/// Line ends in `s`.
dword lines_in(std::string_view s) {
  dword n = 0;
  for (auto rest = s; !rest.empty(); ++n) {
    const void* nl = std::memchr(rest.data(), '\n', rest.size());
    if (nl == nullptr) break;
    rest.remove_prefix(static_cast<std::size_t>(static_cast<const char*>(nl) - rest.data()) + 1);
  }
  return n;
}
/// Line ends in [p, q), counted in blocks whose loop has no branch in it,
/// so that the compiler takes many bytes at a time: a run of blank lines
/// holds one in every byte or two.
dword line_ends_in(const char* p, const char* q) {
  constexpr std::ptrdiff_t block = 240;  // the count below fits in a byte
  dword n = 0;
  for (; q - p >= block; p += block) {
    unsigned char k = 0;
    for (std::ptrdiff_t i = 0; i < block; ++i) k = static_cast<unsigned char>(k + (p[i] == '\n' ? 1 : 0));
    n += k;
  }
  for (; p != q; ++p) n += *p == '\n' ? 1 : 0;
  return n;
}
/// Past the blanks and line ends from `p` on, at the latest at the NUL after
/// the window; the line ends passed are added to `lines`. The run's end is
/// found by the C library's span search, which takes many bytes a step, and
/// its line ends counted after.
const char* skip_space_run(const char* p, dword& lines) {
  const char* const q = p + std::strspn(p, " \t\r\n");
  lines += line_ends_in(p, q);
  return q;
}
/// The last of a run of comment lines: where it starts, and its line end
/// (null when it goes on past the window).
struct last_comment {
  const char* start;
  const char* line_end;
};
/// The last of the comment lines that directly follow the line end `nl`,
/// one search each, within the window that `end` ends; the line ends passed
/// before it are added to `lines`.
[[gnu::noinline]] last_comment comment_run_end(const char* nl, const char* end, dword& lines) {
  const char* p = nullptr;
  do {
    ++lines;
    p = nl + 1;
    nl = static_cast<const char*>(std::memchr(p, '\n', static_cast<std::size_t>(end - p)));
  } while (nl != nullptr && nl[1] == '/');
  return {p, nl};
}
/// Appends `s` to `buf` without its CR bytes.
void append_without_cr(std::string& buf, std::string_view s) {
  for (;;) {
    const std::size_t cr = s.find('\r');
    buf.append(s.data(), std::min(cr, s.size()));
    if (cr == std::string_view::npos) return;
    s.remove_prefix(cr + 1);
  }
}
}  // namespace

input::input(int fd) : std::istream(nullptr) {
  if (fbuf.attach(fd, true)) {
    rdbuf(&fbuf);
  } else {
    setstate(std::ios_base::badbit);
  }
}

input::input(std::string_view bytes) : std::istream(nullptr) {
  fbuf.open_memory(bytes, true);
  rdbuf(&fbuf);
}

int input::skip_until(char delim) {
  for (;;) {
    const std::string_view w = fbuf.window();
    if (w.empty()) return 1;
    const std::size_t found = w.find(delim);
    const std::size_t run = std::min(found, w.size());
    line_num += lines_in(w.substr(0, run));
    if (found == std::string_view::npos) {
      fbuf.advance(run);
      continue;
    }
    fbuf.advance(run + 1);
    return 0;
  }
}

void input::skip_ws_rest() {
  for (;;) {
    const std::string_view w = fbuf.window();
    if (w.empty()) return;  // the end of the input
    const char* p = w.data();
    const char* const w_end = p + w.size();
    for (;; ++p) {
      const char c = *p;
      if (c == ' ') {
        if (p[1] == ' ') p = scan_blanks(p) - 1;  // a run, a word at a time
      } else if (c == '\n') {
        ++line_num;
        // A blank line follows: maybe many.
        if (p[1] == '\n' || (input_class::of_char(p[1]) & input_class::blank) != 0)
          p = skip_space_run(p + 1, line_num) - 1;
      } else if (c == '/') {
        // A comment that ends in the window: on at its line end, and
        // through the comment lines that directly follow it, one search each.
        const auto* nl = static_cast<const char*>(std::memchr(p, '\n', static_cast<std::size_t>(w_end - p)));
        if (nl != nullptr && nl[1] == '/') {
          const last_comment last = comment_run_end(nl, w_end, line_num);
          p = last.start;
          nl = last.line_end;
        }
        if (nl == nullptr) break;  // at the start of a comment that goes on past the window
        p = nl - 1;                // the line end is counted as the next byte
      } else if (c != '\r' && c != '\t') {
        break;  // at the latest the NUL after the window
      }
    }
    fbuf.advance(static_cast<std::size_t>(p - w.data()));
    if (p == w_end) continue;
    if (*p != '/') return;
    fbuf.advance(1);
    skip_comment();
  }
}

void input::skip_comment() {
  // Through the line end, or to the end of the input; the line counts
  // either way.
  static_cast<void>(skip_until('\n'));
  ++line_num;
}

int input::get_string(std::string& buf, int max, char delim, int accept_dbl_delim) {
  const int d = static_cast<unsigned char>(delim);
  const auto limit = static_cast<std::size_t>(max < 0 ? 0 : max);
  buf.clear();
  for (;;) {
    if (buf.size() >= limit) {
      // Full: one more character decides, and is dropped.
      const int c = sb().sbumpc();
      if (c == '\n') ++line_num;
      return c == d ? 0 : 1;
    }
    std::string_view w = fbuf.window();
    if (w.empty()) return 1;
    w = w.substr(0, limit - buf.size());
    const std::size_t found = w.find(delim);
    const std::size_t run = std::min(found, w.size());
    line_num += lines_in(w.substr(0, run));
    append_without_cr(buf, w.substr(0, run));
    fbuf.advance(run);
    if (found == std::string_view::npos) continue;
    fbuf.advance(1);  // the delimiter
    if (accept_dbl_delim == 0 || sb().sgetc() != d) return 0;
    sb().sbumpc();
    buf.push_back(delim);
  }
}

std::optional<std::string_view> input::take_string(int max, char delim) {
  const std::string_view w = fbuf.window();
  const std::size_t found = w.find(delim);
  // The byte after the closing `delim` must be in the window too, and be
  // neither `delim` nor a CR, which could hide a doubled one.
  if (found == std::string_view::npos || found + 1 >= w.size() || w[found + 1] == delim ||
      w[found + 1] == '\r')
    return std::nullopt;
  if (found > static_cast<std::size_t>(max < 0 ? 0 : max)) return std::nullopt;
  const std::string_view s = w.substr(0, found);
  if (s.find('\r') != std::string_view::npos) return std::nullopt;
  line_num += lines_in(s);
  fbuf.advance(found + 1);
  return s;
}

int input::get_token_rest(std::string& buf, int max) {
  skip_ws();
  int c = sb().sgetc();
  if (c != end_of_input && is_digit(as_char(c), 10) != 0) return 1;
  std::string token;
  while (is_stop(c) == 0 && static_cast<int>(token.size()) < max) {
    token.push_back(as_char(c));
    c = sb().snextc();
  }
  if (token.empty()) return 1;
  buf = std::move(token);
  return 0;
}

int input::get_num_rest(std::uint64_t& buf, int base) {
  skip_ws();
  int c = sb().sgetc();
  if (c == end_of_input || is_digit(as_char(c), base) == 0) return 1;
  std::uint64_t value = 0;
  for (; c != end_of_input && is_digit(as_char(c), base) != 0; c = sb().snextc())
    value = add_digit(value, static_cast<dword>(base), digit_of(as_char(c), base));
  buf = value;
  // The end of the input ends a number as a stop does.
  if (is_stop(c) != 0) return 0;
  sb().sbumpc();
  return 1;
}

int input::get_char_rest(char c) {
  skip_ws();
  return sb().sbumpc() == static_cast<unsigned char>(c) ? 0 : 1;
}

int input::get_dir(int& buf) {
  if (skip_until('[') != 0) return 1;
  constexpr auto cap = static_cast<std::size_t>(max_dir_len - 1);
  // Most names stand whole in the window, closed by their bracket, with
  // no CR in them: taken from there. Anything else by the characters.
  const std::string_view w = fbuf.window();
  const std::size_t lim = std::min(w.size(), cap + 1);
  std::size_t j = 0;
  while (j < lim && w[j] != ']' && w[j] != '\r') ++j;
  std::string slow;
  std::string_view name = w.substr(0, j);
  if (j < lim && w[j] == ']') {
    fbuf.advance(j + 1);
  } else {
    int c = sb().sgetc();
    while (c != end_of_input && c != ']' && slow.size() < cap) {
      slow.push_back(as_char(c));
      c = sb().snextc();
    }
    if (sb().sbumpc() != ']') return 1;
    name = slow;
  }
  // The keywords with their lengths, measured once.
  static const auto keywords = [] {
    std::array<std::string_view, rec_t_cnt + 1> k{};
    std::copy(directive.begin(), directive.end(), k.begin());
    return k;
  }();
  const auto* found = std::find(keywords.begin(), keywords.end(), name);
  buf = found == keywords.end() ? unknown_directive : static_cast<int>(found - keywords.begin());
  return buf == unknown_directive ? 1 : 0;
}

}  // namespace vek
