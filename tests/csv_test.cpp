// Tables in a spreadsheet: the cells and names of csv.h, and vek-mod
// export and import run end to end on a sample game whose names a
// spreadsheet would take for numbers and formulas, through LibreOffice Calc
// where it is installed.
#include "csv.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "test_util.h"

namespace vek {
namespace {

namespace fs = std::filesystem;

// ---- cells and names ----------------------------------------------------

/// The rows of `text` as cells only.
std::vector<std::vector<std::string>> cells_of(std::string_view text) {
  // An open quote is reported by EXPECT, since this function returns a value and ASSERT needs a
  // void one; the rows read up to then still go back to the caller, whose comparison may fail as
  // well.
  std::size_t open_row = 0;
  csv::sheet sheet;
  EXPECT_TRUE(csv::read_rows(text, sheet, open_row)) << "a quote left open in row " << open_row;
  std::vector<std::vector<std::string>> out;
  for (const csv::row& r : sheet.rows) out.emplace_back(r.cells.begin(), r.cells.end());
  return out;
}

// The rows are chosen for what needs quoting: separators, quotes, CR, LF, blanks at either end.
// The last row holds two empty cells and must come back as two, not as an empty row.
TEST(CsvCells, WrittenCellsReadBackWhateverTheyHold) {
  const std::vector<std::vector<std::string>> rows = {
      {"plain", "", "a,b", "say \"hi\"", "\""},
      {"two\nlines", "cr\r\nlf", "semi;colon", "tab\there", " blank", "blank "},
      {"", ""},
  };
  // The byte order mark goes in front of the first cell. The comparison at the end expects that
  // cell to be plain again, so read_rows has to drop the mark.
  std::string text(csv::bom);
  for (const auto& r : rows) {
    // The last argument marks the first cell of a row, which gets no comma in front; the later
    // cells bring their own.
    for (std::size_t i = 0; i < r.size(); ++i) csv::append_cell(text, r[i], i == 0);
    csv::end_row(text);
  }
  // The first row has no line end inside a cell, so the first LF closes it and the slice runs from
  // behind the mark up to and including that LF. A cell of a single quote becomes four: two around
  // it and the one inside doubled.
  EXPECT_EQ(text.substr(csv::bom.size(), text.find('\n') + 1 - csv::bom.size()),
            "plain,,\"a,b\",\"say \"\"hi\"\"\",\"\"\"\"\r\n");
  EXPECT_EQ(cells_of(text), rows);
}

// read_rows is told no separator and must find it in the text: in the second case the comma stands
// in a quoted cell and ; separates, in the third a tab separates and ; belongs to the cell.
TEST(CsvCells, WhatASpreadsheetSavesIsReadAsMeant) {
  struct saved {
    std::string text;
    std::vector<std::vector<std::string>> cells;
  };
  // A blank line counts as a row of one empty cell, while the line end after the last row opens no
  // further row. CR alone ends a row too, so two of them in the last case leave an empty row
  // between "c" and "d".
  const std::vector<saved> cases = {
      {"a,b\nc,d\n", {{"a", "b"}, {"c", "d"}}},                        // LF, no byte order mark
      {"a;\"b,c\";d\r\n1;2;3", {{"a", "b,c", "d"}, {"1", "2", "3"}}},  // ; as separator, no last line end
      {"a\tb;c\r\nd\te", {{"a", "b;c"}, {"d", "e"}}},                  // a tab as separator
      {"\"a\",\"\"\r\n\"1\"\r\n", {{"a", ""}, {"1"}}},                 // quotes where none were needed
      {"a,b,,\r\n,,,\r\n\r\n", {{"a", "b", "", ""}, {"", "", "", ""}, {""}}},  // empty cells and rows
      {"a\"b,c\r\rd", {{"a\"b", "c"}, {""}, {"d"}}},  // a quote inside a cell; CR alone
  };
  for (const saved& s : cases) EXPECT_EQ(cells_of(s.text), s.cells) << s.text;
  std::size_t open_row = 0;
  csv::sheet sheet;
  // The quote opens in the second row and swallows the rest of the text, line ends included. The
  // row reported is the one where it opened, counted from 1, not the one where the text ran out.
  EXPECT_FALSE(csv::read_rows("a\r\nb,\"c\r\nd,e\r\n", sheet, open_row));
  EXPECT_EQ(open_row, 2U);
}

TEST(CsvNames, ANameASpreadsheetWouldNotKeepAsTextIsGuarded) {
  struct guarded {
    std::string name;
    std::string cell;
  };
  // Names are in code page 437, cells in UTF-8: byte 0x82 is é and 0xE9 is Θ. A name that begins
  // with an apostrophe gets a second one, because reading takes one off; without it 'q would come
  // back as q. TRUE and false are guarded in either case, but Truth, which merely begins alike, is
  // not.
  const std::vector<guarded> cases = {
      {"Plain name", "Plain name"},
      {"", ""},
      {"0012", "'0012"},
      {"1.50", "'1.50"},
      {"1e3", "'1e3"},
      {"=1+1", "'=1+1"},
      {"+3", "'+3"},
      {"-5", "'-5"},
      {"@x", "'@x"},
      {"'q", "''q"},
      {" 12", "' 12"},
      {"(12)", "'(12)"},
      {"$12", "'$12"},
      {"TRUE", "'TRUE"},
      {"false", "'false"},
      {"Truth", "Truth"},
      {"\x82t\xE9", "'\u00E9t\u0398"},
      {"a\nb", "a\nb"},
  };
  for (const guarded& g : cases) {
    // name_cell gives an optional, so a refused name would fail this comparison instead of passing
    // as an empty cell.
    EXPECT_EQ(csv::name_cell(g.name), g.cell) << g.name;
    std::string back;
    char32_t outside = 0;
    EXPECT_EQ(csv::name_from_cell(g.cell, back, outside), csv::name_trouble::none) << g.cell;
    EXPECT_EQ(back, g.name);
  }
}

TEST(CsvNames, EveryByteButCRComesBackAndCRIsRefused) {
  std::string every;
  // The counter is an int because a byte could never reach 256 and the loop would not end. It
  // starts at 1, so NUL is left out; without CR the string holds 254 bytes.
  for (int b = 1; b < 256; ++b) {
    if (b != '\r') every += static_cast<char>(b);
  }
  // The second name begins with an apostrophe of its own, which must not be lost as if it were the
  // guard; the third is made of bytes above ASCII alone.
  for (const std::string& name : {every, std::string("'") + every, std::string("\x80\xFF")}) {
    const auto cell = csv::name_cell(name);
    ASSERT_TRUE(cell.has_value());
    std::string back;
    char32_t outside = 0;
    EXPECT_EQ(csv::name_from_cell(*cell, back, outside), csv::name_trouble::none);
    EXPECT_EQ(back, name);
  }
  // One CR is enough for a refusal, even in a CR LF pair: the name is not quietly changed to LF,
  // it gets no cell.
  EXPECT_FALSE(csv::name_cell("first\r\nsecond").has_value());
}

TEST(CsvNames, ACellThatHoldsNoNameOfTheGameSaysWhy) {
  struct refused {
    std::string cell;
    csv::name_trouble why;
    char32_t outside;
  };
  // The code points are those the bytes spell: E2 82 AC gives 0x2000 + 0x80 + 0x2C = 0x20AC. That
  // is sound UTF-8 without a place in code page 437, so it is told apart from bytes that are no
  // UTF-8 at all.
  const std::vector<refused> cases = {
      {"Caf\xE9", csv::name_trouble::damaged, 0},                // Latin-1, no UTF-8
      {"Caf\xEF\xBF\xBD", csv::name_trouble::damaged, 0},        // U+FFFD
      {"\xC0\x80", csv::name_trouble::damaged, 0},               // an overlong NUL
      {"ab\xE2\x82", csv::name_trouble::damaged, 0},             // cut short
      {"\xED\xA0\x80", csv::name_trouble::damaged, 0},           // a surrogate
      {"5 \xE2\x82\xAC", csv::name_trouble::not_cp437, 0x20AC},  // the euro sign
      {"\xF0\x9F\x98\x80", csv::name_trouble::not_cp437, 0x1F600},
      {"two\r\nlines", csv::name_trouble::cr, 0},
  };
  for (const refused& r : cases) {
    std::string back;
    char32_t outside = 0;
    EXPECT_EQ(csv::name_from_cell(r.cell, back, outside), r.why) << r.cell;
    // The character is compared just for not_cp437; the 0 given with the other cases is not
    // checked.
    if (r.why == csv::name_trouble::not_cp437) {
      EXPECT_EQ(outside, r.outside) << r.cell;
    }
  }
}

// ---- export and import end to end --------------------------------------

using test::exe;
using test::lbx;

// Stands in the first row of a sheet, in the %edition= line of a mod file and in the output of
// list, so the expectations for all three are built from it.
const std::string edition1 = "2097152:038678f7";  // vek-mkgame DIR 1

/// `s` with its only occurrence of `from` replaced by `to`.
std::string edit(std::string s, const std::string& from, const std::string& to) {
  // When `from` is missing, at is npos and at + 1 wraps to 0, so the second search covers the
  // whole string and also finds nothing. Just the first expectation fails then, and s comes back
  // unchanged.
  const std::size_t at = s.find(from);
  EXPECT_NE(at, std::string::npos) << "no " << from;
  // A second match would make it unclear which record the edit meant, so script fragments must be
  // long enough to be unique.
  EXPECT_EQ(s.find(from, at + 1), std::string::npos) << "more than one " << from;
  if (at != std::string::npos) s.replace(at, from.size(), to);
  return s;
}

struct script_edit {
  std::string from;
  std::string to;
};

// Names that a spreadsheet takes for numbers, formulas or truth values,
// put into the sample game of seed 1.
const std::vector<script_edit> hostile_names = {
    {"\"Graviton Hyper 13\"", "\"0012\""},  {"\"Nova Warp 14\"", "\"=1+1\""},
    {"\"Zortrium Quantum 15\"", "\"1e3\""}, {"\"Plasma Hyper 16\"", "\"-5\""},
    {"\"Zortrium Ion 17\"", "\"@x\""},      {"\"Warp Graviton 18\"", "\"'q\""},
    {"\"Hyper Warp 19\"", "\"TRUE\""},      {"\"Neutron Zortrium 20\"", "\"1.50\""},
};

/// A sheet as read: its rows of cells, edited by record and heading.
struct sheet {
  // Row 0 names the table, edition and fingerprint, row 1 holds the headings, and the records
  // follow from row 2. Messages of vek-mod count rows from 1, so record 0 is their row 3.
  std::vector<std::vector<std::string>> rows;

