#include "input.h"

#include "globdata.h"

namespace vek {

dword line_num = 0;

namespace {
using traits = std::char_traits<char>;
constexpr int end_of_input = traits::eof();
constexpr int comment_limit = 32767;
constexpr int unknown_directive = rec_t_cnt + 1;

char as_char(int c) { return static_cast<char>(c); }
}  // namespace

input::input(const char* filename) : std::istream(nullptr) {
  if (fbuf.open(filename, open_mode::read, true)) {
    rdbuf(&fbuf);
  } else {
    setstate(std::ios_base::badbit);
  }
}

input::input(std::string_view bytes) : std::istream(nullptr) {
  fbuf.open_memory(bytes, true);
  rdbuf(&fbuf);
}

int input::is_special(int c) {
  switch (c) {
    case ',':
    case ':':
    case ';':
    case '[':
    case ']':
    case '"':
    case '$':
    case end_of_input: return 1;
    default: return 0;
  }
}

int input::is_stop(int c) { return (is_special(c) != 0 || c == ' ' || c == '\t' || c == '\n') ? 1 : 0; }

int input::skip_until(char delim) {
  const int d = static_cast<unsigned char>(delim);
  for (;;) {
    const int c = sb().sbumpc();
    if (c == d) return 0;
    if (c == '\n') ++line_num;
    if (c == end_of_input) return 1;
  }
}

void input::skip_ws() {
  for (;;) {
    const int c = sb().sgetc();
    if (c == ' ' || c == '\t') {
      sb().sbumpc();
    } else if (c == '\n') {
      sb().sbumpc();
      ++line_num;
    } else if (c == '/') {
      sb().sbumpc();
      for (int n = 0; n < comment_limit; ++n) {
        const int d = sb().sbumpc();
        if (d == '\n' || d == end_of_input) break;
      }
      ++line_num;
    } else {
      return;
    }
  }
}

int input::get_string(std::string& buf, int max, char delim, int accept_dbl_delim) {
  const int d = static_cast<unsigned char>(delim);
  buf.clear();
  int c = end_of_input;
  for (int i = 0;; ++i) {
    c = sb().sbumpc();
    if (c == '\n') ++line_num;
    if (c == end_of_input || i == max) break;
    if (c == d) {
      if (accept_dbl_delim == 0 || sb().sgetc() != d) break;
      sb().sbumpc();
    }
    buf.push_back(as_char(c));
  }
  return c == d ? 0 : 1;
}

int input::get_token(std::string& buf, int max) {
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

int input::get_num(dword& buf, int base) {
  skip_ws();
  int c = sb().sgetc();
  if (c == end_of_input || is_digit(as_char(c), base) == 0) return 1;
  buf = 0;
  for (;; c = sb().sgetc()) {
    if (is_stop(c) != 0) return 0;
    sb().sbumpc();
    if (is_digit(as_char(c), base) == 0) return 1;
    buf = buf * static_cast<dword>(base) + static_cast<dword>(char_to_digit(as_char(c)));
  }
}

int input::get_char(char c) {
  skip_ws();
  return sb().sbumpc() == static_cast<unsigned char>(c) ? 0 : 1;
}

int input::get_dir(int& buf) {
  if (skip_until('[') != 0) return 1;
  std::string name;
  int c = sb().sgetc();
  while (c != end_of_input && c != ']' && static_cast<int>(name.size()) < max_dir_len - 1) {
    name.push_back(as_char(c));
    c = sb().snextc();
  }
  if (sb().sbumpc() != ']') return 1;
  buf = unknown_directive;
  for (int k = 0; k <= rec_t_cnt; ++k) {
    if (name == directive[static_cast<std::size_t>(k)]) {
      buf = k;
      break;
    }
  }
  return buf == unknown_directive ? 1 : 0;
}

}  // namespace vek
