// End-to-end runs of the built vek-mod on sample games: diff, apply and
// restore, their messages, exit statuses and the game files they leave.
#include <gtest/gtest.h>
#include <sys/stat.h>
#ifndef _WIN32
#include <fcntl.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <map>
#include <string>
#include <vector>

#include "crc32.h"
#include "test_util.h"

namespace vek {
namespace {

namespace fs = std::filesystem;
using test::exe;
using test::lbx;

/// The texts one after another.
std::string joined(std::initializer_list<std::string_view> texts) {
  std::string out;
  for (const std::string_view t : texts) out.append(t);
  return out;
}

// What vek-mod prints after a usage error.
constexpr const char* usage_text =
    "Usage: vek-mod diff [BASE [NEW]] [-o FILE] [--stat] [--any-edition]\n"
    "                    [--title T] [--author A] [--mod-version V]\n"
    "       vek-mod apply [--dry-run] [--later-wins] [--any-edition] MOD...\n"
    "       vek-mod restore [--any-edition]\n"
    "       vek-mod list [-v]\n"
    "       vek-mod remove [--dry-run] [--later-wins] MOD...\n"
    "       vek-mod merge [-o FILE] [--title T] [--author A] [--mod-version V]\n"
    "                     MOD...\n"
    "       vek-mod export [-o DIR] [KEYWORD...]\n"
    "       vek-mod import [--dry-run] [-o FILE] CSV...\n";
// An edition reads LENGTH:CRC. A modded game still counts as its old edition in the tests below,
// and putting the executable of seed 2 among the kept originals is enough to make them edition2.
const std::string edition1 = "2097152:038678f7";  // vek-mkgame DIR 1
const std::string edition2 = "2097152:87c1ecaf";  // vek-mkgame DIR 2
const std::string header1 = "%vekmod=1\n%edition=" + edition1 + "\n";

/// `s` with its only occurrence of `from` replaced by `to`.
std::string edit(std::string s, const std::string& from, const std::string& to) {
  // Exactly one occurrence is demanded, so an edit cannot land on another record. When nothing is
  // found, at + 1 wraps to 0 and the second search finds nothing either, so only the first check
  // reports. The replacement is guarded because replace at npos would throw.
  const std::size_t at = s.find(from);
  EXPECT_NE(at, std::string::npos) << "no " << from;
  EXPECT_EQ(s.find(from, at + 1), std::string::npos) << "more than one " << from;
  if (at != std::string::npos) s.replace(at, from.size(), to);
  return s;
}

/// A path of the tests (no control bytes in it) as a message shows it: a
/// Windows path's backslashes doubled.
std::string as_shown(const std::string& path) {
  // For example C:\tmp becomes C:\\tmp, and a path without backslashes comes back unchanged.
  std::string s;
  for (const char ch : path) s += ch == '\\' ? std::string("\\\\") : std::string(1, ch);
  return s;
}

/// One edit of an extracted script: its text before and after.
struct script_edit {
  // Both texts are in the script's own notation, quotes doubled inside a quoted name, and `from`
  // must occur once in the script at the moment the edit is made.
  std::string from;
  std::string to;
};

// Edits of the sample script of seed 1, one per kind of value.
const script_edit version{"\"Orion2 sample 1.40\"", "\"Orion2 faster\""};
// The neighbouring column stands in the pattern because edit() insists on a single match; the
// number 2270 alone might not give one.
const script_edit tf0_col3{", 2270,2169073052,", ", 2400,2169073052,"};
// The new name holds doubled quotes, the mod format's own "->" and ":" and a line end, so it tests
// that a name is read by its quotes and not by separators. The CR is dropped by the translation:
// the mod expected below has a bare line feed.
const script_edit tf1_name{"\"Say \"\"hi\"\"\"", "\"Say \"\"bye\"\" ->: now\r\nand more\""};
// The new value is padded to the five characters of the old one, which keeps the script's columns
// aligned.
const script_edit tech0_col1{"\"Stellar Stellar 83\"   ,14853,", "\"Stellar Stellar 83\"   ,    1,"};
// Turns a plain number into a reference by label. The same reference can be given by number: a
// later test writes 60421->7 and expects the game files that TF7 gives.
const script_edit building0_ref{"\"Warp Warp 295\"                           ,14739,   60421,",
                                "\"Warp Warp 295\"                           ,14739,     TF7,"};
// The last two bits go from 01 to 10, so two bits of the row change while the mod still has one
// line for it.
const script_edit weapon0_bits{"1001100001001101,25883", "1001100001001110,25883"};
// Only the value is edited here: the names of PLANETPROD cannot be changed, as the error cases
// further down state.
const script_edit planetprod0{"\"Ultra Poor\",246;", "\"Ultra Poor\",247;"};

/// The files of a game directory that a run may change.
struct game_bytes {
  // Inside this struct the two names hide the file-name constants of the same spelling; bytes_in()
  // below uses the constants to build its paths.
  std::string exe;
  std::string lbx;
  bool operator==(const game_bytes&) const = default;
};

// Works for any folder that holds both files under their usual names, so the tests also call it on
// vek-originals to compare the kept copies with the base game.
game_bytes bytes_in(const std::string& dir) {
  return {test::read_file(dir + "/" + exe), test::read_file(dir + "/" + lbx)};
}

/// What shows that a file was not written: its inode and its time.
struct file_stamp {
  // Together the two fields catch both ways of writing: a file replaced by a rename has another
  // inode, and one written in place has another time.
  unsigned long long inode = 0;
  fs::file_time_type time;
  bool operator==(const file_stamp&) const = default;
};
file_stamp stamp_of(const std::string& path) {
  // The structure starts zeroed, so a failed stat still gives a defined inode after its failure is
  // recorded. The time is then read with the overload that throws when the file is missing.
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return {static_cast<unsigned long long>(st.st_ino), fs::last_write_time(path)};
}
std::vector<file_stamp> stamps_in(const std::string& dir) {
  std::vector<file_stamp> s;
  // The fixed order lets two results be compared position by position. All four files must exist,
  // so this is called only once a run has kept the originals.
  for (const std::string& f : {exe, lbx, "vek-originals/" + exe, "vek-originals/" + lbx})
    s.push_back(stamp_of(std::string(dir).append("/").append(f)));
  return s;
}

/// The checksums of a game directory's files.
std::vector<std::uint64_t> sums_in(const std::string& dir) {
  // Checksums, not bytes, so that a failing EXPECT_EQ prints two short numbers for each side and
  // not the files' contents.
  return {test::checksum(dir + "/" + exe), test::checksum(dir + "/" + lbx)};
}

// Builds the sample game of seed 1 anew for each test and keeps its bytes and its extracted script
// in memory. The tests copy the game out of `base` with fresh() or translated() and run the
// programs in those copies, so `base` stays the unmodified reference that results are compared
// with.
class ModTool : public testing::Test {
 protected:
  // A fatal failure here keeps the test body from running, so the tests may rely on base_bytes and
  // script being filled.
  void SetUp() override {
    test::make_game(base.path(), 1);
    base_bytes = bytes_in(base.path());
    ASSERT_EQ(test::run_vek(base.path(), {"-e", "s.txt"}).status, 0);
    script = test::read_file(base.file("s.txt"));
    // The text lives in `script` from here on; without the file, `base` offers the game files to
    // copy and no script beside them.
    fs::remove(base.file("s.txt"));
  }

  /// A fresh copy of the base game in `dir`.
  void fresh(const test::temp_dir& dir) const {
    // Folders such as vek-mods and vek-originals go as well, hence remove_all. Tests that call
    // this in a loop depend on it: a log or kept originals from the case before would change the
    // next result.
    for (const std::string& f : test::files_in(dir.path())) fs::remove_all(dir.file(f));
    // copy_file without an option throws when the target exists, which is one more reason to empty
    // the directory first.
    for (const std::string& f : {exe, lbx}) fs::copy_file(base.file(f), dir.file(f));
  }

  /// The extracted script with `edits` made.
  std::string edited(const std::vector<script_edit>& edits) const {
    // The edits build on each other: each is searched for in the text the earlier ones left. An
    // edit whose pattern includes a name must therefore come before the edit that changes that
    // name.
    std::string s = script;
    for (const script_edit& e : edits) s = edit(s, e.from, e.to);
    return s;
  }

  /// A fresh copy of the base game in `dir`, translated by vek from the
  /// script with `edits` made, left in dir as "t.txt".
  void translated(const test::temp_dir& dir, const std::vector<script_edit>& edits) const {
    // Goes through vek itself, so besides the new game files the directory then holds
    // vek-originals with the base game, which a diff without operands compares with. The
    // assertions end only this helper, not the test that called it.
    fresh(dir);
    test::write_file(dir.file("t.txt"), edited(edits));
    const auto r = test::run_vek(dir.path(), {"t.txt"});
    ASSERT_EQ(r.status, 0) << r.output;
  }

  /// A fresh copy of the base game in `dir` with `mods` applied, one run
  /// each: its checksums after.
  std::vector<std::uint64_t> applied_one_run_each(const test::temp_dir& dir,
                                                  const std::vector<std::string>& mods) const {
    // The directory is emptied here, so the mods must be given by paths that lie outside it.
    fresh(dir);
    for (const std::string& m : mods) {
      const auto r = test::run_vekmod(dir.path(), {"apply", m});
      EXPECT_EQ(r.status, 0) << m << ": " << r.err;
    }
    // Taken after the last run, so the result stands for the whole stack of mods, in the order
    // given.
    return sums_in(dir.path());
  }

  test::temp_dir base;
  game_bytes base_bytes;
  std::string script;
};

// The mod of the edits above, as diff writes it: each record without a
// label named in a comment.
const std::string every_kind_mod = header1 +
                                   "\n[GAMEVER]\n"
                                   "// #0 Orion2 sample 1.40\n"
                                   "#0 name: \"Orion2 sample 1.40\" -> \"Orion2 faster\"\n"
                                   "\n[TECHFIELDS]\n"
                                   "TF0 3: 2270 -> 2400\n"
                                   "TF1 name: \"Say \"\"hi\"\"\" -> \"Say \"\"bye\"\" ->: now\nand more\"\n"
                                   "\n[TECHNOLOGIES]\n"
                                   "Tech0 1: 14853 -> 1\n"
                                   "\n[BUILDINGS]\n"
                                   "// #0 Warp Warp 295\n"
                                   "#0 2: 60421 -> TF7\n"
                                   "\n[WEAPONS]\n"
                                   "// #0 Fusion Plasma 397\n"
                                   "#0 7: 1001100001001101 -> 1001100001001110\n"
                                   "\n[PLANETPROD]\n"
                                   "// #0 Ultra Poor\n"
                                   "#0 1: 246 -> 247\n";

// ---- diff ------------------------------------------------------------------

TEST_F(ModTool, ADiffAppliedToAFreshCopyGivesTheModdedGame) {
  // Takes seven edits along two routes, a translated script and a diff applied to a fresh copy,
  // and expects the same bytes from both.
  test::temp_dir modded;
  translated(modded, {version, tf0_col3, tf1_name, tech0_col1, building0_ref, weapon0_bits, planetprod0});
  // Without operands, diff compares vek-originals, left there by the translation, with the game in
  // the current directory.
  const auto d = test::run_vekmod(modded.path(), {"diff"});
  // Status 1 means that differences were found, as with the diff utility; 0 stands for none and 2
  // for an error.
  EXPECT_EQ(d.status, 1) << d.err;
  EXPECT_EQ(d.err, "");
  EXPECT_EQ(d.out, every_kind_mod);
  // Made again, the same text; --stat counts it.
  EXPECT_EQ(test::run_vekmod(modded.path(), {"diff"}).out, d.out);
  // The lines add up to five fields and two names, the same seven changes that the apply below
  // counts.
  const auto stat = test::run_vekmod(modded.path(), {"diff", "--stat"});
  EXPECT_EQ(stat.status, 1);
  EXPECT_EQ(stat.out,
            "GAMEVER: 0 fields, 1 names\n"
            "TECHFIELDS: 1 fields, 1 names\n"
            "TECHNOLOGIES: 1 fields, 0 names\n"
            "BUILDINGS: 1 fields, 0 names\n"
            "WEAPONS: 1 fields, 0 names\n"
            "PLANETPROD: 1 fields, 0 names\n");

  test::temp_dir game;
  fresh(game);
  test::write_file(game.file("m.vekmod"), d.out);
  const auto a = test::run_vekmod(game.path(), {"apply", "m.vekmod"});
  EXPECT_EQ(a.status, 0) << a.err;
  EXPECT_EQ(a.out, "m.vekmod: 7 changed, 0 already applied\n");
  EXPECT_EQ(a.err, "");
  // The strongest check of the test: applying the mod must give both files byte for byte as the
  // translation did, not just the same values on a second look.
  EXPECT_TRUE(bytes_in(game.path()) == bytes_in(modded.path())) << "apply and translation differ";
  EXPECT_TRUE(bytes_in(game.file("vek-originals")) == base_bytes) << "the originals were not kept";
}

TEST_F(ModTool, WhatAModSaysOfItselfIsWrittenByDiffAndShownByApply) {
  test::temp_dir modded;
  translated(modded, {tf0_col3});
  // Each case makes this same single change, so the cases differ only in the header lines between
  // edition and section.
  const std::string body = "\n[TECHFIELDS]\nTF0 3: 2270 -> 2400\n";
  struct c {
    std::vector<std::string> options;
    std::string header;  // the lines diff writes after the edition
    std::string shown;   // what apply says before the counts
  };
  // The header lines come in the order title, version, author, whatever the order of the options.
  // Blanks at the end of a text are dropped, an empty text gives no line at all, and of an option
  // given twice the last counts. Apply shows the same three facts in the same order, leaving out
  // what is absent.
  const c cases[] = {
      {{}, "", ""},
      // No quote in an argument: Windows' reading of a command line would
      // take it (the unit tests write and read quotes).
      {{"--title", "Rival weapons  ", "--mod-version", "1.2", "--author", "Ann Bo"},
       "%title=Rival weapons\n%version=1.2\n%author=Ann Bo\n",
       "\"Rival weapons\" version 1.2 by Ann Bo: "},
      {{"--author", "Ann", "--title", ""}, "%author=Ann\n", "by Ann: "},
      {{"--mod-version", "2", "--mod-version", "3"}, "%version=3\n", "version 3: "},
  };
  test::temp_dir game;
  for (const c& k : cases) {
    SCOPED_TRACE(k.header);
    std::vector<std::string> args = {"diff", "-o", "m.vekmod"};
    // The options follow the -o pair, so options and output name can be mixed without either
    // taking the other's argument.
    args.insert(args.end(), k.options.begin(), k.options.end());
    const auto d = test::run_vekmod(modded.path(), args);
    EXPECT_EQ(d.status, 1) << d.err;
    EXPECT_EQ(d.err, "");
    const std::string made = test::read_file(modded.file("m.vekmod"));
    EXPECT_EQ(made, joined({header1, k.header, body}));
    fresh(game);
    test::write_file(game.file("m.vekmod"), made);
    // The order matters: the dry run leaves the game as it was, so the second run still finds one
    // change to make. The other way round, the dry run would count one value already applied.
    for (const char* how : {"--dry-run", "--later-wins"}) {
      const auto a = test::run_vekmod(game.path(), {"apply", how, "m.vekmod"});
      EXPECT_EQ(a.status, 0) << a.err;
      EXPECT_EQ(a.out, "m.vekmod: " + k.shown + "1 changed, 0 already applied\n");
    }
  }
  // What a header line cannot hold is refused before anything is read;
  // --version is the program's own wherever it stands.
  const std::string usage = usage_text;
  struct refused {
    std::vector<std::string> args;
    std::string why;
  };
  // Each text breaks one rule of a header line: it is missing, it holds a line end that would
  // begin a line of its own, or it is one byte longer than the 200 allowed.
  const refused wrong[] = {
      {{"diff", "--title"}, "--title needs a text"},
      {{"diff", "--author", "Ann\nvek-mod: done"}, "--author holds a control byte"},
      {{"diff", "--mod-version", std::string(201, '9'), "-o", "m.vekmod"},
       "--mod-version has 201 bytes, at most 200"},
  };
  // The file of the last case goes first, so that its absence after the loop shows that the
  // refused runs wrote nothing.
  fs::remove(modded.file("m.vekmod"));
  for (const refused& k : wrong) {
    SCOPED_TRACE(k.why);
    const auto r = test::run_vekmod(modded.path(), k.args);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "vek-mod: " + k.why + "\n" + usage);
  }
  EXPECT_FALSE(fs::exists(modded.file("m.vekmod")));
  // Here --version stands where the value of --mod-version is expected, and still prints the
  // program's version with status 0.
  const auto v = test::run_vekmod(modded.path(), {"diff", "--mod-version", "--version"});
  EXPECT_EQ(v.status, 0);
  EXPECT_EQ(v.out, "vek-mod 0.3\n");
}

TEST_F(ModTool, ACommentNamesEachRecordWithoutALabelOnOneLine) {
  // The base game's BUILDINGS #0 holds a name with a line end: shown, it
  // cannot make a line of its own in the mod.
  const script_edit forged{"\"Warp Warp 295\"", "\"Warp\nTF0 3: 2270 -> 1\""};
  test::temp_dir base_game;
  translated(base_game, {forged});
  test::temp_dir modded;
  // The order of the edits counts: building0_ref finds its record by the name "Warp Warp 295",
  // which the forged edit then replaces. The other way round edit() would find nothing.
  translated(modded, {building0_ref, forged, weapon0_bits});
  // With two operands the first is BASE and the second NEW. Both games hold the forged name, so
  // the name itself is no difference and appears only in the comment.
  const auto d = test::run_vekmod(modded.path(), {"diff", base_game.path(), "."});
  EXPECT_EQ(d.status, 1) << d.err;
  EXPECT_EQ(d.out, header1 +
                       "\n[BUILDINGS]\n"
                       "// #0 Warp\\x0aTF0 3: 2270 -> 1\n"
                       "#0 2: 60421 -> TF7\n"
                       "\n[WEAPONS]\n"
                       "// #0 Fusion Plasma 397\n"
                       "#0 7: 1001100001001101 -> 1001100001001110\n");
  // The kept originals still hold the name from before the forged edit. Without them, the game as
  // it stands now becomes the one the apply keeps and starts from.
  fs::remove_all(base_game.file("vek-originals"));
  test::write_file(base_game.file("m.vekmod"), d.out);
  const auto a = test::run_vekmod(base_game.path(), {"apply", "m.vekmod"});
  EXPECT_EQ(a.status, 0) << a.err;
  // Two changes, the BUILDINGS and the WEAPONS line. Had the name's line end been written raw, its
  // rest would have stood in the mod as a change line of its own.
  EXPECT_EQ(a.out, "m.vekmod: 2 changed, 0 already applied\n");
  EXPECT_TRUE(bytes_in(base_game.path()) == bytes_in(modded.path()));
}

TEST_F(ModTool, ADiffOfAScriptIsTheDiffOfTheGameItTranslatesTo) {
  test::temp_dir modded;
  translated(modded, {version, tf0_col3, tf1_name, tech0_col1, building0_ref, weapon0_bits, planetprod0});
  // NEW may be a script as well as a directory: t.txt is the script the game was translated from,
  // so its diff must be the very text that the diff of the game gives.
  const auto of_script = test::run_vekmod(modded.path(), {"diff", "vek-originals", "t.txt"});
  EXPECT_EQ(of_script.status, 1) << of_script.err;
  EXPECT_EQ(of_script.out, every_kind_mod);
  // The script as extracted: no change, status 0, the header alone.
  test::write_file(modded.file("same.txt"), script);
  const auto none = test::run_vekmod(modded.path(), {"diff", "vek-originals", "same.txt"});
  EXPECT_EQ(none.status, 0) << none.err;
  EXPECT_EQ(none.out, header1);
  // With nothing to count, --stat prints nothing at all, not even the header that a mod would
  // have.
  const auto none_stat = test::run_vekmod(modded.path(), {"diff", "--stat", "vek-originals", "same.txt"});
  EXPECT_EQ(none_stat.status, 0);
  EXPECT_EQ(none_stat.out, "");
  // The game against itself.
  const auto itself = test::run_vekmod(modded.path(), {"diff", ".", "."});
  EXPECT_EQ(itself.status, 0) << itself.err;
  EXPECT_EQ(itself.out, header1);
}

TEST_F(ModTool, DiffErrorsStopWithStatus2AndSayWhy) {
  test::temp_dir game;
  fresh(game);
  test::temp_dir other;
  test::make_game(other.path(), 2);
  test::write_file(game.file("bad.txt"), "%version=0.3\n[GAMEVER]\n\"x\";\n");
  // 35 bytes, one more than the 34 that the version string's room holds according to the error
  // cases below.
  test::write_file(game.file("long.txt"), edit(script, version.from, "\"" + std::string(35, 'V') + "\""));
  struct c {
    const char* what;
    std::vector<std::string> args;
    std::string err;
  };
  // The cases share one game directory: each must fail without writing, so none needs the game
  // made anew, and the loop checks the game's bytes after each.
  const c cases[] = {
      {"no vek-originals yet",
       {"diff"},
       "vek-mod: there is no vek-originals here: no translation or apply has kept the game files yet\n"},
      {"another edition",
       {"diff", ".", other.path()},
       "vek-mod: . is of edition " + edition1 + ", " + as_shown(other.path()) + " of edition " + edition2 +
           " (--any-edition compares them all the same)\n"},
      {"a script that is none",
       {"diff", ".", "orion2~1.exe"},
       "vek-mod: orion2~1.exe: no script: its first line lacks %version=0.3\n"},
      {"a broken script", {"diff", ".", "bad.txt"}, "vek-mod: bad.txt:4: [END] expected\n"},
      {"a version string too long",
       {"diff", ".", "long.txt"},
       "vek-mod: long.txt: the version string is too long for the base game's room\n"},
      {"a script that cannot be opened",
       {"diff", ".", "missing.txt"},
       "vek-mod: missing.txt: could not be opened\n"},
      {"a base that is no directory",
       {"diff", "missing", "."},
       "vek-mod: missing: not a directory that can be opened\n"},
      {"-o onto a game file",
       {"diff", ".", ".", "-o", "techname.lbx"},
       "vek-mod: techname.lbx: that names a game file or the kept originals\n"},
  };
  for (const c& k : cases) {
    SCOPED_TRACE(k.what);
    const auto r = test::run_vekmod(game.path(), k.args);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, k.err);
    EXPECT_TRUE(bytes_in(game.path()) == base_bytes);
  }
#ifndef _WIN32
  // A link to a game file, or to a kept one, is no file to write into.
  fs::create_symlink(exe, game.file("x.vekmod"));
  // The link has a harmless name of its own, so the refusal must come from where it leads. The
  // checks after it make sure that neither the game file nor the link was replaced.
  const auto linked = test::run_vekmod(game.path(), {"diff", ".", ".", "-o", "x.vekmod"});
  EXPECT_EQ(linked.status, 2);
  EXPECT_EQ(linked.err, "vek-mod: x.vekmod: that names a game file or the kept originals\n");
  EXPECT_TRUE(bytes_in(game.path()) == base_bytes);
  EXPECT_TRUE(fs::is_symlink(game.file("x.vekmod")));
#endif
  // Another edition, compared all the same: the base's edition.
  const auto any = test::run_vekmod(game.path(), {"diff", "--any-edition", "--stat", ".", other.path()});
  EXPECT_EQ(any.status, 1) << any.err;
  // Only the first line is compared, since two games of different seeds differ in many tables.
  EXPECT_EQ(any.out.substr(0, any.out.find('\n')), "TECHFIELDS: 581 fields, 69 names");
  const auto any_mod = test::run_vekmod(game.path(), {"diff", "--any-edition", ".", other.path()});
  // The mod carries the edition of BASE although NEW is of the other one, because its OLD values
  // come from BASE.
  EXPECT_EQ(any_mod.out.substr(0, header1.size()), header1);
}

