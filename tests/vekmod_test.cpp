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

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "test_util.h"

namespace vek {
namespace {

namespace fs = std::filesystem;
using test::exe;
using test::lbx;

const std::string edition1 = "2097152:038678f7";  // vek-mkgame DIR 1
const std::string edition2 = "2097152:87c1ecaf";  // vek-mkgame DIR 2
const std::string header1 = "%vekmod=1\n%edition=" + edition1 + "\n";

/// `s` with its only occurrence of `from` replaced by `to`.
std::string edit(std::string s, const std::string& from, const std::string& to) {
  const std::size_t at = s.find(from);
  EXPECT_NE(at, std::string::npos) << "no " << from;
  EXPECT_EQ(s.find(from, at + 1), std::string::npos) << "more than one " << from;
  if (at != std::string::npos) s.replace(at, from.size(), to);
  return s;
}

/// One edit of an extracted script: its text before and after.
struct script_edit {
  std::string from;
  std::string to;
};

// Edits of the sample script of seed 1, one per kind of value.
const script_edit version{"\"Orion2 sample 1.40\"", "\"Orion2 faster\""};
const script_edit tf0_col3{", 2270,2169073052,", ", 2400,2169073052,"};
const script_edit tf1_name{"\"Say \"\"hi\"\"\"", "\"Say \"\"bye\"\" ->: now\r\nand more\""};
const script_edit tech0_col1{"\"Stellar Stellar 83\"   ,14853,", "\"Stellar Stellar 83\"   ,    1,"};
const script_edit building0_ref{"\"Warp Warp 295\"                           ,14739,   60421,",
                                "\"Warp Warp 295\"                           ,14739,     TF7,"};
const script_edit weapon0_bits{"1001100001001101,25883", "1001100001001110,25883"};
const script_edit planetprod0{"\"Ultra Poor\",246;", "\"Ultra Poor\",247;"};

/// The files of a game directory that a run may change.
struct game_bytes {
  std::string exe;
  std::string lbx;
  bool operator==(const game_bytes&) const = default;
};

game_bytes bytes_in(const std::string& dir) {
  return {test::read_file(dir + "/" + exe), test::read_file(dir + "/" + lbx)};
}

/// What shows that a file was not written: its inode and its time.
struct file_stamp {
  unsigned long long inode = 0;
  fs::file_time_type time;
  bool operator==(const file_stamp&) const = default;
};
file_stamp stamp_of(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return {static_cast<unsigned long long>(st.st_ino), fs::last_write_time(path)};
}
std::vector<file_stamp> stamps_in(const std::string& dir) {
  std::vector<file_stamp> s;
  for (const std::string& f : {exe, lbx, "vek-originals/" + exe, "vek-originals/" + lbx})
    s.push_back(stamp_of(std::string(dir).append("/").append(f)));
  return s;
}

class ModTool : public testing::Test {
 protected:
  void SetUp() override {
    test::make_game(base.path(), 1);
    base_bytes = bytes_in(base.path());
    ASSERT_EQ(test::run_vek(base.path(), {"-e", "s.txt"}).status, 0);
    script = test::read_file(base.file("s.txt"));
    fs::remove(base.file("s.txt"));
  }

  /// A fresh copy of the base game in `dir`.
  void fresh(const test::temp_dir& dir) const {
    for (const std::string& f : test::files_in(dir.path())) fs::remove_all(dir.file(f));
    for (const std::string& f : {exe, lbx}) fs::copy_file(base.file(f), dir.file(f));
  }

  /// The extracted script with `edits` made.
  std::string edited(const std::vector<script_edit>& edits) const {
    std::string s = script;
    for (const script_edit& e : edits) s = edit(s, e.from, e.to);
    return s;
  }

  /// A fresh copy of the base game in `dir`, translated by vek from the
  /// script with `edits` made, left in dir as "t.txt".
  void translated(const test::temp_dir& dir, const std::vector<script_edit>& edits) const {
    fresh(dir);
    test::write_file(dir.file("t.txt"), edited(edits));
    const auto r = test::run_vek(dir.path(), {"t.txt"});
    ASSERT_EQ(r.status, 0) << r.output;
  }

