#include "main.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "globdata.h"
#include "input.h"
#include "test_util.h"

namespace vek {
namespace {

struct message_case {
  err_c code;
  const char* line;
};

TEST(ResultMessages, EveryCodePrintsItsLine) {
  const message_case cases[] = {
      {0, "No error."},
      {1, "Line 7: Label or name expected"},
      {2, "Line 7: Wrong label"},
      {3, "Line 7: Colon expected"},
      {4, "Line 7: Quote expected"},
      {5, "Line 7: Decimal number expected"},
      {6, "Line 7: Flags expected"},
      {7, "Line 7: Comma expected"},
      {8, "Line 7: Semicolon expected"},
      {9, "Line 7: A label or a decimal number expected"},
      {10, "Line 7: Unknown label"},
      {11, "Line 7: Duplicate label"},
      {12, "Line 7: Value too large for its field"},
      {20, "Line 7: Directive expected"},
      {21, "Line 7: Wrong directive"},
      {22, "Line 7: [END] expected"},
      {30, "Out of memory"},
      {40, "Executable load failed"},
      {41, "techname.lbx load failed"},
      {42, "Executable write failed"},
      {43, "techname.lbx write failed"},
      {44, "Version string too long"},
      {50, "Could not open the file you specified"},
      {51, "Could not open the executable"},
      {52, "Could not open techname.lbx"},
      {53, "Could not write the file you specified"},
      {54, "The file you specified is one of the game files"},
      {99, "Unsupported VEK version specified in file."},
  };
  line_num = 6;
  for (const auto& c : cases) {
    std::ostringstream con;
    error(c.code, con);
    EXPECT_EQ(con.str(), std::string(c.line) + "\n");
  }
}

TEST(ResultMessages, LineNumbersBeyondSixteenBits) {
  line_num = 69999;
  std::ostringstream con;
  error(e_comma, con);
  EXPECT_EQ(con.str(), "Line 70000: Comma expected\n");
  line_num = 0;
}

struct command_case {
  std::vector<std::string> args;  // after the program's name
  int result;
  Op_Mode mode;
  const char* file;
};

TEST(CommandLine, AcceptsAndRejects) {
  const command_case cases[] = {
      {{}, 1, translating, nullptr},
      {{"a", "b", "c", "d"}, 1, translating, nullptr},
      {{"s.txt"}, 0, translating, "s.txt"},
      {{"-e"}, 0, translating, "-e"},
      {{"-e", "s.txt"}, 0, extracting, "s.txt"},
      {{"-e", "-e", "s.txt"}, 0, extracting, "s.txt"},
      {{"-d", "-e", "s.txt"}, 0, extracting, "s.txt"},
      {{"-e", "-d", "s.txt"}, 0, extracting, "s.txt"},
      {{"-d", "s.txt"}, 0, translating, "s.txt"},
      {{"-E", "s.txt"}, 1, translating, nullptr},
      {{"/e", "s.txt"}, 1, translating, nullptr},
      {{"-ex", "s.txt"}, 1, translating, nullptr},
      {{"-e", "-x", "s.txt"}, 1, translating, nullptr},
      {{"", "s.txt"}, 1, translating, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.args.size() << " arguments");
    std::vector<std::string> words = {"vek"};
    words.insert(words.end(), c.args.begin(), c.args.end());
    std::vector<char*> argv;
    argv.reserve(words.size() + 1);
    for (auto& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    std::ostringstream con;
    run r;
    EXPECT_EQ(init(static_cast<int>(words.size()), argv.data(), con, r), c.result);
    if (c.result == 0) {
      EXPECT_EQ(con.str(), test::banner);
      EXPECT_EQ(r.op_mode, c.mode);
      EXPECT_STREQ(r.txt_fname, c.file);
      EXPECT_EQ(rec_ofs, rec_ofs_dos.data());
    } else {
      EXPECT_EQ(con.str(), test::banner + "Format: vek_v021.exe [-e] <filename>\n");
    }
  }
}

}  // namespace
}  // namespace vek