TEST_F(ModTool, KeptOriginalsThatOthersMayWriteAreNoBaseForADiff) {
  // A folder that the group or others may write holds what someone else
  // chose: its files would set the mod's OLD values and its edition.
  test::temp_dir game;
  translated(game, {tf0_col3});
  // Adding the bit keeps the owner's rights. Setting the permissions outright would leave the
  // folder closed to its owner, and the diff would fail for another reason.
  fs::permissions(game.file("vek-originals"), fs::perms::others_write, fs::perm_options::add);
  const auto r = test::run_vekmod(game.path(), {"diff"});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(
      r.err,
      "vek-mod: vek-originals is refused: it must be a directory of your own that no one else may write\n");
  // Named on the command line, the same folder is the user's choice.
  EXPECT_EQ(test::run_vekmod(game.path(), {"diff", "vek-originals", "."}).status, 1);
}

TEST_F(ModTool, DiffIntoAFileReplacesItWholeWithoutABackup) {
  test::temp_dir modded;
  translated(modded, {tf0_col3});
  // Much longer than the mod that replaces it, so a write over the old bytes without cutting the
  // file would leave a tail of x.
  test::write_file(modded.file("m.vekmod"), std::string(100000, 'x'));
#ifndef _WIN32
  // A second name for the same inode. A new file renamed into place leaves the old bytes under
  // this name, while a write in place would change them here too.
  fs::create_hard_link(modded.file("m.vekmod"), modded.file("link"));
#endif
  // Listed after the link is made, so the comparison at the end shows that neither a backup nor a
  // temporary file was left.
  const std::vector<std::string> before = test::files_in(modded.path());
  const auto r = test::run_vekmod(modded.path(), {"diff", "-o", "m.vekmod"});
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(test::read_file(modded.file("m.vekmod")), header1 + "\n[TECHFIELDS]\nTF0 3: 2270 -> 2400\n");
#ifndef _WIN32
  EXPECT_EQ(test::read_file(modded.file("link")), std::string(100000, 'x')) << "written in place";
#endif
  EXPECT_EQ(test::files_in(modded.path()), before);
  // A new file, and --stat into a file.
  const auto s = test::run_vekmod(modded.path(), {"diff", "--stat", "-o", "stat.txt"});
  EXPECT_EQ(s.status, 1);
  EXPECT_EQ(test::read_file(modded.file("stat.txt")), "TECHFIELDS: 1 fields, 0 names\n");
}

/// `archive` with two bytes of the name of archive record `k` (from 1) made CR
/// LF, as another tool may write a name.
std::string with_cr_lf(std::string archive, std::size_t k) {
  // The names follow one another from this offset, each ended by a NUL. Every pass of the loop
  // steps over one of them, so after k passes `at` is the start of the name with index k counted
  // from 0: for k = 13, the one checked below as archive_names(...)[13].
  std::size_t at = 2048;
  for (std::size_t i = 0; i < k; ++i) at = archive.find('\0', at) + 1;
  // The name needs at least four bytes: the first is kept, two become CR LF, and something must
  // remain after them.
  EXPECT_GT(archive.find('\0', at), at + 3) << "a name too short for CR LF";
  // Two bytes are replaced by two, so the archive's length and the place of everything behind the
  // name stay the same.
  archive.replace(at + 1, 2, "\r\n");
  return archive;
}

TEST_F(ModTool, ANameWithCrLfIsLeftOutWhereOnlyATranslationChangedItElseRefused) {
  // The kept originals name TF13 and TF14 with CR LF inside; the script
  // that a translation reads drops every CR.
  test::temp_dir game;
  fresh(game);
  // The inner call treats the name at 13 and the outer one at 14. Since the length does not
  // change, the second scan still counts the right NULs.
  test::write_file(game.file(lbx), with_cr_lf(with_cr_lf(base_bytes.lbx, 13), 14));
  const game_bytes kept = bytes_in(game.path());
  ASSERT_EQ(test::archive_names(kept.lbx)[13], "G\r\nviton Hyper 13");
  ASSERT_EQ(test::run_vek(game.path(), {"-e", "s.txt"}).status, 0);
  // Extracted anew because the script kept by the fixture has these two names without the CR LF.
  const std::string crlf_script = test::read_file(game.file("s.txt"));
  // TF0 3 is the one intended change; the two names change only as a side effect of the
  // translation.
  test::write_file(game.file("s.txt"), edit(crlf_script, tf0_col3.from, tf0_col3.to));
  ASSERT_EQ(test::run_vek(game.path(), {"s.txt"}).status, 0);
  // The CR is gone from the game file, so originals and game now differ in a name that nobody
  // edited. That is the difference diff has to recognise.
  ASSERT_EQ(test::archive_names(test::read_file(game.file(lbx)))[13], "G\nviton Hyper 13");

  const std::string left_out =
      ": left out: its only change is CR bytes that a translation dropped, which a mod cannot carry\n";
  // One note for each of the two names. They go to standard error, so the mod on standard output
  // stays a clean text to redirect.
  const std::string notes =
      "vek-mod: TECHFIELDS TF13 name" + left_out + "vek-mod: TECHFIELDS TF14 name" + left_out;
  const auto d = test::run_vekmod(game.path(), {"diff"});
  // Status 1 comes from the TF0 3 line. The names that are left out are told but appear neither in
  // the mod nor in the counts.
  EXPECT_EQ(d.status, 1);
  EXPECT_EQ(d.err, notes);
  EXPECT_EQ(d.out, header1 + "\n[TECHFIELDS]\nTF0 3: 2270 -> 2400\n");
  const auto stat = test::run_vekmod(game.path(), {"diff", "--stat"});
  EXPECT_EQ(stat.status, 1);
  EXPECT_EQ(stat.err, notes);
  EXPECT_EQ(stat.out, "TECHFIELDS: 1 fields, 0 names\n");
  // Of the script itself, the same.
  const auto of_script = test::run_vekmod(game.path(), {"diff", "vek-originals", "s.txt"});
  EXPECT_EQ(of_script.err, notes);
  EXPECT_EQ(of_script.out, d.out);
  // The mod goes into another copy of the game of CR LF names.
  test::temp_dir other;
  // This game has the CR LF names still, and the mod must apply to it without a conflict because
  // it does not mention them.
  test::write_file(other.file(exe), kept.exe);
  test::write_file(other.file(lbx), kept.lbx);
  test::write_file(other.file("m.vekmod"), d.out);
  const auto a = test::run_vekmod(other.path(), {"apply", "m.vekmod"});
  EXPECT_EQ(a.status, 0) << a.err;
  EXPECT_EQ(a.err, "");
  EXPECT_EQ(a.out, "m.vekmod: 1 changed, 0 already applied\n");

  // A name of CR LF that changed otherwise: no mod at all, to either place.
  // (Extraction writes the LF of a name as CR LF.)
  test::write_file(game.file("s.txt"), edit(edit(crlf_script, tf0_col3.from, tf0_col3.to),
                                            "\"N\r\r\na Warp 14\"", "\"Renamed\""));
  ASSERT_EQ(test::run_vek(game.path(), {"s.txt"}).status, 0);
  // Taken after the second translation, so the loop can show that each refused run left the
  // directory and the game as they were.
  const std::vector<std::string> files = test::files_in(game.path());
  const game_bytes translated_bytes = bytes_in(game.path());
  // The mod to standard output, into a file and as counts only: an unrepresentable name stops all
  // three, so --stat does not report numbers for a mod that could not be written.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"diff"}, std::vector<std::string>{"diff", "-o", "m.vekmod"},
        std::vector<std::string>{"diff", "--stat"}}) {
    SCOPED_TRACE(args.back());
    const auto r = test::run_vekmod(game.path(), args);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(
        r.err,
        "vek-mod: TECHFIELDS TF14 name: the name holds CR LF, which a mod cannot carry: nothing written\n");
    EXPECT_EQ(test::files_in(game.path()), files);
    EXPECT_TRUE(bytes_in(game.path()) == translated_bytes);
  }
}

// ---- apply: several mods ---------------------------------------------------

/// A mod of the base game's edition with `body` after its header.
void write_mod(const test::temp_dir& dir, const std::string& name, const std::string& body,
               const std::string& edition = edition1) {
  test::write_file(dir.file(name), "%vekmod=1\n%edition=" + edition + "\n" + body);
}

TEST_F(ModTool, DiffIntoWhatIsNoRegularFileRefusesIt) {
  // Unlike a script, a mod goes into a file of its own: never into a
  // directory, a link's place or a device.
  test::temp_dir modded;
  translated(modded, {tf0_col3});
  // An existing empty directory under the output's name; the loop checks that it is still empty,
  // so nothing was put inside it either.
  fs::create_directory(modded.file("d"));
  struct c {
    std::string out;
    std::string err;
  };
#ifdef _WIN32
  // Windows opens no directory as a file: it is refused before it is
  // looked at.
  const std::vector<c> cases = {{"d", "vek-mod: d: could not be opened\n"}};
#else
  const std::vector<c> cases = {{"d", "vek-mod: d: not a regular file\n"},
                                {"/dev/null", "vek-mod: /dev/null: not a regular file\n"}};
#endif
  const auto before = bytes_in(modded.path());
  for (const c& k : cases) {
    SCOPED_TRACE(k.out);
    const auto r = test::run_vekmod(modded.path(), {"diff", "-o", k.out});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, k.err);
    EXPECT_TRUE(bytes_in(modded.path()) == before);
    EXPECT_TRUE(fs::is_empty(modded.file("d")));
  }
}

TEST_F(ModTool, DiffIntoAReadOnlyFileLeavesIt) {
  test::temp_dir modded;
  translated(modded, {tf0_col3});
  test::write_file(modded.file("m.vekmod"), "mine\n");
  // Replacing a file by a rename asks for no write permission on the file itself, so the refusal
  // expected here does not follow from the rename and has to be a check of its own.
  fs::permissions(modded.file("m.vekmod"), fs::perms::owner_read);
  const std::vector<std::string> before = test::files_in(modded.path());
  const auto r = test::run_vekmod(modded.path(), {"diff", "-o", "m.vekmod"});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "vek-mod: m.vekmod: cannot be replaced: it is read-only, or not yours to replace\n");
  EXPECT_EQ(test::read_file(modded.file("m.vekmod")), "mine\n");
  // The unchanged listing shows that the refused run left no temporary file beside the one it
  // could not replace.
  EXPECT_EQ(test::files_in(modded.path()), before);
}

#ifndef _WIN32  // /dev/full
// Sends standard output to /dev/full, where every write fails for lack of space, and looks at the
// status and at the game files afterwards.
TEST_F(ModTool, AStandardOutputThatCannotBeWrittenIsSaid) {
  // What a command makes fails with it; a report of game files written
  // already keeps the run's status.
  test::temp_dir game;
  translated(game, {tf0_col3});
  // The game already holds 2400 from the translation, so this mod moves it on to 2500 and its
  // effect can be told from both earlier values.
  write_mod(game, "m.vekmod", "[TECHFIELDS]\nTF0 3: 2400 -> 2500\n");
  struct c {
    const char* args;
    int status;
    const char* game_after;  // the game files' TF0 3 after the run
  };
  // The cases run in turn on one game. The first apply writes the game files and keeps status 0
  // although its report is lost; the second has nothing to write, so the lost report is all it had
  // to give and it ends with 2. The two restores behave the same way.
  const c cases[] = {
      {"diff", 2, "2400"},           {"diff --stat", 2, "2400"},
      {"--version", 2, "2400"},      {"apply --dry-run m.vekmod", 2, "2400"},
      {"apply m.vekmod", 0, "2500"}, {"apply m.vekmod", 2, "2500"},  // everything in place: nothing written
      {"restore", 0, "2270"},        {"restore", 2, "2270"},
  };
  for (const c& k : cases) {
    SCOPED_TRACE(k.args);
    // The shell prints the status before it shows the error text, since the commands after it
    // would overwrite $?. The error file is removed so that it does not stay in the game
    // directory.
    const auto r =
        test::run_bash(game.path(), "'" + std::string(VEKMOD_BIN) + "' " + k.args +
                                        " >/dev/full 2>err.txt; echo \"$?\"; cat err.txt; rm err.txt");
    EXPECT_EQ(r.output, std::to_string(k.status) + "\nvek-mod: standard output could not be written\n");
    // A run with a working standard output reads the result back: only a value other than the
    // original 2270 gives a line.
    const auto d = test::run_vekmod(game.path(), {"diff", "--stat"});
    const std::string tf0 = std::string(k.game_after) == "2270" ? "" : "TECHFIELDS: 1 fields, 0 names\n";
    EXPECT_EQ(d.out, tf0);
    if (std::string(k.game_after) != "2270") {
      // The counts cannot tell 2400 from 2500, so the full mod is made as well when there is a
      // difference.
      const auto m = test::run_vekmod(game.path(), {"diff"});
      EXPECT_EQ(m.out, header1 + "\n[TECHFIELDS]\nTF0 3: 2270 -> " + k.game_after + "\n");
    }
  }
}
#endif

TEST_F(ModTool, AGameFileThatIsReadOnlyIsNamedAsSuch) {
  test::temp_dir game;
  fresh(game);
  write_mod(game, "m.vekmod", "[TECHFIELDS]\nTF0 3: 2270 -> 2400\n");
  // Only the executable loses its write permission; the directory still allows a rename, which
  // would replace the file without asking for it.
  fs::permissions(game.file(exe), fs::perms::owner_read);
  // The dry run must give the same refusal and status as the real one, not promise a change that
  // the real run cannot make.
  for (const std::vector<std::string>& args : {std::vector<std::string>{"apply", "m.vekmod"},
                                               std::vector<std::string>{"apply", "--dry-run", "m.vekmod"}}) {
    const auto r = test::run_vekmod(game.path(), args);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "vek-mod: orion2~1.exe cannot be replaced: it is read-only, or not yours to replace\n");
  }
  EXPECT_TRUE(bytes_in(game.path()) == base_bytes);
}

#ifndef _WIN32
TEST_F(ModTool, ADryRunForeseesWhatTheRunCannotWriteAndFailsAsItWould) {
  // A user who may write the game files but not the directory or the
  // folder of the originals: the real run fails, and the dry run, which
  // writes nothing, must say the same. (The lock's file is there from
  // before: without it, both would stop at the lock.)
  if (::geteuid() != 0) GTEST_SKIP() << "needs root, to run as another user";
  // Root ignores permission bits, so the preparations run as root and the program itself runs as
  // an ordinary user, for whom read-only folders count.
  struct c {
    const char* what;
    const char* setup;  // run as root in the game directory, before it is made the user's
    bool directory_read_only;
    const char* err;
  };
  // The cases stop at three places of an apply: making the folder of originals, replacing the
  // executable once both copies are kept, and adding the missing copy to a folder that takes no
  // new file.
  const c cases[] = {
      {"no originals kept, the directory read-only", "true", true,
       "vek-mod: Could not keep the original game files\n"},
      {"both kept, the directory read-only",
       "mkdir -m 700 vek-originals && cp orion2~1.exe techname.lbx vek-originals/", true,
       "vek-mod: Executable write failed\n"},
      {"the archive still to keep, the folder read-only",
       "mkdir -m 700 vek-originals && cp orion2~1.exe vek-originals/ && chmod 500 vek-originals", false,
       "vek-mod: Could not keep the original game files\n"},
  };
  // The supplementary groups are cleared too; otherwise a group of the root process could still
  // grant an access that the case means to deny.
  const std::string as_user =
      "setpriv --reuid=65534 --regid=65534 --clear-groups '" + std::string(VEKMOD_BIN) + "'";
  for (const c& k : cases) {
    SCOPED_TRACE(k.what);
    test::temp_dir game;
    fresh(game);
    write_mod(game, "m.vekmod", "[TECHFIELDS]\nTF0 3: 2270 -> 2400\n");
    // The setup comes first, then everything is handed to the user, and only after that does the
    // directory become read-only. With chmod before the other steps, the expected failure would
    // not be the only thing it touches.
    std::string command = k.setup;
    command += " && touch vek.lock && chmod 600 vek.lock && chown -R 65534:65534 . && ";
    command += k.directory_read_only ? "chmod 555 ." : "true";
    // A semicolon and not && follows the dry run: it is expected to fail, and the real run must
    // take place all the same.
    command += " && " + as_user + " apply --dry-run m.vekmod 2>&1; echo \"dry $?\"; ";
    command += as_user + " apply m.vekmod 2>&1; echo \"real $?\"; chmod 755 .";
    const auto r = test::run_bash(game.path(), command);
    // Both halves carry the same message and status 2, so the dry run has foreseen exactly what
    // the real run met.
    EXPECT_EQ(r.output, std::string(k.err) + "dry 2\n" + k.err + "real 2\n");
    EXPECT_TRUE(bytes_in(game.path()) == base_bytes);
  }
}
#endif

#ifndef _WIN32  // a symbolic link to a directory: see tests/wine_test.sh for Windows
TEST_F(ModTool, NoRunTakesAFolderOfKeptOriginalsForTheGame) {
  // Run inside vek-originals, any run would rewrite the way back or make
  // a folder of its own in it.
  test::temp_dir game;
  translated(game, {tf0_col3});
  write_mod(game, "m.vekmod", "[TECHFIELDS]\nTF0 3: 2400 -> 2500\n");
  const std::string refusal = "This is a folder of kept original game files: run in the game directory";
  // One folder reached in three ways. The refusal must recognise it under a name in other case and
  // when the path leads there through a link, not only by its exact spelling.
  struct where {
    const char* what;
    const char* folder;  // the kept originals as the run reaches them
  };
  const where places[] = {
      {"by its name", "vek-originals"},
      {"by its name in another case", "VEK-Originals"},
      {"through a link", "to-kept"},
  };
  struct program_run {
    bool mod_tool;
    std::vector<std::string> args;
  };
  // Runs of both programs, writing and only reading: extraction, dry run and diff are refused like
  // the rest.
  const program_run runs[] = {
      {false, {"../t.txt"}},
      {false, {"-e", "x.txt"}},
      {true, {"apply", "../m.vekmod"}},
      {true, {"apply", "--dry-run", "../m.vekmod"}},
      {true, {"restore"}},
      {true, {"diff"}},
      {true, {"diff", "--stat"}},
  };
  for (const where& w : places) {
    SCOPED_TRACE(w.what);
    const std::string kept = game.file(w.folder);
    // The folder is renamed or linked for this round only; the matching lines at the end of the
    // loop undo it, so the next round finds vek-originals again.
    if (std::string(w.folder) == "VEK-Originals") fs::rename(game.file("vek-originals"), kept);
    if (std::string(w.folder) == "to-kept") fs::create_directory_symlink("vek-originals", kept);
    const std::vector<std::string> listing = test::files_in(kept);
    const std::string kept_exe = std::string(kept).append("/").append(exe);
    const std::string kept_lbx = std::string(kept).append("/").append(lbx);
    const auto exe_sum = test::checksum(kept_exe);
    const auto lbx_sum = test::checksum(kept_lbx);
    for (const program_run& p : runs) {
      SCOPED_TRACE(p.args.front() + (p.args.size() > 1 ? " " + p.args[1] : ""));
      if (p.mod_tool) {
        const auto r = test::run_vekmod(kept, p.args);
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, "vek-mod: " + refusal + "\n");
      } else {
        const auto r = test::run_vek(kept, p.args);
        EXPECT_EQ(r.status, 2);
        // vek prints its mode before it looks at the folder, so its output has that line ahead of
        // the refusal, while vek-mod prints the refusal alone.
        EXPECT_EQ(r.output,
                  test::console(p.args[0] == "-e" ? "Extraction mode." : "Translation mode.", refusal));
      }
      EXPECT_EQ(test::files_in(kept), listing);
      // Checked by its own name, in addition to the listing, so a lock taken before the refusal is
      // noticed as well.
      EXPECT_FALSE(test::file_exists(kept + "/vek.lock")) << "locked there";
      EXPECT_EQ(test::checksum(kept_exe), exe_sum);
      EXPECT_EQ(test::checksum(kept_lbx), lbx_sum);
    }
    if (std::string(w.folder) == "VEK-Originals") fs::rename(kept, game.file("vek-originals"));
    // fs::remove takes away the link itself, not the folder it leads to.
    if (std::string(w.folder) == "to-kept") fs::remove(kept);
  }
}
#endif

