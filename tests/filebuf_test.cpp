#include "filebuf.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <istream>
#include <ostream>
#include <string>

#include "test_util.h"

namespace vek {
namespace {

// ---- Buffered streams ------------------------------------------------------

TEST(FileBuf, TextModeWritesCrLf) {
  test::temp_dir dir;
  const std::string name = dir.file("t.txt");
  const test::open_file f(name, open_mode::write);
  file_buf fb;
  ASSERT_TRUE(fb.attach(f.fd(), true));
  std::ostream out(&fb);
  out << "a\nb\n\n" << std::string(70000, 'z') << "\n";
  EXPECT_TRUE(fb.close());
  EXPECT_EQ(test::read_file(name), "a\r\nb\r\n\r\n" + std::string(70000, 'z') + "\r\n");
}

TEST(FileBuf, WritesOfAnySizeKeepTheirOrder) {
  // Runs of a buffer or more go out without the buffer, after what it
  // holds: small and large writes mixed, in binary and text mode, to a
  // file and to memory.
  const std::size_t sizes[] = {
      1, file_buf::buf_size - 1,     5, file_buf::buf_size, file_buf::buf_size + 1, 0,
      3, 2 * file_buf::buf_size + 7, 2};
  for (const bool text : {false, true}) {
    for (const bool to_memory : {false, true}) {
      SCOPED_TRACE(std::string(text ? "text" : "binary") + (to_memory ? " to memory" : " to a file"));
      test::temp_dir dir;
      const std::string name = dir.file("w.bin");
      std::string sink;
      const test::open_file f(name, open_mode::write);
      file_buf fb;
      ASSERT_TRUE(to_memory ? fb.open_memory(sink, text) : fb.attach(f.fd(), text));
      std::ostream out(&fb);
      std::string want;
      char fill = 'a';
      for (const std::size_t n : sizes) {
        const std::string run(n, fill++);
        out << run << '\n';
        want += run + (text ? "\r\n" : "\n");
      }
      EXPECT_TRUE(fb.close());
      EXPECT_TRUE(to_memory ? sink == want : test::read_file(name) == want);
    }
  }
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
      // CRs just before, on and after the end of the stretch the get area
      // looks through for one.
      {std::string(file_buf::cr_look - 1, 'a') + "\r" + std::string(file_buf::cr_look, 'b') + "\r\r" +
           std::string(file_buf::cr_look + 1, 'c') + "\r",
       std::string(file_buf::cr_look - 1, 'a') + std::string(file_buf::cr_look, 'b') +
           std::string(file_buf::cr_look + 1, 'c')},
  };
  for (const auto& k : cases) {
    test::temp_dir dir;
    const std::string name = dir.file("t.txt");
    test::write_file(name, k.bytes);
    const test::open_file f(name, open_mode::read);
    file_buf fb;
    ASSERT_TRUE(fb.attach(f.fd(), true));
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
      const test::open_file f(name, open_mode::read);
      file_buf fb;
      ASSERT_TRUE(from_file ? fb.attach(f.fd(), text) : fb.open_memory(bytes, text));
      std::size_t total = 0;
      for (std::string_view w = fb.window(); !w.empty(); w = fb.window()) {
        EXPECT_EQ(*fb.window_end(), '\0');
        EXPECT_EQ(w.data() + w.size(), fb.window_end());
        // In text mode the window may hold CR bytes, which count as not there.
        total += w.size() - (text ? static_cast<std::size_t>(std::count(w.begin(), w.end(), '\r')) : 0);
        fb.advance(w.size());
      }
      EXPECT_EQ(total, text ? bytes.size() - 2 : bytes.size());  // CR and Ctrl-Z dropped
    }
  }
}

TEST(FileBuf, StreamReadsAfterTheWindowWasTakenSeeNoCr) {
  // The window is taken up to every place, before, on and past CRs; the
  // stream's own reads then go on with what is left, without its CRs.
  const std::string far =
      std::string(file_buf::cr_look + 3, 'f') + "\r\n" + std::string(file_buf::cr_look, 'g');
  for (const std::string& text : {std::string("a\r\rb\r\nc"), std::string("\r\r\r"), std::string("ab\r"),
                                  std::string("\r\nx\r\n\r\ny"), far}) {
    for (std::size_t k = 0; k <= text.size(); ++k) {
      SCOPED_TRACE(testing::Message() << "text " << testing::PrintToString(text) << " taken " << k);
      file_buf fb;
      ASSERT_TRUE(fb.open_memory(text, true));
      // The window starts past the CRs that come first.
      const std::string_view w = fb.window();
      ASSERT_EQ(w, std::string_view(text).substr(text.size() - w.size()));
      if (k > w.size()) continue;
      fb.advance(k);
      std::istream in(&fb);
      const std::string got((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      std::string want(w.substr(k));
      std::erase(want, '\r');
      EXPECT_EQ(got, want);
    }
  }
}

TEST(FileBuf, BinaryModeSeeksAndUpdatesInPlace) {
  test::temp_dir dir;
  const std::string name = dir.file("b.bin");
  test::write_file(name, "0123456789");
  const test::open_file f(name, open_mode::update);
  file_buf fb;
  ASSERT_TRUE(fb.attach(f.fd(), false));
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
  const test::open_file f(name, open_mode::create_new);
  EXPECT_LT(f.fd(), 0);
  EXPECT_EQ(test::read_file(name), "keep");
}

TEST(FileBuf, FullDeviceIsReportedAtClose) {
  if (!test::file_exists("/dev/full")) GTEST_SKIP() << "no /dev/full on this system";
  const test::open_file f("/dev/full", open_mode::write);
  file_buf fb;
  ASSERT_TRUE(fb.attach(f.fd(), true));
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
}  // namespace
}  // namespace vek
