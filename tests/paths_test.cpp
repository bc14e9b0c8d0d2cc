/*
 * Checks the path functions against tables of inputs and expected results, where a row usually
 * holds one answer for posix_rules and one for windows_rules. The rows go to expect_by_rules or
 * expect_pairs_by_rules, which call the function under both sets of rules and compare. The rules
 * are passed as an argument, so both sets of answers are checked whatever platform runs the tests.
 * Case folding, which takes no rules, the round trip through joined, and the shortening of long
 * names have loops or checks of their own. The tests share no mutable state and need no order.
 */
#include "paths.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

namespace vek::paths {
namespace {

/// One name and what a function gives for it under each platform's rules.
template <class T>
struct by_rules {
  // The tables fill this view from string literals, which outlive it; a view of a temporary
  // std::string would dangle once the row was built.
  std::string_view name;
  T posix;
  T windows;
};

/// Two inputs and what a function gives for them under each platform's rules.
template <class T>
struct pair_by_rules {
  std::string_view a;
  std::string_view b;
  T posix;
  T windows;
};

// F is deduced, so an overloaded function could not be passed by its bare name. A function that
// takes more than a name and rules is wrapped in a lambda first, as bak is below.
template <class Rows, class F>
void expect_by_rules(const Rows& rows, F of) {
  for (const auto& row : rows) {
    // The comparisons are the same two lines for each row, so without this trace a failure would
    // not tell which input caused it. EXPECT rather than ASSERT lets the remaining rules and rows
    // still be checked.
    SCOPED_TRACE(testing::Message() << "name \"" << row.name << '"');
    EXPECT_EQ(of(row.name, posix_rules), row.posix) << "POSIX rules";
    EXPECT_EQ(of(row.name, windows_rules), row.windows) << "Windows rules";
  }
}

template <class Rows, class F>
void expect_pairs_by_rules(const Rows& rows, F of) {
  for (const auto& row : rows) {
    SCOPED_TRACE(testing::Message() << "\"" << row.a << "\", \"" << row.b << '"');
    EXPECT_EQ(of(row.a, row.b, posix_rules), row.posix) << "POSIX rules";
    EXPECT_EQ(of(row.a, row.b, windows_rules), row.windows) << "Windows rules";
  }
}

TEST(PathsRoot, AsWritten) {
  // A root keeps the separators as written but takes only one after a drive: "C:" with two
  // backslashes gives "C:" and one. A share's root covers server, share and the separator after
  // them, if there is one. On POSIX the same "//server/share/t.txt" has just the first slash as
  // its root.
  const by_rules<std::string_view> rows[] = {
      {"t.txt", "", ""},
      {"", "", ""},
      {"/", "/", "/"},
      {"/t", "/", "/"},
      {"C:drive.txt", "", "C:"},
      {"C:\\g\\t.txt", "", "C:\\"},
      {"c:/g/t.txt", "", "c:/"},
      {"C:\\\\t.txt", "", "C:\\"},
      {"\\g\\t.txt", "", "\\"},
      {"\\\\server\\share\\t.txt", "", "\\\\server\\share\\"},
      {"//server/share/t.txt", "/", "//server/share/"},
      {"\\\\server\\share", "", "\\\\server\\share"},
      {"\\\\server", "", "\\\\server"},
      {"a\\b", "", ""},
      // Only a letter and a colon make a drive.
      {"1:x", "", ""},
      {"CD:x", "", ""},
      {":x", "", ""},
  };
  expect_by_rules(rows, root_of);
}

TEST(PathsAbsolute, NeedsNoCurrentDirectoryOrDrive) {
  // Under Windows rules a name is absolute only if its root has both a drive or share and a
  // separator: "\x" lacks the first and "C:x" the second, so each still depends on current state.
  const by_rules<bool> rows[] = {
      {"t.txt", false, false},
      {"", false, false},
      {"/x", true, false},  // on Windows the current drive's root
      {"/", true, false},
      {"\\x", false, false},
      {"C:x", false, false},  // drive C's current directory
      {"C:", false, false},
      {"C:\\x", false, true},
      {"C:/", false, true},
      {"\\\\server\\share\\t.txt", false, true},
      {"//server/share/t.txt", true, true},
  };
  expect_by_rules(rows, is_absolute);
}

TEST(PathsDirectory, PartBeforeTheLast) {
  // A name without a directory part gives ".", but a root is never reduced to that: "C:drive.txt"
  // gives "C:" on Windows, since "." would lose the drive. A trailing separator ends the directory
  // part, so "nosuch/" gives "nosuch". "//t" on Windows is all root, so it is its own directory.
  const by_rules<std::string> rows[] = {
      {"t.txt", ".", "."},
      {"/t", "/", "/"},
      {"/", "/", "/"},
      {"a/b/c", "a/b", "a/b"},
      {"/a/b", "/a", "/a"},
      {"nosuch/", "nosuch", "nosuch"},
      // The separators that end the directory part are not part of it.
      {"a//b", "a", "a"},
      {"/a//b", "/a", "/a"},
      {"//t", "/", "//t"},
      // A backslash is an ordinary character on POSIX.
      {"a\\b", ".", "a"},
      {"a\\b/c", "a\\b", "a\\b"},
      {"a/b\\c", "a", "a/b"},
      {"C:drive.txt", ".", "C:"},
      {"C:\\t.txt", ".", "C:\\"},
      {"C:\\\\t.txt", ".", "C:\\"},
      {"C:\\g\\t.txt", ".", "C:\\g"},
      {"C:g\\t.txt", ".", "C:g"},
      {"\\t.txt", ".", "\\"},
      {"\\\\server\\share\\t.txt", ".", "\\\\server\\share\\"},
      {"\\\\server\\share\\g\\t.txt", ".", "\\\\server\\share\\g"},
  };
  expect_by_rules(rows, directory_of);
}

TEST(PathsLastPart, AfterRootAndLastSeparator) {
  // The last part starts after the root even when no separator stands there, so "C:drive.txt"
  // gives "drive.txt" on Windows. A name that is all root, such as "C:" or a bare share, has an
  // empty last part.
  const by_rules<std::string_view> rows[] = {
      {"t.txt", "t.txt", "t.txt"},
      {"t.txt.", "t.txt.", "t.txt."},  // trimming is the entry's business
      {"/t", "t", "t"},
      {"/", "", ""},
      {"a//b", "b", "b"},
      {"nosuch/", "", ""},
      {"nosuch\\", "nosuch\\", ""},
      {"a\\b", "a\\b", "b"},
      {"a/b\\c", "b\\c", "c"},
      {"C:drive.txt", "C:drive.txt", "drive.txt"},
      {"C:\\g\\t.txt", "C:\\g\\t.txt", "t.txt"},
      {"C:", "C:", ""},
      {"\\\\server\\share\\t.txt", "\\\\server\\share\\t.txt", "t.txt"},
      {"\\\\server\\share", "\\\\server\\share", ""},
  };
  expect_by_rules(rows, last_part_of);
}

TEST(PathsEndsInSeparator, LastPartEmpty) {
  // "C:" and a bare share count as true on Windows though no separator ends them, because nothing
  // follows their root. The empty name is the exception: nothing follows there either, yet the
  // answer is false.
  const by_rules<bool> rows[] = {
      {"nosuch/", true, true},
      {"nosuch\\", false, true},
      {"/", true, true},
      {"a//", true, true},
      {"C:", false, true},
      {"C:\\", false, true},
      {"t.txt", false, false},
      {"a/b", false, false},
      {"", false, false},
      {"t.txt.", false, false},
      {"\\\\server\\share", false, true},
  };
  expect_by_rules(rows, ends_in_separator);
}

TEST(PathsJoined, OneSeparatorWhereOneBelongs) {
  // Only an added separator takes the platform's form; those already there stay, so "a/b" and "x"
  // give "a/b\x" on Windows. An empty second part still gets its separator, "a" and "" giving
  // "a/", which lets a name with a trailing separator survive being split and joined.
  const pair_by_rules<std::string> rows[] = {
      {".", "x", "x", "x"},
      {"", "x", "x", "x"},
      {"/", "x", "/x", "/x"},
      {"a", "x", "a/x", "a\\x"},
      {"a/b", "x", "a/b/x", "a/b\\x"},
      {"a/", "x", "a/x", "a/x"},
      {"a/", "/x", "a/x", "a/x"},
      {"a\\", "x", "a\\/x", "a\\x"},
      {"a", "", "a/", "a\\"},
      // "C:x" stays in drive C's current directory.
      {"C:", "x", "C:/x", "C:x"},
      {"C:", "\\x", "C:/\\x", "C:\\x"},
      {"C:\\", "x", "C:\\/x", "C:\\x"},
      {"\\\\server\\share", "x", "\\\\server\\share/x", "\\\\server\\share\\x"},
      {"\\\\server\\share\\", "x", "\\\\server\\share\\/x", "\\\\server\\share\\x"},
  };
  expect_pairs_by_rules(rows, joined);
}

TEST(PathsJoined, DirectoryAndLastPartGiveTheNameBack) {
  struct names_under {
    // A reference, not a copy: the trace below tells the rules apart by address, and a copy would
    // be labelled "Windows" in both cases.
    const rules& r;
    std::vector<std::string_view> names;
  };
  // Only names with single separators of the kind joined adds can come back unchanged. On Windows
  // "a/b/c" would return as "a/b\c", and on either platform "a//b" would lose a separator, so
  // neither belongs in these lists.
  const names_under cases[] = {
      {posix_rules, {"t.txt", "/t", "a/b/c", "a\\b", "C:drive.txt", "/a/b/"}},
      {windows_rules,
       {"t.txt", "\\t", "a\\b\\c", "C:drive.txt", "C:\\g\\t.txt", "C:\\t.txt", "\\\\server\\share\\t.txt",
        "a\\b\\"}},
  };
  for (const auto& c : cases) {
    for (const std::string_view name : c.names) {
      SCOPED_TRACE(testing::Message()
                   << (&c.r == &posix_rules ? "POSIX" : "Windows") << " \"" << name << '"');
      // For "a/b/" under POSIX rules the directory is "a/b" and the last part is empty, and
      // joining them restores the final slash. For "t.txt" the directory is ".", which joined
      // drops.
      EXPECT_EQ(joined(directory_of(name, c.r), last_part_of(name, c.r), c.r), name);
    }
  }
}

TEST(PathsParts, AfterRootWithoutEmptyAndDot) {
  using parts = std::vector<std::string>;
  // Parts are split, not resolved: "." disappears but ".." stays, so "../a/.." keeps all three.
  // The root is dropped as well, so "/a/b" and "a//b" give equal lists and only root_of can tell
  // them apart.
  const by_rules<parts> rows[] = {
      {"", {}, {}},
      {"/", {}, {}},
      {"t.txt", {"t.txt"}, {"t.txt"}},
      {"/a/b", {"a", "b"}, {"a", "b"}},
      {"a//b", {"a", "b"}, {"a", "b"}},
      {"./a/./b/", {"a", "b"}, {"a", "b"}},
      {"../a/..", {"..", "a", ".."}, {"..", "a", ".."}},
      {"a\\b", {"a\\b"}, {"a", "b"}},
      {"a/b\\c", {"a", "b\\c"}, {"a", "b", "c"}},
      {"C:drive.txt", {"C:drive.txt"}, {"drive.txt"}},
      {"C:\\g\\t.txt", {"C:\\g\\t.txt"}, {"g", "t.txt"}},
      {"\\\\server\\share\\t.txt", {"\\\\server\\share\\t.txt"}, {"t.txt"}},
      {"//server/share/t.txt", {"server", "share", "t.txt"}, {"t.txt"}},
  };
  expect_by_rules(rows, parts_of);
}

TEST(PathsEqualIgnoringCase, AsciiLettersOnly) {
  struct row {
    std::string_view a;
    std::string_view b;
    bool equal;
  };
  // "@" is 0x40 and "`" is 0x60, the same distance as "A" and "a", so folding that merely set bit
  // 0x20 would wrongly match them. The "t.tx" rows try a prefix on either side, so a comparison
  // that stopped at the shorter length would fail.
  const row rows[] = {
      {"", "", true},
      {"T.TXT", "t.txt", true},
      {"TechName.LBX", "techname.lbx", true},
      {"t.txt", "t.tx", false},
      {"t.tx", "t.txt", false},
      // Bytes that differ by the case bit but are no letters.
      {"@", "`", false},
      {"[", "{", false},
      {"^", "~", false},
      // Latin-1 and UTF-8 letters are compared exactly.
      {"\xC4", "\xE4", false},
      {"\xC3\x84", "\xC3\xA4", false},
      {"\xC4", "\xC4", true},
  };
  for (const row& c : rows) {
    SCOPED_TRACE(testing::Message() << '"' << c.a << "\", \"" << c.b << '"');
    EXPECT_EQ(equal_ignoring_case(c.a, c.b), c.equal);
  }
}

TEST(PathsEntryName, TrailingDotsAndSpaces) {
  // Windows rules trim dots and spaces in any mix from the end only: "t.txt .. " becomes "t.txt",
  // while " t" and "a. b" stay. "." and ".." are exempt, but "..." is trimmed to nothing.
  const by_rules<std::string_view> rows[] = {
      {"t.txt", "t.txt", "t.txt"},
      {"t.txt.", "t.txt.", "t.txt"},
      {"t.txt. ", "t.txt. ", "t.txt"},
      {"t.txt .. ", "t.txt .. ", "t.txt"},
      {".", ".", "."},
      {"..", "..", ".."},
      {" t", " t", " t"},
      {"a. b", "a. b", "a. b"},
      {".profile", ".profile", ".profile"},
      {"...", "...", ""},
  };
  expect_by_rules(rows, entry_name);
}

TEST(PathsNamesNoFile, NothingLeftToNameAFile) {
  // The answer concerns the last part after trimming. "sub/..." has the last part "...", which
  // Windows rules trim to nothing, while "a. " still leaves "a". "." and ".." name directories, so
  // they count under both rules.
  const by_rules<bool> rows[] = {
      {"t.txt", false, false},
      {"a. ", false, false},  // the file "a" on Windows
      {"t.txt. . ", false, false},
      {".profile", false, false},
      {"", true, true},
      {"nosuch/", true, true},
      {"nosuch\\", false, true},
      {".", true, true},
      {"..", true, true},
      {"sub/.", true, true},
      {"sub/..", true, true},
      // Every trailing dot and space dropped leaves nothing on Windows.
      {"...", false, true},
      {" ", false, true},
      {". .", false, true},
      {"sub/...", false, true},
      {"C:", false, true},
      {"C:...", false, true},
  };
  expect_by_rules(rows, names_no_file);
}

TEST(PathsWithSuffix, AfterTheEntryName) {
  const auto bak = [](std::string_view name, const rules& r) { return with_suffix(name, ".bak", r); };
  // The suffix follows the trimmed name on Windows. Appended to the raw text, it would turn the
  // ending of "t.txt. " into inner characters that are no longer trimmed, and two spellings of one
  // file would get two different names. The directory part stays as written.
  const by_rules<std::string> rows[] = {
      {"t.txt", "t.txt.bak", "t.txt.bak"},
      {"t.txt.", "t.txt..bak", "t.txt.bak"},
      {"t.txt. . ", "t.txt. . .bak", "t.txt.bak"},
      {"a. ", "a. .bak", "a.bak"},
      {"sub/t.txt.", "sub/t.txt..bak", "sub/t.txt.bak"},
      {"sub\\t.txt ", "sub\\t.txt .bak", "sub\\t.txt.bak"},
      {"C:t.txt.", "C:t.txt..bak", "C:t.txt.bak"},
      {"a.b/t", "a.b/t.bak", "a.b/t.bak"},
  };
  expect_by_rules(rows, bak);
}

TEST(PathsWithSuffix, ALongNameIsShortenedToANameOfItsOwn) {
  // Every spelling of one entry gets one shortened name; another entry
  // that shares the kept part gets another.
  const std::string long_name(max_entry_name, 'm');
  for (const rules* r : {&posix_rules, &windows_rules}) {
    SCOPED_TRACE(r == &posix_rules ? "POSIX rules" : "Windows rules");
    const std::string shortened = with_suffix(long_name, ".vek-new", *r);
    // The name already fills the limit, so the suffix fits only if part of the name gives way.
    EXPECT_EQ(shortened.size(), max_entry_name);
    EXPECT_TRUE(shortened.ends_with(".vek-new"));
    // This name is one "m" shorter and still too long once suffixed. Cutting both to the same
    // length would give identical results, so the shortened name must depend on more than the
    // characters it keeps.
    EXPECT_NE(with_suffix(long_name.substr(1), ".vek-new", *r), shortened);
    // The limit applies to the last part alone: the directory neither uses up its length nor
    // changes the shortened name.
    EXPECT_EQ(with_suffix("sub/" + long_name, ".vek-new", *r), "sub/" + shortened);
  }
  // Windows rules trim ". " before shortening, so both spellings give one name. Under POSIX rules
  // those two characters belong to the name, which makes it another entry.
  EXPECT_EQ(with_suffix(long_name + ". ", ".vek-new", windows_rules),
            with_suffix(long_name, ".vek-new", windows_rules));
  EXPECT_NE(with_suffix(long_name + ". ", ".vek-new", posix_rules),
            with_suffix(long_name, ".vek-new", posix_rules));
}

TEST(PathsSameEntry, ByEntryNameAndCase) {
  // Windows rules trim and then ignore ASCII case, so "T.TXT " matches "t.txt". Bytes outside
  // ASCII must match exactly, so the Latin-1 pair differs under both rules.
  const pair_by_rules<bool> rows[] = {
      {"t.txt", "t.txt", true, true},   {"t.txt", "T.TXT", false, true},
      {"t.txt.", "t.txt", false, true}, {"T.TXT ", "t.txt", false, true},
      {"t", "t.txt", false, false},     {"t.txt", "t.txt2", false, false},
      {".", "..", false, false},        {"\xC4.txt", "\xE4.txt", false, false},
  };
  expect_pairs_by_rules(rows, same_entry);
}

TEST(PathsDeviceName, WindowsReservedNames) {
  // What counts is the text before the first dot, without trailing spaces and in any case: "nul
  // .txt" is tested as "nul". COM and LPT need exactly one digit from 1 to 9, so "COM0" and
  // "COM10" are ordinary names.
  const by_rules<bool> rows[] = {
      {"NUL", false, true},    {"nul.txt", false, true},    {"Con", false, true},
      {"PRN", false, true},    {"aux.tar.gz", false, true}, {"COM1", false, true},
      {"com9", false, true},   {"lpt9.log", false, true},   {"LPT1", false, true},
      {"NUL .", false, true},  {"nul .txt", false, true},   {"NUL.", false, true},
      {"COM1:", false, true},  {"NULL", false, false},      {"COM0", false, false},
      {"COM10", false, false}, {"LPT0", false, false},      {"CONX", false, false},
      {"COM", false, false},   {"nulx.txt", false, false},  {"t.nul", false, false},
      {"", false, false},      {"t.txt", false, false},
  };
  expect_by_rules(rows, is_device_name);
}

TEST(PathsDescriptor, NamedByText) {
  // The result is the descriptor's number, or -1 when the text names none. The whole name must
  // match as spelled, so a doubled slash or trailing character gives -1. Leading zeros are
  // accepted, "007" giving 7, and six digits pass where seven do not.
  const by_rules<int> rows[] = {
      {"/dev/stdin", 0, -1},        {"/dev/stdout", 1, -1},
      {"/dev/stderr", 2, -1},       {"/dev/fd/0", 0, -1},
      {"/dev/fd/3", 3, -1},         {"/dev/fd/007", 7, -1},
      {"/proc/self/fd/12", 12, -1}, {"/dev/fd/123456", 123456, -1},
      {"/dev/fd/", -1, -1},         {"/proc/self/fd/", -1, -1},
      {"/dev/fd/1234567", -1, -1},  {"/dev/fd/3x", -1, -1},
      {"/dev/fd/-1", -1, -1},       {"/dev/fd/3/", -1, -1},
      {"/dev/stdin/", -1, -1},      {"/dev/stdinx", -1, -1},
      {"dev/fd/3", -1, -1},         {"/dev//fd/3", -1, -1},
      {"/proc/1/fd/3", -1, -1},     {"t.txt", -1, -1},
  };
  expect_by_rules(rows, descriptor_named);
}

}  // namespace
}  // namespace vek::paths
