#include "encoding.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace vek::encoding {
namespace {

struct char_case {
  unsigned char byte;
  code_page cp;
  const char* utf8;  // the character, as the code page's chart gives it
};

// Points from each chart: both ends, the letters a game name is likely to
// hold, and the places where the pages differ.
constexpr char_case chart[] = {
    {0x80, code_page::cp437, "\xC3\x87"},             // Ç
    {0x82, code_page::cp437, "\xC3\xA9"},             // é
    {0x9E, code_page::cp437, "\xE2\x82\xA7"},         // ₧
    {0xB0, code_page::cp437, "\xE2\x96\x91"},         // ░
    {0xE1, code_page::cp437, "\xC3\x9F"},             // ß
    {0xE9, code_page::cp437, "\xCE\x98"},             // Θ
    {0xFF, code_page::cp437, "\xC2\xA0"},             // no-break space
    {0x80, code_page::windows_1252, "\xE2\x82\xAC"},  // €
    {0x81, code_page::windows_1252, "\xC2\x81"},      // undefined: its control character
    {0x8A, code_page::windows_1252, "\xC5\xA0"},      // Š
    {0x99, code_page::windows_1252, "\xE2\x84\xA2"},  // ™
    {0x9F, code_page::windows_1252, "\xC5\xB8"},      // Ÿ
    {0xE9, code_page::windows_1252, "\xC3\xA9"},      // é
    {0x80, code_page::latin_1, "\xC2\x80"},
    {0xE9, code_page::latin_1, "\xC3\xA9"},
    {0xFF, code_page::latin_1, "\xC3\xBF"},
};

TEST(Encoding, ReEncodedNamesAreRecognisedInTheirOwnCodePageOnly) {
  for (const auto& c : chart) {
    SCOPED_TRACE(testing::Message() << "byte " << int{c.byte} << " page " << static_cast<int>(c.cp));
    const std::string original = std::string("A") + static_cast<char>(c.byte) + "\r z";
    const std::string resaved = std::string("A") + c.utf8 + " z";
    EXPECT_TRUE(is_reencoded(resaved, original, c.cp));
    EXPECT_TRUE(is_reencoded_any(resaved, original));
    for (const code_page other : code_pages) {
      if (other != c.cp && to_unicode(c.byte, other) != to_unicode(c.byte, c.cp)) {
        EXPECT_FALSE(is_reencoded(resaved, original, other));
      }
    }
  }
}

TEST(Encoding, EachCodePageMapsItsBytesToDistinctCharacters) {
  for (const code_page cp : code_pages) {
    std::set<char32_t> seen;
    for (int b = 0; b < 256; ++b) seen.insert(to_unicode(static_cast<unsigned char>(b), cp));
    EXPECT_EQ(seen.size(), 256U) << static_cast<int>(cp);
  }
}

TEST(Encoding, OnlyAWholeReEncodingCounts) {
  const std::string original = "Caf\x82 \x82";
  struct c {
    std::string name;
    bool reencoded;
  };
  const c cases[] = {
      {"Caf\xC3\xA9 \xC3\xA9", true},   {"Caf\xC3\xA9 \x82", false},  // one byte left as it was
      {"Caf\xC3\xA9 \xC3\xA9!", false},                               // something added
      {"Caf\xC3\xA9 \xC3", false},                                    // cut short
      {"Caf\x82 \x82", false},                                        // the original itself
      {"Cafe \xC3\xA9", false},                                       // another letter
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    EXPECT_EQ(is_reencoded_any(k.name, original), k.reencoded);
  }
  // A name without a byte above 127 is never a re-encoding of itself.
  EXPECT_FALSE(is_reencoded_any("plain", "plain"));
  EXPECT_FALSE(is_reencoded_any("ab", "a\rb"));
}

TEST(Encoding, TheByteAboveOneTwentySevenOrTheCrCountsWhereverItStands) {
  // Names are scanned many bytes at a time: the byte that ends a run of
  // plain ones is put at every place of the first groups and around the
  // end of a large one, in names long and short.
  std::vector<std::size_t> places;
  for (std::size_t pos = 0; pos < 24; ++pos) places.push_back(pos);
  for (std::size_t pos = 120; pos < 140; ++pos) places.push_back(pos);
  for (const std::size_t pos : places) {
    for (const std::size_t tail : {std::size_t{0}, std::size_t{1}, std::size_t{9}, std::size_t{300}}) {
      SCOPED_TRACE(testing::Message() << "at " << pos << ", " << tail << " after");
      // `pos` plain bytes, then `middle`, then `tail` plain bytes.
      const auto around = [&](std::string_view middle) {
        std::string s(pos, 'a');
        s += middle;
        s.append(tail, 'b');
        return s;
      };
      const std::string original = around("\x82");
      const std::string name = around("\xC3\xA9");
      EXPECT_TRUE(is_reencoded_any(name, original));
      EXPECT_TRUE(is_reencoded_any(name, around("\r\x82")));
      EXPECT_FALSE(is_reencoded_any(name + 'b', original));
      EXPECT_EQ(is_reencoded_any(std::string(pos, 'a').append("\xC3\xA9"), around("\x82\r")),
                tail == 0);  // cut short
      // One plain byte changed, before the high byte or after it.
      if (pos > 0) {
        std::string changed = name;
        changed.front() = 'c';
        EXPECT_FALSE(is_reencoded_any(changed, original));
      }
      if (tail > 0) {
        std::string changed = name;
        changed.back() = 'c';
        EXPECT_FALSE(is_reencoded_any(changed, original));
      }
      // Without the high byte, nothing was re-encoded, CR or not.
      EXPECT_FALSE(is_reencoded_any(around(""), around("\r")));
    }
  }
}

TEST(Encoding, ReplacementCharacterIsFoundAnywhere) {
  EXPECT_TRUE(holds_replacement_char("\xEF\xBF\xBD"));
  EXPECT_TRUE(holds_replacement_char("Caf\xEF\xBF\xBD"));
  EXPECT_FALSE(holds_replacement_char("Caf\xEF\xBF"));
  EXPECT_FALSE(holds_replacement_char("\xEF\xBF\xBC\xBD"));
}

}  // namespace
}  // namespace vek::encoding
