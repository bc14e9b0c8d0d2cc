/*
 * Pins down three low layers by table or by example: the codes of record fields with their widths,
 * digits by number base, and exact reads, writes and seeks on a raw file descriptor. The handle
 * tests share a fixture that writes the ten bytes 0123456789 before each test, so the character
 * read tells the offset it came from. The handle functions return 0 for success and 1 for failure.
 */
#include "base.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <istream>
#include <ostream>
#include <string>

#include "test_util.h"

namespace vek {
namespace {

struct code_case {
  char code;
  f_type kind;
  int size;
};

TEST(FieldCodes, KindAndWidthOfEveryCode) {
  const code_case cases[] = {
      {'b', fdec, 1},    {'w', fdec, 2},    {'d', fdec, 4}, {'f', fbin, 1}, {'g', fbin, 2}, {'n', fnone, 4},
      {'\x01', flbl, 2}, {'\x02', flbl, 2}, {'B', flbl, 2}, {'x', flbl, 2}, {'0', flbl, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "code " << static_cast<int>(c.code));
    EXPECT_EQ(type_of(c.code), c.kind);
    EXPECT_EQ(size_of(c.code), c.size);
  }
}

TEST(FieldCodes, DecimalWidthsAndLengths) {
  // The width is the digit count of the largest value that fits: 255, 65535 and 4294967295 for 1,
  // 2 and 4 bytes. The sizes 0 and 3, which no field has, give 0.
  EXPECT_EQ(dec_width(1), 3);
  EXPECT_EQ(dec_width(2), 5);
  EXPECT_EQ(dec_width(4), 10);
  EXPECT_EQ(dec_width(3), 0);
  EXPECT_EQ(dec_width(0), 0);
  EXPECT_EQ(length("nwwwdddb"), 23);
  // The octal escape ends after three digits, so the b stays a code of its own; written as \x01b
  // it would be swallowed. The sum is 4+2+2+1+2+2 = 13.
  EXPECT_EQ(length("nw\001bww"), 13);
  EXPECT_EQ(length(""), 0);
  EXPECT_EQ(length("fg"), 3);
}

TEST(Digits, IsDigitByBase) {
  struct c {
    char ch;
    int base;
    char want;
  };
  // Only capital letters are digits above 9. The characters '/', ':' and '@' stand right beside
  // the digit and letter ranges, and those from 0x80 up are negative where char is signed, so they
  // catch a bad bound or table index.
  const c cases[] = {
      {'1', 2, 1},
      {'2', 2, 0},
      {'0', 2, 1},
      {'9', 10, 1},
      {'A', 10, 0},
      {'F', 16, 1},
      {'f', 16, 0},
      {'G', 16, 0},
      {'Z', 36, 1},
      {'/', 10, 0},
      {':', 16, 0},
      {'@', 16, 0},
      {static_cast<char>(0xFF), 2, 0},
      {static_cast<char>(0xFF), 10, 0},
      {static_cast<char>(0xFF), 36, 0},
      {static_cast<char>(0xB0), 36, 0},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(testing::Message() << "char " << static_cast<int>(k.ch) << " base " << k.base);
    EXPECT_EQ(is_digit(k.ch, k.base), k.want);
  }
}

TEST(Digits, ConvertBothWays) {
  EXPECT_EQ(char_to_digit('A'), 10);
  EXPECT_EQ(char_to_digit('Z'), 35);
  EXPECT_EQ(char_to_digit('0'), 0);
  EXPECT_EQ(char_to_digit('9'), 9);
  EXPECT_EQ(digit_to_char(15), 'F');
  EXPECT_EQ(digit_to_char(9), '9');
  EXPECT_EQ(digit_to_char(0), '0');
  EXPECT_EQ(digit_to_char(35), 'Z');
}

// ---- Handle access ---------------------------------------------------------

class HandleAccess : public testing::Test {
 protected:
  test::temp_dir dir;
  std::string name = dir.file("f.bin");
  void SetUp() override { test::write_file(name, "0123456789"); }
};

TEST_F(HandleAccess, WriteInPlaceChangesExactlyThoseBytes) {
  {
    const test::open_file f(name, open_mode::write_existing);
    ASSERT_GE(f.fd(), 0);
    // Five bytes from offset 3 replace 3 to 7; the 89 that remains shows that opening for writing
    // did not cut the file.
    EXPECT_EQ(seek_to(f.fd(), 3), 0);
    EXPECT_EQ(write_exact(f.fd(), "abcde", 5), 0);
  }
  EXPECT_EQ(test::read_file(name), "012abcde89");
}

TEST_F(HandleAccess, ReadsAreExactOrFail) {
  const test::open_file f(name, open_mode::read);
  ASSERT_GE(f.fd(), 0);
  const int h = f.fd();
  char buf[16] = {};
  EXPECT_EQ(seek_to(h, 2), 0);
  EXPECT_EQ(read_exact(h, buf, 3), 0);
  EXPECT_EQ(std::string(buf, 3), "234");
  EXPECT_EQ(seek_to(h, 8), 0);
  EXPECT_EQ(read_exact(h, buf, 3), 1);  // only two bytes remain
  EXPECT_EQ(seek_to(h, 100), 0);        // beyond the end is accepted
  // Asking for nothing succeeds even past the end, where one byte already fails.
  EXPECT_EQ(read_exact(h, buf, 0), 0);
  EXPECT_EQ(read_exact(h, buf, 1), 1);
}

TEST_F(HandleAccess, HighOffsetsReachTheirByte) {
  std::string big(0x20010, 'x');
  // 0x20005 needs more than 16 bits: an offset cut to 16 bits would land on 5 and read an 'x'.
  big[0x20005] = 'Q';
  test::write_file(name, big);
  const test::open_file f(name, open_mode::read);
  ASSERT_GE(f.fd(), 0);
  char c = 0;
  EXPECT_EQ(seek_to(f.fd(), 0x20005), 0);
  EXPECT_EQ(read_exact(f.fd(), &c, 1), 0);
  EXPECT_EQ(c, 'Q');
}

TEST_F(HandleAccess, ReadOnlyHandleRefusesWrites) {
  {
    const test::open_file f(name, open_mode::read);
    ASSERT_GE(f.fd(), 0);
    EXPECT_EQ(write_exact(f.fd(), "z", 1), 1);
  }
  EXPECT_EQ(test::read_file(name), "0123456789");
}

TEST_F(HandleAccess, ClosedHandleFailsEveryRequest) {
  char c = 0;
  EXPECT_EQ(seek_to(-1, 0), 1);
  EXPECT_EQ(read_exact(-1, &c, 1), 1);
  EXPECT_EQ(write_exact(-1, "z", 1), 1);
}

}  // namespace
}  // namespace vek