  explicit sheet(const std::string& text) : rows(cells_of(text)) {}
  // An unknown heading fails the test and gives the number of headings, one past the last column;
  // cell() then throws from at() instead of touching another cell.
  std::size_t column(const std::string& heading) const {
    const auto& h = rows.at(1);
    const auto it = std::find(h.begin(), h.end(), heading);
    EXPECT_NE(it, h.end()) << heading;
    return static_cast<std::size_t>(it - h.begin());
  }
  // Finds a record by its place, not by its number in the first column, so it holds only while the
  // rows are in the order of the export: edit first, sort afterwards.
  std::string& cell(int record, const std::string& heading) {
    return rows.at(static_cast<std::size_t>(record) + 2).at(column(heading));
  }
  // Writes the separator itself and passes true for each cell, so that append_cell adds no comma.
  // With ; as separator this relies on append_cell to quote a cell that holds a ;, such as "note;
  // of mine".
  std::string text(char sep = ',', std::string_view line_end = "\r\n", bool with_bom = true) const {
    std::string out(with_bom ? csv::bom : "");
    for (const auto& r : rows) {
      for (std::size_t i = 0; i < r.size(); ++i) {
        if (i != 0) out += sep;
        csv::append_cell(out, r[i], true);
      }
      out += line_end;
    }
    return out;
  }
};

class CsvTool : public testing::Test {
 protected:
  // The names go in by way of a script: extract, edit, translate back into the game, then extract
  // again. The kept script is therefore what extraction writes for the finished game, and the
  // fragments that tests edit must match that text. Sheets and checksums are taken last, from the
  // same state.
  void SetUp() override {
    test::make_game(game.path(), 1);
    ASSERT_EQ(test::run_vek(game.path(), {"-e", "s.txt"}).status, 0);
    std::string s = test::read_file(game.file("s.txt"));
    for (const script_edit& e : hostile_names) s = edit(s, e.from, e.to);
    test::write_file(game.file("s.txt"), s);
    const auto r = test::run_vek(game.path(), {"s.txt"});
    ASSERT_EQ(r.status, 0) << r.output;
    ASSERT_EQ(test::run_vek(game.path(), {"-e", "s.txt"}).status, 0);
    script = test::read_file(game.file("s.txt"));
    fs::remove(game.file("s.txt"));
    fs::create_directory(game.file("sheets"));
    const auto x = test::run_vekmod(game.path(), {"export", "-o", "sheets"});
    ASSERT_EQ(x.status, 0) << x.err;
    // A successful export prints nothing on either stream.
    ASSERT_EQ(x.out + x.err, "");
    sums = sums_in(game.path());
  }

