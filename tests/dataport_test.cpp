/*
 * Exercises a cursor over a record's bytes that reads, writes, skips or hands out an address at
 * its offset and then moves on by the size asked for. The expected offsets matter as much as the
 * values, since a wrong step would shift each later field.
 */
#include "dataport.h"

#include <gtest/gtest.h>

#include <array>
#include <vector>

namespace vek {
namespace {

struct read_case {
  std::vector<byte> bytes;
  int size;
  dword value;
};

TEST(DataPortRequest, LittleEndianUnsignedValues) {
  // Sizes other than 1, 2 and 4 yield 0, but the offset still moves by the size, as the size 3 row
  // shows.
  const read_case cases[] = {
      {{0x34, 0x12}, 2, 0x1234},
      {{1, 0, 0, 1}, 4, (1U << 24) + 1},
      {{0xFF, 0xFF, 0xFF, 0xFF}, 4, 0xFFFFFFFFU},
      {{0xFF}, 1, 255},
      {{9, 9, 9}, 3, 0},
      {{9, 9, 9}, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "size " << c.size);
    auto bytes = c.bytes;
    data_port p(bytes.data());
    EXPECT_EQ(p.request(c.size), c.value);
    EXPECT_EQ(p.offset(), c.size);
  }
}

TEST(DataPortUpload, StoresLowBytesAndMovesOn) {
  std::array<byte, 8> b{};
  // A filler other than 0 reveals bytes written by mistake: 2 to 4 and 6 to 7 must still hold it
  // at the end.
  b.fill(0xEE);
  data_port p(b.data());
  p.upload(0x10034, 2);
  EXPECT_EQ(p.offset(), 2);
  p.upload(0x01020304, 3);  // not a field width: nothing stored
  EXPECT_EQ(p.offset(), 5);
  p.upload(0x1FF, 1);
  EXPECT_EQ(b, (std::array<byte, 8>{0x34, 0x00, 0xEE, 0xEE, 0xEE, 0xFF, 0xEE, 0xEE}));
}

TEST(DataPortSeek, RelativeAndTouchesNothing) {
  std::array<byte, 12> b{};
  data_port p(b.data());
  p.seek(4);
  p.seek(4);
  EXPECT_EQ(p.offset(), 8);
  p.upload(0xA1B2C3D4, 4);
  EXPECT_EQ(b, (std::array<byte, 12>{0, 0, 0, 0, 0, 0, 0, 0, 0xD4, 0xC3, 0xB2, 0xA1}));
}

TEST(DataPortBlocks, CopyInAndOutAndAddress) {
  std::array<byte, 6> b{1, 2, 3, 4, 5, 6};
  data_port p(b.data());
  std::array<byte, 2> got{};
  p.request(std::span<byte>(got));
  EXPECT_EQ(got, (std::array<byte, 2>{1, 2}));
  // Gives the address before the step, then moves on by 2, so the upload below lands at 4.
  byte* addr = p.request_addr(2);
  EXPECT_EQ(addr, b.data() + 2);
  const std::array<byte, 2> put{8, 9};
  p.upload(std::span<const byte>(put));
  EXPECT_EQ(b, (std::array<byte, 6>{1, 2, 3, 4, 8, 9}));
  EXPECT_EQ(p.offset(), 6);
}

#ifndef NDEBUG
// Debug builds (and the sanitizer build) check what release builds trust.
TEST(DataPortDeathTest, StepsBeyondTheRecordAreCaught) {
  std::array<byte, 6> b{};
  data_port p(b.data(), 6);
  p.seek(4);
  // The death checks run in a child process, so this cursor stays at 4 and the last request ends
  // exactly at 6.
  EXPECT_DEATH(p.request(4), "");
  EXPECT_DEATH(p.upload(1, 4), "");
  EXPECT_EQ(p.request(2), 0U);  // the last field that fits
}
#endif

}  // namespace
}  // namespace vek
