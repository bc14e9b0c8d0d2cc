/*
 * Checks the text printed for result codes and the handling of the command line, both through
 * console output caught in a string stream. The message tests hold the results table against
 * documented_lines in both directions, so a row added, dropped, doubled or reworded on one side
 * alone fails. The command line test passes argument lists to init and compares its return value,
 * its output and, for an accepted line, what it stored in run.
 */
#include "main.h"

#include <gtest/gtest.h>

#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "globdata.h"
#include "input.h"
#include "test_util.h"

namespace vek {
namespace {

/// Every result line the program prints, for line 7 of a script, written
/// out once more: a text changed in the table must be changed here too.
const std::map<err_c, std::string> documented_lines = {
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
    {13, "Line 7: NUL byte in a name"},
    {14, "Line 7: Name damaged by a text editor's encoding"},
    {20, "Line 7: Directive expected"},
    {21, "Line 7: Wrong directive"},
    {22, "Line 7: [END] expected"},
    {23, "Line 7: Record line too many: each table has a fixed number of records"},
    {24, "Line 7: Record line missing before this line"},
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
    {55, "Another vek run is using these game files"},
    {56, "Could not lock the game directory"},
    {57, "Could not keep the original game files"},
    {58, "The kept original game files are of another edition"},
    {59, "This is a folder of kept original game files: run in the game directory"},
    {99, "Unsupported VEK version specified in file."},
};

std::string printed(err_c code) {
  std::ostringstream con;
  error(code, 6, con);
  return con.str();
}

TEST(ResultMessages, EveryResultPrintsItsRowAsDocumented) {
  // Every row of the one table, so that a result added there is checked
  // here too, and must be written out above to pass.
  std::map<err_c, int> rows;
  for (const result_message& row : results) {
    SCOPED_TRACE(testing::Message() << "result " << row.code);
    // A code met for the first time starts from 0 here, so a second row for the same code gives 2
    // and fails the count below.
    ++rows[row.code];
    const std::string line = (row.line_prefix ? "Line 7: " : "") + std::string(row.text);
    EXPECT_EQ(printed(row.code), line + "\n");
    const auto documented = documented_lines.find(row.code);
    // Must be an ASSERT, since the next line dereferences the iterator.
    ASSERT_NE(documented, documented_lines.end()) << "a result not written out above";
    EXPECT_EQ(line, documented->second);
  }
  // The other direction: a documented code without a row reads as 0 and fails the comparison with
  // 1.
  for (const auto& [code, line] : documented_lines) {
    EXPECT_EQ(rows[code], 1) << "rows for the result " << code << " (" << line << ")";
  }
}

TEST(ResultMessages, ACodeOutsideTheTableSaysWhichItIs) { EXPECT_EQ(printed(98), "Result code 98\n"); }

TEST(ResultMessages, LineNumbersBeyondSixteenBits) {
  std::ostringstream con;
  error(e_comma, 69999, con);
  EXPECT_EQ(con.str(), "Line 70000: Comma expected\n");
}

struct command_case {
  std::vector<std::string> args;  // after the program's name
  int result;
  Op_Mode mode;
  const char* file;
};

TEST(CommandLine, AcceptsAndRejects) {
  // The last argument is the file name even if it looks like an option, so "-e" alone is a file to
  // translate. Options are matched exactly and only before it, and "-d" neither undoes "-e" nor is
  // undone by it, in either order.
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
    // Takes pointers into the strings of words, so words must be complete by now: growing it later
    // could move them.
    for (auto& w : words) argv.push_back(w.data());
    // As for a real main, a null pointer follows the last argument and is not counted in argc.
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
