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
  EXPECT_EQ(dec_width(1), 3);
  EXPECT_EQ(dec_width(2), 5);
  EXPECT_EQ(dec_width(4), 10);
  EXPECT_EQ(dec_width(3), 0);
  EXPECT_EQ(dec_width(0), 0);
  EXPECT_EQ(length("nwwwdddb"), 23);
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

TEST_F(HandleAccess, OpeningAMissingFileFailsAndCreatesNothing) {
  for (const int mode : {0, 1}) {
    int h = -7;
    EXPECT_EQ(fopen(dir.file("missing").c_str(), h, mode), 1);
    EXPECT_EQ(h, -7);
    EXPECT_FALSE(test::file_exists(dir.file("missing")));
  }
}

TEST_F(HandleAccess, WriteInPlaceChangesExactlyThoseBytes) {
  int h = -1;
  ASSERT_EQ(fopen(name.c_str(), h, 1), 0);
  EXPECT_EQ(fseek(h, 3), 0);
  EXPECT_EQ(fwrite(h, "abcde", 5), 0);
  fclose(h);
  EXPECT_EQ(test::read_file(name), "012abcde89");
}

TEST_F(HandleAccess, ReadsAreExactOrFail) {
  int h = -1;
  ASSERT_EQ(fopen(name.c_str(), h, 0), 0);
  char buf[16] = {};
  EXPECT_EQ(fseek(h, 2), 0);
  EXPECT_EQ(fread(h, buf, 3), 0);
  EXPECT_EQ(std::string(buf, 3), "234");
  EXPECT_EQ(fseek(h, 8), 0);
  EXPECT_EQ(fread(h, buf, 3), 1);  // only two bytes remain
  EXPECT_EQ(fseek(h, 100), 0);     // beyond the end is accepted
  EXPECT_EQ(fread(h, buf, 0), 0);
  EXPECT_EQ(fread(h, buf, 1), 1);
  fclose(h);
}

TEST_F(HandleAccess, HighOffsetsReachTheirByte) {
  std::string big(0x20010, 'x');
  big[0x20005] = 'Q';
  test::write_file(name, big);
  int h = -1;
  ASSERT_EQ(fopen(name.c_str(), h, 0), 0);
  char c = 0;
  EXPECT_EQ(fseek(h, 0x20005), 0);
  EXPECT_EQ(fread(h, &c, 1), 0);
  EXPECT_EQ(c, 'Q');
  fclose(h);
}

TEST_F(HandleAccess, ReadOnlyHandleRefusesWrites) {
  int h = -1;
  ASSERT_EQ(fopen(name.c_str(), h, 0), 0);
  EXPECT_EQ(fwrite(h, "z", 1), 1);
  fclose(h);
  EXPECT_EQ(test::read_file(name), "0123456789");
}

TEST(SameFile, IdentityThroughLinks) {
  test::temp_dir dir;
  const std::string a = dir.file("a");
  test::write_file(a, "x");
  test::write_file(dir.file("b"), "x");
  ASSERT_EQ(::link(a.c_str(), dir.file("hard").c_str()), 0);
  ASSERT_EQ(::symlink("a", dir.file("soft").c_str()), 0);
  EXPECT_TRUE(same_file(a.c_str(), a.c_str()));
  EXPECT_TRUE(same_file(dir.file("hard").c_str(), a.c_str()));
  EXPECT_TRUE(same_file(dir.file("soft").c_str(), a.c_str()));
  EXPECT_TRUE(same_file((dir.path() + "/./a").c_str(), a.c_str()));
  EXPECT_FALSE(same_file(dir.file("b").c_str(), a.c_str()));
  EXPECT_FALSE(same_file(dir.file("missing").c_str(), a.c_str()));
}

// ---- Buffered streams ------------------------------------------------------

TEST(FileBuf, TextModeWritesCrLf) {
  test::temp_dir dir;
  const std::string name = dir.file("t.txt");
  file_buf fb;
  ASSERT_TRUE(fb.open(name.c_str(), open_mode::write, true));
  std::ostream out(&fb);
  out << "a\nb\n\n" << std::string(70000, 'z') << "\n";
  EXPECT_TRUE(fb.close());
  EXPECT_EQ(test::read_file(name), "a\r\nb\r\n\r\n" + std::string(70000, 'z') + "\r\n");
}

