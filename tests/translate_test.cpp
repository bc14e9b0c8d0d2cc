// End-to-end runs of the built program: translation of edited scripts.
#include <gtest/gtest.h>
#include <sys/stat.h>
#ifndef _WIN32
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "test_util.h"

namespace vek {
namespace {

using test::archive_names;
using test::console;
using test::le;

using test::exe;
using test::lbx;
// Every offset here counts bytes from the start of the executable, and the constants hold for the
// sample game that vek-mkgame writes.
constexpr std::size_t version_ofs = 0x1F7D53;
// Each place takes the nine bytes "VEK edit" and a NUL. The second one also limits the version
// string: 0x1F8784 - 0x1F7D53 = 2609 bytes lie between them.
constexpr std::size_t mark_ofs[] = {0x1F69F8, 0x1F8784, 0x1F8810};
// The first tables lie back to back: 83 records of 23 bytes take 1909 = 0x775 bytes and end at
// 0x1FC70D, where technologies starts; its 212 records of 13 bytes end at 0x1FD1D1, where
// buildings starts. The same counts give the archive indexes used below: names 0 to 82, 83 to 294,
// and 295 on.
constexpr std::size_t techfields = 0x1FBF98;    // 23-byte records
constexpr std::size_t buildings = 0x1FD1D1;     // 19-byte records
constexpr std::size_t weapons = 0x1FDE97;       // 28-byte records
constexpr std::size_t technologies = 0x1FC70D;  // 13-byte records

/// `s` with its only occurrence of `from` replaced by `to`.
std::string edit(std::string s, const std::string& from, const std::string& to) {
  // The checks are EXPECT_, since ASSERT_ cannot be used in a function that returns a value. When
  // `from` is missing, the test fails but goes on with `s` unchanged.
  const std::size_t at = s.find(from);
  EXPECT_NE(at, std::string::npos) << "no " << from;
  // With `at` at npos, at + 1 wraps to 0 and this search finds nothing either, so a missing text
  // is reported once and not as a duplicate.
  EXPECT_EQ(s.find(from, at + 1), std::string::npos) << "more than one " << from;
  if (at != std::string::npos) s.replace(at, from.size(), to);
  return s;
}

/// The line of record `r` of a section without embedded line ends, from
/// its first character up to its CR LF.
std::pair<std::size_t, std::size_t> record_line(const std::string& s, const std::string& kw, int r) {
  // The CR LF on both sides makes the match a whole line, so a keyword that merely begins with
  // `kw` is not taken: SHIPS does not match [SHIPSPLURAL].
  std::size_t at = s.find("\r\n[" + kw + "]\r\n");
  EXPECT_NE(at, std::string::npos) << kw;
  // Six is the two CR LF pairs and the two brackets: for TECHFIELDS the position moves 16
  // characters, to the first character after the directive's line.
  at += kw.size() + 6;
  // Each step passes one CR LF, so a comment, an empty line or a name over two lines before record
  // `r` would count as a record and shift the result.
  for (int k = 0; k < r; ++k) at = s.find("\r\n", at) + 2;
  // The end is the position of the CR, so e - b is the line without its line end, and e + 2 is
  // where the next line starts.
  return {at, s.find("\r\n", at)};
}

/// `s` with the line that begins with `prefix` replaced by `line`.
std::string replace_line(std::string s, const std::string& prefix, const std::string& line) {
  // The CR LF in front ties the prefix to the start of a line. It is kept: the replacement starts
  // two characters later and stops before the line's own CR LF. If several lines match, the first
  // is taken; a name with a line end in it would be replaced only in part.
  const std::size_t at = s.find("\r\n" + prefix);
  EXPECT_NE(at, std::string::npos) << prefix;
  const std::size_t end = s.find("\r\n", at + 2);
  return s.replace(at + 2, end - at - 2, line);
}

// Edits can be chained, as for BUILDINGS 0 and then 1, as long as the earlier `line` has no CR LF
// of its own; otherwise the record numbers after it no longer fit record_line.
std::string replace_record(std::string s, const std::string& kw, int r, const std::string& line) {
  const auto [b, e] = record_line(s, kw, r);
  return s.replace(b, e - b, line);
}

// Each test gets a fixture object of its own, so it starts with a new directory, sample game 1 and
// the script extracted from it. Tests derive their scripts from `script` and compare the game
// files with the bytes and checksums taken in SetUp. Within one test the directory is shared by
// all its cases, so a case that may change the game has to be followed by restore_game.
class Translation : public testing::Test {
 protected:
  /// The start of the line of TECHFIELDS record 20 up to its name.
  std::string tf20_line() const {
    // The section start keeps the search out of anything before TECHFIELDS; record 0 is asked for
    // because it directly follows the directive.
    const auto [b, e] = record_line(script, "TECHFIELDS", 0);
    static_cast<void>(e);
    // The result starts with the CR LF before the label and ends before the first comma, so it
    // holds the name and the blanks after it as well. A replacement must therefore begin with CR
    // LF and leave the comma out.
    const std::size_t at = script.find("\r\nTF20 : ", b);
    return script.substr(at, script.find(',', at) - at);
  }

  // The reference bytes are read before vek runs for the first time, so they do not depend on the
  // program under test. If the extraction fails, the ASSERT ends SetUp and googletest does not run
  // the test's body.
  void SetUp() override {
    test::make_game(dir.path());
    exe0 = test::read_file(dir.file(exe));
    lbx0 = test::read_file(dir.file(lbx));
    exe_sum0 = test::checksum(dir.file(exe));
    lbx_sum0 = test::checksum(dir.file(lbx));
    const auto r = test::run_vek(dir.path(), {"-e", "s.txt"});
    ASSERT_EQ(r.output, console("Extraction mode.", "No error."));
    script = test::read_file(dir.file("s.txt"));
  }

  /// Translates `text` as the script "t.txt"; returns the console output.
  std::string translate(const std::string& text) {
    // The same "t.txt" is overwritten at each call, which is why the directory listings below hold
    // it once however many translations ran.
    test::write_file(dir.file("t.txt"), text);
    const auto r = test::run_vek(dir.path(), {"t.txt"});
    // The exit status has to agree with the text: 0 with "No error." and 2 with any other result
    // line. A run that ends in some other way, such as a crash, fails here even where the caller
    // looks only at the output.
    EXPECT_EQ(r.status, r.output == ok() ? 0 : 2) << r.output;
    return r.output;
  }
  static std::string ok() { return console("Translation mode.", "No error."); }
  static std::string failed(const std::string& line) { return console("Translation mode.", line); }

  // Puts back the two game files and nothing else: "t.txt" and the folder "vek-originals" of an
  // earlier translation stay. Later runs still pass, because the kept files are of the same
  // edition as the restored ones.
  void restore_game() const {
    test::write_file(dir.file(exe), exe0);
    test::write_file(dir.file(lbx), lbx0);
  }

  /// The executable as a translation of an unchanged script leaves it: the
  /// original bytes with the three edit marks.
  std::string exe_with_marks() const {
    // The explicit length 9 is needed, as a string built from the literal alone would stop at its
    // NUL and shorten the executable by a byte at each mark. Replacing nine bytes by nine keeps
    // all later offsets valid.
    std::string e = exe0;
    for (const std::size_t m : mark_ofs) e.replace(m, 9, std::string("VEK edit\0", 9));
    return e;
  }