TEST_F(ModTool, TwoModsOnDifferentFieldsGiveTheSameFilesInEitherOrder) {
  test::temp_dir want;
  // The target is made by a translation with all four edits, so it does not depend on the order in
  // which apply works through the mods.
  translated(want, {tf0_col3, tf1_name, tech0_col1, weapon0_bits});
  test::temp_dir game;
  for (const bool a_first : {true, false}) {
    SCOPED_TRACE(a_first ? "a then b" : "b then a");
    fresh(game);
    // The two mods share the table TECHFIELDS but no field: this one sets TF0 3, the other the
    // name of TF1. A shared table alone must not count as a conflict.
    write_mod(game, "a.vekmod",
              "[TECHFIELDS]\nTF0 3: 2270 -> 2400\n[WEAPONS]\n#0 7: 1001100001001101 -> 1001100001001110\n");
    write_mod(game, "b.vekmod",
              "[TECHNOLOGIES]\nTech0 1: 14853 -> 1\n"
              "[TECHFIELDS]\nTF1 name: \"Say \"\"hi\"\"\" -> \"Say \"\"bye\"\" ->: now\nand more\"\n");
    const std::vector<std::string> mods = a_first ? std::vector<std::string>{"a.vekmod", "b.vekmod"}
                                                  : std::vector<std::string>{"b.vekmod", "a.vekmod"};
    std::vector<std::string> args{"apply"};
    args.insert(args.end(), mods.begin(), mods.end());
    const auto r = test::run_vekmod(game.path(), args);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out,
              mods[0] + ": 2 changed, 0 already applied\n" + mods[1] + ": 2 changed, 0 already applied\n");
    // The same wanted bytes are used in both rounds, which proves the two orders equal to each
    // other as well.
    EXPECT_TRUE(bytes_in(game.path()) == bytes_in(want.path()));
  }
}

// Three mods that fight over fields of TECHFIELDS, and one line of their
// own each.
void write_fighting_mods(const test::temp_dir& dir) {
  // The number in each trailing comment is the line of the mod file, counted with the two header
  // lines that write_mod puts in front.
  write_mod(dir, "a.vekmod",
            "[TECHFIELDS]\n"
            "TF0 3: 2270 -> 2500\n"                      // 4
            "TF2 1: 1 -> 2\n"                            // 5: the game holds 39309
            "TF1 name: \"Say \"\"hi\"\"\" -> \"A\"\n");  // 6
  write_mod(dir, "b.vekmod",
            "[TECHFIELDS]\n"
            "TF0 3: 2270 -> 2600\n"                    // 4: a sets 2500
            "TF1 name: \"Say \"\"hi\"\"\" -> \"B\"\n"  // 5: a sets "A"
            "TF0 7: 63 -> 64\n");                      // 6: no conflict
  write_mod(dir, "c.vekmod",
            "/ the first earlier mod that sets another value is b\n"
            "[TECHFIELDS]\n"
            "TF0 3: 2270 -> 2500\n"  // 5: b sets 2600
            "TF2 1: 5 -> 6\n");      // 6: the game holds neither, a sets 2
}

// Every rule of a conflict report is here. A line is measured against the first earlier mod that
// sets another value: c sets 2500 as a does, so b is named. Where the game holds neither OLD nor
// NEW, the report is about the game alone, even though a sets that field too. The four quotes
// after TF2 are its name as a quoted text, a single quote character.
const std::string fight_conflicts =
    "a.vekmod:5: TECHFIELDS TF2 \"\"\"\" 1: the game holds 39309, the mod expects 1 and would set 2\n"
    "b.vekmod:4: TECHFIELDS TF0 3: the game holds 2270, the mod expects 2270 and would set 2600, "
    "but a.vekmod:4 sets 2500\n"
    "b.vekmod:5: TECHFIELDS TF1 name: the game holds \"Say \"\"hi\"\"\", the mod expects \"Say \"\"hi\"\"\" "
    "and would set \"B\", but a.vekmod:6 sets \"A\"\n"
    "c.vekmod:5: TECHFIELDS TF0 3: the game holds 2270, the mod expects 2270 and would set 2500, "
    "but b.vekmod:4 sets 2600\n"
    "c.vekmod:6: TECHFIELDS TF2 \"\"\"\" 1: the game holds 39309, the mod expects 5 and would set 6\n";

TEST_F(ModTool, ConflictsAreEachListedAndChangeNothing) {
  test::temp_dir game;
  fresh(game);
  write_fighting_mods(game);
  const std::vector<std::string> before = test::files_in(game.path());
  // The order of the operands is the order of precedence, so a is measured against the game only
  // and c against both others.
  const auto r = test::run_vekmod(game.path(), {"apply", "a.vekmod", "b.vekmod", "c.vekmod"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, fight_conflicts + "vek-mod: 5 conflicts: nothing changed\n");
  EXPECT_TRUE(bytes_in(game.path()) == base_bytes);
  // The listing shows that the conflicts were found before any folder was made or file created.
  EXPECT_EQ(test::files_in(game.path()), before) << "vek-originals made or files left";
  // One mod against the game alone.
  const auto one = test::run_vekmod(game.path(), {"apply", "c.vekmod"});
  EXPECT_EQ(one.status, 1);
  // Alone, c meets no rival for TF0 3 and the game holds its OLD 2270, so just the line for TF2
  // remains and the summary is in the singular.
  EXPECT_EQ(one.err,
            "c.vekmod:6: TECHFIELDS TF2 \"\"\"\" 1: the game holds 39309, the mod expects 5 and would set 6\n"
            "vek-mod: 1 conflict: nothing changed\n");
  EXPECT_TRUE(bytes_in(game.path()) == base_bytes);
}

TEST_F(ModTool, LaterWinsSettlesEveryConflictAndStillListsIt) {
  test::temp_dir want;
  // The first edit spans columns 3 to 7 of TF0 because two of them change: 2270 to 2500, which c
  // sets last, and 63 to 64 from b. TF1 gets b's name and TF2 1 gets c's 6.
  translated(
      want, {{", 2270,2169073052, 706354272,1671669115, 63;", ", 2500,2169073052, 706354272,1671669115, 64;"},
             {"\"Say \"\"hi\"\"\"", "\"B\""},
             {",39309,", ",    6,"}});
  test::temp_dir game;
  fresh(game);
  write_fighting_mods(game);
  // The same mods as in the test before, with the option ahead of them: the status turns from 1 to
  // 0, yet the conflicts stay on standard error.
  const auto r = test::run_vekmod(game.path(), {"apply", "--later-wins", "a.vekmod", "b.vekmod", "c.vekmod"});
  EXPECT_EQ(r.status, 0) << r.err;
  // Each line counts for the mod whose value the game got, the first of
  // those that set it: TF0 3 is a's 2500 (c sets it again), TF1's name
  // b's, TF2 1 c's.
  EXPECT_EQ(r.out,
            "a.vekmod: 1 changed, 0 already applied\n"
            "b.vekmod: 2 changed, 0 already applied\n"
            "c.vekmod: 1 changed, 0 already applied\n");
  // Two endings are in use: a conflict with the game is settled by "the mod wins over the game",
  // one between mods by "the later mod wins". Otherwise the lines are those of the refused run.
  EXPECT_EQ(r.err,
            "a.vekmod:5: TECHFIELDS TF2 \"\"\"\" 1: the game holds 39309, the mod expects 1 and would set 2; "
            "settled: "
            "the mod wins over the game\n"
            "b.vekmod:4: TECHFIELDS TF0 3: the game holds 2270, the mod expects 2270 and would set 2600, "
            "but a.vekmod:4 sets 2500; settled: the later mod wins\n"
            "b.vekmod:5: TECHFIELDS TF1 name: the game holds \"Say \"\"hi\"\"\", the mod expects \"Say "
            "\"\"hi\"\"\" and would set \"B\", but a.vekmod:6 sets \"A\"; settled: the later mod wins\n"
            "c.vekmod:5: TECHFIELDS TF0 3: the game holds 2270, the mod expects 2270 and would set 2500, "
            "but b.vekmod:4 sets 2600; settled: the later mod wins\n"
            "c.vekmod:6: TECHFIELDS TF2 \"\"\"\" 1: the game holds 39309, the mod expects 5 and would set 6; "
            "settled: "
            "the mod wins over the game\n");
  EXPECT_TRUE(bytes_in(game.path()) == bytes_in(want.path()));
}

// Names that would drive a terminal (a new window title, a cleared screen)
// or forge a line of their own, and a backslash that would make one of
// their escapes look like a byte.
const std::string terminal_name = "\x1b]0;PWNED\x07\x1b[2J";
// Holds a backslash, a lone CR and a line feed followed by words that imitate the summary line, so
// an unescaped message would show a false result. It has no CR LF pair, which a mod could not
// carry.
const std::string forged_name = "a\\b\rc\nvek-mod: 0 conflicts";
const std::string terminal_shown = "\\x1b]0;PWNED\\x07\\x1b[2J";
// The backslash is doubled, so a name that spells out \x0d in four characters can be told from one
// that holds the byte.
const std::string forged_shown = "a\\\\b\\x0dc\\x0avek-mod: 0 conflicts";
#ifndef _WIN32
// Linux lets a file name hold them too.
const std::string hostile_a = "a\x1b[2J\\.vekmod";
// The CR LF inside this file name would end the message line and let the rest pass for a message
// of the program.
const std::string hostile_b = "b\r\nvek-mod: 0 conflicts.vekmod";
const std::string hostile_a_shown = "a\\x1b[2J\\\\.vekmod";
const std::string hostile_b_shown = "b\\x0d\\x0avek-mod: 0 conflicts.vekmod";
#else
// Ordinary file names here; their shown forms are the names themselves, so the test below needs no
// branch of its own and still covers the hostile record names.
const std::string hostile_a = "a.vekmod";
const std::string hostile_b = "b.vekmod";
const std::string hostile_a_shown = hostile_a;
const std::string hostile_b_shown = hostile_b;
#endif

TEST_F(ModTool, AConflictShowsTheControlBytesOfNamesAndFileNamesEscapedOnOneLine) {
  test::temp_dir game;
  fresh(game);
  // TF0's name is empty in the base game, TF1's "Say ""hi""". Mod a sets
  // TF1 on line 4, where the game holds neither its OLD nor its NEW, and
  // TF0 on line 6 (line 4's new name goes on to line 5); mod b sets TF0
  // apart from a on line 4.
  const std::string tf1_line = "TF1 name: \"" + terminal_name + "\" -> \"" + forged_name + "\"\n";
  write_mod(game, hostile_a, "[TECHFIELDS]\n" + tf1_line + "TF0 name: \"\" -> \"x\x1by\"\n");
  write_mod(game, hostile_b, "[TECHFIELDS]\nTF0 name: \"\" -> \"" + forged_name + "\"\n");
  // Both the file names and the names of records appear in their shown form, and each conflict
  // stays on a single line whatever bytes it quotes.
  const std::string conflicts =
      hostile_a_shown + ":4: TECHFIELDS TF1 name: the game holds \"Say \"\"hi\"\"\", the mod expects \"" +
      terminal_shown + "\" and would set \"" + forged_shown + "\"\n" + hostile_b_shown +
      ":4: TECHFIELDS TF0 name: the game holds \"\", the mod expects \"\" and would set \"" + forged_shown +
      "\", but " + hostile_a_shown + ":6 sets \"x\\x1by\"\n";
  const auto r = test::run_vekmod(game.path(), {"apply", hostile_a, hostile_b});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, conflicts + "vek-mod: 2 conflicts: nothing changed\n");
  EXPECT_TRUE(bytes_in(game.path()) == base_bytes);
  // Settled, the report lines name the mod files as the conflicts do (b
  // wins TF0 from a).
  const auto settled = test::run_vekmod(game.path(), {"apply", "--later-wins", hostile_a, hostile_b});
  EXPECT_EQ(settled.status, 0) << settled.err;
  EXPECT_EQ(settled.out, hostile_a_shown + ": 1 changed, 0 already applied\n" + hostile_b_shown +
                             ": 1 changed, 0 already applied\n");
  // What a command writes keeps the bytes: the game's names, and the mod
  // that diff writes of them.
  const auto d = test::run_vekmod(game.path(), {"diff"});
  EXPECT_EQ(d.status, 1) << d.err;
  EXPECT_EQ(d.err, "");
  // The mod text has the raw bytes where the messages had escapes. Escaping is for showing only:
  // an escaped name in the mod would be applied as a different name.
  EXPECT_EQ(d.out, header1 + "\n[TECHFIELDS]\nTF0 name: \"\" -> \"" + forged_name +
                       "\"\nTF1 name: \"Say \"\"hi\"\"\" -> \"" + forged_name + "\"\n");
}

#ifndef _WIN32  // file names with control bytes
TEST_F(ModTool, EveryFileNameAMessageGivesShowsItsControlBytesEscaped) {
  test::temp_dir game;
  fresh(game);
  // Contains an escape sequence, a line feed and a backslash, one of each kind that the shown form
  // treats differently.
  const std::string bad = "e\x1b[2J\n\\.vekmod";
  const std::string bad_shown = "e\\x1b[2J\\x0a\\\\.vekmod";
  // The unknown table name ends in a backslash and a BEL byte. Shown, the backslash is doubled and
  // the byte escaped, which gives the three backslashes in the expected text.
  test::write_file(game.file(bad), header1 + "[T\\\x07]\n");
  test::write_file(game.file("s\x07.txt"), "no script\n");
  struct c {
    const char* what;
    std::vector<std::string> args;
    std::string err;  // the whole of it
  };
  // One case for each place where a name from outside reaches a message: errors in a mod, missing
  // files, operands of diff, the target of -o and an unknown option.
  const c cases[] = {
      {"an error in a mod, its text shown too",
       {"apply", bad},
       bad_shown + ":3: unknown table \"T\\\\\\x07\"\nvek-mod: nothing changed\n"},
      {"a mod that cannot be opened",
       {"apply", "m\r\n.vekmod"},
       "m\\x0d\\x0a.vekmod: could not be opened\nvek-mod: nothing changed\n"},
      {"a base that is no directory",
       {"diff", "no\x1b]0;x\x07", "."},
       "vek-mod: no\\x1b]0;x\\x07: not a directory that can be opened\n"},
      {"a script that is none",
       {"diff", ".", "s\x07.txt"},
       "vek-mod: s\\x07.txt: no script: its first line lacks %version=0.3\n"},
      {"-o into no directory",
       {"diff", ".", ".", "-o", "d\n\\x/m.vekmod"},
       "vek-mod: d\\x0a\\\\x/m.vekmod: could not be opened\n"},
      {"an unknown option",
       {"apply", "--\x1b[2J", "m.vekmod"},
       std::string("vek-mod: unknown option --\\x1b[2J\n") + usage_text},
  };
  for (const c& k : cases) {
    SCOPED_TRACE(k.what);
    const auto r = test::run_vekmod(game.path(), k.args);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, k.err);
    EXPECT_TRUE(bytes_in(game.path()) == base_bytes);
  }
  // A mod written into such a file is named by it as given.
  test::temp_dir modded;
  translated(modded, {tf0_col3});
  const std::string out = "o\x1b\n.vekmod";
  // A successful run creates the file under its raw name; the escaped form is not used as a path.
  const auto d = test::run_vekmod(modded.path(), {"diff", "-o", out});
  EXPECT_EQ(d.status, 1) << d.err;
  EXPECT_EQ(d.err, "");
  EXPECT_EQ(test::read_file(modded.file(out)), header1 + "\n[TECHFIELDS]\nTF0 3: 2270 -> 2400\n");
}
#endif

TEST_F(ModTool, CountsAreOfWhatTheRunChangedAndADryRunCountsAlike) {
  test::temp_dir game;
  fresh(game);
  // x sets 2400 and back returns it to 2270, so after both the field is what it was in the base
  // game.
  write_mod(game, "x.vekmod", "[TECHFIELDS]\nTF0 3: 2270 -> 2400\n");
  write_mod(game, "back.vekmod", "[TECHFIELDS]\nTF0 3: 2400 -> 2270\n");
  write_mod(game, "faster.vekmod",
            "[GAMEVER]\n#0 name: \"Orion2 sample 1.40\" -> \"Orion2 faster\"\n"
            "[TECHFIELDS]\nTF0 3: 2270 -> 2400\n");
  write_mod(game, "rival.vekmod", "[TECHFIELDS]\nTF0 3: 2270 -> 3000\nTF0 7: 63 -> 64\n");
  // One row for each run. `writes` speaks of the two game files alone; the log has a column of its
  // own because it can change while the game does not.
  struct c {
    const char* what;
    std::vector<std::string> mods;
    std::string out;
    std::string err;
    bool writes;                      // the game files
    std::vector<std::string> logged;  // what vek-mods holds after the run
  };
  // In turn on one game: the second run of faster and rival finds their
  // values in place. Each mod is logged once, also where nothing of the
  // game was written.
  const c cases[] = {
      {"a mod set back by a later one: nothing written",
       {"x.vekmod", "back.vekmod"},
       "x.vekmod: 0 changed, 0 already applied\nback.vekmod: 0 changed, 1 already applied\n",
       "back.vekmod:4: TECHFIELDS TF0 3: the game holds 2270, the mod expects 2400 and would set 2270, but "
       "x.vekmod:4 sets 2400; settled: the later mod wins\n",
       false,
       {"0001-x.vekmod", "0002-back.vekmod", "log"}},
      {"a field won by a later mod",
       {"faster.vekmod", "rival.vekmod"},
       "faster.vekmod: 1 changed, 0 already applied\nrival.vekmod: 2 changed, 0 already applied\n",
       "rival.vekmod:4: TECHFIELDS TF0 3: the game holds 2270, the mod expects 2270 and would set 3000, but "
       "faster.vekmod:6 sets 2400; settled: the later mod wins\n",
       true,
       {"0001-x.vekmod", "0002-back.vekmod", "0003-faster.vekmod", "0004-rival.vekmod", "log"}},
      {"the same again: every value in place, nothing written",
       {"faster.vekmod", "rival.vekmod"},
       "faster.vekmod: 0 changed, 1 already applied\nrival.vekmod: 0 changed, 2 already applied\n",
       "faster.vekmod:6: TECHFIELDS TF0 3: the game holds 3000, the mod expects 2270 and would set 2400; "
       "settled: the mod wins over the game\n"
       "rival.vekmod:4: TECHFIELDS TF0 3: the game holds 3000, the mod expects 2270 and would set 3000, but "
       "faster.vekmod:6 sets 2400; settled: the later mod wins\n",
       false,
       {"0001-x.vekmod", "0002-back.vekmod", "0003-faster.vekmod", "0004-rival.vekmod", "log"}},
  };
  // The state before each case is read anew because the cases continue on one game.
  for (const c& k : cases) {
    SCOPED_TRACE(k.what);
    const game_bytes before = bytes_in(game.path());
    const std::vector<std::string> files = test::files_in(game.path());
    std::vector<std::string> args{"apply", "--later-wins"};
    args.insert(args.end(), k.mods.begin(), k.mods.end());
    std::vector<std::string> dry = args;
    // Inserted behind the command word, so element 1 is --dry-run in one run and --later-wins in
    // the other, which is what the trace shows.
    dry.insert(dry.begin() + 1, "--dry-run");
    // Before the first case the folder does not exist yet, and that stands for an empty list.
    const std::vector<std::string> logged_before = test::file_exists(game.file("vek-mods"))
                                                       ? test::files_in(game.file("vek-mods"))
                                                       : std::vector<std::string>{};
    // The dry run comes first. Both must print the same text, and after the real run the values
    // would be in place and the counts different.
    for (const auto& run : {dry, args}) {
      SCOPED_TRACE(run[1]);
      const auto r = test::run_vekmod(game.path(), run);
      EXPECT_EQ(r.status, 0) << r.err;
      EXPECT_EQ(r.out, k.out);
      EXPECT_EQ(r.err, k.err);
      if (run == dry) {
        EXPECT_TRUE(bytes_in(game.path()) == before);
        EXPECT_EQ(test::files_in(game.path()), files);
      }
    }
    EXPECT_EQ(!(bytes_in(game.path()) == before), k.writes);
    EXPECT_EQ(test::files_in(game.file("vek-mods")), k.logged);
    // With neither the game nor the log changed, the run must have added nothing to the directory.
    // In the first case this is skipped, since the log's folder is new then.
    if (!k.writes && k.logged == logged_before) {
      EXPECT_EQ(test::files_in(game.path()), files);
    }
  }
}