TEST(FileBuf, TextModeDropsCrAndEndsAtCtrlZ) {
  struct c {
    std::string bytes;
    std::string text;
  };
  const c cases[] = {
      {"a\r\nb\r\n", "a\nb\n"},
      {"a\rb", "ab"},
      {"ab\x1A"
       "cd",
       "ab"},
      {"\x1A", ""},
      {"x\xFFy\r", "x\xFFy"},
      {std::string(70000, 'q') + "\r\n\x1Arest", std::string(70000, 'q') + "\n"},
  };
  for (const auto& k : cases) {
    test::temp_dir dir;
    const std::string name = dir.file("t.txt");
    test::write_file(name, k.bytes);
    file_buf fb;
    ASSERT_TRUE(fb.open(name.c_str(), open_mode::read, true));
    std::istream in(&fb);
    std::string got((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(got, k.text);
    EXPECT_EQ(fb.sgetc(), std::char_traits<char>::eof());  // the end stays the end
  }
}

TEST(FileBuf, EveryWindowIsFollowedByANul) {
  // The reader's scans rely on it; a full first fill and a short second one,
  // from a file and from memory, in both modes.
  const std::string bytes = std::string(file_buf::buf_size, 'x') + "\r\nab\x1A";
  test::temp_dir dir;
  const std::string name = dir.file("w.txt");
  test::write_file(name, bytes);
  for (const bool text : {true, false}) {
    for (const bool from_file : {true, false}) {
      SCOPED_TRACE(testing::Message() << (text ? "text" : "binary") << (from_file ? " file" : " memory"));
      file_buf fb;
      ASSERT_TRUE(from_file ? fb.open(name.c_str(), open_mode::read, text) : fb.open_memory(bytes, text));
      std::size_t total = 0;
      for (std::string_view w = fb.window(); !w.empty(); w = fb.window()) {
        EXPECT_EQ(*fb.window_end(), '\0');
        EXPECT_EQ(w.data() + w.size(), fb.window_end());
        total += w.size();
        fb.advance(w.size());
      }
      EXPECT_EQ(total, text ? bytes.size() - 2 : bytes.size());  // CR and Ctrl-Z dropped
    }
  }
}

TEST(FileBuf, BinaryModeSeeksAndUpdatesInPlace) {
  test::temp_dir dir;
  const std::string name = dir.file("b.bin");
  test::write_file(name, "0123456789");
  file_buf fb;
  ASSERT_TRUE(fb.open(name.c_str(), open_mode::update, false));
  std::ostream out(&fb);
  out.seekp(8);
  out.write("\n\r", 2);
  out.seekp(1);
  out.write("X", 1);
  EXPECT_EQ(out.tellp(), 2);
  EXPECT_TRUE(fb.close());
  EXPECT_EQ(test::read_file(name), std::string("0X234567\n\r", 10));
}

TEST(FileBuf, CreateNewRefusesAnExistingFile) {
  test::temp_dir dir;
  const std::string name = dir.file("x");
  test::write_file(name, "keep");
  file_buf fb;
  EXPECT_FALSE(fb.open(name.c_str(), open_mode::create_new, false));
  EXPECT_EQ(test::read_file(name), "keep");
}

TEST(FileBuf, FullDeviceIsReportedAtClose) {
  if (!test::file_exists("/dev/full")) GTEST_SKIP() << "no /dev/full on this system";
  file_buf fb;
  ASSERT_TRUE(fb.open("/dev/full", open_mode::write, true));
  std::ostream out(&fb);
  out << "some text\n";
  EXPECT_FALSE(fb.close());
}

TEST(FileBuf, BytesInMemoryPositionLikeAFile) {
  const std::string bytes = "0123456789";
  file_buf fb;
  ASSERT_TRUE(fb.open_memory(bytes, false));
  std::istream in(&fb);
  EXPECT_EQ(in.get(), '0');
  for (const auto& [pos, next] : {std::pair<int, int>{7, '7'}, {2, '2'}, {10, -1}, {0, '0'}}) {
    SCOPED_TRACE(pos);
    in.clear();
    ASSERT_TRUE(in.seekg(pos));
    EXPECT_EQ(in.get(), next);
  }
}

TEST(FileKind, RegularDirectoryOtherAndMissing) {
  test::temp_dir dir;
  test::write_file(dir.file("f"), "x");
  ASSERT_EQ(::mkfifo(dir.file("p").c_str(), 0600), 0);
  ASSERT_EQ(::symlink("f", dir.file("l").c_str()), 0);
  EXPECT_EQ(kind_of(dir.file("f").c_str()), file_kind::regular);
  EXPECT_EQ(kind_of(dir.file("l").c_str()), file_kind::regular);
  EXPECT_EQ(kind_of(dir.path().c_str()), file_kind::directory);
  EXPECT_EQ(kind_of(dir.file("p").c_str()), file_kind::other);
  EXPECT_EQ(kind_of(dir.file("none").c_str()), file_kind::missing);
  EXPECT_EQ(kind_of(dir.file("f/below").c_str()), file_kind::missing);
}

TEST(CopyFile, CopiesEveryByteFromTheStart) {
  test::temp_dir dir;
  std::string big(300000, '\0');
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 7 + i / 251);
  test::write_file(dir.file("from"), big);
  int from = -1;
  ASSERT_EQ(fopen(dir.file("from").c_str(), from, 0), 0);
  char skip[5];
  ASSERT_EQ(fread(from, skip, 5), 0);  // copied from the start all the same
  replacement to(dir.file("to"));
  ASSERT_TRUE(to.create());
  EXPECT_TRUE(copy_file(from, to.fd()));
  fclose(from);
  ASSERT_TRUE(to.finish());
  ASSERT_TRUE(to.commit());
  EXPECT_TRUE(test::read_file(dir.file("to")) == big);
}

TEST(Replacement, TheTargetChangesOnlyAtCommit) {
  test::temp_dir dir;
  const std::string target = dir.file("t");
  test::write_file(target, "old");
  ASSERT_EQ(::chmod(target.c_str(), 0604), 0);
  {
    replacement r(target);
    ASSERT_TRUE(r.create());
    ASSERT_EQ(::write(r.fd(), "new", 3), 3);
    ASSERT_TRUE(r.finish());
    EXPECT_EQ(test::read_file(target), "old");
    EXPECT_EQ(test::read_file(r.new_name()), "new");
    EXPECT_TRUE(r.commit());
  }
  EXPECT_EQ(test::read_file(target), "new");
  struct stat st {};
  ASSERT_EQ(::stat(target.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0604U);
  EXPECT_FALSE(test::file_exists(new_file_name(target)));
  {
    replacement r(target);  // written, never committed
    ASSERT_TRUE(r.create());
    ASSERT_EQ(::write(r.fd(), "lost", 4), 4);
  }
  EXPECT_EQ(test::read_file(target), "new");
  EXPECT_FALSE(test::file_exists(new_file_name(target)));
}

TEST(Replacement, LeftoverIsRemovedUnlessAnotherRunWritesIt) {
  test::temp_dir dir;
  const std::string target = dir.file("t");
  replacement writing(target);
  ASSERT_TRUE(writing.create());
  replacement other(target);
  other.remove_leftover();  // held locked: in use, not a leftover
  EXPECT_TRUE(test::file_exists(new_file_name(target)));
  EXPECT_FALSE(other.create());
  test::write_file(dir.file("u.vek-new"), "left by a killed run");
  replacement next(dir.file("u"));
  next.remove_leftover();
  EXPECT_FALSE(test::file_exists(dir.file("u.vek-new")));
  EXPECT_TRUE(next.create());
}

TEST(RunLock, WritersExcludeEveryoneReadersOnlyWriters) {
  test::temp_dir dir;
  const auto old = std::filesystem::current_path();
  std::filesystem::current_path(dir.path());
  struct c {
    bool first, second, second_gets_it;
  };
  for (const c k :
       {c{false, false, true}, c{false, true, false}, c{true, false, false}, c{true, true, false}}) {
    SCOPED_TRACE(testing::Message() << k.first << k.second);
    run_lock a;
    ASSERT_TRUE(a.take(k.first));
    run_lock b;
    EXPECT_EQ(b.take(k.second), k.second_gets_it);
  }
  run_lock again;  // every lock above has ended with its object
  EXPECT_TRUE(again.take(true));
  EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
  std::filesystem::current_path(old);
}

}  // namespace
}  // namespace vek
