/*
 * Escapes text byte by byte in a single pass.
 */
#include "shown.h"

namespace vek {

namespace {

bool is_control(unsigned char b) { return b < 0x20 || b == 0x7F; }

}  // namespace

std::string shown(std::string_view text) {
  std::string out;
  // A lower bound: a control byte takes four characters, a backslash two.
  out.reserve(text.size());
  for (const char ch : text) {
    const auto b = static_cast<unsigned char>(ch);
    if (ch == '\\') {
      out += "\\\\";
    } else if (is_control(b)) {
      out += "\\x";
      // High four bits first: 0x1B gives 1, then b.
      out.push_back("0123456789abcdef"[b >> 4]);
      out.push_back("0123456789abcdef"[b & 0xFU]);
    } else {
      out.push_back(ch);
    }
  }
  return out;
}

}  // namespace vek