TEST_F(ModTool, BitRowsMergeBitByBit) {
  // WEAPONS #0 column 7 holds 1001100001001101 in the base game.
  struct c {
    // x is applied before y, and both are made anew for each case. When a conflict is expected,
    // `bits` is the row of the base game.
    const char* what;
    std::string x;  // the two mods' change lines
    std::string y;
    int status;
    std::string bits;  // what the game holds after
    std::string err;
  };
  // Bits are compared one by one. In the first case x sets bit 15 from 0 to 1 and y clears bit 1,
  // which together give 0001100001001111. In the second the OLD rows differ from the game in many
  // places, but only bits that differ between OLD and NEW count, and those two match. In the
  // fourth x asks for the 1 that bit 16 already holds, so y's 0 there is the only conflict.
  const c cases[] = {
      {"different bits: both kept", "#0 7: 1001100001001101 -> 1001100001001111",
       "#0 7: 1001100001001101 -> 0001100001001101", 0, "0001100001001111", ""},
      {"only the bits a mod changes are looked at", "#0 7: 0000000000000001 -> 0000000000000011",
       "#0 7: 1111111111111111 -> 0111111111111111", 0, "0001100001001111", ""},
      {"the same bit set alike", "#0 7: 1001100001001101 -> 1001100001001100",
       "#0 7: 0000000000000001 -> 0000000000000000", 0, "1001100001001100", ""},
      {"the same bit set differently", "#0 7: 1001100001001100 -> 1001100001001101",
       "#0 7: 1001100001001101 -> 1001100001001100", 1, "1001100001001101",
       "y.vekmod:4: WEAPONS #0 \"Fusion Plasma 397\" 7 bit 16: the game holds 1, the mod expects 1 and "
       "would set 0, but x.vekmod:4 sets 1\n"
       "vek-mod: 1 conflict: nothing changed\n"},
      // Bits 1 and 16 set apart, bit 5 by x alone: the two in conflict
      // are named, numbered from the left, and shown alone in that order.
      {"bits set differently, among others", "#0 7: 1001100001001101 -> 0001000001001100",
       "#0 7: 0001000001001100 -> 1001000001001101", 1, "1001100001001101",
       "y.vekmod:4: WEAPONS #0 \"Fusion Plasma 397\" 7 bits 1 and 16: the game holds 11, the mod expects 00 "
       "and would set 11, but x.vekmod:4 sets 00\n"
       "vek-mod: 1 conflict: nothing changed\n"},
  };
  test::temp_dir game;
  for (const c& k : cases) {
    SCOPED_TRACE(k.what);
    fresh(game);
    write_mod(game, "x.vekmod", "[WEAPONS]\n" + k.x + "\n");
    write_mod(game, "y.vekmod", "[WEAPONS]\n" + k.y + "\n");
    const auto r = test::run_vekmod(game.path(), {"apply", "x.vekmod", "y.vekmod"});
    EXPECT_EQ(r.status, k.status);
    EXPECT_EQ(r.err, k.err);
    // The row is read back through vek's extraction, so the check does not rest on vek-mod's own
    // reading of the game.
    ASSERT_EQ(test::run_vek(game.path(), {"-e", "s.txt"}).status, 0);
    const std::string s = test::read_file(game.file("s.txt"));
    // The name and the neighbouring columns belong to the pattern, which shows that the record's
    // other values were left alone.
    EXPECT_NE(s.find("\"Fusion Plasma 397\"    ,52958,   17099,247,142,44265,46535," + k.bits + ",25883,"),
              std::string::npos);
  }
}

TEST_F(ModTool, ASecondApplyWritesNothing) {
  test::temp_dir game;
  fresh(game);
  // The OLD row of zeros is not the game's row, but only bit 15 changes and the game holds 0
  // there, so it applies and counts as the third change.
  write_mod(game, "m.vekmod",
            "[TECHFIELDS]\nTF0 3: 2270 -> 2400\nTF1 name: \"Say \"\"hi\"\"\" -> \"Hello\"\n"
            "[WEAPONS]\n#0 7: 0000000000000000 -> 0000000000000010\n");
  const auto first = test::run_vekmod(game.path(), {"apply", "m.vekmod"});
  ASSERT_EQ(first.status, 0) << first.err;
  EXPECT_EQ(first.out, "m.vekmod: 3 changed, 0 already applied\n");
  const game_bytes after = bytes_in(game.path());
  // Taken after the first run, when the kept originals exist too: stamps_in needs all four files.
  const std::vector<file_stamp> stamps = stamps_in(game.path());
  const std::vector<std::string> files = test::files_in(game.path());
  const auto second = test::run_vekmod(game.path(), {"apply", "m.vekmod"});
  EXPECT_EQ(second.status, 0) << second.err;
  EXPECT_EQ(second.out, "m.vekmod: 0 changed, 3 already applied\n");
  EXPECT_EQ(second.err, "");
  EXPECT_TRUE(bytes_in(game.path()) == after);
  // Equal bytes would not be enough here, since a file rewritten with the same contents would
  // pass; inode and time show that it was not touched.
  EXPECT_TRUE(stamps_in(game.path()) == stamps) << "a file was written";
  EXPECT_EQ(test::files_in(game.path()), files);
  // With a mod of no change lines at all, nothing is written either.
  write_mod(game, "empty.vekmod", "/ nothing\n[MODS]\n");
  // A mod with a section and no change line is valid: the status is 0 and both counts are 0.
  const auto empty = test::run_vekmod(game.path(), {"apply", "empty.vekmod"});
  EXPECT_EQ(empty.status, 0);
  EXPECT_EQ(empty.out, "empty.vekmod: 0 changed, 0 already applied\n");
  EXPECT_TRUE(stamps_in(game.path()) == stamps) << "a file was written";
}

TEST_F(ModTool, AModOfAnotherEditionIsRefusedUnlessAnyEditionIsGiven) {
  test::temp_dir game;
  fresh(game);
  // The change itself would fit this game, so it is only the edition in the header that stops the
  // apply.
  write_mod(game, "m.vekmod", "[TECHFIELDS]\nTF0 3: 2270 -> 2400\n", edition2);
  const auto r = test::run_vekmod(game.path(), {"apply", "m.vekmod"});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "m.vekmod:2: the mod is for edition " + edition2 + ", the game is of edition " + edition1 +
                       " (--any-edition applies it all the same)\nvek-mod: nothing changed\n");
  EXPECT_TRUE(bytes_in(game.path()) == base_bytes);
  // The edition is compared before the originals are kept; a refused mod leaves no folder behind.
  EXPECT_FALSE(test::file_exists(game.file("vek-originals")));
  // The edition in upper case is the same edition.
  write_mod(game, "upper.vekmod", "", "2097152:038678F7");
  // The body is empty, so nothing but the comparison of the two CRC spellings decides the status.
  EXPECT_EQ(test::run_vekmod(game.path(), {"apply", "--dry-run", "upper.vekmod"}).status, 0);

  test::temp_dir want;
  translated(want, {tf0_col3});
  const auto any = test::run_vekmod(game.path(), {"apply", "--any-edition", "m.vekmod"});
  EXPECT_EQ(any.status, 0) << any.err;
  EXPECT_EQ(any.out, "m.vekmod: 1 changed, 0 already applied\n");
  // With the option, the mod still gives exactly what the same edit gives through a translation;
  // only the comparison of editions is left out.
  EXPECT_TRUE(bytes_in(game.path()) == bytes_in(want.path()));
}

TEST_F(ModTool, KeptOriginalsOfAnotherEditionStopEveryApply) {
  test::temp_dir game;
  fresh(game);
  test::temp_dir other;
  test::make_game(other.path(), 2);
  fs::create_directory(game.file("vek-originals"));
  // The program refuses a folder that others may write, and the mode of a new directory depends on
  // the umask. Owner rights alone make sure that the edition is what the run objects to.
  fs::permissions(game.file("vek-originals"), fs::perms::owner_all);
  // Kept files from a game of seed 2 beside a game of seed 1: a restore from them would put a
  // different game in place.
  for (const std::string& f : {exe, lbx}) fs::copy_file(other.file(f), game.file("vek-originals/" + f));
  write_mod(game, "m.vekmod", "[TECHFIELDS]\nTF0 3: 2270 -> 2400\n");
  // None of the three options gets past this refusal. In particular --any-edition speaks for the
  // mod's edition and not for that of the kept originals.
  for (const char* option : {"--any-edition", "--dry-run", "--later-wins"}) {
    SCOPED_TRACE(option);
    const auto r = test::run_vekmod(game.path(), {"apply", option, "m.vekmod"});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
    std::string refusal =
        "vek-mod: the kept original game files are of another edition: vek-originals holds ";
    refusal += edition2;
    refusal += ", the game is ";
    refusal += edition1;
    refusal += "\n";
    EXPECT_EQ(r.err, refusal);
    EXPECT_TRUE(bytes_in(game.path()) == base_bytes);
    EXPECT_TRUE(bytes_in(game.file("vek-originals")) == bytes_in(other.path()));
  }
}

TEST_F(ModTool, ADryRunSaysWhatTheRunWouldAndWritesNothing) {
  // Each case is run twice, as a dry run and for real, in two directories prepared alike, and the
  // two runs must agree in status and in both outputs.
  struct c {
    const char* what;
    std::vector<std::string> args;
    int status;
    // The default lets the rows that do not need the flag leave it out.
    bool read_only_archive = false;  // a game file the run may not replace
  };
  const c cases[] = {
      {"changes", {"clean.vekmod"}, 0},
      {"conflicts", {"a.vekmod", "b.vekmod", "c.vekmod"}, 1},
      {"conflicts settled", {"--later-wins", "a.vekmod", "b.vekmod", "c.vekmod"}, 0},
      {"an error", {"a.vekmod", "bad.vekmod"}, 2},
      {"a missing mod", {"a.vekmod", "missing.vekmod"}, 2},
      {"a read-only archive", {"clean.vekmod"}, 2, true},
  };
  test::temp_dir dry;
  test::temp_dir real;
  for (const c& k : cases) {
    SCOPED_TRACE(k.what);
    // Both directories are made anew for every case, because the real run may have changed its
    // game in the case before.
    for (const test::temp_dir* d : {&dry, &real}) {
      fresh(*d);
      write_fighting_mods(*d);
      write_mod(*d, "bad.vekmod", "[TECHFIELDS]\nTF0 3: 2270 -> x\n");
      write_mod(*d, "clean.vekmod", "[TECHFIELDS]\nTF0 3: 2270 -> 2400\n");
      if (k.read_only_archive)
        std::filesystem::permissions(d->file("techname.lbx"), std::filesystem::perms::owner_read);
    }
    const std::vector<std::string> before = test::files_in(dry.path());
    std::vector<std::string> dry_args{"apply", "--dry-run"};
    dry_args.insert(dry_args.end(), k.args.begin(), k.args.end());
    std::vector<std::string> real_args{"apply"};
    real_args.insert(real_args.end(), k.args.begin(), k.args.end());
    const auto d = test::run_vekmod(dry.path(), dry_args);
    const auto r = test::run_vekmod(real.path(), real_args);
    EXPECT_EQ(d.status, k.status);
    EXPECT_EQ(r.status, k.status);
    EXPECT_EQ(d.out, r.out);
    EXPECT_EQ(d.err, r.err);
    EXPECT_TRUE(bytes_in(dry.path()) == base_bytes);
    EXPECT_EQ(test::files_in(dry.path()), before);
    // One line for both outcomes: the real run must have changed the game where the status is 0
    // and left it alone otherwise. It also guards against a case that agrees only because neither
    // run did anything.
    EXPECT_EQ(bytes_in(real.path()) == base_bytes, k.status != 0) << "the real run";
  }
}

TEST_F(ModTool, UsageErrorsExitWith2) {
  test::temp_dir game;
  fresh(game);
  const std::string usage = usage_text;
  struct c {
    std::vector<std::string> args;
    std::string why;
  };
  // The rows hold the distinct ways to misuse the command line: no or unknown command, a missing
  // operand or option argument, an option of another command and too many operands. An empty file
  // name after -o counts as missing.
  const c cases[] = {
      {{}, "a command is needed"},
      {{"mrege"}, "unknown command mrege"},
      {{"merge"}, "merge needs at least one mod"},
      {{"merge", "a.vekmod", "-o"}, "-o needs a file name"},
      {{"merge", "a.vekmod", "--title"}, "--title needs a text"},
      {{"merge", "--any-edition", "a.vekmod"}, "unknown option --any-edition"},
      {{"apply"}, "apply needs at least one mod"},
      {{"apply", "--force", "m.vekmod"}, "unknown option --force"},
      {{"diff", "-o"}, "-o needs a file name"},
      {{"diff", "-o", ""}, "-o needs a file name"},
      {{"diff", "--all"}, "unknown option --all"},
      {{"diff", "a", "b", "c"}, "diff takes at most BASE and NEW"},
      {{"restore", "now"}, "unknown option or operand now"},
      {{"list", "now"}, "unknown option or operand now"},
      {{"remove"}, "remove needs at least one mod"},
      {{"remove", "--any-edition", "1"}, "unknown option --any-edition"},
  };
  for (const c& k : cases) {
    SCOPED_TRACE(k.why);
    const auto r = test::run_vekmod(game.path(), k.args);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
    // The reason comes first and the whole usage text follows, so a change of the usage needs an
    // edit of usage_text only.
    EXPECT_EQ(r.err, "vek-mod: " + k.why + "\n" + usage);
  }
  EXPECT_TRUE(bytes_in(game.path()) == base_bytes);
  EXPECT_EQ(test::files_in(game.path()), (std::vector<std::string>{exe, lbx}));
  const auto help = test::run_vekmod(game.path(), {"--help"});
  EXPECT_EQ(help.status, 0);
  // Only the beginning is compared, so the help may go on after the usage lines without this test
  // having to know how.
  EXPECT_EQ(help.out.substr(0, usage.size()), usage);
  EXPECT_EQ(test::run_vekmod(game.path(), {"--version"}).out, "vek-mod 0.3\n");
}

// ---- merge -----------------------------------------------------------------

const script_edit weapon0_first_bit{"1001100001001101,25883", "0001100001001101,25883"};

/// `text` without its lines that begin with "/", which hold no change.
std::string without_comment_lines(const std::string& text) {
  std::string out;
  for (std::size_t from = 0; from < text.size();) {
    // The position after the line's end. When the last line has no line feed, find gives npos and
    // the minimum falls back to the last byte, so `end` is the size and the loop stops. The loop
    // runs only for a non-empty rest, so size() - 1 cannot wrap.
    const std::size_t end = std::min(text.find('\n', from), text.size() - 1) + 1;
    // Looks at the first byte of each line alone, which suits mods whose quoted names do not
    // continue on a line that begins with a slash.
    if (text[from] != '/') out.append(text, from, end - from);
    from = end;
  }
  return out;
}

TEST_F(ModTool, MergedModsApartAreOneModThatAppliesAsTheyDoOneRunEach) {
  // a and b made from the base game, on fields apart and on other bits of
  // one bit row; a's lines given again change nothing.
  test::temp_dir mods;
  test::temp_dir made;
  // a changes the last two bits of the weapon's row and b, made next, the first bit. Both are
  // diffs from the base game, so their OLD rows are the same.
  translated(made, {tf0_col3, tf1_name, weapon0_bits});
  ASSERT_EQ(test::run_vekmod(made.path(), {"diff", "-o", mods.file("a.vekmod")}).status, 1);
  translated(made, {version, tech0_col1, building0_ref, weapon0_first_bit, planetprod0});
  ASSERT_EQ(test::run_vekmod(made.path(), {"diff", "-o", mods.file("b.vekmod")}).status, 1);
  test::temp_dir both;
  // What both mods make together. The bit row has a's change at its end and b's at its start,
  // written as one edit because the two separate edits would each look for the original row.
  translated(both, {version,
                    tf0_col3,
                    tf1_name,
                    tech0_col1,
                    building0_ref,
                    {"1001100001001101,25883", "0001100001001110,25883"},
                    planetprod0});
  const auto diffed = test::run_vekmod(both.path(), {"diff"});
  ASSERT_EQ(diffed.status, 1) << diffed.err;
  // Merge reads no game: it names no record in a comment, as diff does.
  const std::string want = without_comment_lines(diffed.out);
  // The second order also gives a.vekmod twice: a line repeated with the same OLD and NEW must
  // neither conflict nor appear twice.
  for (const std::vector<std::string>& given :
       {std::vector<std::string>{"a.vekmod", "b.vekmod"}, {"b.vekmod", "a.vekmod", "a.vekmod"}}) {
    SCOPED_TRACE(given[0] + " first");
    // Read where there is no game: merge needs none.
    std::vector<std::string> args{"merge"};
    args.insert(args.end(), given.begin(), given.end());
    const auto out = test::run_vekmod(mods.path(), args);
    EXPECT_EQ(out.status, 0) << out.err;
    EXPECT_EQ(out.err, "");
    // The merged text is the same for both orders and equal to the diff of the combined game, so
    // sections and lines follow the game's order and not that of the operands.
    EXPECT_EQ(out.out, want) << "not the mod diff writes of both";
    args.insert(args.end(), {"-o", "m.vekmod"});
    const auto into = test::run_vekmod(mods.path(), args);
    EXPECT_EQ(into.status, 0) << into.err;
    EXPECT_EQ(into.out, "");
    EXPECT_EQ(into.err, "");
    EXPECT_EQ(test::read_file(mods.file("m.vekmod")), want);
    // What the merged mod says of itself goes after its edition, as diff
    // writes it, and apply shows it.
    args.insert(args.end(), {"--author", "Ann", "--title", "Both of them"});
    ASSERT_EQ(test::run_vekmod(mods.path(), args).status, 0);
    const std::string titled = test::read_file(mods.file("m.vekmod"));
    // The title and author lines go between the edition and the first section; the rest is what
    // was merged without them, byte for byte.
    EXPECT_EQ(titled, header1 + "%title=Both of them\n%author=Ann\n" + want.substr(header1.size()));
    test::temp_dir shown_in;
    fresh(shown_in);
    test::write_file(shown_in.file("m.vekmod"), titled);
    // a has three lines and b five, but both change the same bit row, which is one line after the
    // merge: seven changes.
    EXPECT_EQ(test::run_vekmod(shown_in.path(), {"apply", "--dry-run", "m.vekmod"}).out,
              "m.vekmod: \"Both of them\" by Ann: 7 changed, 0 already applied\n");
    args.resize(args.size() - 4);

    test::temp_dir game;
    std::vector<std::string> paths;
    paths.reserve(given.size());
    // Full paths into `mods`, since the helper empties the directory it applies them in.
    for (const std::string& m : given) paths.push_back(mods.file(m));
    const auto one_run_each = applied_one_run_each(game, paths);
    EXPECT_EQ(one_run_each, sums_in(both.path()));
    // Closes the circle: the merged mod in one run gives the same game as its parts in a run each.
    EXPECT_EQ(applied_one_run_each(game, {mods.file("m.vekmod")}), one_run_each);
  }
}

