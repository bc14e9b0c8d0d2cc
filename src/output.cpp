#include "output.h"

#include <array>
#include <string>

#include "globdata.h"

namespace vek {

output::output(const char* fname) : std::ostream(nullptr) {
  if (buf.open(fname, open_mode::write, true)) {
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

void output::put_text(std::string_view text) {
  if (rdbuf() != nullptr) rdbuf()->sputn(text.data(), static_cast<std::streamsize>(text.size()));
}

void output::put_char(char c, int wd) {
  if (wd <= 0 || rdbuf() == nullptr) return;
  std::array<char, 64> run{};
  run.fill(c);
  while (wd > 0) {
    const int n = wd < static_cast<int>(run.size()) ? wd : static_cast<int>(run.size());
    rdbuf()->sputn(run.data(), n);
    wd -= n;
  }
}

void output::put_num(dword val, int wd, int base) {
  std::array<char, 32> digits{};
  int n = 0;
  do {
    digits[static_cast<std::size_t>(n++)] = digit_to_char(static_cast<int>(val % static_cast<dword>(base)));
    val /= static_cast<dword>(base);
  } while (val != 0);
  if (align == 1) pad_to(wd, n);
  std::array<char, 32> text{};
  for (int i = 0; i < n; ++i) text[static_cast<std::size_t>(i)] = digits[static_cast<std::size_t>(n - 1 - i)];
  put_text(std::string_view(text.data(), static_cast<std::size_t>(n)));
  if (align == 0) pad_to(wd, n);
}

void output::put_flags(dword val, int wd) {
  if (wd <= 0) return;
  std::string row(static_cast<std::size_t>(wd), '0');
  for (int bit = 0; bit < wd && bit < 32; ++bit) {
    if (((val >> bit) & 1U) != 0) row[static_cast<std::size_t>(wd - 1 - bit)] = '1';
  }
  put_text(row);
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
  const bool ok = buf.close() && !bad();
  rdbuf(nullptr);
  return ok;
}

}  // namespace vek
