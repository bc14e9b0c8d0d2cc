#include "output.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <string>

#include "catalogue.h"

namespace vek {

output::output(int fd) : std::ostream(nullptr) {
  if (buf.attach(fd, true)) {
    // The base is constructed before `buf`, so it starts without a buffer and bad; setting one
    // here also clears that state.
    rdbuf(&buf);
  } else {
    setstate(std::ios_base::badbit);
  }
}

output::output(std::string& sink) : std::ostream(nullptr) {
  buf.open_memory(sink, true);
  rdbuf(&buf);
}

output::~output() { buf.close(); }

void output::put_long_text(std::string_view text) {
  if (rdbuf() != nullptr) rdbuf()->sputn(text.data(), static_cast<std::streamsize>(text.size()));
}

void output::put_char_run(char c, int wd) {
  if (rdbuf() == nullptr) return;
  while (wd > 0) {
    const auto n = std::min(static_cast<std::size_t>(wd), file_buf::room_limit);
    char* p = buf.room(n);
    if (p == nullptr) return;
    std::memset(p, c, n);
    buf.commit(n);
    wd -= static_cast<int>(n);
  }
}

void output::put_num_any_base(dword val, int wd, int base) {
  std::array<char, 32> digits{};  // lowest digit first
  std::size_t n = 0;
  // Runs at least once, so 0 gives "0"; 10 in base 2 collects 0101, reversed to 1010.
  do {
    digits[n++] = digit_to_char(static_cast<int>(val % static_cast<dword>(base)));
    val /= static_cast<dword>(base);
  } while (val != 0);
  if (align == 1) pad_to(wd, static_cast<int>(n));
  std::reverse(digits.begin(), digits.begin() + static_cast<std::ptrdiff_t>(n));
  put_text(std::string_view(digits.data(), n));
  if (align == 0) pad_to(wd, static_cast<int>(n));
}

void output::put_flags(dword val, int wd) {
  constexpr int bits = 32;
  if (wd > bits) {
    // With `wd` 40, eight zeros come first, since shifting by 32 or more is undefined.
    put_char('0', wd - bits);  // places above the value's own bits
    wd = bits;
  }
  if (wd <= 0) return;
  char* p = buf.room(static_cast<std::size_t>(wd));
  if (p == nullptr) return;
  for (int bit = wd - 1; bit >= 0; --bit) *p++ = ((val >> bit) & 1U) != 0 ? '1' : '0';
  buf.commit(static_cast<std::size_t>(wd));
}

int output::put_str(const char* str, int wd) {
  const std::string_view s = str == nullptr ? std::string_view() : std::string_view(str);
  const int n = static_cast<int>(s.size());
  if (align == 1) pad_to(wd, n);
  put_text(s);
  if (align == 0) pad_to(wd, n);
  return n;
}

void output::put_dir(int type) {
  put_text("[");
  put_text(directive[static_cast<std::size_t>(type)]);
  put_text("]\n");
  flush();
}

bool output::close() {
  flush();
  // Taken before `rdbuf(nullptr)`, which itself sets badbit.
  const bool ok = buf.close() && !bad();
  rdbuf(nullptr);
  return ok;
}

}  // namespace vek