TEST_F(ModTool, StackedModsMergeIntoOneLineEach) {
  // b was made on top of a: a diff from a game that held a. It sets TF0 3
  // on from a's NEW, puts the bit row back as it was, and renames TF1.
  test::temp_dir a_game;
  translated(a_game, {tf0_col3, weapon0_bits});
  test::temp_dir ab_game;
  // Starts again from the base script, so the weapon's row is back at its original bits, and b,
  // the diff from a's game to this one, has to undo a's change to it.
  translated(ab_game, {{", 2270,2169073052,", ", 2500,2169073052,"}, tf1_name});
  test::temp_dir mods;
  ASSERT_EQ(test::run_vekmod(a_game.path(), {"diff", "-o", mods.file("a.vekmod")}).status, 1);
  // Run in `mods`, which is no game directory: with both operands given as paths, diff needs no
  // game where it stands.
  ASSERT_EQ(test::run_vekmod(mods.path(), {"diff", a_game.path(), ab_game.path(), "-o", "b.vekmod"}).status,
            1);
  EXPECT_EQ(test::read_file(mods.file("b.vekmod")),
            header1 +
                "\n[TECHFIELDS]\n"
                "TF0 3: 2400 -> 2500\n"
                "TF1 name: \"Say \"\"hi\"\"\" -> \"Say \"\"bye\"\" ->: now\nand more\"\n"
                "\n[WEAPONS]\n"
                "// #0 Fusion Plasma 397\n"
                "#0 7: 1001100001001110 -> 1001100001001101\n");
  const auto r = test::run_vekmod(mods.path(), {"merge", "a.vekmod", "b.vekmod", "-o", "m.vekmod"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  // From the first OLD to the last NEW; the bit row, back where it was,
  // not at all.
  EXPECT_EQ(test::read_file(mods.file("m.vekmod")),
            header1 +
                "\n[TECHFIELDS]\n"
                "TF0 3: 2270 -> 2500\n"
                "TF1 name: \"Say \"\"hi\"\"\" -> \"Say \"\"bye\"\" ->: now\nand more\"\n");
  test::temp_dir game;
  // Order matters for this pair: b expects the 2400 that a sets, so a has to be applied first.
  const auto one_run_each = applied_one_run_each(game, {mods.file("a.vekmod"), mods.file("b.vekmod")});
  EXPECT_EQ(one_run_each, sums_in(ab_game.path()));
  EXPECT_EQ(applied_one_run_each(game, {mods.file("m.vekmod")}), one_run_each);
}

TEST_F(ModTool, AMergeWithConflictsWritesBothLinesOfEachThatApplyRefusesUntilOneGoes) {
  test::temp_dir game;
  fresh(game);
  write_mod(game, "a.vekmod",
            "[TECHFIELDS]\n"
            "TF0 3: 2270 -> 2400\n"                      // 4
            "TF1 name: \"Say \"\"hi\"\"\" -> \"A\"\n");  // 5
  write_mod(game, "b.vekmod",
            "[TECHFIELDS]\n"
            "TF0 3: 2270 -> 2600\n"                                    // 4: from a's OLD to another NEW
            "TF0 7: 63 -> 64\n"                                        // 5: no conflict
            "TF1 name: \"Other\" -> \"B\"\n");                         // 6: neither a's OLD nor its NEW
  // Its OLD is b's NEW, so c continues b's line and the two are treated as one step from 2270 to
  // 2700, in conflict with a as a whole.
  write_mod(game, "c.vekmod", "[TECHFIELDS]\nTF0 3: 2600 -> 2700\n");  // 4: on from b's
  // The comments tell the user which mod each line comes from, and a chain names its links with
  // "then". TF0 7 has no rival, so it stands without a comment.
  const std::string merged = header1 +
                             "\n[TECHFIELDS]\n"
                             "/ conflict: a.vekmod:4\n"
                             "TF0 3: 2270 -> 2400\n"
                             "/ conflict: b.vekmod:4 then c.vekmod:4\n"
                             "TF0 3: 2270 -> 2700\n"
                             "TF0 7: 63 -> 64\n"
                             "/ conflict: a.vekmod:5\n"
                             "TF1 name: \"Say \"\"hi\"\"\" -> \"A\"\n"
                             "/ conflict: b.vekmod:6\n"
                             "TF1 name: \"Other\" -> \"B\"\n";
  const std::string said =
      "b.vekmod:4 then c.vekmod:4: TECHFIELDS TF0 3: expects 2270 and sets 2700, but a.vekmod:4 sets 2400\n"
      "b.vekmod:6: TECHFIELDS TF1 name: expects \"Other\" and sets \"B\", but a.vekmod:5 sets \"A\"\n"
      "vek-mod: 2 conflicts: both lines of each are in the merged mod; delete one of each before it "
      "applies\n";
  // Status 1 announces conflicts, yet the merged text is complete. That differs from an error,
  // which ends with 2 and writes nothing.
  const auto out = test::run_vekmod(game.path(), {"merge", "a.vekmod", "b.vekmod", "c.vekmod"});
  EXPECT_EQ(out.status, 1);
  EXPECT_EQ(out.out, merged);
  EXPECT_EQ(out.err, said);
  const auto into =
      test::run_vekmod(game.path(), {"merge", "-o", "m.vekmod", "a.vekmod", "b.vekmod", "c.vekmod"});
  EXPECT_EQ(into.status, 1);
  EXPECT_EQ(into.out, "");
  EXPECT_EQ(into.err, said);
  EXPECT_EQ(test::read_file(game.file("m.vekmod")), merged);
  EXPECT_EQ(sums_in(game.path()), sums_in(base.path())) << "merge touched the game";

  // Each field given twice, as a mod that names a field twice is refused.
  const std::vector<std::string> before = test::files_in(game.path());
  const auto refused = test::run_vekmod(game.path(), {"apply", "m.vekmod"});
  EXPECT_EQ(refused.status, 2);
  EXPECT_EQ(refused.out, "");
  EXPECT_EQ(refused.err,
            "m.vekmod:8: TECHFIELDS TF0 3 is changed twice: also on line 6\nvek-mod: nothing changed\n");
  EXPECT_EQ(sums_in(game.path()), sums_in(base.path()));
  EXPECT_EQ(test::files_in(game.path()), before);

  // One line of each pair deleted (their comments may stay): it applies.
  std::string chosen = edit(merged, "TF0 3: 2270 -> 2400\n", "");
  chosen = edit(chosen, "TF1 name: \"Other\" -> \"B\"\n", "");
  test::write_file(game.file("m.vekmod"), chosen);
  const auto applied = test::run_vekmod(game.path(), {"apply", "m.vekmod"});
  EXPECT_EQ(applied.status, 0) << applied.err;
  EXPECT_EQ(applied.err, "");
  // Three changes: TF0 3 to 2700, TF0 7 to 64 and the name of TF1 to "A".
  EXPECT_EQ(applied.out, "m.vekmod: 3 changed, 0 already applied\n");
  test::temp_dir want;
  translated(
      want, {{", 2270,2169073052, 706354272,1671669115, 63;", ", 2700,2169073052, 706354272,1671669115, 64;"},
             {"\"Say \"\"hi\"\"\"", "\"A\""}});
  EXPECT_EQ(sums_in(game.path()), sums_in(want.path()));
}

TEST_F(ModTool, MergeErrorsWriteNothingAndExitWith2) {
  test::temp_dir game;
  fresh(game);
  write_mod(game, "a.vekmod", "[TECHFIELDS]\nTF0 3: 2270 -> 2400\n");
  write_mod(game, "e.vekmod", "[TECHFIELDS]\nTF0 3: 2270 -> 2500\n", edition2);
  write_mod(game, "bad.vekmod", "[TECHFIELDS]\nTF0 3: 2270 -> x\n");
  struct c {
    const char* what;
    std::vector<std::string> mods;
    std::string out_file;
    std::string err;  // the whole of it
  };
  // With several unreadable mods each is reported before the run gives up, so the user can mend
  // them together. The row for standard output shows that no half of a mod is printed in that
  // case.
  const c cases[] = {
      {"mods of different editions",
       {"a.vekmod", "e.vekmod"},
       "m.vekmod",
       "e.vekmod:2: the mod is for edition " + edition2 + ", a.vekmod for edition " + edition1 +
           ": only mods of one edition merge\nvek-mod: nothing written\n"},
      {"an error in a mod, each one said",
       {"bad.vekmod", "a.vekmod", "missing.vekmod"},
       "m.vekmod",
       "bad.vekmod:4: new value \"x\": decimal number expected\nmissing.vekmod: could not be opened\n"
       "vek-mod: nothing written\n"},
      {"an error, to standard output",
       {"bad.vekmod"},
       "",
       "bad.vekmod:4: new value \"x\": decimal number expected\nvek-mod: nothing written\n"},
      {"-o onto a game file",
       {"a.vekmod"},
       lbx,
       "vek-mod: techname.lbx: that names a game file or the kept originals\n"},
  };
  const auto sums = sums_in(game.path());
  for (const c& k : cases) {
    SCOPED_TRACE(k.what);
    const std::vector<std::string> before = test::files_in(game.path());
    std::vector<std::string> args{"merge"};
    args.insert(args.end(), k.mods.begin(), k.mods.end());
    // An empty name stands for a merge to standard output; passing it on as -o would be the usage
    // error tested above.
    if (!k.out_file.empty()) args.insert(args.end(), {"-o", k.out_file});
    const auto r = test::run_vekmod(game.path(), args);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, k.err);
    // Where m.vekmod was the target, the unchanged listing also shows that it was not created.
    EXPECT_EQ(test::files_in(game.path()), before);
    EXPECT_EQ(sums_in(game.path()), sums);
  }
}

// ---- restore ---------------------------------------------------------------

TEST_F(ModTool, RestorePutsTheKeptOriginalsBackOnce) {
  test::temp_dir game;
  fresh(game);
  // A name, which is stored in the archive, together with a value, so that the restore has more
  // than one kind of change to undo.
  write_mod(game, "m.vekmod",
            "[TECHFIELDS]\nTF1 name: \"Say \"\"hi\"\"\" -> \"Hello\"\nTF0 3: 2270 -> 2400\n");
  ASSERT_EQ(test::run_vekmod(game.path(), {"apply", "m.vekmod"}).status, 0);
  ASSERT_FALSE(bytes_in(game.path()) == base_bytes);
  const auto r = test::run_vekmod(game.path(), {"restore"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "Restored orion2~1.exe and techname.lbx from vek-originals.\n");
  EXPECT_EQ(r.err, "");
  EXPECT_TRUE(bytes_in(game.path()) == base_bytes);
  // Restoring copies out of the folder and does not move: the originals must still be there for
  // the next time.
  EXPECT_TRUE(bytes_in(game.file("vek-originals")) == base_bytes) << "the folder changed";
  EXPECT_EQ(test::files_in(game.path()),
            (std::vector<std::string>{"m.vekmod", exe, lbx, "vek-mods", "vek-originals"}));
  EXPECT_EQ(test::files_in(game.file("vek-originals")), (std::vector<std::string>{exe, lbx}));
  // The log emptied, its numbers going on.
  EXPECT_EQ(test::files_in(game.file("vek-mods")), (std::vector<std::string>{"log"}));
  // No originals line and no run remains, only the next number. The one logged mod had number 1,
  // so the count goes on at 2 and a number is not used again for another mod.
  EXPECT_EQ(test::read_file(game.file("vek-mods/log")), "%vekmods=1\n%next=2\n");
  // Once more: nothing to write.
  const std::vector<file_stamp> stamps = stamps_in(game.path());
  const auto again = test::run_vekmod(game.path(), {"restore"});
  EXPECT_EQ(again.status, 0);
  EXPECT_EQ(again.out, "The game files are the kept originals already: nothing to restore.\n");
  EXPECT_TRUE(stamps_in(game.path()) == stamps) << "a file was written";
  // The mod applies again after a restore.
  const auto reapplied = test::run_vekmod(game.path(), {"apply", "m.vekmod"});
  // Both values count as changed again, which shows that the restore really put back what the mod
  // expects as OLD.
  EXPECT_EQ(reapplied.out, "m.vekmod: 2 changed, 0 already applied\n");
}

TEST_F(ModTool, RestoreRefusesKeptOriginalsOfAnotherEditionUnlessAsked) {
  test::temp_dir game;
  fresh(game);
  write_mod(game, "m.vekmod", "[TECHFIELDS]\nTF0 3: 2270 -> 2400\n");
  ASSERT_EQ(test::run_vekmod(game.path(), {"apply", "m.vekmod"}).status, 0);
  test::temp_dir other;
  test::make_game(other.path(), 2);
  // Only the executable is exchanged. That is enough for the folder to count as another edition,
  // although its archive still belongs to the base game.
  test::write_file(game.file("vek-originals/" + exe), test::read_file(other.file(exe)));
  const game_bytes modded = bytes_in(game.path());
  const auto r = test::run_vekmod(game.path(), {"restore"});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "vek-mod: the kept original game files are of another edition: vek-originals holds " +
                       edition2 + ", the game is " + edition1 + "\n");
  EXPECT_TRUE(bytes_in(game.path()) == modded);
  const auto any = test::run_vekmod(game.path(), {"restore", "--any-edition"});
  EXPECT_EQ(any.status, 0) << any.err;
  // The option lets the restore proceed with exactly what the folder holds: the executable of the
  // other game and the archive of this one.
  EXPECT_EQ(test::read_file(game.file(exe)), test::read_file(other.file(exe)));
  EXPECT_EQ(test::read_file(game.file(lbx)), base_bytes.lbx);
}

TEST_F(ModTool, RestorePutsBackAGameFileThatIsMissing) {
  // The way back must not need the very file that may be lost.
  test::temp_dir game;
  struct c {
    const char* what;
    std::vector<std::string> missing;
    // On Linux the capitals are a different file name, so the program has to find the kept
    // executable without regard to case.
    std::string kept_exe;  // the executable's name in vek-originals
    std::string out;
  };
  const c cases[] = {
      {"the executable", {exe}, exe, "Restored orion2~1.exe and techname.lbx from vek-originals.\n"},
      {"the archive", {lbx}, exe, "Restored orion2~1.exe and techname.lbx from vek-originals.\n"},
      {"both", {exe, lbx}, exe, "Restored orion2~1.exe and techname.lbx from vek-originals.\n"},
      {"the executable, kept in capitals",
       {exe},
       "ORION2~1.EXE",
       "Restored ORION2~1.EXE and techname.lbx from vek-originals.\n"},
  };
  for (const c& k : cases) {
    SCOPED_TRACE(k.what);
    fresh(game);
    write_mod(game, "m.vekmod",
              "[TECHFIELDS]\nTF1 name: \"Say \"\"hi\"\"\" -> \"Hello\"\nTF0 3: 2270 -> 2400\n");
    ASSERT_EQ(test::run_vekmod(game.path(), {"apply", "m.vekmod"}).status, 0);
    if (k.kept_exe != exe) {
      // Made anew: a rename that changes only the case is none under Wine.
      fs::remove(game.file("vek-originals/" + exe));
      fs::copy_file(base.file(exe), game.file("vek-originals/" + k.kept_exe));
    }
    // Removed after the apply, so vek-originals and the log are complete and only the game's own
    // files are lost.
    for (const std::string& f : k.missing) fs::remove(game.file(f));
    const auto r = test::run_vekmod(game.path(), {"restore"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, k.out);
    const std::string exe_now = k.kept_exe;
    // The file comes back under the name it has in the folder, in capitals in the last case, and
    // not under the usual one.
    EXPECT_TRUE(test::read_file(game.file(exe_now)) == base_bytes.exe);
    EXPECT_TRUE(test::read_file(game.file(lbx)) == base_bytes.lbx);
    std::vector<std::string> listing{"m.vekmod", exe_now, lbx, "vek-mods", "vek-originals"};
    // Capitals sort before small letters, so the expected list is sorted here instead of being
    // written out for both spellings.
    std::sort(listing.begin(), listing.end());
    EXPECT_EQ(test::files_in(game.path()), listing);
  }
  // Without a folder to put it back from, a missing executable is said.
  fresh(game);
  fs::remove(game.file(exe));
  const auto r = test::run_vekmod(game.path(), {"restore"});
  EXPECT_EQ(r.status, 2);
  // Without the folder the missing executable is reported, rather than the missing folder that the
  // next test expects when the executable is there.
  EXPECT_EQ(r.err, "vek-mod: no executable orion2~1.exe that can be read\n");
  EXPECT_EQ(test::files_in(game.path()), (std::vector<std::string>{lbx}));
}

TEST_F(ModTool, RestoreWithoutBothKeptFilesSaysSo) {
  test::temp_dir game;
  struct c {
    const char* what;
    std::vector<std::string> kept;  // the files in vek-originals; none: no folder
    std::string err;
  };
  const c cases[] = {
      {"no folder",
       {},
       "vek-mod: there is no vek-originals here: no translation or apply has kept the game files yet\n"},
      {"the executable alone", {exe}, "vek-mod: vek-originals does not hold both game files\n"},
      {"the archive alone", {lbx}, "vek-mod: vek-originals does not hold both game files\n"},
  };
  for (const c& k : cases) {
    SCOPED_TRACE(k.what);
    fresh(game);
    // An empty list means no folder at all, which has a message of its own, different from that
    // for a folder with one file.
    if (!k.kept.empty()) {
      fs::create_directory(game.file("vek-originals"));
      fs::permissions(game.file("vek-originals"), fs::perms::owner_all);
      for (const std::string& f : k.kept) fs::copy_file(base.file(f), game.file("vek-originals/" + f));
    }
    // Any restored byte would overwrite this text, so finding it afterwards shows that not even
    // the one file that was kept has been put back.
    test::write_file(game.file(exe), "changed");
    const auto r = test::run_vekmod(game.path(), {"restore"});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, k.err);
    EXPECT_EQ(test::read_file(game.file(exe)), "changed");
    EXPECT_EQ(test::read_file(game.file(lbx)), base_bytes.lbx);
  }
}

TEST_F(ModTool, AKeptExecutableThatIsNoRegularFileIsNoOriginal) {
  // Neither the way back nor the edition can be taken from a directory, or
  // from a link that could lead anywhere, standing under the kept name.
  test::temp_dir game;
  struct c {
    const char* what;
    // A plain function pointer is enough because the lambdas capture nothing; each gets the place
    // to fill and a file that a link may lead to.
    void (*make)(const std::string& entry, const std::string& target);
  };
  const c kinds[] = {
      {"a directory", [](const std::string& entry, const std::string&) { fs::create_directory(entry); }},
#ifndef _WIN32
      {"a link to the executable",
       [](const std::string& entry, const std::string& target) { fs::create_symlink(target, entry); }},
#endif
  };
  // Both commands depend on the kept executable, one to copy it back and the other to know that it
  // is kept, and each has its own message.
  const std::pair<std::vector<std::string>, std::string> runs[] = {
      {{"restore"}, "vek-mod: the kept original game files in vek-originals cannot be read\n"},
      {{"apply", "m.vekmod"}, "vek-mod: Could not keep the original game files\n"},
  };
  for (const c& k : kinds) {
    for (const auto& [args, err] : runs) {
      SCOPED_TRACE(std::string(k.what) + ", " + args[0]);
      fresh(game);
      write_mod(game, "m.vekmod", "[TECHFIELDS]\nTF0 3: 2270 -> 2400\n");
      fs::create_directory(game.file("vek-originals"));
      fs::permissions(game.file("vek-originals"), fs::perms::owner_all);
      // The archive is kept properly, so the entry under the executable's name is the only thing
      // wrong with the folder.
      fs::copy_file(base.file(lbx), game.file("vek-originals/" + lbx));
      k.make(game.file("vek-originals/" + exe), base.file(exe));
      const std::uint64_t exe_sum = test::checksum(game.file(exe));
      const std::uint64_t lbx_sum = test::checksum(game.file(lbx));
      const auto r = test::run_vekmod(game.path(), args);
      EXPECT_EQ(r.status, 2);
      EXPECT_EQ(r.out, "");
      EXPECT_EQ(r.err, err);
      EXPECT_EQ(test::checksum(game.file(exe)), exe_sum);
      EXPECT_EQ(test::checksum(game.file(lbx)), lbx_sum);
      // The listing has the wrong entry still in its place: neither command clears it away to make
      // room for a real copy.
      EXPECT_EQ(test::files_in(game.file("vek-originals")), (std::vector<std::string>{exe, lbx}));
    }
  }
}

// ---- Errors in a mod file --------------------------------------------------

TEST_F(ModTool, EachErrorOfAModFileNamesItsLineAndChangesNothing) {
  const std::string h = header1;
  struct c {
    std::string text;  // the whole mod
    std::string err;   // its line, after "e.vekmod:"
  };
  const c cases[] = {
      {"", "1: not a mod: the first line must be %vekmod=1"},
      {"%vekmod=1x\n", "1: not a mod: the first line must be %vekmod=1"},
      {"/ a comment\n" + h, "1: not a mod: the first line must be %vekmod=1"},
      {"%vekmod=2\n%edition=" + edition1 + "\n", "1: this mod is of format 2 and needs a newer vek-mod"},
      {"%vekmod=1\n", "2: the second line must be %edition=LENGTH:CRC"},
      {"%vekmod=1\n[TECHFIELDS]\n", "2: the second line must be %edition=LENGTH:CRC"},
      {"%vekmod=1\n%edition=2097152:038678f\n",
       "2: malformed edition \"2097152:038678f\": LENGTH:CRC expected"},
      {"%vekmod=1\n%edition=2097152-038678f7\n",
       "2: malformed edition \"2097152-038678f7\": LENGTH:CRC expected"},
      {"%vekmod=1\n%edition=:038678f7\n", "2: malformed edition \":038678f7\": LENGTH:CRC expected"},
      {h + "[FOO]\n", "3: unknown table \"FOO\""},
      {h + "\n[techfields]\n", "4: unknown table \"techfields\""},
      {h + "[END]\n", "3: unknown table \"END\""},
      {h + "TF0 3: 2270 -> 2400\n", "3: a change line before any section"},
      {h + "[TECHFIELDS]\nTF83 3: 2270 -> 2400\n", "4: unknown record \"TF83\" in TECHFIELDS"},
      {h + "[TECHFIELDS]\nTF00 3: 2270 -> 2400\n", "4: unknown record \"TF00\" in TECHFIELDS"},
      {h + "[BUILDINGS]\n#49 1: 1 -> 2\n", "4: unknown record \"#49\" in BUILDINGS"},
      {h + "[BUILDINGS]\nTF0 1: 1 -> 2\n", "4: unknown record \"TF0\" in BUILDINGS"},
      {h + "[TECHFIELDS]\nTF0 8: 1 -> 2\n", "4: unknown column \"8\" in TECHFIELDS"},
      {h + "[TECHFIELDS]\nTF0 0: 1 -> 2\n", "4: unknown column \"0\" in TECHFIELDS"},
      {h + "[TECHFIELDS]\nTF0 Name: \"\" -> \"a\"\n", "4: unknown column \"Name\" in TECHFIELDS"},
      {h + "[TECHFIELDS]\nTF0 7: 63 -> 256\n", "4: new value \"256\": value too large for its field"},
      {h + "[TECHFIELDS]\nTF0 4: 1 -> 4294967296\n",
       "4: new value \"4294967296\": value too large for its field"},
      {h + "[TECHFIELDS]\nTF0 3: 22" + std::string(1, '\0') + "70 -> 2400\n",
       "4: old value \"22\\x0070\": decimal number expected"},
      {h + "[TECHFIELDS]\nTF0 7: 999999999999999999999999 -> 1\n",
       "4: old value \"999999999999999999999999\": value too large for its field"},
      {h + "[WEAPONS]\n#0 7: 1001100001001101 -> 11001100001001101\n",
       "4: new value \"11001100001001101\": value too large for its field"},
      {h + "[TECHFIELDS]\nTF0 7: 63 -> 6x\n", "4: new value \"6x\": decimal number expected"},
      {h + "[TECHFIELDS]\nTF0 7: -1 -> 6\n", "4: old value \"-1\": decimal number expected"},
      {h + "[WEAPONS]\n#0 7: 1001100001001101 -> 2\n", "4: new value \"2\": flags expected"},
      {h + "[BUILDINGS]\n#0 2: 60421 -> TF83\n", "4: new value \"TF83\": unknown label"},
      {h + "[TECHNOLOGIES]\nTech0 2: 0 -> TF1\n", "4: new value \"TF1\": unknown label"},
      {h + "[TECHFIELDS]\nTF0 7: 63 -> 64\n\nTF0 7: 63 -> 65\n",
       "6: TECHFIELDS TF0 7 is changed twice: also on line 4"},
      {h + "[TECHFIELDS]\nTF1 name: \"a\" -> \"b\"\n/ x\nTF1 name: \"a\" -> \"c\"\n",
       "6: TECHFIELDS TF1 name is changed twice: also on line 4"},
      {h + "[TECHFIELDS]\n[WEAPONS]\n[TECHFIELDS]\n", "5: the section [TECHFIELDS] again: it is on line 3"},
      {h + "[TECHFIELDS]\nTF0 7: 63 -> 063\n", "4: the new value is the old one"},
      {h + "[TECHFIELDS]\nTF0 name: \"x\" -> \"x\"\n", "4: the new value is the old one"},
      {h + "[PLANETPROD]\n#0 name: \"Ultra Poor\" -> \"Rich\"\n",
       "4: the names of PLANETPROD are built into vek and cannot be changed"},
      {h + "[POPENV]\n#0 name: \"a\" -> \"b\"\n",
       "4: the names of POPENV are built into vek and cannot be changed"},
      {h + "[GAMEVER]\n#0 name: \"Orion2 sample 1.40\" -> \"" + std::string(35, 'V') + "\"\n",
       "4: the version string's room holds 34 bytes, the new one has 35"},
      {h + "[TECHFIELDS]\nTF0 name: \"\" -> \"a" + std::string(1, '\0') + "b\"\n",
       "4: new name: NUL byte in a name"},
      {h + "[TECHFIELDS]\nTF0 name: \"\" -> \"Caf\xEF\xBF\xBD\"\n",
       "4: new name: name damaged by a text editor's encoding"},
      {h + "[TECHFIELDS]\nTF0 name: \"\" -> \"" + std::string(16384, 'n') + "\"\n",
       "4: new name: a name has at most 16383 bytes"},
      {h + "[TECHFIELDS]\nTF0 name: \"\" -> \"open\n", "4: new name: the name is not closed by a quote"},
      {h + "[TECHFIELDS]\nTF0 name: \"\" -> \"a\nb\n\nc\" \nTF0 7: 63 -> 6x\n",
       "8: new value \"6x\": decimal number expected"},
      {h + "[TECHFIELDS]\nTF0 name: \"one\ntwo\" -> \"a\"\"\n\"\"b\" x\n",
       "4: unexpected text after the new value"},
      {h + "[TECHFIELDS]\nTF0 7 63 -> 64\n", "4: ':' expected after the column"},
      {h + "[TECHFIELDS]\nTF0 7: 63 64\n", "4: '->' expected after the old value"},
      {h + "[TECHFIELDS]\nTF0 7: 63 -> 64 / a note\n", "4: unexpected text after the new value"},
      {h + "[TECHFIELDS]\nTF0\n", "4: RECORD COLUMN: OLD -> NEW expected"},
      {h + "[TECHFIELDS]\nTF0: 63 -> 64\n", "4: RECORD COLUMN: OLD -> NEW expected"},
      {h + "[TECHFIELDS\n", "3: a section is \"[KEYWORD]\" alone on its line"},
      {h + "%titel=Rival\n",
       "3: unknown header line \"%titel=\": a mod's header lines are %vekmod=, %edition=, "
       "%title=, %version= and %author="},
      {h + "[TECHFIELDS]\n%\x1b[2J\n",
       "4: unknown header line \"%\\x1b[2J\": a mod's header lines are %vekmod=, "
       "%edition=, %title=, %version= and %author="},
      {h + "%title=a\n/ x\n%title=b\n", "5: %title= again: it is on line 3"},
      {h + "%edition=" + edition1 + "\n", "3: %edition= again: it is on line 2"},
      {h + "[TECHFIELDS]\n%author=Ann\n",
       "4: %author= comes after a section: header lines go before the first"},
      {h + "%version=1\t2\n", "3: %version= holds a control byte"},
      {h + "%title=" + std::string(201, 't') + "\n", "3: %title= has 201 bytes, at most 200"},
      {"%vekmod=1\r\n%edition=" + edition1 +
           "\r\n\r\n[TECHFIELDS]\r\nTF0 name: \"\" -> \"a\r\nb\"\r\nTF0 7: 63 -> 6x\r\n",
       "7: new value \"6x\": decimal number expected"},
  };
  test::temp_dir game;
  fresh(game);
  for (const c& k : cases) {
    SCOPED_TRACE(k.err);
    // Written under one name each time, so the expected message needs only the line and the reason
    // from the table.
    test::write_file(game.file("e.vekmod"), k.text);
    // Neither option may soften an error: settling conflicts does not cover a mod that cannot be
    // read, and the dry run must report the same.
    for (const char* dry : {"--later-wins", "--dry-run"}) {
      const auto r = test::run_vekmod(game.path(), {"apply", dry, "e.vekmod"});
      EXPECT_EQ(r.status, 2);
      EXPECT_EQ(r.out, "");
      EXPECT_EQ(r.err, "e.vekmod:" + k.err + "\nvek-mod: nothing changed\n");
    }
  }
  EXPECT_TRUE(bytes_in(game.path()) == base_bytes);
  // Checked once, after every case: no folder of originals and no log has been made by any of the
  // refused runs.
  EXPECT_EQ(test::files_in(game.path()), (std::vector<std::string>{"e.vekmod", exe, lbx}));
}

TEST_F(ModTool, WhatTheReaderAcceptsAroundTheItems) {
  // Blanks, or none, around ':' and '->'; a tab between record and column;
  // comments and empty lines; leading zeros; a reference by number; CR LF.
  test::temp_dir want;
  // The strict form of the same four changes, made by translation, serves as the measure for the
  // loosely written mod.
  translated(want, {tf0_col3, building0_ref, tf1_name, weapon0_bits});
  // The reference is given as 7 and not as TF7, and the bit rows as 1 and 10: short rows are
  // filled with zeros on the left, so only the last two bits change, from 01 to 10.
  const std::string rest =
      "\r\n\r\n/ note\r\n  \t\r\n[BUILDINGS]  \r\n"
      "#0\t2:60421->7\r\n"
      "[TECHFIELDS]\r\n"
      "  TF0   3 :  02270   ->   002400  \r\n"
      "TF1 name:\"Say \"\"hi\"\"\"->\"Say \"\"bye\"\" ->: now\r\nand more\"  \r\n"
      "[WEAPONS]\r\n#0 7: 1 -> 10\r\n";
  // As a text editor may save it besides: a byte order mark, leading
  // zeros in the format, blanks at the ends of the first lines, and a
  // Ctrl-Z to end it.
  const std::string texts[] = {
      "%vekmod=1\r\n%edition=" + edition1 + rest,
      "\xEF\xBB\xBF%vekmod=001 \r\n%edition=" + edition1 + "\t" + rest + "\x1a",
  };
  test::temp_dir game;
  for (const std::string& text : texts) {
    fresh(game);
    test::write_file(game.file("m.vekmod"), text);
    const auto r = test::run_vekmod(game.path(), {"apply", "m.vekmod"});
    EXPECT_EQ(r.status, 0) << r.err;
    // All four lines must be counted. A reader that skipped a line it found odd would still end
    // with status 0, and only this count and the bytes would tell.
    EXPECT_EQ(r.out, "m.vekmod: 4 changed, 0 already applied\n");
    EXPECT_TRUE(bytes_in(game.path()) == bytes_in(want.path()));
  }
}

/// `text` read as Latin-1 and written as UTF-8, as an editor re-encodes it.
std::string latin1_as_utf8(const std::string& text) {
  std::string out;
  for (const char ch : text) {
    const auto b = static_cast<unsigned char>(ch);
    // Bytes below 0x80 are the same in both encodings. Going through unsigned char matters,
    // because a plain char may be negative for the others.
    if (b < 0x80) {
      out += ch;
    } else {
      // Two bytes for one, the upper two bits first and then the lower six: 0xE9 becomes 0xC3
      // 0xA9.
      out += static_cast<char>(0xC0 | b >> 6);
      out += static_cast<char>(0x80 | (b & 0x3F));
    }
  }
  return out;
}

TEST_F(ModTool, AModReEncodedByAnEditorIsRefusedOnItsLineNeverTakenForAConflict) {
  // A game whose TF1 holds a byte above 127, and a mod made over it.
  const script_edit cafe{"\"Say \"\"hi\"\"\"", "\"Caf\xE9\""};
  test::temp_dir game;
  translated(game, {cafe});
  // Without the kept originals, the game with the name "Caf\xE9" is the unmodded one, and the
  // refused applies below have no folder from the translation to stumble over.
  fs::remove_all(game.file("vek-originals"));
  test::temp_dir modded;
  translated(modded, {cafe});
  // Built from the fixture's script again, so the edit looks for the original name and not for the
  // one the first translation put in.
  test::write_file(modded.file("t.txt"), edited({{"\"Say \"\"hi\"\"\"", "\"Caf\xE9 Royal\""}, tf0_col3}));
  ASSERT_EQ(test::run_vek(modded.path(), {"t.txt"}).status, 0);
  // With a single operand, that directory is BASE and the game in the current directory is NEW.
  const auto d =
      test::run_vekmod(modded.path(), {"diff", game.path(), "--title", "Caf\xE9s", "-o", "m.vekmod"});
  ASSERT_EQ(d.status, 1) << d.err;
  const std::string made = test::read_file(modded.file("m.vekmod"));
  ASSERT_EQ(made,
            header1 +
                "%title=Caf\xE9s\n\n[TECHFIELDS]\nTF0 3: 2270 -> 2400\nTF1 name: \"Caf\xE9\" -> \"Caf\xE9 "
                "Royal\"\n");
  test::write_file(game.file("m.vekmod"), latin1_as_utf8(made));
  const auto sums = [&game] {
    return std::pair(test::checksum(game.file(exe)), test::checksum(game.file(lbx)));
  };
  const auto before = sums();
  for (const char* how : {"--later-wins", "--dry-run"}) {
    SCOPED_TRACE(how);
    // Without the check for a damaged encoding the old name would simply differ from the game's.
    // That would look like a conflict, and --later-wins would write the damaged name into the
    // game.
    const auto r = test::run_vekmod(game.path(), {"apply", how, "m.vekmod"});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err,
              "m.vekmod:7: old name: name damaged by a text editor's encoding\n"
              "vek-mod: nothing changed\n");
    EXPECT_EQ(sums(), before);
    EXPECT_FALSE(fs::exists(game.file("vek-mods")));
  }
  // As it was made, it applies.
  test::write_file(game.file("m.vekmod"), made);
  // The single byte 0xE9 as such is accepted, in the title too, and comes out unchanged in the
  // report.
  const auto r = test::run_vekmod(game.path(), {"apply", "m.vekmod"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "m.vekmod: \"Caf\xE9s\": 2 changed, 0 already applied\n");
}

TEST_F(ModTool, AnErrorInAnyModChangesNothingAndEachFilesFirstErrorIsSaid) {
  test::temp_dir game;
  fresh(game);
  write_mod(game, "good.vekmod", "[TECHFIELDS]\nTF0 3: 2270 -> 2400\n");
  write_mod(game, "bad.vekmod", "[TECHFIELDS]\nTF0 7: 63 -> 64\nTF1 7: 63 -> 6x\nTF2 7: x -> 1\n");
  write_mod(game, "worse.vekmod", "[MODS]\n#15 1: 0 -> 1\n");
  const auto r =
      test::run_vekmod(game.path(), {"apply", "good.vekmod", "bad.vekmod", "worse.vekmod", "none.vekmod"});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err,
            "bad.vekmod:5: new value \"6x\": decimal number expected\n"
            "worse.vekmod:4: unknown record \"#15\" in MODS\n"
            "none.vekmod: could not be opened\n"
            "vek-mod: nothing changed\n");
  // The mod without a fault comes first on the command line, and even so nothing of it may have
  // been applied.
  EXPECT_TRUE(bytes_in(game.path()) == base_bytes);
  EXPECT_FALSE(test::file_exists(game.file("vek-originals")));
}

