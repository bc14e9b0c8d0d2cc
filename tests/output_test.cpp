/*
 * Checks the exact bytes that the script writer produces for numbers, bit rows, strings, character
 * runs and directives. Nearly every test passes a lambda to written, which runs it against a fresh
 * file and returns what the file then holds. The alignment set on the output applies to the calls
 * after it, so the lambdas set it first. Decimal numbers are also compared with std::to_string
 * over a wide range of values.
 */
#include "output.h"

#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <string>
#include <vector>

#include "test_util.h"

namespace vek {
namespace {

/// The bytes that `write` leaves in a fresh script file.
std::string written(const std::function<void(output&)>& write) {
  test::temp_dir dir;
  const std::string name = dir.file("s.txt");
  {
    // The file object outlives the output that writes through its descriptor, and close comes
    // before the file is read back, so that all the output has arrived.
    const test::open_file f(name, open_mode::write);
    output out(f.fd());
    EXPECT_FALSE(out.bad());
    write(out);
    EXPECT_TRUE(out.close());
  }
  return test::read_file(name);
}

struct num_case {
  int align;
  dword val;
  int wd;
  const char* want;
};

// Alignment 1 pads on the left and 0 on the right; with other values, such as 2 and -1, no padding
// is written. The width is a minimum: 12345 in width 3 stays whole, and a negative width adds
// nothing.
TEST(OutputPutNum, PaddingBySide) {
  const num_case cases[] = {
      {1, 0, 3, "  0"},
      {0, 0, 3, "0  "},
      {1, 12345, 3, "12345"},
      {0, 12345, 0, "12345"},
      {1, 4294967295U, 10, "4294967295"},
      {1, 4294967295U, 12, "  4294967295"},
      {2, 7, 5, "7"},
      {-1, 7, 5, "7"},
      {1, 255, 3, "255"},
      {1, 1, -4, "1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "align " << c.align << " val " << c.val << " wd " << c.wd);
    EXPECT_EQ(written([&](output& o) {
                o.set_align(c.align);
                o.put_num(c.val, c.wd, 10);
              }),
              c.want);
  }
}

TEST(OutputPutNum, EveryDigitCount) {
  // Around each power of ten, both sides, against the standard library's
  // spelling.
  std::vector<dword> values = {0, 4294967295U};
  // For p = 100 this adds 99, 100 and 101, so both sides of each change in digit count are
  // covered.
  for (unsigned long long p = 10; p <= 1000000000ULL; p *= 10) {
    for (const unsigned long long v : {p - 1, p, p + 1}) values.push_back(static_cast<dword>(v));
  }
  for (const dword v : values) {
    const std::string digits = std::to_string(v);
    for (const int align : {0, 1}) {
      SCOPED_TRACE(testing::Message() << "val " << v << " align " << align);
      // No value has more than 10 digits, so at least two blanks remain and the unsigned
      // subtraction cannot wrap.
      const std::string blanks(12 - digits.size(), ' ');
      EXPECT_EQ(written([&](output& o) {
                  o.set_align(align);
                  o.put_num(v, 12, 10);
                  o.put_text("|");
                }),
                (align == 1 ? blanks + digits : digits + blanks) + "|");
    }
  }
}

TEST(OutputPutDecimal, EveryValueOfUpToSixDigitsAndEachDigitCountAsTheStandardLibrary) {
  // Each digit count has its own piece of code: every value below a
  // million, and around each larger power of ten, both sides.
  std::vector<dword> values = {4294967295U, 4294967294U, 2147483648U, 3999999999U};
  for (dword v = 0; v < 1000000; ++v) values.push_back(v);
  for (unsigned long long p = 1000000; p <= 1000000000ULL; p *= 10) {
    // With p = 1000000000, 5 * p and 9 * p + 99 no longer fit 32 bits. The cast cuts them,
    // 5000000000 to 705032704, which is harmless because the expected text is made from the cut
    // value.
    for (const unsigned long long v : {p - 1, p, p + 1, 2 * p - 1, 5 * p, 9 * p + 99}) {
      values.push_back(static_cast<dword>(v));
    }
  }
  for (const dword v : values) {
    std::array<char, 16> text{};
    // put_decimal returns the position after the last digit, and the string is built from that
    // range, so no closing NUL is needed. The longest value takes 10 of the 16 places.
    char* end = output::put_decimal(text.data(), v);
    const std::string got(text.data(), end);
    if (got != std::to_string(v)) {
      ADD_FAILURE() << "put_decimal(" << v << ") wrote \"" << got << "\"";
      return;  // one message, not a million
    }
  }
}

// Digits above 9 are capital letters, up to Z for 35 in base 36. The three numbers follow each
// other directly: "  FF", "101", "Z".
TEST(OutputPutNum, OtherBases) {
  EXPECT_EQ(written([](output& o) {
              o.set_align(1);
              o.put_num(255, 4, 16);
              o.put_num(5, 0, 2);
              o.put_num(35, 0, 36);
            }),
            "  FF101Z");
}

// The width decides how many bits are written, whatever the value: 0x100 in width 8 loses its only
// set bit. Places past bit 31 must come out as 0. They need care, since shifting a 32-bit value by
// 32 or more is undefined; if bit 32 were read as bit 0, the last case would begin with 1.
TEST(OutputPutFlags, ExactlyWidthBitsHighestFirst) {
  struct c {
    dword val;
    int wd;
    const char* want;
  };
  const c cases[] = {
      {6, 3, "110"},
      {1, 3, "001"},
      {0x1FF, 8, "11111111"},
      {0x100, 8, "00000000"},
      {5, 16, "0000000000000101"},
      {0, 0, ""},
      {1, 34, "0000000000000000000000000000000001"},
      {0xFFFFFFFFU, 32, "11111111111111111111111111111111"},
      {0x80000001U, 33, "010000000000000000000000000000001"},
  };
  for (const auto& k : cases) {
    EXPECT_EQ(written([&](output& o) {
                o.set_align(1);
                o.put_flags(k.val, k.wd);
              }),
              k.want);
  }
}

// The returned length leaves the padding out: "TF7" in width 5 writes five characters and returns
// 3. A null pointer counts as an empty string, so it gives four blanks and returns 0.
TEST(OutputPutStr, PaddedNeverCutReturnsOwnLength) {
  int n1 = -1;
  int n2 = -1;
  int n3 = -1;
  EXPECT_EQ(written([&](output& o) {
              o.set_align(1);
              n1 = o.put_str(nullptr, 4);
              o.set_align(0);
              n2 = o.put_str("TF7", 5);
              n3 = o.put_str("toolong", 3);
            }),
            "    TF7  toolong");
  EXPECT_EQ(n1, 0);
  EXPECT_EQ(n2, 3);
  EXPECT_EQ(n3, 7);
}

// A count of 0 or below writes nothing, so y and z leave no trace between the x run and the
// blanks.
TEST(OutputPutChar, RunsAndNothingForNonPositive) {
  EXPECT_EQ(written([](output& o) {
              o.put_char('x', 3);
              o.put_char('y', 0);
              o.put_char('z', -2);
              o.put_char(' ', 100);
            }),
            "xxx" + std::string(100, ' '));
}

// Directives are chosen by number, and put_dir writes the brackets and the line end itself.
TEST(OutputPutDir, DirectiveLinesEndInCrLf) {
  EXPECT_EQ(written([](output& o) {
              o.put_dir(0);
              o.put_dir(21);
              o.put_dir(22);
            }),
            "[GAMEVER]\r\n[POPENV]\r\n[END]\r\n");
}

TEST(OutputText, LineEndsInsideStringsBecomeCrLfAndHighBytesPass) {
  EXPECT_EQ(written([](output& o) {
              o.set_align(0);
              // The bare \n inside the string gains a \r, while the bytes 0xFF and 0x80 go through
              // unchanged.
              o.put_str("a\nb\xFF\x80", 0);
            }),
            "a\r\nb\xFF\x80");
}

TEST(OutputOpen, NoDescriptorLeavesTheStreamBad) {
  test::temp_dir dir;
  // The directory no/such was never made, so the open fails and output starts without a usable
  // descriptor. It must report this through bad before anything is written.
  const test::open_file f(dir.file("no/such/dir.txt"), open_mode::write);
  output out(f.fd());
  EXPECT_TRUE(out.bad());
}

}  // namespace
}  // namespace vek
