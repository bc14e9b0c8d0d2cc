#include "input.h"

#include <gtest/gtest.h>

#include <string>

#include "test_util.h"

namespace vek {
namespace {

using namespace std::string_literals;

enum class op { skip_ws, skip_until, string, token, num, chr, dir };

struct read_case {
  const char* what;
  std::string script;  // bytes of the file
  op operation;
  int arg;  // max, base, or the character
  int answer;
  std::string value;  // token, string, number or directive index as text
  std::string rest;   // what the stream still holds afterwards
  dword lines;        // the stream's line_num afterwards
};

/// Runs one operation on a script file and reports what it gave; with
/// `after_comma`, the file starts with a comma that is read first, so the
/// operation starts on bytes already read ahead.
struct outcome {
  int answer = -1;
  std::string value;
  std::string rest;
  dword lines = 0;
};

outcome run(const read_case& c, bool after_comma = false) {
  test::temp_dir dir;
  const std::string name = dir.file("s.txt");
  test::write_file(name, after_comma ? "," + c.script : c.script);
  const test::open_file f(name, open_mode::read);
  input in(f.fd());
  EXPECT_FALSE(in.bad());
  if (after_comma) {
    EXPECT_EQ(in.get_char(','), 0);
  }
  outcome o;
  std::string text = "unset";
  std::uint64_t num = 4242;
  int index = -5;
  switch (c.operation) {
    case op::skip_ws:
      in.skip_ws();
      o.answer = 0;
      break;
    case op::skip_until: o.answer = in.skip_until(static_cast<char>(c.arg)); break;
    case op::string:
      o.answer = in.get_string(text, c.arg, '"', 1);
      o.value = text;
      break;
    case op::token:
      o.answer = in.get_token(text, c.arg);
      o.value = text;
      break;
    case op::num:
      o.answer = in.get_num(num, c.arg);
      o.value = std::to_string(num);
      break;
    case op::chr: o.answer = in.get_char(static_cast<char>(c.arg)); break;
    case op::dir:
      o.answer = in.get_dir(index);
      o.value = std::to_string(index);
      break;
  }
  o.lines = in.line_num;
  for (int ch = in.next_char(); ch != std::char_traits<char>::eof(); ch = in.rdbuf()->snextc())
    o.rest.push_back(static_cast<char>(ch));
  return o;
}

/// Checks an outcome against the case's answer, value (when it names one),
/// rest and line count.
void expect_outcome(const outcome& o, const read_case& want) {
  EXPECT_EQ(o.answer, want.answer);
  if (!want.value.empty()) {
    EXPECT_EQ(o.value, want.value);
  }
  EXPECT_EQ(o.rest, want.rest);
  EXPECT_EQ(o.lines, want.lines);
}

TEST(InputRead, Cases) {
  // A commented-out record line far beyond any buffer: all of it is comment.
  const std::string comment_long = "/" + std::string(40000, 'c') + "\"x\", 1, 2;\ntail";
  const std::string beyond = std::to_string(input::num_beyond_32_bits);
  const read_case cases[] = {
      // Blanks and comments.
      {"blanks and line ends", " \t\n \nx", op::skip_ws, 0, 0, "", "x", 2},
      {"comment through its line end", "/ note [x]\n/\n  y", op::skip_ws, 0, 0, "", "y", 2},
      {"comment at the end of input", "/ note", op::skip_ws, 0, 0, "", "", 1},
      {"comment of any length", comment_long, op::skip_ws, 0, 0, "", "tail", 1},
      {"CR LF counts once", "\r\n\r\n\rx", op::skip_ws, 0, 0, "", "x", 2},
      // skip_until.
      {"skip until found", "ab\ncd[e", op::skip_until, '[', 0, "", "e", 1},
      {"skip until the end", "ab\n\n", op::skip_until, '[', 1, "", "", 2},
      {"Ctrl-Z ends the search", "ab\x1A[x", op::skip_until, '[', 1, "", "", 0},
      {"0xFF is ordinary", "a\xFF[x", op::skip_until, '[', 0, "", "x", 0},
      // Strings.
      {"doubled quote stands for one", "Say \"\"hi\"\"\", 1", op::string, 100, 0, "Say \"hi\"", ", 1", 0},
      {"string over lines", "a\nb\r\nc\"x", op::string, 100, 0, "a\nb\nc", "x", 2},
      {"unclosed string", "abc\n", op::string, 100, 1, "abc\n", "", 1},
      {"exactly max characters", "abcd\";", op::string, 4, 0, "abcd", ";", 0},
      {"one more than max", "abcde\";", op::string, 4, 1, "abcd", "\";", 0},
      {"0xFF inside a string",
       "a\xFF"
       "b\"",
       op::string, 10, 0,
       "a\xFF"
       "b",
       "", 0},
      {"empty string", "\",", op::string, 10, 0, "", ",", 0},
      // Tokens.
      {"token ends at a stop", "  TF7 : x", op::token, 8, 0, "TF7", " : x", 0},
      {"token cut at max", "ABCDEFGHIJ:", op::token, 8, 0, "ABCDEFGH", "IJ:", 0},
      {"token starting with a digit", " \n5x", op::token, 8, 1, "unset", "5x", 1},
      {"no token before a comma", ",x", op::token, 8, 1, "unset", ",x", 0},
      {"token at the end of input", "abc", op::token, 8, 0, "abc", "", 0},
      {"line end after a token is left", "abc\nx", op::token, 8, 0, "abc", "\nx", 0},
      {"slash inside a token", "a/b c", op::token, 8, 0, "a/b", " c", 0},
      {"CR dropped inside a token", "a\rb:", op::token, 8, 0, "ab", ":", 0},
      {"high bytes are token characters", "\x80\xFE\xFF$", op::token, 8, 0, "\x80\xFE\xFF", "$", 0},
      {"no token at the end", "  ", op::token, 8, 1, "unset", "", 0},
      // Numbers.
      {"number before a comma", " 12,", op::num, 10, 0, "12", ",", 0},
      {"number with a bad digit", "12a,", op::num, 10, 1, "12", ",", 0},
      {"binary number", "0101 ;", op::num, 2, 0, "5", " ;", 0},
      {"binary with a 2", "102;", op::num, 2, 1, "2", ";", 0},
      {"largest 32-bit value", "4294967295;", op::num, 10, 0, "4294967295", ";", 0},
      {"beyond 32 bits never wraps", "4294967296;", op::num, 10, 0, beyond, ";", 0},
      {"far beyond 32 bits", "99999999999999999999999;", op::num, 10, 0, beyond, ";", 0},
      {"thousands of leading zeros", std::string(5000, '0') + "255;", op::num, 10, 0, "255", ";", 0},
      {"thousands of digits", "1" + std::string(5000, '0') + ";", op::num, 10, 0, beyond, ";", 0},
      {"binary with leading zeros", std::string(3000, '0') + "11111111 ", op::num, 2, 0, "255", " ", 0},
      {"binary beyond 32 bits", "1" + std::string(32, '0') + ";", op::num, 2, 0, beyond, ";", 0},
      {"no digit first", "-1", op::num, 10, 1, "4242", "-1", 0},
      {"number at the end of input", "7", op::num, 10, 0, "7", "", 0},
      {"line end after a number is left", "7\n", op::num, 10, 0, "7", "\n", 0},
      {"slash right after a number", "7/x", op::num, 10, 1, "7", "x", 0},
      {"leading zeros", "007;", op::num, 10, 0, "7", ";", 0},
      {"0xFF ends no number", "7\xFF;", op::num, 10, 1, "7", ";", 0},
      {"nothing at the end", "", op::num, 10, 1, "4242", "", 0},
      // Punctuation.
      {"expected character", " / c\n ;x", op::chr, ';', 0, "", "x", 1},
      {"other character is consumed", "  ,x", op::chr, ';', 1, "", "x", 0},
      {"no character at the end", "", op::chr, ';', 1, "", "", 0},
      // Directives.
      {"name runs to the first ]", "junk\n[x\n[TECHFIELDS]\nr", op::dir, 0, 1, "23", "\nr", 1},
      {"known directive", "\n\n[SHIPS]\r\n", op::dir, 0, 0, "15", "\n", 2},
      {"end directive", "[END]", op::dir, 0, 0, "22", "", 0},
      {"lower case", "[end]", op::dir, 0, 1, "23", "", 0},
      {"blanks inside", "[ END]", op::dir, 0, 1, "23", "", 0},
      {"empty brackets", "[]", op::dir, 0, 1, "23", "", 0},
      {"63 characters", "[" + std::string(63, 'A') + "]", op::dir, 0, 1, "23", "", 0},
      {"64 characters", "[" + std::string(64, 'A') + "]", op::dir, 0, 1, "-5", "]", 0},
      {"no closing bracket", "[END", op::dir, 0, 1, "-5", "", 0},
      {"no directive at all", "text\n", op::dir, 0, 1, "-5", "", 1},
      {"a bracket inside a comment is found", "/ [GAMEVER]", op::dir, 0, 0, "0", "", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    expect_outcome(run(c), c);
  }
}

TEST(InputRead, ElementsAcrossTheEndOfABufferFill) {
  // The same elements with blanks in front, so that each one straddles the
  // end of the first read from the file at several places, read once as the
  // first thing and once after a comma.
  const read_case cases[] = {
      {"token", "TF7 : x", op::token, 8, 0, "TF7", " : x", 0},
      {"token cut at max", "ABCDEFGHIJ:", op::token, 8, 0, "ABCDEFGH", "IJ:", 0},
      {"token before a line end", "abcdef\nx", op::token, 8, 0, "abcdef", "\nx", 0},
      {"number", "123456789,", op::num, 10, 0, "123456789", ",", 0},
      {"binary number", "0101010101 ;", op::num, 2, 0, "341", " ;", 0},
      {"number with a bad digit", "12345a,", op::num, 10, 1, "12345", ",", 0},
      {"number beyond 32 bits", "99999999999,", op::num, 10, 0, "4294967296", ",", 0},
      {"number before a line end", "4321\n", op::num, 10, 0, "4321", "\n", 0},
      {"character after a comment", "/ c\n ;x", op::chr, ';', 0, "", "x", 1},
      {"character after blanks and CR", "    \r;x", op::chr, ';', 0, "", "x", 0},
      {"string with a doubled quote", "ab\"\"cd\";", op::string, 6, 0, "ab\"cd", ";", 0},
      {"string over lines", "a\nb\nc\"x", op::string, 6, 0, "a\nb\nc", "x", 2},
      {"string one longer than max", "abcdefg\";", op::string, 6, 1, "abcdef", "\";", 0},
      {"skip until", "ab\ncd[e", op::skip_until, '[', 0, "", "e", 1},
      {"directive", "\n[SHIPS]\n", op::dir, 0, 0, "15", "\n", 1},
      // CR bytes are dropped by the reader itself, wherever a fill ends.
      {"CR inside a number", "12\r\r34,", op::num, 10, 0, "1234", ",", 0},
      {"CR after a number", "1234\r\n", op::num, 10, 0, "1234", "\n", 0},
      {"CR inside a token", "TF\r7 :", op::token, 8, 0, "TF7", " :", 0},
      {"CR LF lines before a token", "\r\n \r\n\t\r\n\r\n        x:", op::token, 8, 0, "x", ":", 4},
      {"CR between doubled quotes", "a\"\r\"b\";", op::string, 6, 0, "a\"b", ";", 0},
      {"CR inside a name", "a\rb\r\nc\";", op::string, 6, 0, "ab\nc", ";", 1},
      {"CR inside a directive", "[SHI\rPS]x", op::dir, 0, 0, "15", "x", 0},
      {"blank run then a character", "                \r\n\r\n\t\t\n        ;x", op::chr, ';', 0, "", "x", 3},
  };
  for (const auto& c : cases) {
    for (const std::size_t before : {1U, 2U, 3U, 4U, 5U, 7U, 11U}) {
      SCOPED_TRACE(std::string(c.what) + ", starting " + std::to_string(before) + " bytes before the end");
      const std::string blanks(file_buf::buf_size - before - 1, ' ');
      read_case shifted = c;
      shifted.script = blanks + c.script;
      read_case expected = c;
      if (c.operation == op::string) {  // strings keep their blanks
        shifted.arg += static_cast<int>(blanks.size());
        expected.value = blanks + c.value;
      }
      for (const bool after_comma : {false, true}) {
        expect_outcome(run(shifted, after_comma), expected);
      }
    }
  }
}

TEST(InputRead, BlankLinesAndCommentsInAnyNumber) {
  // Runs of blank lines and comment lines are taken many bytes at a time
  // (line ends counted 240 bytes a step):
  // runs of every length around those steps, with the first thing that is
  // no blank at every place of one, each run also placed across the end
  // of the first read from the file.
  struct line_kind {
    const char* what;
    std::string line;
    dword lines;  // line ends in `line`
  };
  const line_kind kinds[] = {
      {"CR LF", "\r\n", 1},
      {"LF", "\n", 1},
      {"blanks", "  \t \r \t\n", 1},
      {"comment", "/ note\r\n", 1},
      {"mixed", "\n\r\n \n/c\n\t\n", 5},
  };
  for (const auto& k : kinds) {
    for (const std::size_t count : {1U, 2U, 31U, 32U, 33U, 63U, 64U, 65U, 130U, 240U, 241U, 481U}) {
      std::string lines;
      for (std::size_t i = 0; i < count; ++i) lines += k.line;
      for (const std::size_t shift : {0U, 1U, 40U, 100U}) {
        SCOPED_TRACE(std::string(k.what) + " x" + std::to_string(count) + ", shifted " +
                     std::to_string(shift));
        // The script starts with a line end so that the runs after it are
        // the ones read many at a time.
        read_case c{
            "", "\n" + lines + "x;", op::skip_ws, 0, 0, "", "x;", 1 + k.lines * static_cast<dword>(count)};
        expect_outcome(run(c), c);
        c.script = std::string(file_buf::buf_size - shift, ' ') + c.script;
        expect_outcome(run(c), c);
      }
    }
  }
  // Something else within a run of blank lines ends the skip right there.
  for (std::size_t at = 0; at < 70; ++at) {
    SCOPED_TRACE("a stop " + std::to_string(at) + " bytes in");
    std::string script = "\n" + std::string(140, '\n');
    script[1 + at] = ';';
    const read_case c{"", script, op::skip_ws, 0, 0, "", script.substr(1 + at), static_cast<dword>(1 + at)};
    expect_outcome(run(c), c);
  }
}

TEST(InputClassify, SpecialAndStopCharacters) {
  for (const int c :
       std::initializer_list<int>{',', ':', ';', '[', ']', '"', '$', std::char_traits<char>::eof()}) {
    EXPECT_EQ(input::is_special(c), 1) << c;
    EXPECT_EQ(input::is_stop(c), 1) << c;
  }
  for (const int c : std::initializer_list<int>{' ', '\t', '\n'}) {
    EXPECT_EQ(input::is_special(c), 0) << c;
    EXPECT_EQ(input::is_stop(c), 1) << c;
  }
  for (const int c : std::initializer_list<int>{'a', '/', '-', '_', '%', 0x80, 0xFF, 0}) {
    EXPECT_EQ(input::is_stop(c), 0) << c;
  }
}

TEST(InputOpen, NoDescriptorLeavesTheStreamBad) {
  test::temp_dir dir;
  const test::open_file f(dir.file("missing.txt"), open_mode::read);
  input in(f.fd());
  EXPECT_TRUE(in.bad());
}

}  // namespace
}  // namespace vek