#ifndef _WIN32  // flock: see tests/windows.cmake
TEST_F(ModTool, ALockHeldByAnotherRunStopsApplyAndRestore) {
  test::temp_dir game;
  fresh(game);
  write_mod(game, "m.vekmod", "[TECHFIELDS]\nTF0 3: 2270 -> 2400\n");
  // This apply also keeps the originals, so that the restore below has something to do and is
  // stopped by the lock alone.
  ASSERT_EQ(test::run_vekmod(game.path(), {"apply", "m.vekmod"}).status, 0);
  const game_bytes modded = bytes_in(game.path());
  write_mod(game, "n.vekmod", "[TECHFIELDS]\nTF0 7: 63 -> 64\n");
  const std::string busy = "vek-mod: Another vek run is using these game files\n";
  // Apply and restore need the game to themselves, so even a shared lock, as a run that only reads
  // may hold, must stop them.
  for (const int how : {LOCK_EX, LOCK_SH}) {
    SCOPED_TRACE(how == LOCK_EX ? "a writer's lock" : "a reader's lock");
    // Held for one round of the loop; the destructor at the end of the round gives it back before
    // the next kind is taken.
    const test::held_lock other(game.path(), how);
    EXPECT_TRUE(other.held());
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"apply", "n.vekmod"}, std::vector<std::string>{"restore"}}) {
      SCOPED_TRACE(args[0]);
      const auto r = test::run_vekmod(game.path(), args);
      EXPECT_EQ(r.status, 2);
      EXPECT_EQ(r.out, "");
      EXPECT_EQ(r.err, busy);
      EXPECT_TRUE(bytes_in(game.path()) == modded);
    }
  }
  // The lock goes with its run.
  EXPECT_EQ(test::run_vekmod(game.path(), {"apply", "n.vekmod"}).status, 0);
  EXPECT_EQ(test::run_vekmod(game.path(), {"restore"}).status, 0);
  EXPECT_TRUE(bytes_in(game.path()) == base_bytes);
}
#endif

// ---- The log of applied mods ---------------------------------------------

/// What vek-mods in `dir` holds: each file with its bytes.
std::map<std::string, std::string> log_in(const test::temp_dir& dir) {
  std::map<std::string, std::string> files;
  // A missing folder gives an empty map, so a comparison before and after a run also covers the
  // case that no log exists.
  if (!test::file_exists(dir.file("vek-mods"))) return files;
  for (const std::string& n : test::files_in(dir.file("vek-mods")))
    files[n] = test::read_file(dir.file("vek-mods/" + n));
  return files;
}

/// The index's line of kept originals that are `g`.
std::string originals_line(const game_bytes& g) {
  const auto print = [](const std::string& bytes) {
    const auto crc = crc32(0, {reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()});
    // Eight hexadecimal digits and the closing NUL. The format pads with zeros, so a checksum with
    // leading zeros keeps its full width.
    char hex[9];
    std::snprintf(hex, sizeof hex, "%08x", static_cast<unsigned>(crc));
    return std::to_string(bytes.size()) + ":" + hex;
  };
  // The executable comes first, then the archive, each as length and checksum. The line is
  // computed here apart from the program, so the tests check what it writes into the index.
  return "%originals=" + print(g.exe) + " " + print(g.lbx) + "\n";
}

TEST_F(ModTool, EachApplyLogsItsModsInOrderByteForByteAndOnlyOnce) {
  test::temp_dir game;
  fresh(game);
  fs::create_directory(game.file("sub dir"));
  // Saved with CR LF line ends and a comment: copied as the bytes it has.
  const std::string a_bytes = header1 + "/ tech fields\r\n[TECHFIELDS]\r\nTF0 3: 2270 -> 2400\r\n";
  test::write_file(game.file("a.vekmod"), a_bytes);
  write_mod(game, "b.vekmod", "[TECHFIELDS]\nTF0 7: 63 -> 64\n");
  // A file name whose copy must be renamed: the blank, the exclamation mark and the final dot
  // become underscores and the directory is left out, which gives 0003-Rival_mod__. The dot inside
  // a.vekmod stays.
  write_mod(game, "sub dir/Rival mod!.", "[TECHFIELDS]\nTF0 3: 2400 -> 3000\n");
  write_mod(game, "empty.vekmod", "/ no change lines\n");
  struct step {
    const char* what;
    std::vector<std::string> args;
    std::string out;
    std::string runs;                 // the index from its %next= line on
    std::vector<std::string> copies;  // the copies after the run
  };
  // Each apply that logs something adds one "run" line, with the options it was given, followed by
  // its copies in the order of the command line.
  const std::string a_run = "run\n0001-a.vekmod\n0002-b.vekmod\n";
  const std::string rival_run = "run --later-wins --any-edition\n0003-Rival_mod__\n";
  // In the second step a's 2400 gives way to the rival's 3000, so a has no count at all. Nor does
  // a get a new entry: its bytes are in the log already. The empty mod is left out as well, so one
  // number is used and %next goes from 3 to 4.
  const step steps[] = {
      {"two mods in one run, in their order",
       {"apply", "a.vekmod", "b.vekmod"},
       "a.vekmod: 1 changed, 0 already applied\nb.vekmod: 1 changed, 0 already applied\n",
       "%next=3\n" + a_run,
       {"0001-a.vekmod", "0002-b.vekmod"}},
      {"a run of its own with its options; a mod without change lines and one logged already left out",
       {"apply", "--later-wins", "--any-edition", "a.vekmod", "empty.vekmod", "sub dir/Rival mod!."},
       "a.vekmod: 0 changed, 0 already applied\nempty.vekmod: 0 changed, 0 already applied\n"
       "sub dir/Rival mod!.: 1 changed, 0 already applied\n",
       "%next=4\n" + a_run + rival_run,
       {"0001-a.vekmod", "0002-b.vekmod", "0003-Rival_mod__"}},
      {"the same mods again: nothing new",
       {"apply", "b.vekmod", "sub dir/Rival mod!."},
       "b.vekmod: 0 changed, 1 already applied\nsub dir/Rival mod!.: 0 changed, 1 already applied\n",
       "%next=4\n" + a_run + rival_run,
       {"0001-a.vekmod", "0002-b.vekmod", "0003-Rival_mod__"}},
  };
  for (const step& k : steps) {
    SCOPED_TRACE(k.what);
    const auto r = test::run_vekmod(game.path(), k.args);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, k.out);
    std::vector<std::string> want = k.copies;
    // The index sorts behind the copies, whose names begin with a digit, so appending it keeps the
    // expected list in order.
    want.push_back("log");
    EXPECT_EQ(test::files_in(game.file("vek-mods")), want);
    EXPECT_EQ(test::read_file(game.file("vek-mods/log")),
              "%vekmods=1\n" + originals_line(base_bytes) + k.runs);
  }
  const auto log = log_in(game);
  EXPECT_TRUE(log.at("0001-a.vekmod") == a_bytes);
  EXPECT_TRUE(log.at("0002-b.vekmod") == test::read_file(game.file("b.vekmod")));
  EXPECT_TRUE(log.at("0003-Rival_mod__") == test::read_file(game.file("sub dir/Rival mod!.")));
  // Restored, the log is empty; its numbers go on.
  ASSERT_EQ(test::run_vekmod(game.path(), {"restore"}).status, 0);
  EXPECT_TRUE(log_in(game) == (std::map<std::string, std::string>{{"log", "%vekmods=1\n%next=4\n"}}));
  ASSERT_EQ(test::run_vekmod(game.path(), {"apply", "b.vekmod"}).status, 0);
  // The copy gets number 4, the one the emptied index had kept, and the line of originals returns
  // with the first new run.
  EXPECT_EQ(test::read_file(game.file("vek-mods/log")),
            "%vekmods=1\n" + originals_line(base_bytes) + "%next=5\nrun\n0004-b.vekmod\n");
  EXPECT_EQ(test::files_in(game.file("vek-mods")), (std::vector<std::string>{"0004-b.vekmod", "log"}));
}

