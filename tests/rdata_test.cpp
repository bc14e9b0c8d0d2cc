#include "rdata.h"

#include <gtest/gtest.h>

#include <string>

#include "globdata.h"
#include "test_util.h"

namespace vek {
namespace {

class RDataFile : public testing::Test {
 protected:
  test::temp_dir dir;
  std::string name = dir.file("exe");
  std::string bytes;
  void SetUp() override {
    for (int i = 0; i < 64; ++i) bytes.push_back(static_cast<char>(i * 7));
    test::write_file(name, bytes);
  }
  int open(int mode) {
    int h = -1;
    EXPECT_EQ(fopen(name.c_str(), h, mode), 0);
    return h;
  }
};

TEST_F(RDataFile, LoadsExactlyTheBlockAtItsOffset) {
  RData r(5, 1);
  const int h = open(0);
  EXPECT_EQ(r.load_bin(h, 10), no_error);
  fclose(h);
  EXPECT_EQ(std::string(r.bytes().begin(), r.bytes().end()), bytes.substr(10, 5));
}

TEST_F(RDataFile, ShortFileGivesLoadFailure) {
  RData r(5, 1);
  const int h = open(0);
  EXPECT_EQ(r.load_bin(h, 60), e_exe_load);  // four bytes remain
  fclose(h);
}

TEST_F(RDataFile, EmptyBlockTouchesNothing) {
  RData r(15, 0);
  int h = open(0);
  EXPECT_EQ(r.load_bin(h, 0), no_error);
  fclose(h);
  h = open(1);
  EXPECT_EQ(r.store_bin(h, 0), no_error);
  fclose(h);
  EXPECT_EQ(test::read_file(name), bytes);
}

TEST_F(RDataFile, UnchangedBlockStoresBackTheSameBytes) {
  RData r(3, 4);
  int h = open(0);
  ASSERT_EQ(r.load_bin(h, 20), no_error);
  fclose(h);
  const auto sum = test::checksum(name);
  h = open(1);
  EXPECT_EQ(r.store_bin(h, 20), no_error);
  fclose(h);
  EXPECT_EQ(test::checksum(name), sum);
}

TEST_F(RDataFile, StoreWritesOnlyTheBlock) {
  RData r(2, 2);
  data_port p = r.request_port(1);
  p.upload(0xBEEF, 2);
  p = r.request_port(0);
  p.upload(0x1234, 2);
  const int h = open(1);
  EXPECT_EQ(r.store_bin(h, 30), no_error);
  fclose(h);
  std::string want = bytes;
  want.replace(30, 4, "\x34\x12\xEF\xBE");
  EXPECT_EQ(test::read_file(name), want);
}

TEST_F(RDataFile, FailedWriteIsExecutableWriteFailure) {
  RData r(2, 2);
  const int h = open(0);  // read only: the write is refused
  EXPECT_EQ(r.store_bin(h, 0), e_exe_write);
  fclose(h);
  EXPECT_EQ(test::read_file(name), bytes);
}

TEST(RDataPort, LastRecordWalkEndsAtTheBlockEnd) {
  RData r(rec_count[7], length(format[7]));
  data_port p = r.request_port(rec_count[7] - 1);
  byte* start = p.request_addr(0);
  EXPECT_EQ(start - r.bytes().data(), (rec_count[7] - 1) * length(format[7]));
  for (const char* f = format[7]; *f != '\0'; ++f) p.seek(size_of(*f));
  EXPECT_EQ(start + p.offset(), r.bytes().data() + r.bytes().size());
}

#ifndef NDEBUG
TEST(RDataDeathTest, RecordNumbersOutsideTheBlockAreCaught) {
  RData r(3, 5);
  EXPECT_DEATH(r.request_port(3), "");
  EXPECT_DEATH(r.request_port(-1), "");
  EXPECT_EQ(r.request_port(2).offset(), 0);
}
#endif

}  // namespace
}  // namespace vek