  test::temp_dir base;
  game_bytes base_bytes;
  std::string script;
};

// The mod of the edits above, as diff writes it.
const std::string every_kind_mod = header1 +
                                   "\n[GAMEVER]\n"
                                   "#0 name: \"Orion2 sample 1.40\" -> \"Orion2 faster\"\n"
                                   "\n[TECHFIELDS]\n"
                                   "TF0 3: 2270 -> 2400\n"
                                   "TF1 name: \"Say \"\"hi\"\"\" -> \"Say \"\"bye\"\" ->: now\nand more\"\n"
                                   "\n[TECHNOLOGIES]\n"
                                   "Tech0 1: 14853 -> 1\n"
                                   "\n[BUILDINGS]\n"
                                   "#0 2: 60421 -> TF7\n"
                                   "\n[WEAPONS]\n"
                                   "#0 7: 1001100001001101 -> 1001100001001110\n"
                                   "\n[PLANETPROD]\n"
                                   "#0 1: 246 -> 247\n";

// ---- diff ------------------------------------------------------------------

TEST_F(ModTool, ADiffAppliedToAFreshCopyGivesTheModdedGame) {
  test::temp_dir modded;
  translated(modded, {version, tf0_col3, tf1_name, tech0_col1, building0_ref, weapon0_bits, planetprod0});
  const auto d = test::run_vekmod(modded.path(), {"diff"});
  EXPECT_EQ(d.status, 1) << d.err;
  EXPECT_EQ(d.err, "");
  EXPECT_EQ(d.out, every_kind_mod);
  // Made again, the same text; --stat counts it.
  EXPECT_EQ(test::run_vekmod(modded.path(), {"diff"}).out, d.out);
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
  EXPECT_TRUE(bytes_in(game.path()) == bytes_in(modded.path())) << "apply and translation differ";
  EXPECT_TRUE(bytes_in(game.file("vek-originals")) == base_bytes) << "the originals were not kept";
}

TEST_F(ModTool, ADiffOfAScriptIsTheDiffOfTheGameItTranslatesTo) {
  test::temp_dir modded;
  translated(modded, {version, tf0_col3, tf1_name, tech0_col1, building0_ref, weapon0_bits, planetprod0});
  const auto of_script = test::run_vekmod(modded.path(), {"diff", "vek-originals", "t.txt"});
  EXPECT_EQ(of_script.status, 1) << of_script.err;
  EXPECT_EQ(of_script.out, every_kind_mod);
  // The script as extracted: no change, status 0, the header alone.
  test::write_file(modded.file("same.txt"), script);
  const auto none = test::run_vekmod(modded.path(), {"diff", "vek-originals", "same.txt"});
  EXPECT_EQ(none.status, 0) << none.err;
  EXPECT_EQ(none.out, header1);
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
  test::write_file(game.file("long.txt"), edit(script, version.from, "\"" + std::string(35, 'V') + "\""));
  struct c {
    const char* what;
    std::vector<std::string> args;
    std::string err;
  };
  const c cases[] = {
      {"no vek-originals yet",
       {"diff"},
       "vek-mod: there is no vek-originals here: no translation or apply has kept the game files yet\n"},
      {"another edition",
       {"diff", ".", other.path()},
       "vek-mod: . is of edition " + edition1 + ", " + other.path() + " of edition " + edition2 +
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
  const auto linked = test::run_vekmod(game.path(), {"diff", ".", ".", "-o", "x.vekmod"});
  EXPECT_EQ(linked.status, 2);
  EXPECT_EQ(linked.err, "vek-mod: x.vekmod: that names a game file or the kept originals\n");
  EXPECT_TRUE(bytes_in(game.path()) == base_bytes);
  EXPECT_TRUE(fs::is_symlink(game.file("x.vekmod")));
#endif
  // Another edition, compared all the same: the base's edition.
  const auto any = test::run_vekmod(game.path(), {"diff", "--any-edition", "--stat", ".", other.path()});
  EXPECT_EQ(any.status, 1) << any.err;
  EXPECT_EQ(any.out.substr(0, any.out.find('\n')), "TECHFIELDS: 581 fields, 69 names");
  const auto any_mod = test::run_vekmod(game.path(), {"diff", "--any-edition", ".", other.path()});
  EXPECT_EQ(any_mod.out.substr(0, header1.size()), header1);
}

TEST_F(ModTool, KeptOriginalsThatOthersMayWriteAreNoBaseForADiff) {
  // A folder that the group or others may write holds what someone else
  // chose: its files would set the mod's OLD values and its edition.
  test::temp_dir game;
  translated(game, {tf0_col3});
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
  test::write_file(modded.file("m.vekmod"), std::string(100000, 'x'));
#ifndef _WIN32
  fs::create_hard_link(modded.file("m.vekmod"), modded.file("link"));
#endif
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

// ---- apply: several mods ---------------------------------------------------

/// A mod of the base game's edition with `body` after its header.
void write_mod(const test::temp_dir& dir, const std::string& name, const std::string& body,
               const std::string& edition = edition1) {
  test::write_file(dir.file(name), "%vekmod=1\n%edition=" + edition + "\n" + body);
}

TEST_F(ModTool, AGameFileThatIsReadOnlyIsNamedAsSuch) {
  test::temp_dir game;
  fresh(game);
  write_mod(game, "m.vekmod", "[TECHFIELDS]\nTF0 3: 2270 -> 2400\n");
  fs::permissions(game.file(exe), fs::perms::owner_read);
  for (const std::vector<std::string>& args : {std::vector<std::string>{"apply", "m.vekmod"},
                                               std::vector<std::string>{"apply", "--dry-run", "m.vekmod"}}) {
    const auto r = test::run_vekmod(game.path(), args);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "vek-mod: orion2~1.exe cannot be replaced: it is read-only, or not yours to replace\n");
  }
  EXPECT_TRUE(bytes_in(game.path()) == base_bytes);
}

#ifndef _WIN32
TEST_F(ModTool, ADryRunWhereNoOriginalsCanBeKeptFailsAsTheRunWould) {
  // A game directory the user may not write: the real run cannot make the
  // folder of the originals, and the dry run says so as well. (The lock's
  // file is there from before: without it, both would stop at the lock.)
  if (::geteuid() != 0) GTEST_SKIP() << "needs root, to run as another user";
  test::temp_dir game;
  fresh(game);
  write_mod(game, "m.vekmod", "[TECHFIELDS]\nTF0 3: 2270 -> 2400\n");
  const std::string vekmod = VEKMOD_BIN;
  const auto r =
      test::run_bash(game.path(),
                     "touch vek.lock && chmod 600 vek.lock && chown -R 65534:65534 . && chmod 555 . && "
                     "setpriv --reuid=65534 --regid=65534 --clear-groups '" +
                         vekmod +
                         "' apply --dry-run m.vekmod; echo \"dry $?\"; "
                         "setpriv --reuid=65534 --regid=65534 --clear-groups '" +
                         vekmod + "' apply m.vekmod; echo \"real $?\"; chmod 755 .");
  EXPECT_EQ(r.output,
            "vek-mod: Could not keep the original game files\ndry 2\n"
            "vek-mod: Could not keep the original game files\nreal 2\n");
  EXPECT_TRUE(bytes_in(game.path()) == base_bytes);
}
#endif

TEST_F(ModTool, TwoModsOnDifferentFieldsGiveTheSameFilesInEitherOrder) {
  test::temp_dir want;
  translated(want, {tf0_col3, tf1_name, tech0_col1, weapon0_bits});
  test::temp_dir game;
  for (const bool a_first : {true, false}) {
    SCOPED_TRACE(a_first ? "a then b" : "b then a");
    fresh(game);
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
    EXPECT_TRUE(bytes_in(game.path()) == bytes_in(want.path()));
  }
}

// Three mods that fight over fields of TECHFIELDS, and one line of their
// own each.
void write_fighting_mods(const test::temp_dir& dir) {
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

const std::string fight_conflicts =
    "a.vekmod:5: TECHFIELDS TF2 1: the game holds 39309, the mod expects 1 and would set 2\n"
    "b.vekmod:4: TECHFIELDS TF0 3: the game holds 2270, the mod expects 2270 and would set 2600, "
    "but a.vekmod:4 sets 2500\n"
    "b.vekmod:5: TECHFIELDS TF1 name: the game holds \"Say \"\"hi\"\"\", the mod expects \"Say \"\"hi\"\"\" "
    "and would set \"B\", but a.vekmod:6 sets \"A\"\n"
    "c.vekmod:5: TECHFIELDS TF0 3: the game holds 2270, the mod expects 2270 and would set 2500, "
    "but b.vekmod:4 sets 2600\n"
    "c.vekmod:6: TECHFIELDS TF2 1: the game holds 39309, the mod expects 5 and would set 6\n";

TEST_F(ModTool, ConflictsAreEachListedAndChangeNothing) {
  test::temp_dir game;
  fresh(game);
  write_fighting_mods(game);
  const std::vector<std::string> before = test::files_in(game.path());
  const auto r = test::run_vekmod(game.path(), {"apply", "a.vekmod", "b.vekmod", "c.vekmod"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, fight_conflicts + "vek-mod: 5 conflicts: nothing changed\n");
  EXPECT_TRUE(bytes_in(game.path()) == base_bytes);
  EXPECT_EQ(test::files_in(game.path()), before) << "vek-originals made or files left";
  // One mod against the game alone.
  const auto one = test::run_vekmod(game.path(), {"apply", "c.vekmod"});
  EXPECT_EQ(one.status, 1);
  EXPECT_EQ(one.err,
            "c.vekmod:6: TECHFIELDS TF2 1: the game holds 39309, the mod expects 5 and would set 6\n"
            "vek-mod: 1 conflict: nothing changed\n");
  EXPECT_TRUE(bytes_in(game.path()) == base_bytes);
}

TEST_F(ModTool, LaterWinsSettlesEveryConflictAndStillListsIt) {
  test::temp_dir want;
  translated(
      want, {{", 2270,2169073052, 706354272,1671669115, 63;", ", 2500,2169073052, 706354272,1671669115, 64;"},
             {"\"Say \"\"hi\"\"\"", "\"B\""},
             {",39309,", ",    6,"}});
  test::temp_dir game;
  fresh(game);
  write_fighting_mods(game);
  const auto r = test::run_vekmod(game.path(), {"apply", "--later-wins", "a.vekmod", "b.vekmod", "c.vekmod"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out,
            "a.vekmod: 3 changed, 0 already applied\n"
            "b.vekmod: 3 changed, 0 already applied\n"
            "c.vekmod: 2 changed, 0 already applied\n");
  EXPECT_EQ(r.err,
            "a.vekmod:5: TECHFIELDS TF2 1: the game holds 39309, the mod expects 1 and would set 2; settled: "
            "the mod wins over the game\n"
            "b.vekmod:4: TECHFIELDS TF0 3: the game holds 2270, the mod expects 2270 and would set 2600, "
            "but a.vekmod:4 sets 2500; settled: the later mod wins\n"
            "b.vekmod:5: TECHFIELDS TF1 name: the game holds \"Say \"\"hi\"\"\", the mod expects \"Say "
            "\"\"hi\"\"\" and would set \"B\", but a.vekmod:6 sets \"A\"; settled: the later mod wins\n"
            "c.vekmod:5: TECHFIELDS TF0 3: the game holds 2270, the mod expects 2270 and would set 2500, "
            "but b.vekmod:4 sets 2600; settled: the later mod wins\n"
            "c.vekmod:6: TECHFIELDS TF2 1: the game holds 39309, the mod expects 5 and would set 6; settled: "
            "the mod wins over the game\n");
  EXPECT_TRUE(bytes_in(game.path()) == bytes_in(want.path()));
}

TEST_F(ModTool, BitRowsMergeBitByBit) {
  // WEAPONS #0 column 7 holds 1001100001001101 in the base game.
  struct c {
    const char* what;
    std::string x;  // the two mods' change lines
    std::string y;
    int status;
    std::string bits;  // what the game holds after
    std::string err;
  };
  const c cases[] = {
      {"different bits: both kept", "#0 7: 1001100001001101 -> 1001100001001111",
       "#0 7: 1001100001001101 -> 0001100001001101", 0, "0001100001001111", ""},
      {"only the bits a mod changes are looked at", "#0 7: 0000000000000001 -> 0000000000000011",
       "#0 7: 1111111111111111 -> 0111111111111111", 0, "0001100001001111", ""},
      {"the same bit set alike", "#0 7: 1001100001001101 -> 1001100001001100",
       "#0 7: 0000000000000001 -> 0000000000000000", 0, "1001100001001100", ""},
      {"the same bit set differently", "#0 7: 1001100001001100 -> 1001100001001101",
       "#0 7: 1001100001001101 -> 1001100001001100", 1, "1001100001001101",
       "y.vekmod:4: WEAPONS #0 7: the game holds 1001100001001101, the mod expects 1001100001001101 and "
       "would "
       "set 1001100001001100, but x.vekmod:4 sets 1001100001001101\n"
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
    ASSERT_EQ(test::run_vek(game.path(), {"-e", "s.txt"}).status, 0);
    const std::string s = test::read_file(game.file("s.txt"));
    EXPECT_NE(s.find("\"Fusion Plasma 397\"    ,52958,   17099,247,142,44265,46535," + k.bits + ",25883,"),
              std::string::npos);
  }
}

TEST_F(ModTool, ASecondApplyWritesNothing) {
  test::temp_dir game;
  fresh(game);
  write_mod(game, "m.vekmod",
            "[TECHFIELDS]\nTF0 3: 2270 -> 2400\nTF1 name: \"Say \"\"hi\"\"\" -> \"Hello\"\n"
            "[WEAPONS]\n#0 7: 0000000000000000 -> 0000000000000010\n");
  const auto first = test::run_vekmod(game.path(), {"apply", "m.vekmod"});
  ASSERT_EQ(first.status, 0) << first.err;
  EXPECT_EQ(first.out, "m.vekmod: 3 changed, 0 already applied\n");
  const game_bytes after = bytes_in(game.path());
  const std::vector<file_stamp> stamps = stamps_in(game.path());
  const std::vector<std::string> files = test::files_in(game.path());
  const auto second = test::run_vekmod(game.path(), {"apply", "m.vekmod"});
  EXPECT_EQ(second.status, 0) << second.err;
  EXPECT_EQ(second.out, "m.vekmod: 0 changed, 3 already applied\n");
  EXPECT_EQ(second.err, "");
  EXPECT_TRUE(bytes_in(game.path()) == after);
  EXPECT_TRUE(stamps_in(game.path()) == stamps) << "a file was written";
  EXPECT_EQ(test::files_in(game.path()), files);
  // With a mod of no change lines at all, nothing is written either.
  write_mod(game, "empty.vekmod", "/ nothing\n[MODS]\n");
  const auto empty = test::run_vekmod(game.path(), {"apply", "empty.vekmod"});
  EXPECT_EQ(empty.status, 0);
  EXPECT_EQ(empty.out, "empty.vekmod: 0 changed, 0 already applied\n");
  EXPECT_TRUE(stamps_in(game.path()) == stamps) << "a file was written";
}

TEST_F(ModTool, AModOfAnotherEditionIsRefusedUnlessAnyEditionIsGiven) {
  test::temp_dir game;
  fresh(game);
  write_mod(game, "m.vekmod", "[TECHFIELDS]\nTF0 3: 2270 -> 2400\n", edition2);
  const auto r = test::run_vekmod(game.path(), {"apply", "m.vekmod"});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "m.vekmod:2: the mod is for edition " + edition2 + ", the game is of edition " + edition1 +
                       " (--any-edition applies it all the same)\nvek-mod: nothing changed\n");
  EXPECT_TRUE(bytes_in(game.path()) == base_bytes);
  EXPECT_FALSE(test::file_exists(game.file("vek-originals")));
  // The edition in upper case is the same edition.
  write_mod(game, "upper.vekmod", "", "2097152:038678F7");
  EXPECT_EQ(test::run_vekmod(game.path(), {"apply", "--dry-run", "upper.vekmod"}).status, 0);

  test::temp_dir want;
  translated(want, {tf0_col3});
  const auto any = test::run_vekmod(game.path(), {"apply", "--any-edition", "m.vekmod"});
  EXPECT_EQ(any.status, 0) << any.err;
  EXPECT_EQ(any.out, "m.vekmod: 1 changed, 0 already applied\n");
  EXPECT_TRUE(bytes_in(game.path()) == bytes_in(want.path()));
}

TEST_F(ModTool, KeptOriginalsOfAnotherEditionStopEveryApply) {
  test::temp_dir game;
  fresh(game);
  test::temp_dir other;
  test::make_game(other.path(), 2);
  fs::create_directory(game.file("vek-originals"));
  fs::permissions(game.file("vek-originals"), fs::perms::owner_all);
  for (const std::string& f : {exe, lbx}) fs::copy_file(other.file(f), game.file("vek-originals/" + f));
  write_mod(game, "m.vekmod", "[TECHFIELDS]\nTF0 3: 2270 -> 2400\n");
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
  struct c {
    const char* what;
    std::vector<std::string> args;
    int status;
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
    EXPECT_EQ(bytes_in(real.path()) == base_bytes, k.status != 0) << "the real run";
  }
}

TEST_F(ModTool, UsageErrorsExitWith2) {
  test::temp_dir game;
  fresh(game);
  const std::string usage =
      "Usage: vek-mod diff [BASE [NEW]] [-o FILE] [--stat] [--any-edition]\n"
      "       vek-mod apply [--dry-run] [--later-wins] [--any-edition] MOD...\n"
      "       vek-mod restore [--any-edition]\n";
  struct c {
    std::vector<std::string> args;
    std::string why;
  };
  const c cases[] = {
      {{}, "a command is needed"},
      {{"merge"}, "unknown command merge"},
      {{"apply"}, "apply needs at least one mod"},
      {{"apply", "--force", "m.vekmod"}, "unknown option --force"},
      {{"diff", "-o"}, "-o needs a file name"},
      {{"diff", "-o", ""}, "-o needs a file name"},
      {{"diff", "--all"}, "unknown option --all"},
      {{"diff", "a", "b", "c"}, "diff takes at most BASE and NEW"},
      {{"restore", "now"}, "unknown option or operand now"},
  };
  for (const c& k : cases) {
    SCOPED_TRACE(k.why);
    const auto r = test::run_vekmod(game.path(), k.args);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "vek-mod: " + k.why + "\n" + usage);
  }
  EXPECT_TRUE(bytes_in(game.path()) == base_bytes);
  EXPECT_EQ(test::files_in(game.path()), (std::vector<std::string>{exe, lbx}));
  const auto help = test::run_vekmod(game.path(), {"--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_EQ(help.out.substr(0, usage.size()), usage);
  EXPECT_EQ(test::run_vekmod(game.path(), {"--version"}).out, "vek-mod 0.3\n");
}

// ---- restore ---------------------------------------------------------------

TEST_F(ModTool, RestorePutsTheKeptOriginalsBackOnce) {
  test::temp_dir game;
  fresh(game);
  write_mod(game, "m.vekmod",
            "[TECHFIELDS]\nTF1 name: \"Say \"\"hi\"\"\" -> \"Hello\"\nTF0 3: 2270 -> 2400\n");
  ASSERT_EQ(test::run_vekmod(game.path(), {"apply", "m.vekmod"}).status, 0);
  ASSERT_FALSE(bytes_in(game.path()) == base_bytes);
  const auto r = test::run_vekmod(game.path(), {"restore"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "Restored orion2~1.exe and techname.lbx from vek-originals.\n");
  EXPECT_EQ(r.err, "");
  EXPECT_TRUE(bytes_in(game.path()) == base_bytes);
  EXPECT_TRUE(bytes_in(game.file("vek-originals")) == base_bytes) << "the folder changed";
  EXPECT_EQ(test::files_in(game.path()), (std::vector<std::string>{"m.vekmod", exe, lbx, "vek-originals"}));
  EXPECT_EQ(test::files_in(game.file("vek-originals")), (std::vector<std::string>{exe, lbx}));
  // Once more: nothing to write.
  const std::vector<file_stamp> stamps = stamps_in(game.path());
  const auto again = test::run_vekmod(game.path(), {"restore"});
  EXPECT_EQ(again.status, 0);
  EXPECT_EQ(again.out, "The game files are the kept originals already: nothing to restore.\n");
  EXPECT_TRUE(stamps_in(game.path()) == stamps) << "a file was written";
  // The mod applies again after a restore.
  const auto reapplied = test::run_vekmod(game.path(), {"apply", "m.vekmod"});
  EXPECT_EQ(reapplied.out, "m.vekmod: 2 changed, 0 already applied\n");
}

TEST_F(ModTool, RestoreRefusesKeptOriginalsOfAnotherEditionUnlessAsked) {
  test::temp_dir game;
  fresh(game);
  write_mod(game, "m.vekmod", "[TECHFIELDS]\nTF0 3: 2270 -> 2400\n");
  ASSERT_EQ(test::run_vekmod(game.path(), {"apply", "m.vekmod"}).status, 0);
  test::temp_dir other;
  test::make_game(other.path(), 2);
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
  EXPECT_EQ(test::read_file(game.file(exe)), test::read_file(other.file(exe)));
  EXPECT_EQ(test::read_file(game.file(lbx)), base_bytes.lbx);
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
    if (!k.kept.empty()) {
      fs::create_directory(game.file("vek-originals"));
      fs::permissions(game.file("vek-originals"), fs::perms::owner_all);
      for (const std::string& f : k.kept) fs::copy_file(base.file(f), game.file("vek-originals/" + f));
    }
    test::write_file(game.file(exe), "changed");
    const auto r = test::run_vekmod(game.path(), {"restore"});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, k.err);
    EXPECT_EQ(test::read_file(game.file(exe)), "changed");
    EXPECT_EQ(test::read_file(game.file(lbx)), base_bytes.lbx);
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
      {"%vekmod=1\r\n%edition=" + edition1 +
           "\r\n\r\n[TECHFIELDS]\r\nTF0 name: \"\" -> \"a\r\nb\"\r\nTF0 7: 63 -> 6x\r\n",
       "7: new value \"6x\": decimal number expected"},
  };
  test::temp_dir game;
  fresh(game);
  for (const c& k : cases) {
    SCOPED_TRACE(k.err);
    test::write_file(game.file("e.vekmod"), k.text);
    for (const char* dry : {"--later-wins", "--dry-run"}) {
      const auto r = test::run_vekmod(game.path(), {"apply", dry, "e.vekmod"});
      EXPECT_EQ(r.status, 2);
      EXPECT_EQ(r.out, "");
      EXPECT_EQ(r.err, "e.vekmod:" + k.err + "\nvek-mod: nothing changed\n");
    }
  }
  EXPECT_TRUE(bytes_in(game.path()) == base_bytes);
  EXPECT_EQ(test::files_in(game.path()), (std::vector<std::string>{"e.vekmod", exe, lbx}));
}

TEST_F(ModTool, WhatTheReaderAcceptsAroundTheItems) {
  // Blanks, or none, around ':' and '->'; a tab between record and column;
  // comments and empty lines; leading zeros; a reference by number; CR LF.
  test::temp_dir want;
  translated(want, {tf0_col3, building0_ref, tf1_name, weapon0_bits});
  test::temp_dir game;
  fresh(game);
  test::write_file(game.file("m.vekmod"),
                   "%vekmod=1\r\n%edition=" + edition1 +
                       "\r\n\r\n/ note\r\n  \t\r\n[BUILDINGS]  \r\n"
                       "#0\t2:60421->7\r\n"
                       "[TECHFIELDS]\r\n"
                       "  TF0   3 :  02270   ->   002400  \r\n"
                       "TF1 name:\"Say \"\"hi\"\"\"->\"Say \"\"bye\"\" ->: now\r\nand more\"\r\n"
                       "[WEAPONS]\r\n#0 7: 1 -> 10\r\n");
  const auto r = test::run_vekmod(game.path(), {"apply", "m.vekmod"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "m.vekmod: 4 changed, 0 already applied\n");
  EXPECT_TRUE(bytes_in(game.path()) == bytes_in(want.path()));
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
  EXPECT_TRUE(bytes_in(game.path()) == base_bytes);
  EXPECT_FALSE(test::file_exists(game.file("vek-originals")));
}

#ifndef _WIN32  // flock: see tests/windows.cmake
TEST_F(ModTool, ALockHeldByAnotherRunStopsApplyAndRestore) {
  test::temp_dir game;
  fresh(game);
  write_mod(game, "m.vekmod", "[TECHFIELDS]\nTF0 3: 2270 -> 2400\n");
  ASSERT_EQ(test::run_vekmod(game.path(), {"apply", "m.vekmod"}).status, 0);
  const game_bytes modded = bytes_in(game.path());
  write_mod(game, "n.vekmod", "[TECHFIELDS]\nTF0 7: 63 -> 64\n");
  const std::string busy = "vek-mod: Another vek run is using these game files\n";
  for (const int how : {LOCK_EX, LOCK_SH}) {
    SCOPED_TRACE(how == LOCK_EX ? "a writer's lock" : "a reader's lock");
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

#ifndef _WIN32  // fork, exec and the child's rusage
/// The largest resident size in KiB of a run of vek-mod with `args` in
/// `dir`, its output thrown away; -1 when it did not exit with 0.
long max_rss_of(const std::string& dir, const std::vector<std::string>& args) {
  std::vector<std::string> argv_s{VEKMOD_BIN};
  argv_s.insert(argv_s.end(), args.begin(), args.end());
  std::vector<char*> argv;
  argv.reserve(argv_s.size() + 1);
  for (std::string& a : argv_s) argv.push_back(a.data());
  argv.push_back(nullptr);
  const std::string bin = fs::absolute(VEKMOD_BIN).string();
  const pid_t pid = ::fork();
  if (pid == 0) {
    if (::chdir(dir.c_str()) != 0) ::_exit(127);
    std::FILE* null = std::freopen("/dev/null", "w", stdout);
    static_cast<void>(null);
    ::execv(bin.c_str(), argv.data());
    ::_exit(127);
  }
  int status = 0;
  struct rusage use {};
  if (::wait4(pid, &status, 0, &use) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
  return use.ru_maxrss;
}

TEST_F(ModTool, AHundredMegabyteModOfCommentsIsReadInTheMemoryOfASmallOne) {
  test::temp_dir game;
  fresh(game);
  const std::string change = "[TECHFIELDS]\nTF0 3: 2270 -> 2400\n";
  write_mod(game, "small.vekmod", change);
  {
    std::ofstream big(game.file("big.vekmod"), std::ios::binary);
    big << header1;
    const std::string line = "/" + std::string(std::size_t{10} * 1024 * 1024, 'c') + "\n";
    for (int i = 0; i < 10; ++i) big << line;
    const std::string short_lines = [] {
      std::string s;
      for (int i = 0; i < 10000; ++i) s += "/ a short comment line\n\n";
      return s;
    }();
    big << short_lines << change;
  }
  ASSERT_GE(fs::file_size(game.file("big.vekmod")), 100U * 1024 * 1024);
  const long small = max_rss_of(game.path(), {"apply", "--dry-run", "small.vekmod"});
  const long big = max_rss_of(game.path(), {"apply", "--dry-run", "big.vekmod"});
  ASSERT_GT(small, 0);
  ASSERT_GT(big, 0);
  EXPECT_LT(big, small + 2048) << "KiB: " << big << " for the big mod, " << small << " for the small one";
  // And it is read to the end: its change applies.
  const auto r = test::run_vekmod(game.path(), {"apply", "big.vekmod"});
  EXPECT_EQ(r.out, "big.vekmod: 1 changed, 0 already applied\n");
}
#endif

}  // namespace
}  // namespace vek