TEST_F(ModTool, AModInPlaceAlreadyIsLoggedWithoutAGameFileWritten) {
  // The same edit made by hand, in a translation: the mod is in the game.
  test::temp_dir game;
  // Leaves the game with the mod's NEW value and the base game in vek-originals, but no log.
  translated(game, {tf0_col3});
  write_mod(game, "m.vekmod", "[TECHFIELDS]\nTF0 3: 2270 -> 2400\n");
  const auto exe_sum = test::checksum(game.file(exe));
  const auto lbx_sum = test::checksum(game.file(lbx));
  const auto r = test::run_vekmod(game.path(), {"apply", "m.vekmod"});
  EXPECT_EQ(r.status, 0) << r.err;
  // Counting the value as already applied must not keep the mod out of the log: list and remove
  // know only what is logged.
  EXPECT_EQ(r.out, "m.vekmod: 0 changed, 1 already applied\n");
  EXPECT_EQ(test::checksum(game.file(exe)), exe_sum);
  EXPECT_EQ(test::checksum(game.file(lbx)), lbx_sum);
  const std::map<std::string, std::string> logged{
      {"0001-m.vekmod", test::read_file(game.file("m.vekmod"))},
      {"log", "%vekmods=1\n" + originals_line(base_bytes) + "%next=2\nrun\n0001-m.vekmod\n"}};
  EXPECT_TRUE(log_in(game) == logged);
  // A translation after it is an edit outside mods: the log stays as it is.
  test::write_file(game.file("t.txt"), edited({tf0_col3, planetprod0}));
  ASSERT_EQ(test::run_vek(game.path(), {"t.txt"}).status, 0);
  EXPECT_NE(test::checksum(game.file(exe)), exe_sum);
  EXPECT_TRUE(log_in(game) == logged);
}

TEST_F(ModTool, ARunThatStopsWritesNothingInTheLog) {
  test::temp_dir game;
  fresh(game);
  write_fighting_mods(game);
  write_mod(game, "ok.vekmod", "[TECHFIELDS]\nTF0 7: 63 -> 64\n");
  write_mod(game, "bad.vekmod", "[TECHFIELDS]\nTF0 3: 2270 ->\n");
  write_mod(game, "new.vekmod", "[TECHFIELDS]\nTF0 3: 2270 -> 2400\n");
  // Gives the game a log to begin with, so the cases can show that an existing one stays the same,
  // byte for byte.
  ASSERT_EQ(test::run_vekmod(game.path(), {"apply", "ok.vekmod"}).status, 0);
  struct c {
    const char* what;
    std::vector<std::string> args;
    int status;
  };
  const c cases[] = {
      {"conflicts", {"apply", "a.vekmod", "b.vekmod"}, 1},
      {"a mod that does not read", {"apply", "a.vekmod", "bad.vekmod"}, 2},
      {"a mod that is not there", {"apply", "a.vekmod", "nosuch.vekmod"}, 2},
      {"a dry run", {"apply", "--dry-run", "new.vekmod"}, 0},
  };
  const auto log = log_in(game);
  // One copy and the index.
  ASSERT_EQ(log.size(), 2U);
  const std::vector<std::string> listing = test::files_in(game.path());
  const auto exe_sum = test::checksum(game.file(exe));
  const auto lbx_sum = test::checksum(game.file(lbx));
  for (const c& k : cases) {
    SCOPED_TRACE(k.what);
    EXPECT_EQ(test::run_vekmod(game.path(), k.args).status, k.status);
    EXPECT_EQ(test::checksum(game.file(exe)), exe_sum);
    EXPECT_EQ(test::checksum(game.file(lbx)), lbx_sum);
    EXPECT_EQ(test::files_in(game.path()), listing);
    EXPECT_TRUE(log_in(game) == log) << "the log changed";
  }
  // A conflict on a game with no log yet makes no folder either.
  test::temp_dir other;
  fresh(other);
  write_fighting_mods(other);
  EXPECT_EQ(test::run_vekmod(other.path(), {"apply", "a.vekmod", "b.vekmod"}).status, 1);
  // The second game has had no successful apply, so a run stopped by conflicts must not even
  // create the folder.
  EXPECT_FALSE(test::file_exists(other.file("vek-mods")));
}

TEST_F(ModTool, ALogMadeOverOtherKeptOriginalsIsRefused) {
  test::temp_dir game;
  const std::string refused = "vek-mod: vek-mods was made over other kept originals: move it away to apply\n";
  // What vek-originals becomes after the log was made: moved away, or
  // other files of the same edition (an archive edited).
  for (const bool replaced : {false, true}) {
    SCOPED_TRACE(replaced ? "the originals replaced" : "the originals moved away");
    fresh(game);
    write_mod(game, "a.vekmod", "[TECHFIELDS]\nTF0 3: 2270 -> 2400\n");
    write_mod(game, "b.vekmod", "[TECHFIELDS]\nTF0 7: 63 -> 64\n");
    ASSERT_EQ(test::run_vekmod(game.path(), {"apply", "a.vekmod"}).status, 0);
    // The log stays behind while the files it was made over go; its line of originals is what
    // shows the mismatch.
    fs::remove_all(game.file("vek-originals"));
    if (replaced) {
      fs::create_directory(game.file("vek-originals"));
      fs::permissions(game.file("vek-originals"), fs::perms::owner_all);
      test::write_file(game.file("vek-originals/" + exe), base_bytes.exe);
      std::string other_lbx = base_bytes.lbx;
      // One bit of the last byte is flipped. Length and executable stay the same, so the edition
      // does not change and only the archive's checksum in the index can reveal the exchange.
      other_lbx.back() = static_cast<char>(other_lbx.back() ^ 1);
      test::write_file(game.file("vek-originals/" + lbx), other_lbx);
    }
    const auto log = log_in(game);
    const std::vector<std::string> listing = test::files_in(game.path());
    const auto exe_sum = test::checksum(game.file(exe));
    const auto lbx_sum = test::checksum(game.file(lbx));
    // The message ends with the command that was given, so the text is finished for list and
    // remove in the table below.
    const std::string over_other = "vek-mod: vek-mods was made over other kept originals: move it away to ";
    const std::pair<std::vector<std::string>, std::string> runs[] = {
        {{"apply", "b.vekmod"}, refused},
        {{"apply", "--dry-run", "b.vekmod"}, refused},
        {{"list"}, over_other + "list\n"},
        {{"list", "-v"}, over_other + "list\n"},
        {{"remove", "1"}, over_other + "remove\n"},
        {{"remove", "--dry-run", "a.vekmod"}, over_other + "remove\n"},
    };
    for (const auto& [args, err] : runs) {
      SCOPED_TRACE(args[0] + " " + args.back());
      const auto r = test::run_vekmod(game.path(), args);
      EXPECT_EQ(r.status, 2);
      EXPECT_EQ(r.out, "");
      EXPECT_EQ(r.err, err);
    }
    EXPECT_EQ(test::checksum(game.file(exe)), exe_sum);
    EXPECT_EQ(test::checksum(game.file(lbx)), lbx_sum);
    EXPECT_EQ(test::files_in(game.path()), listing);
    EXPECT_TRUE(log_in(game) == log);
    // Moved away as it says, a log starts again.
    fs::rename(game.file("vek-mods"), game.file("old-mods"));
    const auto again = test::run_vekmod(game.path(), {"apply", "b.vekmod"});
    EXPECT_EQ(again.status, 0) << again.err;
    // Numbering begins at 1 again, because the next number was kept in the index that has been
    // moved away.
    EXPECT_EQ(test::files_in(game.file("vek-mods")), (std::vector<std::string>{"0001-b.vekmod", "log"}));
  }
}

TEST_F(ModTool, ALogThatDoesNotReadStopsApplyAndRestore) {
  test::temp_dir game;
  const std::string head = "%vekmods=1\n" + originals_line(base_bytes);
  const std::string unreadable = "vek-mod: the log of applied mods in vek-mods cannot be read\n";
  struct c {
    const char* what;
    std::string index;
    bool restore_too;  // the index itself does not read: restore stops as well
  };
  // Every row breaks one rule of the index: the first line, plain file names, numbers below %next,
  // a line of originals before any run, a closing line end, each copy once and each number once.
  // In the last row the index itself is sound and a copy is missing, which stops apply but is no
  // reason to refuse a restore.
  const c cases[] = {
      {"no log's first line", "%vekmod=1\n%next=2\nrun\n0001-a.vekmod\n", true},
      {"a name that leads out of the folder", head + "%next=2\nrun\n0001-a.vekmod\n../a.vekmod\n", true},
      {"a copy numbered from the next number on", head + "%next=1\nrun\n0001-a.vekmod\n", true},
      {"runs and no originals", "%vekmods=1\n%next=2\nrun\n0001-a.vekmod\n", true},
      {"no line end at the end", head + "%next=2\nrun\n0001-a.vekmod", true},
      {"a copy named twice", head + "%next=2\nrun\n0001-a.vekmod\nrun\n0001-a.vekmod\n", true},
      // One file where names ignore case, and found as one everywhere.
      {"two copies of one number", head + "%next=3\nrun\n0001-a.vekmod\n0001-A.VEKMOD\n", true},
      // Which apply needs, to know whether a mod is logged already.
      {"a copy that is not there", head + "%next=3\nrun\n0001-a.vekmod\n0002-gone.vekmod\n", false},
  };
  for (const c& k : cases) {
    SCOPED_TRACE(k.what);
    fresh(game);
    write_mod(game, "a.vekmod", "[TECHFIELDS]\nTF0 3: 2270 -> 2400\n");
    write_mod(game, "b.vekmod", "[TECHFIELDS]\nTF0 7: 63 -> 64\n");
    ASSERT_EQ(test::run_vekmod(game.path(), {"apply", "a.vekmod"}).status, 0);
    // Put in place of a good index after a real apply, so the folder, its rights and the copy
    // 0001-a.vekmod are in order and the index alone is at fault.
    test::write_file(game.file("vek-mods/log"), k.index);
    const auto log = log_in(game);
    const auto exe_sum = test::checksum(game.file(exe));
    const auto lbx_sum = test::checksum(game.file(lbx));
    std::vector<std::vector<std::string>> runs{{"apply", "b.vekmod"}};
    if (k.restore_too) runs.push_back({"restore"});
    for (const auto& args : runs) {
      SCOPED_TRACE(args[0]);
      const auto r = test::run_vekmod(game.path(), args);
      EXPECT_EQ(r.status, 2);
      // One message serves all the cases; it does not say which rule was broken.
      EXPECT_EQ(r.err, unreadable);
      EXPECT_EQ(test::checksum(game.file(exe)), exe_sum);
      EXPECT_EQ(test::checksum(game.file(lbx)), lbx_sum);
      EXPECT_TRUE(log_in(game) == log);
    }
  }
}

TEST_F(ModTool, ALogWithNoNumberLeftForACopyStopsApplyAndStillReads) {
  test::temp_dir game;
  fresh(game);
  write_mod(game, "a.vekmod", "[TECHFIELDS]\nTF0 3: 2270 -> 2400\n");
  write_mod(game, "b.vekmod", "[TECHFIELDS]\nTF0 7: 63 -> 64\n");
  write_mod(game, "c.vekmod", "[WEAPONS]\n#0 7: 1001100001001101 -> 1001100001001110\n");
  ASSERT_EQ(test::run_vekmod(game.path(), {"apply", "a.vekmod"}).status, 0);
  const std::string head = "%vekmods=1\n" + originals_line(base_bytes);
  // The copy that takes the last number leaves none for the next one.
  for (const std::vector<std::string>& mods :
       {std::vector<std::string>{"b.vekmod"}, {"b.vekmod", "c.vekmod"}}) {
    // With one mod the next number is 4294967295, the largest that fits in 32 bits; using it would
    // leave no next number to write down. With two mods the first could have 4294967294, but the
    // second meets the same end, and then neither is logged or applied.
    const std::string next = mods.size() == 1 ? "4294967295" : "4294967294";
    SCOPED_TRACE(next);
    std::string index = head;
    index.append("%next=").append(next).append("\nrun\n0001-a.vekmod\n");
    test::write_file(game.file("vek-mods/log"), index);
    const auto log = log_in(game);
    const auto sums = sums_in(game.path());
    std::vector<std::string> args{"apply"};
    args.insert(args.end(), mods.begin(), mods.end());
    const auto r = test::run_vekmod(game.path(), args);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "vek-mod: the log of applied mods in vek-mods could not be written: nothing changed\n");
    EXPECT_EQ(sums_in(game.path()), sums);
    // The two-mod round shows that the first copy is not left behind when the second cannot be
    // numbered.
    EXPECT_TRUE(log_in(game) == log);
    // The log is still one that reads.
    EXPECT_EQ(test::run_vekmod(game.path(), {"apply", "--dry-run", "a.vekmod"}).status, 0);
  }
}

TEST_F(ModTool, ALogFolderThatOthersMayWriteIsRefusedByApplyAndRestore) {
  test::temp_dir game;
  fresh(game);
  write_mod(game, "a.vekmod", "[TECHFIELDS]\nTF0 3: 2270 -> 2400\n");
  write_mod(game, "b.vekmod", "[TECHFIELDS]\nTF0 7: 63 -> 64\n");
  ASSERT_EQ(test::run_vekmod(game.path(), {"apply", "a.vekmod"}).status, 0);
  // Made by the run for its owner only.
  EXPECT_EQ(fs::status(game.file("vek-mods")).permissions() & fs::perms::all, fs::perms::owner_all);
  const std::string refused =
      "vek-mod: vek-mods is refused: it must be a directory of your own that no one else may write\n";
  // Each of the two bits must be enough for a refusal. The owner keeps all rights, so the folder
  // could be read and written without trouble.
  for (const fs::perms p : {fs::perms::group_write, fs::perms::others_write}) {
    fs::permissions(game.file("vek-mods"), fs::perms::owner_all | p);
    const auto log = log_in(game);
    const auto exe_sum = test::checksum(game.file(exe));
    const auto lbx_sum = test::checksum(game.file(lbx));
    for (const auto& args :
         {std::vector<std::string>{"apply", "b.vekmod"}, std::vector<std::string>{"restore"}}) {
      SCOPED_TRACE(args[0]);
      const auto r = test::run_vekmod(game.path(), args);
      EXPECT_EQ(r.status, 2);
      EXPECT_EQ(r.out, "");
      EXPECT_EQ(r.err, refused);
      EXPECT_EQ(test::checksum(game.file(exe)), exe_sum);
      EXPECT_EQ(test::checksum(game.file(lbx)), lbx_sum);
      EXPECT_TRUE(log_in(game) == log);
    }
  }
}

TEST_F(ModTool, NamesInTheLogFolderAreNoScriptAndNoModToWrite) {
  test::temp_dir game;
  fresh(game);
  write_mod(game, "a.vekmod", "[TECHFIELDS]\nTF0 3: 2270 -> 2400\n");
  ASSERT_EQ(test::run_vekmod(game.path(), {"apply", "a.vekmod"}).status, 0);
  const auto log = log_in(game);
  const auto exe_sum = test::checksum(game.file(exe));
  // The folder itself, its index, a copy under another spelling of the folder and a file that does
  // not exist yet: the whole folder is closed to output, whatever the case of its name.
  for (const std::string name : {"vek-mods", "vek-mods/log", "VEK-MODS/0001-a.vekmod", "vek-mods/new.txt"}) {
    SCOPED_TRACE(name);
    const auto d = test::run_vekmod(game.path(), {"diff", "-o", name});
    EXPECT_EQ(d.status, 2);
    EXPECT_EQ(d.err, "vek-mod: " + name + ": that names a game file or the kept originals\n");
    // The same name is given to vek as the target of an extraction and as a script to translate,
    // and both are refused.
    for (const bool extracting : {true, false}) {
      const auto r = test::run_vek(
          game.path(), extracting ? std::vector<std::string>{"-e", name} : std::vector<std::string>{name});
      EXPECT_EQ(r.status, 2);
      EXPECT_EQ(r.output, test::console(extracting ? "Extraction mode." : "Translation mode.",
                                        "The file you specified is one of the game files"));
    }
    EXPECT_TRUE(log_in(game) == log);
    EXPECT_EQ(test::checksum(game.file(exe)), exe_sum);
  }
}

// ---- list and remove -----------------------------------------------------

const std::string list_head = "vek-originals: edition " + edition1 + "\n";
const script_edit tf0_col7{"1671669115, 63;", "1671669115, 70;"};

/// Edits the game of `dir` by hand: extracted, `edits` made, translated.
void hand_edit(const test::temp_dir& dir, const std::vector<script_edit>& edits) {
  // Starts from the game as it stands, not from the fixture's script, so `from` must show present
  // values: 64 and not 63 once b.vekmod is applied.
  ASSERT_EQ(test::run_vek(dir.path(), {"-e", "h.txt"}).status, 0);
  std::string s = test::read_file(dir.file("h.txt"));
  for (const script_edit& e : edits) s = edit(s, e.from, e.to);
  test::write_file(dir.file("h.txt"), s);
  const auto r = test::run_vek(dir.path(), {"h.txt"});
  ASSERT_EQ(r.status, 0) << r.output;
  // The script is removed so that listings of the directory taken later are not disturbed by the
  // helper.
  fs::remove(dir.file("h.txt"));
}

/// Three mods on fields apart: a value, a name, a bit row among them.
void write_apart_mods(const test::temp_dir& dir) {
  // a has one change line, b three and c one, in fields that do not overlap; these are the field
  // counts that list prints.
  write_mod(dir, "a.vekmod", "[TECHFIELDS]\nTF0 3: 2270 -> 2400\n");
  write_mod(dir, "b.vekmod",
            "[TECHFIELDS]\nTF0 7: 63 -> 64\nTF1 name: \"Say \"\"hi\"\"\" -> \"B\"\n"
            "[WEAPONS]\n#0 7: 1001100001001101 -> 1001100001001110\n");
  write_mod(dir, "c.vekmod", "[TECHNOLOGIES]\nTech0 1: 14853 -> 1\n");
}

/// vek-mod run with each of `runs` in `dir`, each expected to succeed.
void run_each(const test::temp_dir& dir, const std::vector<std::vector<std::string>>& runs) {
  for (const auto& args : runs) {
    // The first failure ends the helper, but the calling test goes on after it.
    const auto r = test::run_vekmod(dir.path(), args);
    ASSERT_EQ(r.status, 0) << args[0] << ": " << r.err;
  }
}

TEST_F(ModTool, RemovingAModGivesWhatApplyingTheOthersGivesAndKeepsTheHandEdits) {
  for (const bool by_hand : {false, true}) {
    SCOPED_TRACE(by_hand ? "with a translation of hand edits in between" : "mods alone");
    test::temp_dir game;
    fresh(game);
    write_apart_mods(game);
    // What list must report once the hand edit is there. It concerns PLANETPROD, which none of the
    // three mods touches.
    const std::string outside =
        by_hand ? "Edited outside mods: 1 field and 0 names in 1 table\n" : "Edited outside mods: nothing\n";
    struct step {
      std::vector<std::string> args;
      std::string out;
      std::string list;  // after it, without the head
    };
    const std::string a = "1 a.vekmod: 1 field, applied\n";
    const std::string b = "2 b.vekmod: 3 fields, applied\n";
    const std::string c = "3 c.vekmod: 1 field, applied\n";
    const step steps[] = {
        {{"apply", "a.vekmod"},
         "a.vekmod: 1 changed, 0 already applied\n",
         a + "Edited outside mods: nothing\n"},
        {{"apply", "b.vekmod"},
         "b.vekmod: 3 changed, 0 already applied\n",
         a + b + "Edited outside mods: nothing\n"},
        {{"apply", "c.vekmod"}, "c.vekmod: 1 changed, 0 already applied\n", joined({a, b, c, outside})},
        {{"remove", "b.vekmod"}, "Removed 0002-b.vekmod.\n", joined({a, c, outside})},
    };
    for (const step& k : steps) {
      SCOPED_TRACE(k.args[0] + " " + k.args[1]);
      const auto r = test::run_vekmod(game.path(), k.args);
      EXPECT_EQ(r.status, 0) << r.err;
      EXPECT_EQ(r.err, "");
      EXPECT_EQ(r.out, k.out);
      // list is asked after every step, so the numbering and the state of each mod are checked as
      // the log grows and shrinks, not only at the end.
      const auto l = test::run_vekmod(game.path(), {"list"});
      EXPECT_EQ(l.status, 0) << l.err;
      EXPECT_EQ(l.out, list_head + k.list);
      // The hand edit comes after b.
      if (by_hand && k.args[1] == "b.vekmod" && k.args[0] == "apply") hand_edit(game, {planetprod0});
    }
    // After the removal the gap stays: c keeps number 3 and the next is still 4. The run that held
    // only b is gone together with its copy.
    EXPECT_EQ(
        test::read_file(game.file("vek-mods/log")),
        "%vekmods=1\n" + originals_line(base_bytes) + "%next=4\nrun\n0001-a.vekmod\nrun\n0003-c.vekmod\n");
    EXPECT_EQ(test::files_in(game.file("vek-mods")),
              (std::vector<std::string>{"0001-a.vekmod", "0003-c.vekmod", "log"}));
    // What restore, the other applies and the hand edits give.
    test::temp_dir want;
    fresh(want);
    write_apart_mods(want);
    // Here the hand edit comes before the mods and in the tested game between them. The fields are
    // apart, so the bytes must be the same.
    if (by_hand) hand_edit(want, {planetprod0});
    run_each(want, {{"apply", "a.vekmod"}, {"apply", "c.vekmod"}});
    EXPECT_TRUE(bytes_in(game.path()) == bytes_in(want.path())) << "remove and apply differ";
    // Every logged mod taken out leaves the hand edits over the originals.
    const auto all = test::run_vekmod(game.path(), {"remove", "3", "a.vekmod"});
    EXPECT_EQ(all.status, 0) << all.err;
    EXPECT_EQ(all.out, "Removed 0001-a.vekmod, 0003-c.vekmod.\n");
    test::temp_dir plain;
    fresh(plain);
    if (by_hand) hand_edit(plain, {planetprod0});
    // Taking out the last mod is not a restore: the original files with the hand edit remain,
    // while the log becomes as empty as after a restore.
    EXPECT_TRUE(bytes_in(game.path()) == bytes_in(plain.path())) << "not the originals with the hand edits";
    EXPECT_TRUE(log_in(game) == (std::map<std::string, std::string>{{"log", "%vekmods=1\n%next=4\n"}}));
    EXPECT_EQ(test::run_vekmod(game.path(), {"list"}).out,
              joined({list_head, "No mods are logged in vek-mods.\n", outside}));
  }
}