  // The order is fixed, program file first and archive second, so two results can be compared as a
  // whole.
  std::vector<std::uint64_t> sums_in(const std::string& dir) const {
    return {test::checksum(dir + "/" + exe), test::checksum(dir + "/" + lbx)};
  }
  std::string exported(const std::string& keyword) const {
    return test::read_file(game.file("sheets/" + keyword + ".csv"));
  }
  /// The game files that vek makes of this game's script with `edits`,
  /// in a copy of the game.
  std::vector<std::uint64_t> translated(const std::vector<script_edit>& edits) const {
    // Works on copies so the test's own game stays as it is. They are taken as the files stand at
    // the call; the whole script, not just the edited lines, is then translated over them.
    const test::temp_dir other;
    for (const std::string& f : {exe, lbx}) fs::copy_file(game.file(f), other.file(f));
    std::string s = script;
    for (const script_edit& e : edits) s = edit(s, e.from, e.to);
    test::write_file(other.file("t.txt"), s);
    const auto r = test::run_vek(other.path(), {"t.txt"});
    EXPECT_EQ(r.status, 0) << r.output;
    return sums_in(other.path());
  }

  // googletest makes a new fixture object for each test, so each one gets a fresh game, and what
  // one test imports never reaches the next.
  test::temp_dir game;
  std::string script;
  // Checksums of the game as set up, hostile names included: the state that a refused, dry or
  // removed import must leave.
  std::vector<std::uint64_t> sums;
};

/// Every table's file, as given to import.
std::vector<std::string> every_table(const std::string& dir) {
  // The paths are relative to the game's directory, as in "sheets/ARMOUR.csv", and messages repeat
  // them in that form. `dir` must not end in a slash, or filename() would be empty. The order of
  // files_in is kept, and it decides which file the import's summary names.
  std::vector<std::string> files;
  for (const std::string& f : test::files_in(dir))
    files.push_back(fs::path(dir).filename().string() + "/" + f);
  return files;
}

std::vector<std::string> args(std::vector<std::string> head, const std::vector<std::string>& tail) {
  head.insert(head.end(), tail.begin(), tail.end());
  return head;
}

TEST_F(CsvTool, ExportWritesEachTableAndImportOfItChangesNothing) {
  EXPECT_EQ(test::files_in(game.file("sheets")).size(), 22U);
  const std::string tf = exported("TECHFIELDS");
  // Compares all up to the row of record 1: the identifying row, the headings and record 0. The
  // fingerprint's eight characters are taken from the file itself, so this checks where it stands
  // and not its value.
  EXPECT_EQ(tf.substr(0, tf.find("\r\n1,")), std::string(csv::bom) + "vek table,TECHFIELDS,edition " +
                                                 edition1 + ",fingerprint " +
                                                 tf.substr(tf.find("fingerprint ") + 12, 8) +
                                                 "\r\nrecord,label,name,1,2,3,4,5,6,7\r\n0,TF0,,44025,14277,"
                                                 "2270,2169073052,706354272,1671669115,63");
  EXPECT_NE(tf.find("\r\n13,TF13,'0012,"), std::string::npos);
  EXPECT_NE(tf.find("\r\n14,TF14,'=1+1,"), std::string::npos);
  EXPECT_NE(tf.find("\r\n18,TF18,''q,"), std::string::npos);
  const std::string w = exported("WEAPONS");
  const std::size_t headings = w.find("\r\n") + 2;
  // A bit row is spread over 16 columns, one for each bit, which saves it from being read as one
  // long decimal number. WEAPONS has no label column, unlike TECHFIELDS, since its records have no
  // labels.
  EXPECT_EQ(
      w.substr(headings, w.find("\r\n", headings) - headings),
      "record,name,1,2,3,4,5,6,7 bit 1,7 bit 2,7 bit 3,7 bit 4,7 bit 5,7 bit 6,7 bit 7,7 bit 8,7 bit 9,7 bit "
      "10,7 bit 11,7 bit 12,7 bit 13,7 bit 14,7 bit 15,7 bit 16,8,9,10,11,12 bit 1,12 bit 2,12 bit 3,12 bit "
      "4,"
      "12 bit 5,12 bit 6,12 bit 7,12 bit 8,12 bit 9,12 bit 10,12 bit 11,12 bit 12,12 bit 13,12 bit 14,12 bit "
      "15,12 bit 16");
  const auto files = every_table(game.file("sheets"));
  const auto to_file = test::run_vekmod(game.path(), args({"import", "-o", "m.vekmod"}, files));
  // With -o the status tells whether there is a difference: 0 here, where the mod holds nothing
  // but its two opening lines, and 1 where edited sheets are turned into a mod file.
  EXPECT_EQ(to_file.status, 0) << to_file.err;
  EXPECT_EQ(test::read_file(game.file("m.vekmod")), "%vekmod=1\n%edition=" + edition1 + "\n");
  const auto r = test::run_vekmod(game.path(), args({"import"}, files));
  EXPECT_EQ(r.status, 0) << r.err;
  // One summary covers all the files of an import and carries the name of the first.
  EXPECT_EQ(r.out, "sheets/ARMOUR.csv: 0 changed, 0 already applied\n");
  EXPECT_EQ(sums_in(game.path()), sums);
}

// The edits of one sheet and of the script that make the same change.
struct sheet_edits {
  std::vector<script_edit> script;
  // A plain function pointer, so the lambda given for it can capture nothing and works on the
  // sheets passed in alone.
  void (*in_sheets)(std::map<std::string, sheet>&);
};

// Five fields change, though six cells do: bits 15 and 16 of column 7 belong to one field. Bit 1
// is the highest, so the script's ...1101 becomes ...1110 by setting bit 15 and clearing bit 16.
// The é is byte 0x82 in the script and UTF-8 in the sheet, where the name also needs its
// apostrophe before the = sign.
const sheet_edits edits_of_each_kind = {
    {{", 2270,2169073052,", ", 2400,2169073052,"},
     {"TF1  : \"Say \"\"hi\"\"\"", "TF1  : \"=2+2 Caf\x82\""},
     {"\"@x\"", "\"x\""},
     {"\"Warp Warp 295\"                           ,14739,   60421,",
      "\"Warp Warp 295\"                           ,14739,     TF7,"},
     {"1001100001001101,25883", "1001100001001110,25883"}},
    [](std::map<std::string, sheet>& s) {
      s.at("TECHFIELDS").cell(0, "3") = "2400";
      s.at("TECHFIELDS").cell(1, "name") = "'=2+2 Caf\u00E9";
      s.at("TECHFIELDS").cell(17, "name") = "x";
      s.at("BUILDINGS").cell(0, "2") = "TF7";
      s.at("WEAPONS").cell(0, "7 bit 15") = "1";
      s.at("WEAPONS").cell(0, "7 bit 16") = "0";
    },
};

// Keyed by keyword, which edits_of_each_kind looks up with at(): leaving out one of its three
// tables would throw.
std::map<std::string, sheet> sheets_of(const std::vector<std::string>& keywords, const std::string& dir) {
  std::map<std::string, sheet> s;
  for (const std::string& k : keywords)
    s.emplace(k, sheet(test::read_file(std::string(dir).append("/").append(k).append(".csv"))));
  return s;
}

TEST_F(CsvTool, EditedCellsGiveWhatTheSameScriptEditGives) {
  auto s = sheets_of({"TECHFIELDS", "BUILDINGS", "WEAPONS"}, game.file("sheets"));
  edits_of_each_kind.in_sheets(s);
  for (const auto& [k, sh] : s) test::write_file(game.file(k + ".csv"), sh.text());
  // TECHFIELDS.csv is given first, and so the summary expected below bears its name although it
  // counts the changes of all three sheets.
  const auto r = test::run_vekmod(game.path(), {"import", "TECHFIELDS.csv", "BUILDINGS.csv", "WEAPONS.csv"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "TECHFIELDS.csv: 5 changed, 0 already applied\n");
  EXPECT_EQ(sums_in(game.path()), translated(edits_of_each_kind.script));
}

TEST_F(CsvTool, RowsAndColumnsInAnyOrderAsASpreadsheetSavesThemImportTheSame) {
  auto s = sheets_of({"TECHFIELDS", "BUILDINGS", "WEAPONS"}, game.file("sheets"));
  edits_of_each_kind.in_sheets(s);
  // Turns three sheets into a mod file and returns its text. Because of -o the game is not
  // touched, so both calls compare against the same fields; status 1 says that there were changes
  // to write.
  const auto mod_of = [this](const std::string& name) {
    const auto r = test::run_vekmod(game.path(), {"import", "-o", name + ".vekmod", name + "-TECHFIELDS.csv",
                                                  name + "-BUILDINGS.csv", name + "-WEAPONS.csv"});
    EXPECT_EQ(r.status, 1) << r.err;
    return test::read_file(game.file(name + ".vekmod"));
  };
  for (const auto& [k, sh] : s) test::write_file(game.file("plain-" + k + ".csv"), sh.text());
  for (auto& [k, named] : s) {
    sheet& sh = named;  // a name of its own, which a lambda may take
    // Rows sorted by their name, headings turned round, a column of the
    // player's own, and the form Calc saves in with a ; separator.
    std::sort(sh.rows.begin() + 2, sh.rows.end(), [&sh](const auto& a, const auto& b) {
      // The column is looked up in the heading row at each comparison, so the sort has to come
      // before the reversal below: once the headings are turned round, they no longer fit the rows
      // that are not.
      return a.at(sh.column("name")) > b.at(sh.column("name"));
    });
    // Starts behind the identifying row, which keeps its form. The first cell of each row stays
    // put as well, so the headings become record, / my notes, 7, 6 and so on down to label. The /
    // marks a column that import passes over.
    for (std::size_t i = 1; i < sh.rows.size(); ++i) {
      sh.rows[i].push_back(i == 1 ? "/ my notes" : "note; of mine");
      std::reverse(sh.rows[i].begin() + 1, sh.rows[i].end());
    }
    // A row of empty cells at the end, which import must skip instead of taking it for a record
    // without a number.
    sh.rows.push_back({"", ""});
    test::write_file(game.file("sorted-" + k + ".csv"), sh.text(';', "\n", false));
  }
  // The mod names record, column, old and new value, and nothing of the sheet's layout, which is
  // why the sorted sheets can be held to the very same text.
  const std::string plain = mod_of("plain");
  EXPECT_NE(plain.find("[TECHFIELDS]\nTF0 3: 2270 -> 2400\n"), std::string::npos) << plain;
  EXPECT_EQ(mod_of("sorted"), plain);
  EXPECT_EQ(sums_in(game.path()), sums);
}

// One damage to one cell of TECHFIELDS (record, heading, text) and the
// message it gets.
struct damage {
  int record;
  std::string heading;
  std::string text;
  std::string message;
};

TEST_F(CsvTool, EachDamagedCellIsRefusedWithItsRowAndColumnAndNothingChanges) {
  const std::string at3 = "TECHFIELDS.csv: row 3, column ";
  // Changing the number in a record's row also takes record 0 out of the sheet, so this message
  // follows the one about the cell.
  const std::string no_row_0 = "TECHFIELDS.csv: record 0 has no row";
  // All faults of a sheet are reported, not just the first. With record 0 renumbered to 1 there
  // are three: its label TF0 does not fit record 1, the true record 1 in row 4 is then a second
  // one, and record 0 is gone. Limits are tried one past the largest value: 65536 for two bytes,
  // 4294967296 for four, 16384 for a name's length.
  const std::vector<damage> cases = {
      {0, "3", "1.47E+04", at3 + "3: Decimal number expected"},
      {0, "3", "14.739", at3 + "3: Decimal number expected"},
      {0, "3", "14,739", at3 + "3: Decimal number expected"},
      {0, "3", "+5", at3 + "3: Decimal number expected"},
      {0, "3", "-5", at3 + "3: Decimal number expected"},
      {0, "3", "", at3 + "3: Decimal number expected"},
      {0, "3", "65536", at3 + "3: Value too large for its field"},
      {0, "4", "4294967296", at3 + "4: Value too large for its field"},
      {0, "name", "Caf\xE9", at3 + "name: Name damaged by a text editor's encoding"},
      {0, "name", "Caf\xEF\xBF\xBD", at3 + "name: Name damaged by a text editor's encoding"},
      {0, "name", "5 \xE2\x82\xAC", at3 + "name: the character U+20AC is not of code page 437, the game's"},
      {0, "name", "two\r\nlines", at3 + "name: a CR in a name, which the game's names cannot hold here"},
      {0, "name", std::string(16384, 'x'), at3 + "name: a name has at most 16383 bytes"},
      {0, "label", "TF1", at3 + "label: the label of record 0 is TF0"},
      {0, "record", "1",
       at3 +
           "label: the label of record 1 is TF1\nTECHFIELDS.csv: row 4: record 1 is given twice, in row 3 "
           "too\n" +
           no_row_0},
      {0, "record", "83", at3 + "record: TECHFIELDS has records 0 to 82\n" + no_row_0},
      {0, "record", "0.0", at3 + "record: TECHFIELDS has records 0 to 82\n" + no_row_0},
  };
  for (const damage& d : cases) {
    // Read anew from the export in each round, so one damage never adds to the message of the
    // next.
    sheet s(exported("TECHFIELDS"));
    s.cell(d.record, d.heading) = d.text;
    test::write_file(game.file("TECHFIELDS.csv"), s.text());
    const auto r = test::run_vekmod(game.path(), {"import", "TECHFIELDS.csv"});
    EXPECT_EQ(r.status, 2) << d.text;
    EXPECT_EQ(r.err, d.message + "\nvek-mod: nothing changed\n") << d.text;
    EXPECT_EQ(sums_in(game.path()), sums) << d.text;
  }
}

TEST_F(CsvTool, DamagedReferencesBitsAndVersionStringsAreRefused) {
  struct in_table {
    std::string keyword;
    damage d;
  };
  const std::vector<in_table> cases = {
      {"BUILDINGS", {0, "2", "TF83", "BUILDINGS.csv: row 3, column 2: Unknown label"}},
      {"BUILDINGS", {0, "2", "tf7", "BUILDINGS.csv: row 3, column 2: Unknown label"}},
      {"WEAPONS", {0, "7 bit 1", "2", "WEAPONS.csv: row 3, column 7 bit 1: a bit is 0 or 1"}},
      {"WEAPONS", {0, "7 bit 1", "", "WEAPONS.csv: row 3, column 7 bit 1: a bit is 0 or 1"}},
      {"GAMEVER",
       {0, "name", std::string(40, 'v'),
        "GAMEVER.csv: row 3, column name: the version string's room holds 34 bytes"}},
      {"PLANETPROD",
       {0, "name", "Very Poor",
        "PLANETPROD.csv: row 3, column name: the names of PLANETPROD are built into vek"}},
  };
  for (const in_table& c : cases) {
    sheet s(exported(c.keyword));
    s.cell(c.d.record, c.d.heading) = c.d.text;
    test::write_file(game.file("x.csv"), s.text());
    const auto r = test::run_vekmod(game.path(), {"import", "x.csv"});
    EXPECT_EQ(r.status, 2) << c.d.text;
    // The sheet is saved as x.csv, which shows that the table is known by the first row and not by
    // the file's name. The ".csv" in the searched text matters: the message for PLANETPROD has the
    // keyword a second time without it, and edit() accepts one match only.
    EXPECT_EQ(r.err, edit(c.d.message, c.keyword + ".csv", "x.csv") + "\nvek-mod: nothing changed\n")
        << c.d.text;
    EXPECT_EQ(sums_in(game.path()), sums) << c.d.text;
  }
}

TEST_F(CsvTool, ASheetOfOtherRowsOrHeadingsIsRefused) {
  struct reshaped {
    void (*change)(sheet&);
    std::string message;
  };
  // Row 5 of the vector is record 3, after the two rows on top. Renaming heading 3 gives two
  // messages, one for the heading that is wrong and one for the column now missing. Cutting a row
  // short before column 6 leaves 6 and 7 to be read as empty cells, which are no decimal numbers.
  const std::vector<reshaped> cases = {
      {[](sheet& s) { s.rows.erase(s.rows.begin() + 5); }, "f.csv: record 3 has no row"},
      {[](sheet& s) { s.rows[1][s.column("3")] = "three"; },
       "f.csv: row 2, column three: no heading of TECHFIELDS (a column of your own has a heading that begins "
       "with /)\nf.csv: row 2: no column 3"},
      {[](sheet& s) { s.rows[1][s.column("3")] = "2"; },
       "f.csv: row 2, column 2: the heading stands twice\nf.csv: row 2: no column 3"},
      {[](sheet& s) { s.rows[2].push_back("7"); }, "f.csv: row 3: a cell in a column without a heading"},
      {[](sheet& s) { s.rows[2].resize(s.column("6")); },
       "f.csv: row 3, column 6: Decimal number expected\nf.csv: row 3, column 7: Decimal number expected"},
      {[](sheet& s) { s.rows[0][0] = "a table"; },
       "f.csv: row 1: not a table that vek-mod export wrote: its first row must be \"vek table\", the "
       "table's "
       "keyword, its edition and its fingerprint"},
      {[](sheet& s) { s.rows[0][2] = "edition 1:00000000"; },
       "f.csv: row 1: the table was exported from edition 1:00000000, the game is of edition " + edition1},
      {[](sheet& s) { s.rows[0][3] = "fingerprint 00000000"; },
       "f.csv: the game's TECHFIELDS changed since it was exported: export it again and make the edits "
       "there"},
  };
  for (const reshaped& c : cases) {
    sheet s(exported("TECHFIELDS"));
    c.change(s);
    test::write_file(game.file("f.csv"), s.text());
    const auto r = test::run_vekmod(game.path(), {"import", "f.csv"});
    EXPECT_EQ(r.status, 2) << c.message;
    EXPECT_EQ(r.err, c.message + "\nvek-mod: nothing changed\n");
    EXPECT_EQ(sums_in(game.path()), sums) << c.message;
  }
  // The quote is never closed, so this file cannot be split into rows at all. Its message is the
  // only one, though a good sheet of the same table is given along with it.
  test::write_file(game.file("f.csv"), "vek table,TECHFIELDS\r\n\"record,label\r\n");
  const auto r = test::run_vekmod(game.path(), {"import", "f.csv", "sheets/TECHFIELDS.csv"});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err, "f.csv: row 2: a quote opened here is never closed\nvek-mod: nothing changed\n");
  test::write_file(game.file("f.csv"), exported("TECHFIELDS"));
  // Two sheets of one table could contradict each other, so the second is refused even when both
  // hold the same cells; the message is laid to the later file.
  const auto twice = test::run_vekmod(game.path(), {"import", "f.csv", "sheets/TECHFIELDS.csv"});
  EXPECT_EQ(twice.status, 2);
  EXPECT_EQ(twice.err, "sheets/TECHFIELDS.csv: TECHFIELDS is given by f.csv too\nvek-mod: nothing changed\n");
  EXPECT_EQ(sums_in(game.path()), sums);
}

TEST_F(CsvTool, ASheetOfATableChangedSinceIsRefusedAndOthersAreNot) {
  // The game's TECHFIELDS changed after the export, its WEAPONS not.
  const test::temp_dir other;
  for (const std::string& f : {exe, lbx}) fs::copy_file(game.file(f), other.file(f));
  // The edit is made in a copy and carried over afterwards, so the sheets exported in SetUp still
  // describe the older TECHFIELDS.
  test::write_file(other.file("t.txt"), edit(script, ", 2270,2169073052,", ", 2300,2169073052,"));
  ASSERT_EQ(test::run_vek(other.path(), {"t.txt"}).status, 0);
  // Written over, not copied: copy_file cannot replace a file on Windows'
  // side of the library.
  for (const std::string& f : {exe, lbx}) test::write_file(game.file(f), test::read_file(other.file(f)));
  const auto changed = sums_in(game.path());
  sheet w(exported("WEAPONS"));
  w.cell(0, "1") = "1";
  test::write_file(game.file("WEAPONS.csv"), w.text());
  // One stale sheet stops the whole import: the edit in WEAPONS.csv, fine by itself, is not made
  // either.
  const auto r = test::run_vekmod(game.path(), {"import", "sheets/TECHFIELDS.csv", "WEAPONS.csv"});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(
      r.err,
      "sheets/TECHFIELDS.csv: the game's TECHFIELDS changed since it was exported: export it again and make "
      "the edits there\nvek-mod: nothing changed\n");
  EXPECT_EQ(sums_in(game.path()), changed);
  // The fingerprint belongs to a single table, so a sheet of WEAPONS stays good while TECHFIELDS
  // has moved on.
  const auto alone = test::run_vekmod(game.path(), {"import", "WEAPONS.csv"});
  EXPECT_EQ(alone.status, 0) << alone.err;
  EXPECT_EQ(alone.out, "WEAPONS.csv: 1 changed, 0 already applied\n");
}

TEST_F(CsvTool, AnImportIsListedAndRemovedAsAMod) {
  sheet s(exported("TECHFIELDS"));
  s.cell(0, "3") = "2400";
  test::write_file(game.file("edit.csv"), s.text());
  // A dry run ends with status 0 even though the sheet holds a change, unlike an import with -o.
  ASSERT_EQ(test::run_vekmod(game.path(), {"import", "--dry-run", "edit.csv"}).status, 0);
  EXPECT_EQ(sums_in(game.path()), sums);
  const auto r = test::run_vekmod(game.path(), {"import", "edit.csv"});
  ASSERT_EQ(r.status, 0) << r.err;
  const auto after = sums_in(game.path());
  EXPECT_NE(after, sums);
  const auto list = test::run_vekmod(game.path(), {"list"});
  EXPECT_EQ(list.status, 0) << list.err;
  // The 8 names are the hostile ones that SetUp put in by script. They belong to no mod and are
  // counted apart from the one field of the import.
  EXPECT_EQ(list.out,
            "vek-originals: edition " + edition1 +
                "\n1 edit.csv: 1 field, applied\nEdited outside mods: 0 fields and 8 names in 1 table\n");
  const auto gone = test::run_vekmod(game.path(), {"remove", "edit.csv"});
  EXPECT_EQ(gone.status, 0) << gone.err;
  EXPECT_EQ(gone.out, "Removed 0001-edit.csv.\n");
  // Removal goes back to the state before the import, with the names edited outside mods still in
  // place, and not to the game as first generated.
  EXPECT_EQ(sums_in(game.path()), sums);
}

TEST_F(CsvTool, ANameWithACRIsRefusedByTheExportAndNothingIsWritten) {
  // TF11's name holds a line end: the archive's LF made CR LF.
  std::string archive = test::read_file(game.file(lbx));
  // Both strings have 22 bytes: the CR takes one and the last letter of "line" is given up for it.
  // The archive keeps its length, and whatever lies behind the name stays where it was.
  archive =
      edit(archive, std::string("first line\nsecond line", 22), std::string("first line\r\nsecond lin", 22));
  test::write_file(game.file(lbx), archive);
  fs::create_directory(game.file("none"));
  const auto r = test::run_vekmod(game.path(), {"export", "-o", "none"});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err,
            "vek-mod: TECHFIELDS TF11 name: the name holds a CR, which a spreadsheet cannot keep: nothing "
            "written\n");
  // The check covers all tables before a file is written, so the directory stays empty and no
  // partial export is left behind.
  EXPECT_TRUE(test::files_in(game.file("none")).empty());
  // Only the tables asked for are checked: WEAPONS has no such name and is written, without -o
  // into the game's own directory.
  const auto other = test::run_vekmod(game.path(), {"export", "WEAPONS"});
  EXPECT_EQ(other.status, 0) << other.err;
  EXPECT_EQ(test::read_file(game.file("WEAPONS.csv")), exported("WEAPONS"));
}

TEST_F(CsvTool, ExportAndImportRefuseWhatTheyCannotDo) {
  struct refusal {
    std::vector<std::string> args;
    std::string first_line;
  };
  const std::vector<refusal> cases = {
      {{"export", "TECHFIELD"}, "vek-mod: no table has the keyword TECHFIELD"},
      {{"export", "-o"}, "vek-mod: -o needs a directory"},
      {{"export", "-o", "sheets/ARMOUR.csv"}, "vek-mod: sheets/ARMOUR.csv: not a directory"},
      {{"import"}, "vek-mod: import needs at least one file"},
      {{"import", "missing.csv"}, "missing.csv: could not be opened or read"},
      {{"import", "-o", exe, "sheets/ARMOUR.csv"},
       "vek-mod: orion2~1.exe: that names a game file or the kept originals"},
  };
  for (const refusal& c : cases) {
    const auto r = test::run_vekmod(game.path(), c.args);
    EXPECT_EQ(r.status, 2) << c.first_line;
    // Just the first line is compared; the tool may print more after it. Without a line end find
    // gives npos and the whole text is taken.
    EXPECT_EQ(r.err.substr(0, r.err.find('\n')), c.first_line);
    EXPECT_EQ(sums_in(game.path()), sums);
  }
}

// ---- through LibreOffice Calc ------------------------------------------

#ifndef _WIN32
/// Whether soffice can be run; in CI, which installs it, its absence fails.
bool have_calc() {
  if (std::system("command -v soffice >/dev/null 2>&1") == 0) return true;
  const char* ci = std::getenv("CI");
  // The failure is recorded here and the caller then skips; googletest counts a test with a
  // recorded failure as failed, skipped or not.
  if (ci != nullptr && std::string(ci) == "true")
    ADD_FAILURE() << "soffice is missing in CI (libreoffice-calc-nogui)";
  return false;
}

/// Every file of `in` opened and saved by Calc into `out` with its default
/// settings, in one run, under a profile of the test's own.
void through_calc(const test::temp_dir& profile, const std::string& in, const std::string& out) {
  // The shell changes into `in` first, so that *.csv expands to bare names there. A run that hangs
  // is ended after 300 seconds with a status other than 0, which the assertion below catches.
  std::string cmd = "cd '" + in + "' && timeout 300 soffice -env:UserInstallation=file://" + profile.path() +
                    " --headless --convert-to csv --outdir '" + out + "' *.csv >/dev/null 2>&1";
  ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
  // The status alone does not show that each file was converted, so the names on both sides are
  // compared; this needs `out` to be empty beforehand.
  EXPECT_EQ(test::files_in(out), test::files_in(in));
}

TEST_F(CsvTool, SheetsSavedByCalcImportAsTheyWereMeant) {
  if (!have_calc()) GTEST_SKIP() << "needs soffice (libreoffice-calc-nogui)";
  // Every table as exported; three edited, and the same sorted by name,
  // as Calc's sort would leave them: each then opened and saved by Calc.
  const test::temp_dir in;
  const test::temp_dir out;
  const test::temp_dir profile;
  for (const std::string& f : test::files_in(game.file("sheets")))
    fs::copy_file(game.file("sheets/" + f), in.file(f));
  auto s = sheets_of({"TECHFIELDS", "BUILDINGS", "WEAPONS"}, game.file("sheets"));
  edits_of_each_kind.in_sheets(s);
  for (auto& [k, named] : s) {
    sheet& sh = named;  // a name of its own, which a lambda may take
    // Saved before the sort, which reorders the same sheet in place: the edited file keeps the
    // order of the export, the sorted one does not.
    test::write_file(in.file("edited-" + k + ".csv"), sh.text());
    std::sort(sh.rows.begin() + 2, sh.rows.end(), [&sh](const auto& a, const auto& b) {
      return a.at(sh.column("name")) < b.at(sh.column("name"));
    });
    test::write_file(in.file("sorted-" + k + ".csv"), sh.text());
  }
  through_calc(profile, in.path(), out.path());
  std::vector<std::string> plain;
  for (const std::string& f : test::files_in(out.path())) {
    // The edited and sorted sheets have a - in their names and the plain ones do not. The test
    // looks at the bare name, because the directory's path might hold a - of its own.
    if (f.find('-') == std::string::npos) plain.push_back(out.path() + "/" + f);
  }
  ASSERT_EQ(plain.size(), 22U);
  const auto r = test::run_vekmod(game.path(), args({"import"}, plain));
  EXPECT_EQ(r.status, 0) << r.err;
  // Opening and saving all 22 tables in Calc must not alter a single field, the names that look
  // like numbers and formulas included.
  EXPECT_EQ(sums_in(game.path()), sums);
  const std::string tf = test::read_file(out.file("TECHFIELDS.csv"));
  // The search begins with LF alone, so it matches whether Calc ends its rows with LF or with CR
  // LF.
  EXPECT_NE(tf.find("\n14,TF14,'=1+1,"), std::string::npos) << "Calc kept no ' before a formula";

  const auto edited = translated(edits_of_each_kind.script);
  for (const std::string kind : {"edited-", "sorted-"}) {
    // These imports do change the game files, so each kind starts from its own copy; otherwise the
    // sorted sheets would meet a game that already holds the edits and whose tables no longer fit
    // their fingerprints.
    const test::temp_dir copy;
    for (const std::string& f : {exe, lbx}) fs::copy_file(game.file(f), copy.file(f));
    std::vector<std::string> files;
    for (const std::string k : {"TECHFIELDS", "BUILDINGS", "WEAPONS"})
      files.push_back(out.file(kind + k + ".csv"));
    const auto e = test::run_vekmod(copy.path(), args({"import"}, files));
    EXPECT_EQ(e.status, 0) << kind << e.err;
    EXPECT_EQ(sums_in(copy.path()), edited) << kind;
  }
}
#endif

}  // namespace
}  // namespace vek
