/*
 * Checks how a list of NUL-terminated names is loaded from a stream, stored back, filled by hand
 * and measured. The load cases run over two kinds of stream and compare the return code, the names
 * kept and the bytes left unread. The remaining tests cover the byte count of storing, the
 * behaviour of a full list, names with a NUL inside, and the cap on the longest length.
 */
#include "names.h"

#include "filebuf.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

namespace vek {
namespace {

using namespace std::string_literals;

// On a failed load, names lists just the entries worth checking, so it may be shorter than size.
struct load_case {
  const char* what;
  std::string bytes;
  int size;
  err_c rc;
  std::vector<std::string> names;  // the entries loaded, in order
  std::string rest;                // what stays in the stream
};

TEST(NamesLoad, Cases) {
  const std::string longest(max_name_len - 1, 'L');
  // Four names that end 3 bytes before the first buffer fill does, then one
  // that runs across its end.
  const std::string filler(max_name_len - 1, 'a');
  // Three fillers with their NULs take 3 * max_name_len bytes and the fourth name max_name_len -
  // 3, which ends 3 bytes short of buf_size. Of the next name, "cde" lies before the fill's end
  // and "fgh" after it. The assertion below guards this sum.
  const std::string up_to_fill =
      filler + "\0"s + filler + "\0"s + filler + "\0"s + std::string(max_name_len - 4, 'b') + "\0"s;
  static_assert(4 * static_cast<std::size_t>(max_name_len) == file_buf::buf_size);
  const load_case cases[] = {
      {"name across a buffer fill",
       up_to_fill + "cdefgh\0"s,
       5,
       no_error,
       {filler, filler, filler, std::string(max_name_len - 4, 'b'), "cdefgh"},
       ""},
      {"empty name between two", "A\0\0B\0"s, 3, no_error, {"A", "", "B"}, ""},
      {"stops after the last NUL", "A\0B\0C\0"s, 2, no_error, {"A", "B"}, "C\0"s},
      {"too few names", "A\0B\0"s, 3, e_lbx_load, {"A", "B"}, ""},
      {"last name without NUL", "A\0B"s, 2, e_lbx_load, {"A", "B"}, ""},
      {"empty stream", "", 1, e_lbx_load, {""}, ""},
      {"longest name", longest + "\0"s, 1, no_error, {longest}, ""},
      {"one byte too long", longest + "X\0"s, 1, e_lbx_load, {longest}, "\0"s},
      {"high bytes pass", "\x80\xFF\x1A\r\n\0"s, 1, no_error, {"\x80\xFF\x1A\r\n"}, ""},
  };
  // The program's own buffer is read through its window, any other stream
  // by the standard calls: both must agree.
  for (const bool own_buffer : {true, false}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(testing::Message() << c.what << (own_buffer ? " (own buffer)" : " (string stream)"));
      Names n(c.size);
      file_buf fb;
      fb.open_memory(c.bytes, false);
      std::istream own(&fb);
      std::istringstream str(c.bytes);
      std::istream& in = own_buffer ? own : str;
      EXPECT_EQ(n.load_str(in), c.rc);
      for (std::size_t k = 0; k < c.names.size(); ++k) EXPECT_EQ(n.get_name(static_cast<int>(k)), c.names[k]);
      // These iterators read the stream buffer directly, so an end or failure flag left by
      // load_str does not hide remaining bytes. In the case one byte too long, the X is consumed
      // and only the NUL remains.
      const std::string rest((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      EXPECT_EQ(rest, c.rest);
    }
  }
}

TEST(NamesStore, WritesEachNameWithItsNulAndCountsBytes) {
  Names n(3);
  std::istringstream in("abc\0\0xy\0"s);
  ASSERT_EQ(n.load_str(in), no_error);
  // With ate, writing starts after "pre"; otherwise the names would overwrite it. The returned
  // count covers only the names: 4 + 1 + 3 = 8.
  std::ostringstream out("pre"s, std::ios::ate);
  EXPECT_EQ(n.store_str(out), 4 + 1 + 3);
  EXPECT_EQ(out.str(), "preabc\0\0xy\0"s);
}

// With five places, "f" finds the list full and takes the place of "e" at index 4.
TEST(NamesAdd, FillsInOrderAndReplacesTheLastWhenFull) {
  Names n(5);
  for (const char* s : {"a", "b", "c", "d", "e", "f"}) n.add_name(s);
  EXPECT_EQ(n.get_name(0), "a");
  EXPECT_EQ(n.get_name(3), "d");
  EXPECT_EQ(n.get_name(4), "f");
  EXPECT_EQ(n.size(), 5);
}

// NUL is the separator in the stored form, so one kept inside a name would split it on the next
// load.
TEST(NamesAdd, ANameEndsAtItsFirstNul) {
  Names n(1);
  n.add_name("ab\0cd"s);
  EXPECT_EQ(n.get_name(0), "ab");
}

TEST(NamesMaxLen, LongestNameCappedAtForty) {
  struct c {
    std::vector<std::string> names;
    int want;
  };
  const c cases[] = {
      {{"short", std::string(12, 'x'), ""}, 12},
      {{std::string(50, 'y'), "a"}, 40},
      {{std::string(40, 'y')}, 40},
      {{"", ""}, 0},
  };
  for (const auto& k : cases) {
    Names n(static_cast<int>(k.names.size()));
    for (const auto& s : k.names) n.add_name(s);
    EXPECT_EQ(n.max_len(), k.want);
  }
}

}  // namespace
}  // namespace vek