  test::temp_dir dir;
  // The game files as the generator wrote them, set once in SetUp. Tests that need a changed file
  // work on a copy.
  std::string exe0;
  std::string lbx0;
  // Checksums of the same bytes, for tests that only ask whether a file was touched. A missing
  // file gives 0, so a deleted game file is noticed too.
  std::uint64_t exe_sum0 = 0;
  std::uint64_t lbx_sum0 = 0;
  // The text that extraction wrote for the untouched game. Its lines end in CR LF, which the
  // search texts above rely on.
  std::string script;
};

// ---- Round trip ------------------------------------------------------------

TEST_F(Translation, UnchangedScriptWritesOnlyTheMarks) {
  // Names and numbers come back as they were extracted, so the three marks are the only difference
  // left in the executable and the archive is byte for byte the old one.
  EXPECT_EQ(translate(script), ok());
  EXPECT_EQ(test::read_file(dir.file(exe)), exe_with_marks());
  EXPECT_EQ(test::read_file(dir.file(lbx)), lbx0);
  // A second translation writes the marks again and changes nothing else.
  EXPECT_EQ(translate(script), ok());
  // This time the run started from an executable that already carried the marks, so they must
  // neither be refused nor move anything.
  EXPECT_EQ(test::read_file(dir.file(exe)), exe_with_marks());
  // Nothing is left behind beside the game files but the originals.
  EXPECT_EQ(test::files_in(dir.path()),
            (std::vector<std::string>{exe, "s.txt", "t.txt", lbx, "vek-originals"}));
}

TEST_F(Translation, LineEndsAndEndMarkDoNotMatter) {
  // Removing every CR also changes the line ends inside names. The archive must still come out the
  // same, since a line end in a name is stored as a single LF.
  std::string lf_only;
  for (const char c : script) {
    if (c != '\r') lf_only += c;
  }
  // The byte 0x1A ends the script: the unclosed bracket after it would be an error if it were
  // read.
  for (const std::string& variant : {lf_only, script + "\x1A" + "[junk\r\n garbage", lf_only + "\x1A"}) {
    // Without this, a variant that wrote nothing at all would still find the right bytes left by
    // the one before it.
    restore_game();
    EXPECT_EQ(translate(variant), ok());
    EXPECT_EQ(test::read_file(dir.file(exe)), exe_with_marks());
    EXPECT_EQ(test::read_file(dir.file(lbx)), lbx0);
  }
}

// ---- Edits land exactly ----------------------------------------------------

struct change {
  // One field expected in the executable: `width` bytes from file offset `ofs` hold `value`,
  // lowest byte first.
  std::size_t ofs;
  int width;
  unsigned value;
};

// An edit of the script together with all it may change. `exe_changes` lists the fields of the
// edited records, and `name_changes` counts names through the whole archive and not within a
// section. What is in neither list must stay as it was.
struct edit_case {
  const char* what;
  std::function<std::string(const std::string&)> apply;
  std::vector<change> exe_changes;
  std::vector<std::pair<int, std::string>> name_changes;  // archive index, new name
};

// The expected files are built from the original ones by applying the listed changes, then
// compared whole. A write one byte too wide, or into a neighbouring record, therefore fails even
// if the edited field itself is right.
TEST_F(Translation, EditsLandExactlyTheExpectedBytes) {
  // Record 20 starts 20 * 23 = 460 bytes into the table. Its numbers start at byte 4 of the
  // record; the first four bytes are in no list below, so they must survive even when the name
  // changes its length.
  const std::size_t tf20 = techfields + std::size_t{20} * 23;
  const std::size_t b0 = buildings;
  const std::size_t w1 = weapons + 28;
  const edit_case cases[] = {
      {"every decimal width",
       [](const std::string& s) {
         // The values include the largest one for each width. The seven fields take 2, 2, 2, 4, 4,
         // 4 and 1 bytes from byte 4 on, which together with the first four bytes makes the 23 of
         // the record.
         return replace_line(s, "TF20 : ", "TF20 : \"New\" , 1, 65535, 0, 4294967295, 7, 8, 255;");
       },
       {{tf20 + 4, 2, 1},
        {tf20 + 6, 2, 65535},
        {tf20 + 8, 2, 0},
        {tf20 + 10, 4, 4294967295U},
        {tf20 + 14, 4, 7},
        {tf20 + 18, 4, 8},
        {tf20 + 22, 1, 255}},
       {{20, "New"}}},
      {"bit rows with leading zeros",
       [](const std::string& s) {
         // The rows of 0 and 1 are binary: 101 is stored as 5, and the sixteen ones as 0xFFFF.
         // Zeros in front do not count against the 16 bits of the field. The name's index is 295 +
         // 49 + 40 + 7 + 6 = 397 names before the section, plus 1 for the record.
         return replace_record(s, "WEAPONS", 1,
                               "\"W\",1,2,3,4,5,6,101,7,8,9,10,000000000000000000001111111111111111;");
       },
       {{w1 + 8, 2, 1},
        {w1 + 10, 2, 2},
        {w1 + 12, 1, 3},
        {w1 + 13, 1, 4},
        {w1 + 14, 2, 5},
        {w1 + 16, 2, 6},
        {w1 + 18, 2, 5},
        {w1 + 20, 2, 7},
        {w1 + 22, 2, 8},
        {w1 + 24, 1, 9},
        {w1 + 25, 1, 10},
        {w1 + 26, 2, 0xFFFF}},
       {{295 + 49 + 40 + 7 + 6 + 1, "W"}}},
      {"references by label and by number",
       [](const std::string& s) {
         // A label is stored as the number of its record, so TF7 becomes 7. A plain number is
         // taken as it stands, and 65535 is allowed although no table here has such a record.
         std::string t = replace_record(s, "BUILDINGS", 0, "\"B0\", 1, TF7, 2, 3, 4, 5;");
         return replace_record(t, "BUILDINGS", 1, "\"B1\", 1, 65535, 2, 3, 4, 5;");
       },
       {{b0 + 4, 2, 1},
        {b0 + 6, 2, 7},
        {b0 + 8, 4, 2},
        {b0 + 12, 2, 3},
        {b0 + 14, 1, 4},
        {b0 + 15, 4, 5},
        {b0 + 19 + 4, 2, 1},
        {b0 + 19 + 6, 2, 65535},
        {b0 + 19 + 8, 4, 2},
        {b0 + 19 + 12, 2, 3},
        {b0 + 19 + 14, 1, 4},
        {b0 + 19 + 15, 4, 5}},
       {{295, "B0"}, {296, "B1"}}},
      {"a renamed label used consistently",
       [](const std::string& s) {
         // Both labels are padded to seven characters, so the columns stay as they were.
         // References are stored as record numbers, so the renaming changes no byte; the list
         // below holds just the building that this case rewrites.
         std::string t = edit(s, "\r\nTF7  : ", "\r\nLaser: ");
         t = replace_record(t, "BUILDINGS", 2, "\"B2\", 0, Laser, 0, 0, 0, 0;");
         // The loop below renames the remaining references, which would otherwise be unknown
         // labels. It need not advance `at` after a replacement: the new text no longer matches,
         // so the next search moves on by itself.
         std::string::size_type at = 0;
         while ((at = t.find(",     TF7,", at)) != std::string::npos) t.replace(at, 10, ",   Laser,");
         return t;
       },
       {{b0 + 38 + 4, 2, 0},
        {b0 + 38 + 6, 2, 7},
        {b0 + 38 + 8, 4, 0},
        {b0 + 38 + 12, 2, 0},
        {b0 + 38 + 14, 1, 0},
        {b0 + 38 + 15, 4, 0}},
       {{297, "B2"}}},
      {"a label on table 0 used by a technology",
       [](const std::string& s) {
         // The version string is the one record of its table, so a reference to its label is
         // stored as 0. TECHNOLOGIES record 3 starts 3 * 13 = 39 bytes into its table, and its
         // name is number 83 + 3 = 86 in the archive.
         std::string t = edit(s, "\r\n\"Orion2 sample 1.40\";", "\r\nVer: \"Orion2 sample 1.40\";");
         return replace_line(t, "Tech3   : ", "Tech3   : \"T3\", 9, Ver, 1, 2, 3;");
       },
       {{technologies + std::size_t{3} * 13 + 4, 2, 9},
        {technologies + std::size_t{3} * 13 + 6, 2, 0},
        {technologies + std::size_t{3} * 13 + 8, 1, 1},
        {technologies + std::size_t{3} * 13 + 9, 2, 2},
        {technologies + std::size_t{3} * 13 + 11, 2, 3}},
       {{83 + 3, "T3"}}},
      {"thousands of leading zeros in every field kind",
       [](const std::string& s) {
         // The value decides and not the number of digits: 3000 zeros before 65535 still fit a
         // two-byte field. A check by length, or a digit buffer of modest size, would fail here.
         const std::string z(3000, '0');
         std::string t = replace_line(
             s, "TF20 : ",
             "TF20 : \"Z\", " + z + "65535, " + z + "0, 7, " + z + "4294967295, 5, 6, " + z + "255;");
         return replace_record(t, "BUILDINGS", 0, "\"B0\", 1, " + z + "65535, 2, 3, 4, 5;");
       },
       {{tf20 + 4, 2, 65535},
        {tf20 + 6, 2, 0},
        {tf20 + 8, 2, 7},
        {tf20 + 10, 4, 4294967295U},
        {tf20 + 14, 4, 5},
        {tf20 + 18, 4, 6},
        {tf20 + 22, 1, 255},
        {b0 + 4, 2, 1},
        {b0 + 6, 2, 65535},
        {b0 + 8, 4, 2},
        {b0 + 12, 2, 3},
        {b0 + 14, 1, 4},
        {b0 + 15, 4, 5}},
       {{20, "Z"}, {295, "B0"}}},
      {"names with doubled quotes and line ends",
       [](const std::string& s) {
         // In the script this name reads A ""q"", then CR LF, B, LF and C. Each doubled quote is
         // stored as one quote, and both kinds of line end as LF.
         return replace_record(s, "BUILDINGS", 3, "\"A \"\"q\"\"\r\nB\nC\", 0, 0, 0, 0, 0, 0;");
       },
       {{b0 + 57 + 4, 2, 0},
        {b0 + 57 + 6, 2, 0},
        {b0 + 57 + 8, 4, 0},
        {b0 + 57 + 12, 2, 0},
        {b0 + 57 + 14, 1, 0},
        {b0 + 57 + 15, 4, 0}},
       {{298, "A \"q\"\nB\nC"}}},
      {"comments wherever blanks may stand, a record without label",
       [](const std::string& s) {
         // A comment runs to the end of its line, so the next comma or number stands on a new one.
         // The blank between a number and the slash is needed: "1/c" is refused as a bad number in
         // the broken scripts below.
         return replace_line(
             s, "TF20 : ",
             "/ a note\r\n  / another\r\n \"C\" /x\r\n , /x\r\n 1 /x\r\n ,2\t,3 / x\r\n ,4,5,6,7 /x\r\n ;");
       },
       {{tf20 + 4, 2, 1},
        {tf20 + 6, 2, 2},
        {tf20 + 8, 2, 3},
        {tf20 + 10, 4, 4},
        {tf20 + 14, 4, 5},
        {tf20 + 18, 4, 6},
        {tf20 + 22, 1, 7}},
       {{20, "C"}}},
      {"text between sections, comments before [END]",
       [](const std::string& s) {
         // Text after [END] is skipped until the next directive, whatever quotes or semicolons it
         // holds.
         std::string t =
             edit(s, "[END]\r\n\r\n[BUILDINGS]", "[END]\r\nnotes: anything ; , \" here\r\n\r\n[BUILDINGS]");
         // Before [END] a comment is still allowed, though a further record is not: the broken
         // scripts below have the same place with a record line.
         return edit(t, "[END]\r\n\r\n[SHIPSPLURAL]",
                     " \t/ extra \"line\", 1, 2;\r\n\r\n[END]\r\n\r\n[SHIPSPLURAL]");
       },
       {},
       {}},
      {"a commented-out record line of 40,000 characters",
       [](const std::string& s) {
         // The commented copy of TF20 is not at the start of a line, so it neither counts as a
         // record nor makes the label a duplicate. The length of the line must not matter either.
         return edit(s, "\r\nTF20 : ",
                     "\r\n/" + std::string(40000, ' ') + "TF20 : \"Gone\", 1, 2, 3, 4, 5, 6, 7;\r\nTF20 : ");
       },
       {},
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    restore_game();
    // The ASSERT ends the whole test at the first case that is refused, since the comparisons
    // below would then say nothing.
    ASSERT_EQ(translate(c.apply(script)), ok());
    const std::string got = test::read_file(dir.file(exe));
    std::string want = exe_with_marks();
    // Each field is checked twice: `le` names the offset and the two values when one is wrong, and
    // the patched copy `want` serves the comparison of the whole file.
    for (const auto& ch : c.exe_changes) {
      EXPECT_EQ(le(got, ch.ofs, ch.width), ch.value) << "at offset " << ch.ofs;
      // The lowest byte goes first: 9 in two bytes is 09 00. Widths go up to 4, so the largest
      // shift is 24 bits.
      for (int i = 0; i < ch.width; ++i)
        want[ch.ofs + static_cast<std::size_t>(i)] = static_cast<char>(ch.value >> (8 * i));
    }
    // EXPECT_TRUE on the comparison keeps a failure readable; EXPECT_EQ would try to print two
    // strings of some 2 MB.
    EXPECT_TRUE(got == want) << "bytes other than the edited fields changed";
    // Comparing the full list also shows a name that moved to another index, which a look at the
    // edited entry alone would miss.
    auto want_names = archive_names(lbx0);
    for (const auto& [k, name] : c.name_changes) want_names[static_cast<std::size_t>(k)] = name;
    const std::string new_lbx = test::read_file(dir.file(lbx));
    EXPECT_EQ(archive_names(new_lbx), want_names);
    // Bytes 12 to 15 hold the end of the names region. It equals the file size here because the
    // sample archive has nothing after its names.
    EXPECT_EQ(le(new_lbx, 12, 4), new_lbx.size());
    // The last four of these bytes, 00 08 00 00, are 0x800 = 2048 in little-endian order: the
    // offset at which the names begin. The length 12 is given because the text has NUL bytes in
    // it.
    EXPECT_EQ(new_lbx.substr(0, 12), std::string("\x06\x00\xAD\xFE\0\0\0\0\x00\x08\0\0", 12));
    EXPECT_EQ(new_lbx.substr(16, 2032), std::string(2032, '\0'));
  }
}

// ---- The version string ----------------------------------------------------

TEST_F(Translation, VersionStringWithinItsRoom) {
  // The sample holds an 18-character string and 17 NUL bytes after it.
  const std::string longest(34, 'V');
  // The room is 18 + 17 = 35 bytes and one of them must stay for the closing NUL, so 34 characters
  // are the most that fit.
  EXPECT_EQ(translate(edit(script, "\"Orion2 sample 1.40\"", "\"" + longest + "\"")), ok());
  std::string want = exe_with_marks();
  // All 35 bytes are replaced, so the comparison also covers the NUL right after the longest
  // string.
  want.replace(version_ofs, 35, longest + std::string(1, '\0'));
  EXPECT_TRUE(test::read_file(dir.file(exe)) == want);

  // A shorter string leaves NUL bytes over the rest of the old one.
  restore_game();
  // The game was restored just before, so the string in place has its 18 characters again and not
  // 34.
  EXPECT_EQ(translate(edit(script, "\"Orion2 sample 1.40\"", "\"v2\"")), ok());
  want = exe_with_marks();
  // Nineteen bytes are the old string with its NUL: two for "v2" and 17 NUL bytes. The zeros after
  // them were there before.
  want.replace(version_ofs, 19, std::string("v2", 2) + std::string(17, '\0'));
  EXPECT_TRUE(test::read_file(dir.file(exe)) == want);
  // So the room stays, and the original script restores the original.
  EXPECT_EQ(translate(script), ok());
  // Going from "v2" back to 18 characters works because the bytes given up by the shorter string
  // are NUL again and count as room.
  EXPECT_TRUE(test::read_file(dir.file(exe)) == exe_with_marks());
}

TEST_F(Translation, VersionStringTooLongIsRefused) {
  // 35 characters and a NUL need 36 bytes, one more than there are. The executable is compared
  // with exe0 and not with exe_with_marks: a refused run does not even write the marks.
  EXPECT_EQ(translate(edit(script, "\"Orion2 sample 1.40\"", "\"" + std::string(35, 'V') + "\"")),
            failed("Version string too long"));
  EXPECT_EQ(test::read_file(dir.file(exe)), exe0);
  EXPECT_EQ(test::read_file(dir.file(lbx)), lbx0);
}

TEST_F(Translation, NulBytesCountAsRoomOnlyUpToTheNextMark) {
  // Zeros from the end of the string far past the next edit mark.
  const std::size_t to_mark = mark_ofs[1] - version_ofs;
  // The zeros start after the 18-character string and run for 2609 + 4000 bytes, over the second
  // and the third mark. Free bytes alone would let all three lengths below fit, so a refusal can
  // come only from the mark.
  std::string zeros = exe0;
  zeros.replace(version_ofs + 18, to_mark + 4000, std::string(to_mark + 4000, '\0'));
  struct room_case {
    std::size_t length;
    bool fits;
  };
  // The mark is 2609 bytes away. A string of 2608 characters has its NUL on the last byte before
  // it; one of 2609 would put the NUL on the mark's first byte. 3000 lies well beyond it but still
  // within the zeros.
  for (const room_case c :
       {room_case{to_mark - 1, true}, room_case{to_mark, false}, room_case{3000, false}}) {
    SCOPED_TRACE(c.length);
    // restore_game would bring back exe0, without the long run of zeros, so both files are written
    // here.
    test::write_file(dir.file(exe), zeros);
    test::write_file(dir.file(lbx), lbx0);
    const std::string name(c.length, 'L');
    const std::string out = translate(edit(script, "\"Orion2 sample 1.40\"", "\"" + name + "\""));
    const std::string got = test::read_file(dir.file(exe));
    if (c.fits) {
      EXPECT_EQ(out, ok());
      // The slice is the string, its NUL and the nine bytes of the mark, which shows that the two
      // touch without overlapping.
      EXPECT_EQ(got.substr(version_ofs, c.length + 1 + 9), name + std::string("\0VEK edit\0", 10));
    } else {
      EXPECT_EQ(out, failed("Version string too long"));
      EXPECT_TRUE(got == zeros);
      EXPECT_EQ(test::read_file(dir.file(lbx)), lbx0);
    }
  }
}

TEST_F(Translation, StringThatCrossesTheMarkStillFitsItsOwnPlace) {
  // A version string running past the next mark: its own script is never
  // refused.
  std::string crossing = exe0;
  // 2609 + 20 = 2629 characters, so the string goes 20 characters past the start of the mark. By
  // the rule of the test before, such a length would not fit; it is accepted because the game
  // holds a string of that length already.
  const std::size_t length = mark_ofs[1] - version_ofs + 20;
  crossing.replace(version_ofs, length + 1, std::string(length, 'C') + std::string(1, '\0'));
  test::write_file(dir.file(exe), crossing);
  // The script has to be extracted anew, as the fixture's `script` still has the version string of
  // the untouched game.
  ASSERT_EQ(test::run_vek(dir.path(), {"-e", "c.txt"}).status, 0);
  EXPECT_EQ(translate(test::read_file(dir.file("c.txt"))), ok());
}

TEST_F(Translation, VersionLineCases) {
  // The script from the end of its first line on, its CR LF included, so that each case can put a
  // first line of its own before it.
  const std::string rest = script.substr(script.find("\r\n"));
  struct c {
    std::string text;
    bool accepted;
  };
  // The text "%version=0.3" is looked for anywhere in the first line, with upper and lower case
  // told apart. What follows it does not matter, so 0.31 passes, while the same text on the second
  // line is not seen.
  const c cases[] = {
      {"", false},
      {"%version=0.3" + rest, true},
      {"say %version=0.3 here" + rest, true},
      {"%version=0.31" + rest, true},
      {"%Version=0.3" + rest, false},
      {"%version=0.2" + rest, false},
      {"\r\n%version=0.3" + rest, false},
      {"%version=0.3", false},  // accepted line, but no sections
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.text.substr(0, 30));
    // An accepted case writes the marks, and the next refused case expects the untouched
    // executable.
    restore_game();
    const std::string out = translate(k.text);
    if (k.accepted) {
      EXPECT_EQ(out, ok());
    } else {
      EXPECT_NE(out, ok());
      EXPECT_EQ(test::read_file(dir.file(exe)), exe0);
      EXPECT_EQ(test::read_file(dir.file(lbx)), lbx0);
    }
  }
  // The loop only asks that a refused text does not succeed. These three lines pin the messages
  // and show that the last case gets past the version check and fails on the missing section.
  EXPECT_EQ(translate(""), failed("Unsupported VEK version specified in file."));
  EXPECT_EQ(translate("%Version=0.3" + rest), failed("Unsupported VEK version specified in file."));
  EXPECT_EQ(translate("%version=0.3"), failed("Line 1: Directive expected"));
}

TEST(TranslationStart, TheVersionLineIsCheckedBeforeAnyGameFile) {
  // A script of another version is refused before the game directory is
  // looked at: the same result with or without a game, nothing locked,
  // opened or made there.
  for (const bool with_game : {false, true}) {
    SCOPED_TRACE(with_game ? "beside a game" : "without a game");
    test::temp_dir dir;
    if (with_game) test::make_game(dir.path());
    // Without a game both checksums are 0, and they stay 0 unless the run creates one of the
    // files.
    const auto exe_sum = test::checksum(dir.file(exe));
    const auto lbx_sum = test::checksum(dir.file(lbx));
    test::write_file(dir.file("old.txt"), "%version=0.2\r\n/Don't edit the above line!\r\n[GAMEVER]\r\n");
    // Taken after "old.txt" is written, so that any difference afterwards is the work of the run.
    const auto before = test::files_in(dir.path());
    const auto r = test::run_vek(dir.path(), {"old.txt"});
    EXPECT_EQ(r.output, console("Translation mode.", "Unsupported VEK version specified in file."));
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(test::files_in(dir.path()), before);
    EXPECT_EQ(test::checksum(dir.file(exe)), exe_sum);
    EXPECT_EQ(test::checksum(dir.file(lbx)), lbx_sum);
  }
}

TEST_F(Translation, LongFirstLineIsSearchedOnlyInItsFirst999Characters) {
  // The sections are read from the 1000th character on: a directive placed
  // there is found even though it stands on the first line.
  const std::string head = "%version=0.3" + std::string(999 - 12, ' ');
  // `head` is 12 characters of version and 987 blanks, 999 in all, so the bracket of [GAMEVER] is
  // the 1000th character of the text.
  EXPECT_EQ(translate(head + script.substr(script.find("\r\n[GAMEVER]") + 2)), ok());
  // 988 blanks and the 12 characters of the version make 1000: its last digit lies just outside
  // the part that is searched, and the version counts as missing.
  EXPECT_EQ(translate(std::string(988, ' ') + "%version=0.3" + script.substr(12)),
            failed("Unsupported VEK version specified in file."));
}

// ---- Broken scripts --------------------------------------------------------

struct broken_case {
  const char* what;
  // Gets the extracted script and returns the broken one; the cases do not build on each other.
  std::function<std::string(const std::string&)> apply;
  // The first occurrence in the broken text is used, so a marker must not occur earlier. Where the
  // script has nothing unique to offer, a case inserts "@@".
  std::string marker;  // where reading stops; its line is the one reported
  std::string message;
};

// Cases that put a line of their own in place of TF22's, or of a record.
std::function<std::string(const std::string&)> tf22_becomes(std::string line) {
  // The returned function is called after this one has ended, so it owns its copy of `line`. The
  // line may contain CR LF, which lets a case put the faulty field on a line after the one where
  // the record starts.
  return [line = std::move(line)](const std::string& s) { return replace_line(s, "TF22 : ", line); };
}

// As above, for records without a label of their own, found by section and number. `kw` and `line`
// are moved into the function, which keeps them for the later call.
std::function<std::string(const std::string&)> record_becomes(std::string kw, int r, std::string line) {
  return [kw = std::move(kw), r, line = std::move(line)](const std::string& s) {
    return replace_record(s, kw, r, line);
  };
}

TEST_F(Translation, BrokenScriptsReportTheirLineAndTouchNothing) {
  const std::string tf20 = "\r\nTF20 : ";
  const broken_case cases[] = {
      {"label starting with a digit", [&](const std::string& s) { return edit(s, tf20, "\r\n5x : "); },
       "5x : ", "Label or name expected"},
      {"label too long", [&](const std::string& s) { return edit(s, tf20, "\r\n@@ABCDEFGHI : "); },
       "@@ABCDEFGHI", "Colon expected"},
      {"missing colon", [&](const std::string& s) { return edit(s, tf20, "\r\nTF20 @@\"x\""); }, "@@",
       "Colon expected"},
      {"missing opening quote", [&](const std::string& s) { return edit(s, tf20, "\r\nTF20 : @@"); }, "@@",
       "Quote expected"},
      {"decimal with a letter", tf22_becomes("TF22 : \"x\", 1,\r\n 12a, 3, 4, 5, 6, 7;"), " 12a",
       "Decimal number expected"},
      {"negative decimal", tf22_becomes("TF22 : \"x\", 1,\r\n -1, 3, 4, 5, 6, 7;"), " -1",
       "Decimal number expected"},
      {"hexadecimal", tf22_becomes("TF22 : \"x\", 0x10, 3, 4, 5, 6, 7, 8;"), "TF22 : \"x\", 0x10",
       "Decimal number expected"},
      {"comment right after a number", tf22_becomes("TF22 : \"x\", 1/c\r\n, 3, 4, 5, 6, 7, 8;"),
       "TF22 : \"x\", 1/c", "Decimal number expected"},
      {"bad flags", record_becomes("WEAPONS", 1, "\"W\",1,2,3,4,5,6,\r\n102,7,8,9,10,0;"), "102,7",
       "Flags expected"},
      {"b field above 255", tf22_becomes("TF22 : \"x\", 1, 2, 3, 4, 5,\r\n 6, 256;"), " 6, 256",
       "Value too large for its field"},
      {"w field above 65535", tf22_becomes("TF22 : \"x\",\r\n 65536, 2, 3, 4, 5, 6, 7;"), " 65536",
       "Value too large for its field"},
      {"d field beyond 32 bits", tf22_becomes("TF22 : \"x\", 1, 2, 3,\r\n 4294967296, 5, 6, 7;"),
       " 4294967296", "Value too large for its field"},
      {"thousands of digits",
       tf22_becomes("TF22 : \"x\",\r\n 1" + std::string(4000, '0') + ", 2, 3, 4, 5, 6, 7;"), " 1000",
       "Value too large for its field"},
      {"thousands of leading zeros before a value too large",
       tf22_becomes("TF22 : \"x\", 1, 2, 3, 4, 5, 6,\r\n " + std::string(4000, '0') + "256;"), " 0000",
       "Value too large for its field"},
      {"g bit row with a 1 above 16 bits",
       record_becomes("WEAPONS", 1, "\"W\",1,2,3,4,5,6,101,7,8,9,10,\r\n00010000000000000000;"),
       "00010000000000000000", "Value too large for its field"},
      {"reference number above 65535", record_becomes("BUILDINGS", 4, "\"B\", 1,\r\n 65536, 2, 3, 4, 5;"),
       " 65536", "Value too large for its field"},
      {"field too few", tf22_becomes("TF22 : \"x\", 1, 2, 3, 4, 5, 6;"), "TF22 : \"x\", 1, 2, 3, 4, 5, 6;",
       "Comma expected"},
      {"field too many", tf22_becomes("TF22 : \"x\", 1, 2, 3, 4, 5, 6, 7, 8;"),
       "TF22 : \"x\", 1, 2, 3, 4, 5, 6, 7, 8;", "Semicolon expected"},
      {"empty reference", record_becomes("BUILDINGS", 4, "\"B\", 1,\r\n, 2, 3, 4, 5;"), ", 2, 3, 4, 5;",
       "A label or a decimal number expected"},
      {"unknown label", record_becomes("BUILDINGS", 4, "\"B\", 1, TF99, 2, 3, 4, 5;"), "\"B\", 1, TF99",
       "Unknown label"},
      {"label of a later table", record_becomes("BUILDINGS", 4, "\"B\", 1, Tech5, 2, 3, 4, 5;"),
       "\"B\", 1, Tech5", "Unknown label"},
      {"duplicate label", [&](const std::string& s) { return edit(s, "\r\nTF21 : ", "\r\nTF20 :  "); },
       "TF20 :  ", "Duplicate label"},
      {"error beyond line 65536",
       [&](const std::string& s) {
         std::string comments;
         for (int k = 0; k < 70000; ++k) comments += "/ note\r\n";
         // The inner edit adds the comments after the first two lines of the script; the outer one
         // then breaks the directive that follows them.
         return edit(edit(s, "line!\r\n", "line!\r\n" + comments), "[GAMEVER]", "[GAMEVR]");
       },
       "[GAMEVR]", "Directive expected"},
      {"misspelt keyword",
       [&](const std::string& s) { return edit(s, "\r\n[TECHFIELDS]\r\n", "\r\n[TECHFIELD]\r\n"); },
       "[TECHFIELD]", "Directive expected"},
      {"sections out of order",
       [&](const std::string& s) { return edit(s, "\r\n[TECHFIELDS]\r\n", "\r\n[BUILDINGS]\r\n\r\n"); },
       "[BUILDINGS]\r\n\r\n", "Wrong directive"},
      {"END where a section is due", [&](const std::string& s) { return edit(s, "[SHIPS]", "[END]"); },
       "[END]\r\n\"", "Wrong directive"},
      {"bracket among surplus lines",
       [&](const std::string& s) {
         // The semicolon before the bracket does not help: once the last record is read, only
         // blanks and comments may come before [END].
         return edit(s, "[END]\r\n\r\n[SHIPSPLURAL]", "\"x\"; [x]\r\n[END]\r\n\r\n[SHIPSPLURAL]");
       },
       "\"x\"; [x]", "[END] expected"},
      {"a record line copied at the end of a section",
       [&](const std::string& s) {
         // The comment line before the copy is allowed, so the line reported is that of "Copy",
         // one further down.
         return edit(s, "[END]\r\n\r\n[SHIPSPLURAL]",
                     "/ one more:\r\n  \"Copy\";\r\n[END]\r\n\r\n[SHIPSPLURAL]");
       },
       "\"Copy\";", "[END] expected"},
      {"a record line added in the middle of a section",
       [&](const std::string& s) {
         // The count of records runs over only at the end of the section, but the report has to
         // name the added line itself.
         return edit(s, "\r\nTF40 : ", "\r\nTF99 : \"Added\", 1, 2, 3, 4, 5, 6, 7;\r\nTF40 : ");
       },
       "TF99 : ", "Record line too many: each table has a fixed number of records"},
      {"one record too few",
       [&](const std::string& s) {
         // The two characters added to the length are the line's CR LF, so no empty line is left.
         // The reader then meets [END] where it still expects a record; the marker includes the
         // next directive because [END] alone closes other sections too.
         const auto [b, e] = record_line(s, "UNITS", 3);
         return std::string(s).erase(b, e - b + 2);
       },
       "[END]\r\n\r\n[FUELCELLS]", "Label or name expected"},
      {"unclosed name",
       [&](const std::string& s) { return s.substr(0, s.find("\"Last name\"") + 5) + "\r\n\r\n@@"; }, "@@",
       "Quote expected"},
      {"name too long",
       [&](const std::string& s) {
         // 16384 characters are too many for a name, so reading stops before the closing quote is
         // reached.
         return edit(s, tf20, "\r\nTF20 : \"" + std::string(16384, 'n') + "\"@@");
       },
       "@@", "Quote expected"},
  };
  // There is no restore_game in this loop: each case has to leave the files untouched, and the
  // checksums at its end prove the starting point of the next one.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string text = c.apply(script);
    const std::size_t at = text.find(c.marker);
    ASSERT_NE(at, std::string::npos) << "marker " << c.marker;
    const auto line = 1 + std::count(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(at), '\n');
    EXPECT_EQ(translate(text), failed("Line " + std::to_string(line) + ": " + c.message));
    EXPECT_EQ(test::checksum(dir.file(exe)), exe_sum0);
    EXPECT_EQ(test::checksum(dir.file(lbx)), lbx_sum0);
  }
}

// ---- Bytes vek does not model ------------------------------------------------

/// The archive `old` with `header` over bytes 16 on, `tail` after the names, and the
/// value `end` at offset 12.
std::string archive_with(const std::string& old, const std::string& header, const std::string& tail,
                         unsigned end) {
  // `header` is meant to be 2032 bytes long: from byte 16 it then ends at 2048, where the names
  // begin. `end` is written as given and not checked against the names, so a caller can also make
  // an archive whose header is wrong.
  std::string a = old;
  a.replace(16, header.size(), header);
  for (int i = 0; i < 4; ++i) a[12 + static_cast<std::size_t>(i)] = static_cast<char>(end >> (8 * i));
  return a + tail;
}

/// 2032 bytes that are neither zeros nor one repeated value.
std::string header_pattern() {
  // The values start 3, 10, 17 and repeat only after 251 bytes, so a header copied to a shifted
  // place does not compare equal.
  std::string h;
  for (int i = 0; i < 2032; ++i) h.push_back(static_cast<char>((i * 7 + 3) % 251));
  return h;
}

TEST_F(Translation, ArchiveHeaderAndTailAreCarriedOver) {
  // The length 13 keeps the NUL inside the text: nine characters, the NUL and three more bytes.
  // With the 5000 letters the tail has 5013 bytes.
  const std::string tail = std::string("more data\0\x01\x02\xff", 13) + std::string(5000, 'T');
  // The sample archive ends with its last name, so its size is the end of the names region; the
  // tail added behind it lies outside.
  const auto names_end = static_cast<unsigned>(lbx0.size());
  const std::string with_extra = archive_with(lbx0, header_pattern(), tail, names_end);
  test::write_file(dir.file(lbx), with_extra);
  ASSERT_EQ(test::run_vek(dir.path(), {"-e", "x.txt"}).status, 0);
  // The tail contains text that could pass for names. The script stays the same because extraction
  // stops at the end given in the header.
  EXPECT_TRUE(test::read_file(dir.file("x.txt")) == script) << "extraction reads only the names";

  // An unchanged round trip leaves the archive byte-identical.
  EXPECT_EQ(translate(script), ok());
  // So neither the filled header nor the tail is lost when no name changes.
  EXPECT_TRUE(test::read_file(dir.file(lbx)) == with_extra);

  // A longer name moves the tail and the end of the names region with it;
  // bytes 4 to 11 are the constant again, whatever the old archive held.
  std::string odd_start = with_extra;
  // Bytes 4 to 7 belong to the twelve that are written as constants, unlike the header bytes from
  // 16 on, which are carried over.
  odd_start.replace(4, 4, "JUNK");
  test::write_file(dir.file(lbx), odd_start);
  EXPECT_EQ(translate(edit(script, tf20_line(), "\r\nTF20 : \"Renamed at length\"" + std::string(24, ' '))),
            ok());
  const std::string got = test::read_file(dir.file(lbx));
  auto want_names = archive_names(lbx0);
  want_names[20] = "Renamed at length";
  // The region is rebuilt independently of vek: the names in order, each followed by one NUL.
  std::string region;
  for (const auto& n : want_names) region += n + std::string(1, '\0');
  EXPECT_EQ(got.substr(0, 12), std::string("\x06\x00\xAD\xFE\0\0\0\0\x00\x08\0\0", 12));
  // The end of the names is now smaller than the file size, as the 5013 bytes of the tail follow
  // it.
  EXPECT_EQ(le(got, 12, 4), 2048 + region.size());
  EXPECT_TRUE(got.substr(16, 2032) == header_pattern());
  EXPECT_TRUE(got.substr(2048) == region + tail);
}

TEST_F(Translation, ArchiveWithoutAWholeNamesRegionGetsTheBareLayout) {
  // mkgame writes the bare layout, so the original script must give back
  // exactly its archive.
  const std::size_t last_nul = lbx0.size() - 1;
  // The last byte of the sample archive is the NUL of its last name; one case below replaces
  // exactly this byte.
  struct bare_case {
    const char* what;
    std::string archive;
  };
  const bare_case cases[] = {
      {"shorter than its header", lbx0.substr(0, 1000) + header_pattern()},
      {"the last name without its NUL",
       archive_with(lbx0, header_pattern(), "", 99).substr(0, last_nul) + "x"},
      {"a name longer than extraction accepts", archive_with(lbx0, header_pattern(), "", 99).substr(0, 2048) +
                                                    std::string(16384, 'n') + std::string(1, '\0') +
                                                    lbx0.substr(2048)},
      {"missing", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The executable is put back by itself, because the archive has to be the damaged one of the
    // case.
    test::write_file(dir.file(exe), exe0);
    // An empty `archive` stands for no file at all, not for a file of length 0.
    if (c.archive.empty()) {
      std::filesystem::remove(dir.file(lbx));
    } else {
      test::write_file(dir.file(lbx), c.archive);
    }
    EXPECT_EQ(translate(script), ok());
    // Nothing of header_pattern may come through: without a names region that can be followed, the
    // old header and tail are not carried over.
    EXPECT_TRUE(test::read_file(dir.file(lbx)) == lbx0);
  }
}

TEST_F(Translation, ArchiveThatCannotBeReadIsNotReplaced) {
  // Root reads any file, so the run is made without privileges.
  test::write_file(dir.file("t.txt"), script);
  // The run may make files in the directory, and the next line lets it write the executable. That
  // leaves the archive's mode 0 as the one thing in its way.
  ASSERT_EQ(::chmod(dir.path().c_str(), 0777), 0);
  ASSERT_EQ(::chmod(dir.file(exe).c_str(), 0666), 0);  // the user may write it: only the archive counts
  ASSERT_EQ(::chmod(dir.file(lbx).c_str(), 0), 0);
#ifndef _WIN32
  if (::geteuid() == 0) test::lock_file_of(dir.path(), 65534, 65534);  // root's is not the user's to hold
#endif
  const auto r = test::run_vek_unprivileged(dir.path(), {"t.txt"});
  // The mode is given back before the checks: for a user other than root the checksum below could
  // not read the file either.
  ASSERT_EQ(::chmod(dir.file(lbx).c_str(), 0644), 0);
  EXPECT_EQ(r.output, failed("Could not open techname.lbx"));
  EXPECT_EQ(test::checksum(dir.file(exe)), exe_sum0);
  EXPECT_EQ(test::checksum(dir.file(lbx)), lbx_sum0);
}

// ---- Names an editor damaged ---------------------------------------------------

/// `s` as an editor that read it as Latin-1 saves it in UTF-8.
std::string latin1_to_utf8(const std::string& s) {
  // Works byte by byte: Latin-1 gives each byte the code point of the same number, and two UTF-8
  // bytes are enough for those up to 0xFF.
  std::string out;
  for (const char c : s) {
    // `char` may be signed, and 0xE9 would then be negative and pass the test for ASCII below.
    const auto b = static_cast<unsigned char>(c);
    if (b < 0x80) {
      out += c;
    } else {
      // For 0xE9 the upper two bits give 0xC3 and the lower six 0xA9, the UTF-8 form of U+00E9.
      out += static_cast<char>(0xC0 | (b >> 6));
      out += static_cast<char>(0x80 | (b & 0x3F));
    }
  }
  return out;
}

/// The 1-based line of the first occurrence of `marker` in `text`.
long line_of(const std::string& text, const std::string& marker) {
  // A marker must not begin with the CR LF before its line, or the result is the line before.
  // Callers pass text that starts on the line they mean.
  const std::size_t at = text.find(marker);
  EXPECT_NE(at, std::string::npos) << marker;
  return 1 +
         static_cast<long>(std::count(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(at), '\n'));
}

// One way of damaging TF6's name, with the message that must follow. All the cases share this
// record because its name holds four bytes above 127.
struct damage_case {
  const char* what;
  std::string name;  // TF6's name in the script, in place of "Caf\xe9 \x80\xfe\xff end"
  std::string message;
};

TEST_F(Translation, DamagedNamesAreRefusedOnTheLineWhereTheirRecordStarts) {
  // Written exactly as extraction gives it, so that `edit` finds the name in the script.
  const std::string tf6 = "\"Caf\xe9 \x80\xfe\xff end\"";
  // The bytes E9, 80, FE and FF as each code page's character in UTF-8.
  const damage_case cases[] = {
      {"a NUL byte", std::string("Caf\0e", 5), "NUL byte in a name"},
      {"U+FFFD where a byte did not decode", "Caf\xEF\xBF\xBD \x80\xfe\xff end",
       "Name damaged by a text editor's encoding"},
      {"re-encoded from code page 437", "Caf\xCE\x98 \xC3\x87\xE2\x96\xA0\xC2\xA0 end",
       "Name damaged by a text editor's encoding"},
      {"re-encoded from Windows-1252", "Caf\xC3\xA9 \xE2\x82\xAC\xC3\xBE\xC3\xBF end",
       "Name damaged by a text editor's encoding"},
      {"re-encoded from Latin-1", "Caf\xC3\xA9 \xC2\x80\xC3\xBE\xC3\xBF end",
       "Name damaged by a text editor's encoding"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The name on the line after its label: the record's line is reported.
    const std::string text = edit(script, "TF6  : " + tf6, "TF6  :\r\n  \"" + c.name + "\"");
    // The damaged bytes are one line below the label here, so a report of the place where the name
    // was read would be one too high.
    EXPECT_EQ(translate(text), failed("Line " + std::to_string(line_of(text, "TF6  :")) + ": " + c.message));
    EXPECT_EQ(test::checksum(dir.file(exe)), exe_sum0);
    EXPECT_EQ(test::checksum(dir.file(lbx)), lbx_sum0);
  }
  // A name over two lines, damaged on its second.
  const std::string text = edit(script, "second line\"", std::string("second\0line\"", 12));
  EXPECT_EQ(translate(text),
            failed("Line " + std::to_string(line_of(text, "TF11 :")) + ": NUL byte in a name"));
  EXPECT_EQ(test::checksum(dir.file(lbx)), lbx_sum0);
}

TEST_F(Translation, ScriptReSavedByAnEditorIsRefusedAtItsFirstNonAsciiName) {
  // Latin-1 read, UTF-8 written, with a byte order mark in front.
  const std::string resaved = "\xEF\xBB\xBF" + latin1_to_utf8(script);
  // The line is looked up in the original script: the new encoding adds bytes but no line ends.
  // TF5 has the first name with a byte above 127, so the names before it pass, and so does the
  // first line behind the byte order mark.
  EXPECT_EQ(translate(resaved), failed("Line " + std::to_string(line_of(script, "TF5  :")) +
                                       ": Name damaged by a text editor's encoding"));
  EXPECT_EQ(test::checksum(dir.file(exe)), exe_sum0);
  EXPECT_EQ(test::checksum(dir.file(lbx)), lbx_sum0);
  // The byte order mark alone changes nothing.
  EXPECT_EQ(translate("\xEF\xBB\xBF" + script), ok());
  EXPECT_TRUE(test::read_file(dir.file(lbx)) == lbx0);
}

TEST_F(Translation, NewNonAsciiNamesAreStoredAsWritten) {
  const std::string tf6 = "\"Caf\xe9 \x80\xfe\xff end\"";
  // A name above ASCII is refused only when it looks like damage to the old one. "Caf\xC3\xA9" is
  // sound UTF-8 and not the re-encoded form of the full old name, so it is stored byte for byte.
  // Two literals are split because the letter e is a hexadecimal digit and would be read as part
  // of the escape.
  for (const std::string& name : {std::string("Stra\xC3\x9F"
                                              "e"),
                                  std::string("Stra\xE1"
                                              "e \x80"),
                                  std::string("Caf\xC3\xA9")}) {
    SCOPED_TRACE(name);
    restore_game();
    EXPECT_EQ(translate(edit(script, "TF6  : " + tf6, "TF6  : \"" + name + "\"")), ok());
    // TF6 is record 6 of the first section with names, hence entry 6 of the archive.
    EXPECT_EQ(archive_names(test::read_file(dir.file(lbx)))[6], name);
  }
}

TEST_F(Translation, ReEncodedVersionStringIsRefused) {
  // A version string with a byte above 127: "Orion2 s\x82mple 1.40".
  std::string accented = exe0;
  // "Orion2 s" takes the places 0 to 7, so offset 8 is the letter a of "sample".
  accented[version_ofs + 8] = '\x82';
  test::write_file(dir.file(exe), accented);
  ASSERT_EQ(test::run_vek(dir.path(), {"-e", "a.txt"}).status, 0);
  const std::string own = test::read_file(dir.file("a.txt"));
  // The executable differs from exe0 here, so exe_sum0 cannot serve for the comparison.
  const std::uint64_t sum = test::checksum(dir.file(exe));
  // 0x82 is é in code page 437.
  EXPECT_EQ(translate(edit(own, "s\x82mple", "s\xC3\xA9mple")),
            failed("Line " + std::to_string(line_of(own, "\"Orion2 s")) +
                   ": Name damaged by a text editor's encoding"));
  EXPECT_EQ(test::checksum(dir.file(exe)), sum);
  // The same byte 0x82, left as extraction wrote it, is accepted: it is the changed encoding that
  // is refused and not the byte above 127.
  EXPECT_EQ(translate(own), ok());
}

// ---- A copied or missing record line ---------------------------------------------

struct shift_case {
  const char* what;
  std::function<std::string(const std::string&)> apply;
  // "@@" stands for a line that the case inserts and is taken out again before the translation;
  // any other marker is real text of the script.
  std::string marker;  // the start of the line that must be reported
  std::string message;
};

// A copied line shows itself only by the number of records, and a deleted one only by what follows
// it. The cases check that the report still names the right line, also when another record was
// edited before it.
TEST_F(Translation, CopiedOrMissingLineIsReportedWhereItIs) {
  const std::string too_many = "Record line too many: each table has a fixed number of records";
  const std::string missing = "Record line missing before this line";
  // Returns the text of a record's line without its CR LF, so that it can be put in again
  // elsewhere.
  const auto line = [](const std::string& s, const std::string& kw, int r) {
    const auto [b, e] = record_line(s, kw, r);
    return s.substr(b, e - b);
  };
  // Inserts behind record `r`, at the start of the next line. `copy` may bring a comment line with
  // it.
  const auto with_copy = [&](const std::string& s, int r, const std::string& copy) {
    const auto [b, e] = record_line(s, "BUILDINGS", r);
    std::string t = s;
    t.insert(e + 2, copy + "\r\n");
    return t;
  };
  // Takes the CR LF away together with the line, so that the record is gone and no empty line
  // stays in its place.
  const auto without = [](const std::string& s, const std::string& kw, int r) {
    const auto [b, e] = record_line(s, kw, r);
    return std::string(s).erase(b, e - b + 2);
  };
  // A gap can be pointed at only through the line after it: with record 11 deleted, that is the
  // line of record 12.
  const std::string b12 = line(script, "BUILDINGS", 12);
  const shift_case cases[] = {
      {"a copied line",
       [&](const std::string& s) { return with_copy(s, 10, "@@" + line(s, "BUILDINGS", 10)); }, "@@",
       too_many},
      {"an edited copy",
       [&](const std::string& s) { return with_copy(s, 10, "@@\"New building\", 1, TF3, 2, 3, 4, 5;"); },
       "@@", too_many},
      {"a deleted line", [&](const std::string& s) { return without(s, "BUILDINGS", 11); }, b12, missing},
      {"an earlier edit, then a copied line",
       [&](const std::string& s) {
         // The edited record 3 no longer equals the one in the game. It must not be taken for the
         // place where the records start to shift.
         const std::string t = replace_record(s, "BUILDINGS", 3, "\"Edited\", 1, TF3, 2, 3, 4, 5;");
         // The note before the copy is no record, so the line reported is the one after it, where
         // "@@" stands.
         return with_copy(t, 20, "/ a note\r\n@@" + line(t, "BUILDINGS", 20));
       },
       "@@", too_many},
      {"an earlier edit, then a deleted line",
       [&](const std::string& s) {
         const std::string t = replace_record(s, "BUILDINGS", 3, "\"Edited\", 1, TF3, 2, 3, 4, 5;");
         return without(t, "BUILDINGS", 11);
       },
       b12, missing},
      {"a deleted labelled line: labels do not count",
       [](const std::string& s) {
         // The start is moved past the CR LF found, and the line is removed with its own. The
         // labels of the remaining lines still fit their names, yet TF31 is now the 31st line of
         // the table and is reported.
         const std::size_t b = s.find("\r\nTF30 : ") + 2;
         return std::string(s).erase(b, s.find("\r\n", b) + 2 - b);
       },
       "TF31 : ", missing},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::string text = c.apply(script);
    // The line number is taken while "@@" is still in the text. Removing it afterwards shifts
    // columns but no lines.
    const long want = line_of(text, c.marker);
    if (c.marker == "@@") text = edit(text, "@@", "");
    EXPECT_EQ(translate(text), failed("Line " + std::to_string(want) + ": " + c.message));
    EXPECT_EQ(test::checksum(dir.file(exe)), exe_sum0);
    EXPECT_EQ(test::checksum(dir.file(lbx)), lbx_sum0);
  }
}

TEST_F(Translation, MissingFilesTouchNothing) {
  EXPECT_EQ(test::run_vek(dir.path(), {"missing.txt"}).output,
            failed("Could not open the file you specified"));
  std::filesystem::remove(dir.file(exe));
  // The archive is still there and whole; it must not be replaced when the executable cannot be
  // opened.
  EXPECT_EQ(translate(script), failed("Could not open the executable"));
  EXPECT_EQ(test::checksum(dir.file(lbx)), lbx_sum0);
  restore_game();
  // The cut at 0x1FD000 lies before the buildings table at 0x1FD1D1, so the file opens but lacks
  // the tables from there on.
  std::filesystem::resize_file(dir.file(exe), 0x1FD000);
  EXPECT_EQ(translate(script), failed("Executable load failed"));
  EXPECT_EQ(test::checksum(dir.file(lbx)), lbx_sum0);
  // The shortened file must keep its length: a refused run neither pads nor marks it.
  EXPECT_EQ(test::read_file(dir.file(exe)), exe0.substr(0, 0x1FD000));
}

TEST_F(Translation, ArchiveIsReplacedKeepingItsPermissionBits) {
  ASSERT_EQ(::chmod(dir.file(lbx).c_str(), 0640), 0);
  // The new name gives the archive new contents, so the mode is checked on a file that was really
  // written.
  EXPECT_EQ(translate(edit(script, tf20_line(), "\r\nTF20 : \"Renamed\"" + std::string(34, ' '))), ok());
  struct stat st {};
  ASSERT_EQ(::stat(dir.file(lbx).c_str(), &st), 0);
  // The mask drops the file type, which `st_mode` holds as well, and keeps the special bits, so
  // that one of them appearing by mistake would fail.
  EXPECT_EQ(st.st_mode & 07777, 0640U);
  EXPECT_EQ(archive_names(test::read_file(dir.file(lbx)))[20], "Renamed");
}

TEST_F(Translation, GameFileThatIsNoRegularFileIsRefusedAtOnce) {
  struct c {
    std::string file;
    bool fifo;
    std::string result;
  };
  // A plain open of a FIFO for reading waits until someone writes to it, so these cases would hang
  // if the file were opened like a regular one.
  const c cases[] = {{lbx, false, "Could not open techname.lbx"},
                     {exe, false, "Could not open the executable"},
#ifndef _WIN32  // Windows has no FIFOs
                     {lbx, true, "Could not open techname.lbx"},
                     {exe, true, "Could not open the executable"}
#endif
  };
  test::write_file(dir.file("t.txt"), script);
  for (const auto& k : cases) {
    SCOPED_TRACE(k.file + (k.fifo ? " as a FIFO" : " as a directory"));
    // The contents are kept because the file makes way for a directory or a FIFO of the same name.
    const std::string saved = test::read_file(dir.file(k.file));
    std::filesystem::remove(dir.file(k.file));
    if (k.fifo) {
#ifndef _WIN32
      ASSERT_EQ(::mkfifo(dir.file(k.file).c_str(), 0644), 0);
#endif
    } else {
      std::filesystem::create_directory(dir.file(k.file));
    }
    // Both modes have to refuse. The single argument is a translation, the pair an extraction,
    // which is how the expected mode line is chosen below.
    for (const std::vector<std::string>& args : {std::vector<std::string>{"t.txt"}, {"-e", "u.txt"}}) {
      const auto r = test::run_vek(dir.path(), args);
      EXPECT_EQ(r.output, console(args.size() == 1 ? "Translation mode." : "Extraction mode.", k.result));
      EXPECT_EQ(r.status, 2);
    }
    // The refused extraction must not leave an empty or partial script behind.
    EXPECT_FALSE(test::file_exists(dir.file("u.txt")));
    std::filesystem::remove(dir.file(k.file));
    test::write_file(dir.file(k.file), saved);
    EXPECT_EQ(test::checksum(dir.file(exe)), exe_sum0);
    EXPECT_EQ(test::checksum(dir.file(lbx)), lbx_sum0);
    // "vek-originals" is not in the list: the refusal comes before the folder for the originals is
    // made.
    EXPECT_EQ(test::files_in(dir.path()), (std::vector<std::string>{exe, "s.txt", "t.txt", lbx}));
  }
}

TEST_F(Translation, NewFilesThatCannotBeCreatedChangeNothing) {
  // A directory the user may not write: root could write it all the same,
  // so the run is made without privileges.
  test::write_file(dir.file("t.txt"), script);
  // Both files may be written by the other user, so a failure below comes from the directory and
  // not from the files.
  for (const std::string& f : {exe, lbx}) ASSERT_EQ(::chmod(dir.file(f).c_str(), 0666), 0);
#ifndef _WIN32
  if (::geteuid() == 0) test::lock_file_of(dir.path(), 65534, 65534);  // root's is not the user's to hold
#endif
  // Without write permission on the directory no entry can be added or renamed in it. The lock
  // file has to be in place before this, as it could not be made afterwards.
  ASSERT_EQ(::chmod(dir.path().c_str(), 0555), 0);
  // Not even the folder for the originals can be made; once it holds them,
  // the new executable is the first file that cannot be made.
  const auto no_folder = test::run_vek_unprivileged(dir.path(), {"t.txt"});
  ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
  // The copies are made here in place of the run, so that the second run gets past keeping the
  // originals and fails at the next step.
  std::filesystem::create_directory(dir.file("vek-originals"));
  for (const std::string& f : {exe, lbx})
    std::filesystem::copy_file(dir.file(f), dir.file("vek-originals/" + f));
  ASSERT_EQ(::chmod(dir.path().c_str(), 0555), 0);
  const auto r = test::run_vek_unprivileged(dir.path(), {"t.txt"});
  // The directory is opened again before the checks, so that a failed one does not leave it
  // closed.
  ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
  EXPECT_EQ(no_folder.output, failed("Could not keep the original game files"));
  EXPECT_EQ(r.output, failed("Executable write failed"));
  EXPECT_EQ(test::checksum(dir.file(exe)), exe_sum0);
  EXPECT_EQ(test::checksum(dir.file(lbx)), lbx_sum0);
}

// ---- The way back leads to this game -----------------------------------------

/// Every file in `folder`, each with its checksum.
std::vector<std::pair<std::string, std::uint64_t>> sums_in(const std::string& folder) {
  // files_in sorts the names, so two results can be compared with ==, which shows a file added,
  // removed or changed.
  std::vector<std::pair<std::string, std::uint64_t>> out;
  for (const std::string& f : test::files_in(folder))
    out.emplace_back(f, test::checksum(std::string(folder).append("/").append(f)));
  return out;
}

TEST_F(Translation, KeptOriginalsOfAnotherEditionStopItBeforeAnythingChanges) {
  // Another game's files in the folder (sample game 2's, the game is 1):
  // copying them back would lead to that game, not to this one as it was.
  test::temp_dir other;
  // Seed 2 gives a different game; the fixture's own comes from the default seed 1.
  test::make_game(other.path(), 2);
  struct kept_case {
    std::string exe_as;
    std::string lbx_as;
  };
  // The second pair has the same files under upper-case names: kept originals have to be
  // recognised whatever the case of their names.
  const kept_case cases[] = {{exe, lbx}, {"ORION2~1.EXE", "TECHNAME.LBX"}};
  const std::string renamed = edit(script, tf20_line(), "\r\nTF20 : \"Renamed\"" + std::string(34, ' '));
  const std::string kept = dir.file("vek-originals");
  for (const kept_case& k : cases) {
    SCOPED_TRACE(k.exe_as);
    // On the first round there is nothing to remove, which remove_all accepts; on the second it
    // clears the files with the other names.
    std::filesystem::remove_all(kept);
    std::filesystem::create_directory(kept);
    std::filesystem::copy_file(other.file(exe), kept + "/" + k.exe_as);
    std::filesystem::copy_file(other.file(lbx), kept + "/" + k.lbx_as);
    const auto kept_before = sums_in(kept);
    EXPECT_EQ(translate(renamed), failed("The kept original game files are of another edition"));
    EXPECT_EQ(test::checksum(dir.file(exe)), exe_sum0);
    EXPECT_EQ(test::checksum(dir.file(lbx)), lbx_sum0);
    EXPECT_EQ(sums_in(kept), kept_before);
    // The folder was made by the test, so the list shows that the refused run added nothing beside
    // it.
    EXPECT_EQ(test::files_in(dir.path()),
              (std::vector<std::string>{exe, "s.txt", "t.txt", lbx, "vek-originals"}));
    // An extraction only reads the game files: the folder is none of its
    // concern.
    const auto r = test::run_vek(dir.path(), {"-e", "x.txt"});
    EXPECT_EQ(r.output, console("Extraction mode.", "No error."));
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(test::read_file(dir.file("x.txt")) == script);
    // Removed so that the directory listing of the next round matches again.
    std::filesystem::remove(dir.file("x.txt"));
    EXPECT_EQ(sums_in(kept), kept_before);
  }
  // Moved away, the folder gives way: the next translation keeps the game
  // files as they are.
  std::filesystem::rename(kept, dir.file("stale"));
  EXPECT_EQ(translate(renamed), ok());
  // The names are those of the game files, and the checksums below show their contents from before
  // this translation, not the renamed version.
  EXPECT_EQ(test::files_in(kept), (std::vector<std::string>{exe, lbx}));
  EXPECT_EQ(test::checksum(kept + "/" + exe), exe_sum0);
  EXPECT_EQ(test::checksum(kept + "/" + lbx), lbx_sum0);
}

TEST_F(Translation, KeptOriginalsOfThisEditionLetEveryLaterTranslationThrough) {
  // Whatever the earlier translations wrote into the executable, it stays
  // of the edition kept by the first.
  const std::string scripts[] = {
      edit(script, tf20_line(), "\r\nTF20 : \"Renamed\"" + std::string(34, ' ')),
      replace_line(script, "TF20 : ", "TF20 : \"New\" , 1, 65535, 0, 4294967295, 7, 8, 255;"),
      edit(script, "\"Orion2 sample 1.40\"", "\"" + std::string(34, 'V') + "\""),
      edit(script, "\"Orion2 sample 1.40\"", "\"v2\""),
      script,
  };
  // No restore between the runs: each starts from what the one before wrote, for instance "v2"
  // over a string of 34 characters.
  for (const std::string& s : scripts) EXPECT_EQ(translate(s), ok());
  // The last script is the original one, so it has to undo all the edits before it; only the marks
  // remain.
  EXPECT_TRUE(test::read_file(dir.file(exe)) == exe_with_marks());
  EXPECT_EQ(test::files_in(dir.file("vek-originals")), (std::vector<std::string>{exe, lbx}));
  // The originals are kept once. Had a later run written them anew, they would carry the marks or
  // the edits of an earlier script.
  EXPECT_EQ(test::checksum(dir.file("vek-originals/" + exe)), exe_sum0);
  EXPECT_EQ(test::checksum(dir.file("vek-originals/" + lbx)), lbx_sum0);
}

// ---- Replacing the game files whole -----------------------------------------

#ifndef _WIN32  // chown: see tests/windows.cmake
TEST_F(Translation, OwnerAndModeAreKept) {
  if (::geteuid() != 0) GTEST_SKIP() << "not root: files of another owner cannot be made here";
  for (const std::string& f : {exe, lbx}) {
    // Neither number is that of the user running the test, so files made anew and left as they are
    // would belong to root and fail below.
    ASSERT_EQ(::chown(dir.file(f).c_str(), 12345, 23456), 0);
    // The two modes differ, so a mode taken from the wrong file is noticed.
    ASSERT_EQ(::chmod(dir.file(f).c_str(), f == exe ? 0750 : 0640), 0);
  }
  EXPECT_EQ(translate(edit(script, tf20_line(), "\r\nTF20 : \"Renamed\"" + std::string(34, ' '))), ok());
  for (const std::string& f : {exe, lbx}) {
    SCOPED_TRACE(f);
    struct stat st {};
    ASSERT_EQ(::stat(dir.file(f).c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 12345U);
    EXPECT_EQ(st.st_gid, 23456U);
    EXPECT_EQ(st.st_mode & 07777, f == exe ? 0750U : 0640U);
  }
  EXPECT_EQ(archive_names(test::read_file(dir.file(lbx)))[20], "Renamed");
}
#endif

TEST_F(Translation, HardLinksKeepTheOldContentsAndSymbolicLinksTheirTargets) {
  // A hard link is a second name for the same file. It shows whether the game file was overwritten
  // in place or replaced by a new one.
  std::filesystem::create_hard_link(dir.file(exe), dir.file("exe.hard"));
  std::filesystem::create_hard_link(dir.file(lbx), dir.file("lbx.hard"));
  // The archive as a symbolic link to a copy elsewhere in the directory.
  std::filesystem::rename(dir.file(lbx), dir.file("lbx.target"));
  std::filesystem::create_symlink("lbx.target", dir.file(lbx));
  EXPECT_EQ(translate(edit(script, tf20_line(), "\r\nTF20 : \"Renamed\"" + std::string(34, ' '))), ok());
  EXPECT_EQ(test::checksum(dir.file("exe.hard")), exe_sum0);
  EXPECT_EQ(test::checksum(dir.file("lbx.hard")), lbx_sum0);
  // The link was read through but not written through: the file it points to keeps the old
  // archive.
  EXPECT_EQ(test::checksum(dir.file("lbx.target")), lbx_sum0);
  // The new archive takes the place of the link itself and is a regular file from then on.
  EXPECT_FALSE(std::filesystem::is_symlink(dir.file(lbx)));
  EXPECT_EQ(archive_names(test::read_file(dir.file(lbx)))[20], "Renamed");
  EXPECT_TRUE(test::read_file(dir.file(exe)) == exe_with_marks());
}

TEST_F(Translation, LeftoverOfAnInterruptedRunIsRemoved) {
  // A new file is first written under the game file's name with ".vek-new" after it. One that is
  // already there must neither stop the run nor end up in the result.
  test::write_file(dir.file(exe + ".vek-new"), "half an executable");
  test::write_file(dir.file(lbx + ".vek-new"), "half an archive");
  EXPECT_EQ(translate(script), ok());
  EXPECT_TRUE(test::read_file(dir.file(exe)) == exe_with_marks());
  EXPECT_EQ(test::files_in(dir.path()),
            (std::vector<std::string>{exe, "s.txt", "t.txt", lbx, "vek-originals"}));
}

#ifndef _WIN32  // flock: see tests/windows.cmake
TEST_F(Translation, OneRunAtATime) {
  const std::string edited = edit(script, "\"Orion2 sample 1.40\"", "\"Locked out\"");
  test::write_file(dir.file("t.txt"), edited);
  const std::string busy = "Another vek run is using these game files";
  {
    // The scope sets how long the lock is held: it ends with the block, before the next one takes
    // its own.
    const test::held_lock writer(dir.path(), LOCK_EX);
    EXPECT_TRUE(writer.held());
    for (const std::vector<std::string>& args : {std::vector<std::string>{"t.txt"}, {"-e", "u.txt"}}) {
      const auto r = test::run_vek(dir.path(), args);
      EXPECT_EQ(r.output, console(args.size() == 1 ? "Translation mode." : "Extraction mode.", busy));
      EXPECT_EQ(r.status, 2);
    }
  }
  {
    // A shared lock stops a translation, which needs the files to itself, but not an extraction,
    // which only reads them.
    const test::held_lock reader(dir.path(), LOCK_SH);
    EXPECT_TRUE(reader.held());
    EXPECT_EQ(test::run_vek(dir.path(), {"t.txt"}).output, failed(busy));
    EXPECT_EQ(test::run_vek(dir.path(), {"-e", "u.txt"}).output, console("Extraction mode.", "No error."));
  }
  EXPECT_EQ(test::checksum(dir.file(exe)), exe_sum0);
  EXPECT_EQ(test::checksum(dir.file(lbx)), lbx_sum0);
  // The extraction beside the reader wrote the whole script; the refused one before it had left no
  // file to be confused with it.
  EXPECT_TRUE(test::read_file(dir.file("u.txt")) == script);
  // The lock ends with the run: nothing stale is left to block the next.
  EXPECT_EQ(translate(edited), ok());
  EXPECT_EQ(test::files_in(dir.path()),
            (std::vector<std::string>{exe, "s.txt", "t.txt", lbx, "u.txt", "vek-originals"}));
}
#endif

TEST_F(Translation, ConcurrentTranslationsNeverMixTheirScripts) {
  // Two scripts that differ in the version string, a name and a block.
  const std::string a = edit(replace_line(script, "TF20 : ", "TF20 : \"From A\", 1, 1, 1, 1, 1, 1, 1;"),
                             "\"Orion2 sample 1.40\"", "\"Script A\"");
  const std::string b = edit(replace_line(script, "TF20 : ", "TF20 : \"From B\", 2, 2, 2, 2, 2, 2, 2;"),
                             "\"Orion2 sample 1.40\"", "\"Script B\"");
  test::write_file(dir.file("a.txt"), a);
  test::write_file(dir.file("b.txt"), b);
  // Each script first runs alone on the original game, which gives the two results that are
  // allowed later.
  ASSERT_EQ(test::run_vek(dir.path(), {"a.txt"}).output, ok());
  const std::string exe_a = test::read_file(dir.file(exe));
  const std::string lbx_a = test::read_file(dir.file(lbx));
  restore_game();
  ASSERT_EQ(test::run_vek(dir.path(), {"b.txt"}).output, ok());
  const std::string exe_b = test::read_file(dir.file(exe));
  const std::string lbx_b = test::read_file(dir.file(lbx));
  const std::string busy = failed("Another vek run is using these game files");
  int refused = 0;
  for (int pair = 0; pair < 50; ++pair) {
    SCOPED_TRACE(pair);
    restore_game();
    // Each run writes to a result of its own, so the threads share nothing but the files on disk.
    test::run_result ra;
    test::run_result rb;
    std::thread other([&] { ra = test::run_vek(dir.path(), {"a.txt"}); });
    rb = test::run_vek(dir.path(), {"b.txt"});
    // `ra` may be read only after the join, as the other thread writes it until then.
    other.join();
    EXPECT_TRUE(ra.output == ok() || ra.output == busy) << ra.output;
    EXPECT_TRUE(rb.output == ok() || rb.output == busy) << rb.output;
    // One run may be turned away by the other, but not both: whoever holds the lock has to finish.
    EXPECT_TRUE(ra.output == ok() || rb.output == ok());
    refused += static_cast<int>(ra.output == busy) + static_cast<int>(rb.output == busy);
    // Both files are compared together: an executable from one script with the archive from the
    // other fails, although each would be right by itself.
    const std::string e = test::read_file(dir.file(exe));
    const std::string l = test::read_file(dir.file(lbx));
    EXPECT_TRUE((e == exe_a && l == lbx_a) || (e == exe_b && l == lbx_b)) << "files from both scripts";
  }
  // The number depends on timing and is only printed. Zero refusals are valid too, when the two
  // runs happen to follow one another.
  std::printf("50 concurrent pairs: %d runs refused with 55\n", refused);
  EXPECT_EQ(test::files_in(dir.path()),
            (std::vector<std::string>{"a.txt", "b.txt", exe, "s.txt", lbx, "vek-originals"}));
}

}  // namespace
}  // namespace vek
