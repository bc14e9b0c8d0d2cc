/*
 * Checks that a block of equally long records is loaded from and stored to the right place in a
 * file, and that a port reaches the right record in it. The fixture writes a fresh 64-byte file
 * for each file test, and handles are closed before the file is read back by name. The port tests
 * at the end need no file.
 */
#include "rdata.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "globdata.h"
#include "test_util.h"

namespace vek {
namespace {

class RDataFile : public testing::Test {
 protected:
  // Declared before name, whose initializer uses it.
  test::temp_dir dir;
  std::string name = dir.file("exe");
  std::string bytes;
  void SetUp() override {
    // Since 7 is odd, the products modulo 256 do not repeat here, so a read at a wrong offset
    // shows.
    for (int i = 0; i < 64; ++i) bytes.push_back(static_cast<char>(i * 7));
    test::write_file(name, bytes);
  }
  /// Read only (0) or write only (1), closed with the object.
  std::unique_ptr<test::open_file> open(int mode) const {
    auto f = std::make_unique<test::open_file>(name, mode == 0 ? open_mode::read : open_mode::write_existing);
    // ASSERT_GE would not compile in a function that returns a value.
    EXPECT_GE(f->fd(), 0);
    return f;
  }
};

TEST_F(RDataFile, LoadsExactlyTheBlockAtItsOffset) {
  RData r(5, 1);
  auto h = open(0);
  EXPECT_EQ(r.load_bin(h->fd(), 10), no_error);
  h.reset();
  EXPECT_EQ(std::string(r.bytes().begin(), r.bytes().end()), bytes.substr(10, 5));
}

TEST_F(RDataFile, ShortFileGivesLoadFailure) {
  RData r(5, 1);
  auto h = open(0);
  EXPECT_EQ(r.load_bin(h->fd(), 60), e_exe_load);  // four bytes remain
  h.reset();
}

TEST_F(RDataFile, EmptyBlockTouchesNothing) {
  RData r(15, 0);
  auto h = open(0);
  EXPECT_EQ(r.load_bin(h->fd(), 0), no_error);
  h.reset();
  h = open(1);
  EXPECT_EQ(r.store_bin(h->fd(), 0), no_error);
  h.reset();
  EXPECT_EQ(test::read_file(name), bytes);
}

TEST_F(RDataFile, UnchangedBlockStoresBackTheSameBytes) {
  RData r(3, 4);
  auto h = open(0);
  ASSERT_EQ(r.load_bin(h->fd(), 20), no_error);
  h.reset();
  const auto sum = test::checksum(name);
  h = open(1);
  EXPECT_EQ(r.store_bin(h->fd(), 20), no_error);
  h.reset();
  EXPECT_EQ(test::checksum(name), sum);
}

TEST_F(RDataFile, StoreWritesOnlyTheBlock) {
  RData r(2, 2);
  // Record 1 is filled before record 0, so position must come from the record number.
  data_port p = r.request_port(1);
  p.upload(0xBEEF, 2);
  p = r.request_port(0);
  p.upload(0x1234, 2);
  auto h = open(1);
  EXPECT_EQ(r.store_bin(h->fd(), 30), no_error);
  h.reset();
  std::string want = bytes;
  // Low byte first: 0x1234 becomes 34 12. A zero byte would cut this literal short.
  want.replace(30, 4, "\x34\x12\xEF\xBE");
  EXPECT_EQ(test::read_file(name), want);
}

TEST_F(RDataFile, FailedWriteIsExecutableWriteFailure) {
  RData r(2, 2);
  auto h = open(0);  // read only: the write is refused
  EXPECT_EQ(r.store_bin(h->fd(), 0), e_exe_write);
  h.reset();
  EXPECT_EQ(test::read_file(name), bytes);
}

TEST(RDataPort, LastRecordWalkEndsAtTheBlockEnd) {
  RData r(rec_count[7], length(format[7]));
  data_port p = r.request_port(rec_count[7] - 1);
  byte* start = p.request_addr(0);
  EXPECT_EQ(start - r.bytes().data(), (rec_count[7] - 1) * length(format[7]));
  // Stepping over the fields must add up to exactly one record length.
  for (const char* f = format[7]; *f != '\0'; ++f) p.seek(size_of(*f));
  EXPECT_EQ(start + p.offset(), r.bytes().data() + r.bytes().size());
}

#ifndef NDEBUG
TEST(RDataDeathTest, RecordNumbersOutsideTheBlockAreCaught) {
  RData r(3, 5);
  EXPECT_DEATH(r.request_port(3), "");
  EXPECT_DEATH(r.request_port(-1), "");
  // The offset counts from the record's own start, not from byte 10 of the block.
  EXPECT_EQ(r.request_port(2).offset(), 0);
}
#endif

}  // namespace
}  // namespace vek