TEST_F(ModTool, ListShowsWhatTheGameHoldsOfEachModAndEachEditOutsideMods) {
  test::temp_dir game;
  fresh(game);
  write_apart_mods(game);
  run_each(game, {{"apply", "a.vekmod", "b.vekmod"}});
  // A field of b edited by hand, and one no mod sets.
  hand_edit(game, {{"1671669115, 64;", "1671669115, 70;"}, planetprod0});
  const std::string b_partly =
      "2 b.vekmod: 3 fields, partly: 1 holds something else\n"
      "    TECHFIELDS TF0 7: the game holds 70, the mod sets 64\n";
  // The left value is what the originals with the logged mods would give and the right one what
  // the game holds. So TF0 7 shows b's 64 and not the original 63, while PLANETPROD starts from
  // the original 246.
  const std::string outside =
      "Edited outside mods: 2 fields and 0 names in 2 tables\n"
      "    TECHFIELDS TF0 7: 64 -> 70\n"
      "    PLANETPROD #0 1: 246 -> 247\n";
  auto l = test::run_vekmod(game.path(), {"list", "-v"});
  EXPECT_EQ(l.status, 0) << l.err;
  EXPECT_EQ(l.err, "");
  EXPECT_EQ(l.out, list_head + "1 a.vekmod: 1 field, applied\n" + b_partly + outside);
  l = test::run_vekmod(game.path(), {"list"});
  EXPECT_EQ(l.out, list_head +
                       "1 a.vekmod: 1 field, applied\n2 b.vekmod: 3 fields, partly: 1 holds something else\n"
                       "Edited outside mods: 2 fields and 0 names in 2 tables\n");
  // An apply that ended after its log's entry and before the game files
  // (the files put back as they were): c is logged and not in the game,
  // and the same apply completes it without a second entry.
  const game_bytes before = bytes_in(game.path());
  run_each(game, {{"apply", "c.vekmod"}});
  // The files from before go back while the log keeps its entry, which is the state of an apply
  // that stopped after logging and before writing the game.
  test::write_file(game.file(exe), before.exe);
  test::write_file(game.file(lbx), before.lbx);
  l = test::run_vekmod(game.path(), {"list", "-v"});
  // c's missing value is reported as an edit outside mods too, going from the mod's 1 back to
  // 14853. That raises the total to three fields in three tables.
  EXPECT_EQ(l.out, list_head + "1 a.vekmod: 1 field, applied\n" + b_partly +
                       "3 c.vekmod: 1 field, not in the game\n"
                       "Edited outside mods: 3 fields and 0 names in 3 tables\n"
                       "    TECHFIELDS TF0 7: 64 -> 70\n"
                       "    TECHNOLOGIES Tech0 1: 1 -> 14853\n"
                       "    PLANETPROD #0 1: 246 -> 247\n");
  const auto log = log_in(game);
  const auto again = test::run_vekmod(game.path(), {"apply", "c.vekmod"});
  // The apply writes the value although the mod is logged: whether something must be written
  // depends on the game and not on the log.
  EXPECT_EQ(again.out, "c.vekmod: 1 changed, 0 already applied\n");
  EXPECT_TRUE(log_in(game) == log) << "a second entry";
  EXPECT_EQ(test::run_vekmod(game.path(), {"list"}).out,
            list_head +
                "1 a.vekmod: 1 field, applied\n2 b.vekmod: 3 fields, partly: 1 holds something else\n"
                "3 c.vekmod: 1 field, applied\nEdited outside mods: 2 fields and 0 names in 2 tables\n");
}

TEST_F(ModTool, ListWithoutALogOrOriginalsSaysSo) {
  test::temp_dir game;
  fresh(game);
  auto l = test::run_vekmod(game.path(), {"list"});
  EXPECT_EQ(l.status, 0);
  // Having no folder is not an error for list: it ends with status 0 and says that nothing has
  // changed the game.
  EXPECT_EQ(l.out, "There is no vek-originals here: no translation or apply has changed the game.\n");
  // A translation keeps the originals: its edits are outside mods.
  hand_edit(game, {planetprod0});
  l = test::run_vekmod(game.path(), {"list", "-v"});
  EXPECT_EQ(l.status, 0) << l.err;
  EXPECT_EQ(l.out, list_head +
                       "No mods are logged in vek-mods.\n"
                       "Edited outside mods: 1 field and 0 names in 1 table\n"
                       "    PLANETPROD #0 1: 246 -> 247\n");
}

// A mod made on top of another: a diff of a game that held a.
const std::string on_a = "[TECHFIELDS]\nTF0 3: 2400 -> 2500\n";

TEST_F(ModTool, ListShowsWhatEachModSaysOfItselfAndALaterModsValueAsItsOwn) {
  test::temp_dir game;
  fresh(game);
  write_apart_mods(game);
  // The body follows the edition line directly, so it can begin with more header lines before its
  // section.
  write_mod(game, "on-a.vekmod", "%title=On top of a\n%version=2\n%author=Bo\n" + on_a);
  run_each(game, {{"apply", "a.vekmod"}, {"apply", "on-a.vekmod"}});
  // The game holds on-a's value where a set its own: a is in the game
  // as the later mod left it.
  const auto l = test::run_vekmod(game.path(), {"list", "-v"});
  EXPECT_EQ(l.status, 0) << l.err;
  EXPECT_EQ(l.err, "");
  // The game holds 2500 and not the 2400 that a sets, yet a counts as applied: a value that a
  // later logged mod put there belongs to the stack and is no outside edit.
  EXPECT_EQ(l.out, list_head +
                       "1 a.vekmod: 1 field, applied\n"
                       "2 on-a.vekmod: \"On top of a\" version 2 by Bo: 1 field, applied\n"
                       "Edited outside mods: nothing\n");
}

TEST_F(ModTool, RemovingAModThatALaterOneStandsOnConflictsAndChangesNothing) {
  test::temp_dir game;
  fresh(game);
  write_apart_mods(game);
  write_mod(game, "on-a.vekmod", on_a);
  // b is edited by hand after it: the edit stands on b.
  run_each(game, {{"apply", "a.vekmod"}, {"apply", "b.vekmod"}, {"apply", "on-a.vekmod"}});
  hand_edit(game, {{"1671669115, 64;", "1671669115, 70;"}});
  const auto sums = std::make_pair(test::checksum(game.file(exe)), test::checksum(game.file(lbx)));
  const auto log = log_in(game);
  const std::vector<std::string> listing = test::files_in(game.path());
  struct c {
    std::vector<std::string> args;
    std::string err;
  };
  const std::string on_a_conflict =
      "0003-on-a.vekmod:4: TECHFIELDS TF0 3: the game holds 2270, the mod expects 2400 and would set 2500\n";
  // Edits outside mods are treated like one more mod that comes last. This one was made when the
  // field held b's 64; without b the field holds 63 and the edit has nothing to stand on.
  const std::string edit_conflict =
      "edits outside mods:1: TECHFIELDS TF0 7: the game holds 63, the mod expects 64 and would set 70\n";
  // The dry run meets the same conflict as the real run and ends with the same status and message.
  const c cases[] = {
      {{"remove", "a.vekmod"},
       on_a_conflict + "vek-mod: 1 conflict removing 0001-a.vekmod: nothing changed\n"},
      {{"remove", "--dry-run", "1"},
       on_a_conflict + "vek-mod: 1 conflict removing 0001-a.vekmod: nothing changed\n"},
      {{"remove", "b.vekmod"},
       edit_conflict + "vek-mod: 1 conflict removing 0002-b.vekmod: nothing changed\n"},
      {{"remove", "a.vekmod", "b.vekmod"},
       on_a_conflict + edit_conflict +
           "vek-mod: 2 conflicts removing 0001-a.vekmod, 0002-b.vekmod: nothing changed\n"},
  };
  for (const c& k : cases) {
    SCOPED_TRACE(k.args.back());
    const auto r = test::run_vekmod(game.path(), k.args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, k.err);
    EXPECT_EQ(std::make_pair(test::checksum(game.file(exe)), test::checksum(game.file(lbx))), sums);
    EXPECT_TRUE(log_in(game) == log) << "the log changed";
    EXPECT_EQ(test::files_in(game.path()), listing);
  }
  // Both mods taken out: b's fields as the hand edit left them.
  const auto both = test::run_vekmod(game.path(), {"remove", "on-a.vekmod", "a.vekmod"});
  EXPECT_EQ(both.status, 0) << both.err;
  EXPECT_EQ(both.out, "Removed 0001-a.vekmod, 0003-on-a.vekmod.\n");
  test::temp_dir want;
  fresh(want);
  write_apart_mods(want);
  run_each(want, {{"apply", "b.vekmod"}});
  hand_edit(want, {{"1671669115, 64;", "1671669115, 70;"}});
  EXPECT_TRUE(bytes_in(game.path()) == bytes_in(want.path()));
}

TEST_F(ModTool, LaterWinsKeepsTheLaterModsValueAndASettledRunStaysSettled) {
  test::temp_dir game;
  fresh(game);
  write_apart_mods(game);
  write_mod(game, "on-a.vekmod", on_a);
  run_each(game, {{"apply", "a.vekmod"}, {"apply", "on-a.vekmod"}});
  // on-a is kept although its OLD is no longer there; the option lets it set 2500 over the
  // original 2270.
  const auto r = test::run_vekmod(game.path(), {"remove", "--later-wins", "a.vekmod"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(
      r.err,
      "0002-on-a.vekmod:4: TECHFIELDS TF0 3: the game holds 2270, the mod expects 2400 and would set 2500; "
      "settled: the mod wins over the game\n");
  // The game held 2500 before and needs it afterwards, so only the log changes, and the answer
  // says so.
  EXPECT_EQ(r.out, "Removed 0001-a.vekmod; the game files stay as they are.\n");
  test::temp_dir want;
  fresh(want);
  // A mod that goes from the original to 2500 directly gives the bytes to compare with, without a
  // or on-a taking part.
  write_mod(want, "to-2500.vekmod", "[TECHFIELDS]\nTF0 3: 2270 -> 2500\n");
  run_each(want, {{"apply", "to-2500.vekmod"}});
  EXPECT_TRUE(bytes_in(game.path()) == bytes_in(want.path()));

  // A run that settled a conflict with --later-wins is run again so when
  // a mod of another run is taken out: no conflict, the same value.
  test::temp_dir settled;
  fresh(settled);
  write_apart_mods(settled);
  write_mod(settled, "rival.vekmod", "[TECHFIELDS]\nTF0 3: 2270 -> 2600\n");
  run_each(settled,
           {{"apply", "a.vekmod"}, {"apply", "--later-wins", "rival.vekmod"}, {"apply", "c.vekmod"}});
  // No option is given here. The conflict between a and rival is settled by the option recorded
  // with rival's run, and standard error stays empty.
  const auto s = test::run_vekmod(settled.path(), {"remove", "c.vekmod"});
  EXPECT_EQ(s.status, 0) << s.err;
  EXPECT_EQ(s.err, "");
  fresh(want);
  write_apart_mods(want);
  write_mod(want, "rival.vekmod", "[TECHFIELDS]\nTF0 3: 2270 -> 2600\n");
  run_each(want, {{"apply", "a.vekmod"}, {"apply", "--later-wins", "rival.vekmod"}});
  EXPECT_TRUE(bytes_in(settled.path()) == bytes_in(want.path()));
  // The run's options must still be in the rewritten index; without them a later removal would
  // meet the settled conflict again.
  EXPECT_EQ(test::read_file(settled.file("vek-mods/log")),
            "%vekmods=1\n" + originals_line(base_bytes) +
                "%next=4\nrun\n0001-a.vekmod\nrun --later-wins\n0002-rival.vekmod\n");
}

TEST_F(ModTool, AModToRemoveIsNamedByNumberNameOrBytesElseRefused) {
  test::temp_dir game;
  fresh(game);
  write_apart_mods(game);
  fs::create_directory(game.file("x"));
  fs::create_directory(game.file("y"));
  // Two mods with the same file name in different folders: their copies become 0002-m.vekmod and
  // 0003-m.vekmod, so the name alone does not tell which one is meant.
  write_mod(game, "x/m.vekmod", "[TECHFIELDS]\nTF0 7: 63 -> 64\n");
  write_mod(game, "y/m.vekmod", "[TECHNOLOGIES]\nTech0 1: 14853 -> 1\n");
  run_each(game, {{"apply", "a.vekmod"}, {"apply", "x/m.vekmod", "y/m.vekmod"}});
  // A copy under an unrelated name, to show that a file can name a logged mod by having the same
  // bytes.
  fs::copy_file(game.file("y/m.vekmod"), game.file("same as y"));
  const auto sums = std::make_pair(test::checksum(game.file(exe)), test::checksum(game.file(lbx)));
  const auto log = log_in(game);
  struct c {
    std::string mod;
    std::string err;
  };
  // b.vekmod exists in the directory but was not applied, so neither its name nor its bytes are in
  // the log. The last row also checks that a name given by the user is shown escaped.
  const c refused[] = {
      {"m.vekmod",
       "vek-mod: m.vekmod: several logged mods have that name: give the number vek-mod list shows\n"},
      {"4", "vek-mod: 4: no mod of the log of applied mods (vek-mod list shows them)\n"},
      {"b.vekmod", "vek-mod: b.vekmod: no mod of the log of applied mods (vek-mod list shows them)\n"},
      {"no\x1b]0;such",
       "vek-mod: no\\x1b]0;such: no mod of the log of applied mods (vek-mod list shows them)\n"},
  };
  for (const c& k : refused) {
    SCOPED_TRACE(k.mod);
    // A valid mod stands before the bad one on purpose: one name that cannot be resolved refuses
    // the whole run, and a.vekmod must stay.
    const auto r = test::run_vekmod(game.path(), {"remove", "a.vekmod", k.mod});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, k.err);
    EXPECT_EQ(std::make_pair(test::checksum(game.file(exe)), test::checksum(game.file(lbx))), sums);
    EXPECT_TRUE(log_in(game) == log);
  }
  // The first operand is found by its bytes and is number 3; the second is a number written with
  // leading zeros, as the copies have it.
  const auto r = test::run_vekmod(game.path(), {"remove", "same as y", "0002"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "Removed 0002-m.vekmod, 0003-m.vekmod.\n");
  EXPECT_EQ(test::files_in(game.file("vek-mods")), (std::vector<std::string>{"0001-a.vekmod", "log"}));
}

#ifndef _WIN32  // fork, exec and the child's rusage
/// The largest resident size in KiB of a run of vek-mod with `args` in
/// `dir`, its output thrown away; -1 when it did not exit with 0.
long max_rss_of(const std::string& dir, const std::vector<std::string>& args) {
  // The strings are complete before their addresses are taken: argv points into them, and a later
  // insertion could move them.
  std::vector<std::string> argv_s{VEKMOD_BIN};
  argv_s.insert(argv_s.end(), args.begin(), args.end());
  std::vector<char*> argv;
  argv.reserve(argv_s.size() + 1);
  for (std::string& a : argv_s) argv.push_back(a.data());
  argv.push_back(nullptr);
  // Made absolute before the fork because the child changes its directory, after which a relative
  // path would lead elsewhere.
  const std::string bin = fs::absolute(VEKMOD_BIN).string();
  const pid_t pid = ::fork();
  if (pid == 0) {
    // The child leaves with _exit, so it neither runs the test program's exit handlers nor flushes
    // its buffered output a second time. Status 127 makes the parent return -1.
    if (::chdir(dir.c_str()) != 0) ::_exit(127);
    std::FILE* null = std::freopen("/dev/null", "w", stdout);
    static_cast<void>(null);
    ::execv(bin.c_str(), argv.data());
    ::_exit(127);
  }
  int status = 0;
  struct rusage use {};
  // wait4 gives the resource use of this one child, where getrusage would give the largest value
  // of all children waited for so far.
  if (::wait4(pid, &status, 0, &use) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
  // Linux reports this figure in KiB, the unit in which the caller states its allowance.
  return use.ru_maxrss;
}

/// The exit status of a run of vek-mod with `args` in `dir` that may hold
/// at most `files` descriptors open, its output thrown away; -1 when it
/// did not exit.
int status_with_open_files(const std::string& dir, const std::vector<std::string>& args, rlim_t files) {
  std::vector<std::string> argv_s{VEKMOD_BIN};
  argv_s.insert(argv_s.end(), args.begin(), args.end());
  std::vector<char*> argv;
  argv.reserve(argv_s.size() + 1);
  for (std::string& a : argv_s) argv.push_back(a.data());
  argv.push_back(nullptr);
  const std::string bin = fs::absolute(VEKMOD_BIN).string();
  const pid_t pid = ::fork();
  if (pid == 0) {
    // Soft and hard limit alike, so the program cannot raise the limit again by itself, unless it
    // has the privilege to do so.
    const struct rlimit limit { files, files };
    // Set in the child after the fork: the test program keeps its own limit, and the child's
    // carries over to the program it executes.
    if (::chdir(dir.c_str()) != 0 || ::setrlimit(RLIMIT_NOFILE, &limit) != 0) ::_exit(127);
    std::FILE* null = std::freopen("/dev/null", "w", stdout);
    static_cast<void>(null);
    ::execv(bin.c_str(), argv.data());
    ::_exit(127);
  }
  int status = 0;
  if (::waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
  // 127 comes back here for a child that could not be set up or started, so an expectation of 0
  // fails in that case too.
  return WEXITSTATUS(status);
}

TEST_F(ModTool, ManyCopiesOfOneModHoldOneFileOpenForTheLog) {
  // The log copies the very file read, so a mod is held open through the
  // run: one with the bytes of an earlier one is not, however many.
  test::temp_dir game;
  fresh(game);
  write_mod(game, "m.vekmod", "[TECHFIELDS]\nTF0 3: 2270 -> 2400\n");
  std::vector<std::string> args{"apply"};
  // 200 operands against 64 descriptors: holding one open for each operand would run out long
  // before the end.
  for (int i = 0; i < 200; ++i) args.emplace_back("m.vekmod");
  EXPECT_EQ(status_with_open_files(game.path(), args, 64), 0);
  // All 200 have the same bytes, so the log takes one copy and one number.
  EXPECT_EQ(test::files_in(game.file("vek-mods")), (std::vector<std::string>{"0001-m.vekmod", "log"}));
}

TEST_F(ModTool, AHundredMegabyteModOfCommentsIsReadInTheMemoryOfASmallOne) {
  test::temp_dir game;
  fresh(game);
  const std::string change = "[TECHFIELDS]\nTF0 3: 2270 -> 2400\n";
  write_mod(game, "small.vekmod", change);
  {
    // The block closes the stream before the size is taken and the program reads the file;
    // otherwise the last buffered bytes could still be missing.
    std::ofstream big(game.file("big.vekmod"), std::ios::binary);
    big << header1;
    // A single comment line of ten MiB, so a reader that holds a whole line in memory is caught,
    // not only one that holds the whole file. The factor is a size_t so that the length is worked
    // out in that type.
    const std::string line = "/" + std::string(std::size_t{10} * 1024 * 1024, 'c') + "\n";
    for (int i = 0; i < 10; ++i) big << line;
    // Many short lines after the long ones, to catch a reader that keeps a little for each line it
    // passes.
    const std::string short_lines = [] {
      std::string s;
      for (int i = 0; i < 10000; ++i) s += "/ a short comment line\n\n";
      return s;
    }();
    big << short_lines << change;
  }
  ASSERT_GE(fs::file_size(game.file("big.vekmod")), 100U * 1024 * 1024);
  // The small mod makes the same change, so its peak covers everything but the comments: the
  // program itself and the game files it loads.
  const long small = max_rss_of(game.path(), {"apply", "--dry-run", "small.vekmod"});
  const long big = max_rss_of(game.path(), {"apply", "--dry-run", "big.vekmod"});
  ASSERT_GT(small, 0);
  ASSERT_GT(big, 0);
  // Two MiB of allowance for the usual variation between runs, far less than one of the long
  // lines, let alone the file.
  EXPECT_LT(big, small + 2048) << "KiB: " << big << " for the big mod, " << small << " for the small one";
  // And it is read to the end: its change applies.
  const auto r = test::run_vekmod(game.path(), {"apply", "big.vekmod"});
  // The change is the last line of the file, so its count shows that the comments before it were
  // skipped and not taken for the end.
  EXPECT_EQ(r.out, "big.vekmod: 1 changed, 0 already applied\n");
}
#endif

}  // namespace
}  // namespace vek
