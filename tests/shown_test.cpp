// How a message shows text from outside: a mod's, a script's, a game
// file's, a file name.
#include "shown.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace vek {
namespace {

TEST(Shown, EveryControlByteAndBackslashIsSpelledOutAndNothingElse) {
  struct c {
    const char* what;
    std::string text;
    std::string shown;
  };
  const c cases[] = {
      {"plain text", "Say \"hi\" -> now", "Say \"hi\" -> now"},
      {"empty", "", ""},
      {"a terminal's title and clear", "\x1b]0;PWNED\x07\x1b[2J", "\\x1b]0;PWNED\\x07\\x1b[2J"},
      {"line ends", "a\r\nvek-mod: 0 conflicts\n", "a\\x0d\\x0avek-mod: 0 conflicts\\x0a"},
      {"tab and NUL", std::string("a\tb\0c", 5), "a\\x09b\\x00c"},
      {"the last control byte and DEL", "\x1f\x7f", "\\x1f\\x7f"},
      {"space and tilde are shown as they are", " ~", " ~"},
      {"a backslash", "C:\\game", "C:\\\\game"},
      {"a backslash before what looks like an escape", "\\x07", "\\\\x07"},
      {"bytes above 0x7F as they are", "Caf\x82 \xc3\xa9 \xff", "Caf\x82 \xc3\xa9 \xff"},
  };
  for (const c& k : cases) {
    SCOPED_TRACE(k.what);
    EXPECT_EQ(shown(k.text), k.shown);
  }
}

TEST(Shown, WhatIsShownIsOneLineOfPrintableBytesAndTellsEveryTextApart) {
  // Each byte alone, after a backslash, and the four bytes that spell its
  // escape: no two of these texts are shown alike, and none is shown with
  // a control byte.
  std::vector<std::string> texts;
  for (int b = 0; b < 256; ++b) {
    const char ch = static_cast<char>(b);
    texts.emplace_back(1, ch);
    texts.push_back(std::string("\\") + ch);
    texts.push_back(std::string("\\x") + "0123456789abcdef"[b >> 4] + "0123456789abcdef"[b & 15]);
  }
  std::vector<std::string> seen;
  for (const std::string& t : texts) {
    const std::string s = shown(t);
    for (const char ch : s) {
      const auto u = static_cast<unsigned char>(ch);
      EXPECT_TRUE(u >= 0x20 && u != 0x7F) << "\"" << s << "\" holds the byte " << static_cast<int>(u);
    }
    seen.push_back(s);
  }
  std::sort(seen.begin(), seen.end());
  const auto twice = std::adjacent_find(seen.begin(), seen.end());
  EXPECT_TRUE(twice == seen.end()) << "two texts shown as " << *twice;
}

}  // namespace
}  // namespace vek
