// End-to-end runs of the built program: the command line and extraction.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "shown.h"
#include "test_util.h"

namespace vek {
namespace {

using test::archive_names;
using test::console;
using test::le;

using test::banner;
using test::exe;
using test::lbx;
const std::string usage = "Format: vek_v021.exe [-e] <filename>\n";

// Google Test builds a new fixture object for each test, so a test starts with its own directory,
// a freshly made game and the checksums of both game files. The members are public because the
// lambdas in the failure table reach them through a plain GameDir reference, which protected
// access would not allow.
class GameDir : public testing::Test {
 public:
  void SetUp() override {
    test::make_game(dir.path());
    // The sums must be taken after make_game has written the files and before the test runs the
    // program, since they are what expect_game_untouched compares with.
    exe_sum = test::checksum(dir.file(exe));
    lbx_sum = test::checksum(dir.file(lbx));
  }
  test::run_result vek(const std::vector<std::string>& args) const { return test::run_vek(dir.path(), args); }
  // Compares with the stored sums, not with the state before the last run. A test that changes the
  // executable on purpose has to renew exe_sum first, as ExitStatusOfEveryResultKind does.
  void expect_game_untouched() const {
    EXPECT_EQ(test::checksum(dir.file(exe)), exe_sum);
    EXPECT_EQ(test::checksum(dir.file(lbx)), lbx_sum);
  }
  // resize_file cuts the tail and keeps the bytes before it. It would also lengthen a file if
  // given a larger size, so callers pass one below the current size.
  void truncate(const std::string& name, std::uintmax_t size) const {
    std::filesystem::resize_file(dir.file(name), size);
  }

  test::temp_dir dir;
  std::uint64_t exe_sum = 0;
  std::uint64_t lbx_sum = 0;
};

// ---- Command line ----------------------------------------------------------

TEST_F(GameDir, CommandLineCases) {
  struct c {
    std::vector<std::string> args;
    int status;
    std::string out;
  };
  // Status 1 goes with a rejected command line and the usage text, status 2 with an accepted one
  // whose run fails. A lone "-e" belongs to the second kind: as the sole argument it is taken for
  // the script's name, hence translation mode and a file that cannot be opened. "-E" is rejected,
  // so the option's case matters.
  const c cases[] = {
      {{}, 1, banner + usage},
      {{"-e", "-e", "-e", "s.txt"}, 1, banner + usage},
      {{"-x", "s.txt"}, 1, banner + usage},
      {{"-E", "s.txt"}, 1, banner + usage},
      {{"-e", "/e", "s.txt"}, 1, banner + usage},
      {{"-e"}, 2, console("Translation mode.", "Could not open the file you specified")},
      {{"-d", "missing.txt"}, 2, console("Translation mode.", "Could not open the file you specified")},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(testing::Message() << k.args.size() << " arguments");
    const auto r = vek(k.args);
    EXPECT_EQ(r.status, k.status);
    EXPECT_EQ(r.output, k.out);
  }
  // Several of the rejected command lines name s.txt, so its absence shows that they were turned
  // down before a script was created.
  EXPECT_FALSE(test::file_exists(dir.file("s.txt")));
  expect_game_untouched();
}

// ---- A good extraction -----------------------------------------------------

/// Formats like printf into a std::string.
template <typename... A>
std::string fmt(const char* f, A... a) {
  // snprintf cuts what does not fit, so a result holds at most 255 characters. The longest numeric
  // row used here, with two-byte, four-byte and one-byte values at their widest, takes 57: three
  // times 6, three times 11, 4 for the last value and 2 for the semicolon and line feed.
  std::vector<char> buf(256);
  std::snprintf(buf.data(), buf.size(), f, a...);
  return buf.data();
}

// Builds a name as the script holds it: a quote inside the name is doubled, and the padding goes
// after the closing quote. With width 10, Poor becomes "Poor" and six spaces. A name longer than
// the width is kept whole.
std::string quoted_padded(const std::string& name, std::size_t width) {
  std::string q = "\"";
  for (const char c : name) q += c == '"' ? std::string("\"\"") : std::string(1, c);
  q += "\"";
  // The two enclosing quotes are left out of the count but doubled ones are counted twice: a"b is
  // written as a""b between its quotes, so it counts as 4, and width 5 adds one space.
  const std::size_t written = q.size() - 2;
  // Without the comparison, width - written would wrap round to a huge unsigned number for a name
  // wider than the column.
  if (written < width) q.append(width - written, ' ');
  return q;
}

// Expects text with bare line feeds. A line end that is CR LF already would gain a second CR, so
// expected text is built with "\n" and converted once, at the comparison.
std::string crlf(const std::string& text) {
  std::string out;
  for (const char c : text) {
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}

TEST_F(GameDir, ExtractionWritesTheWholeScript) {
  const auto r = vek({"-e", "s.txt"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.output, console("Extraction mode.", "No error."));
  expect_game_untouched();
  // The first comparison covers 80 bytes: 43 for the two header lines, 11 for the section line and
  // 23 for the version string's line make 77, so it ends three bytes into the first "[END]".
  const std::string script = test::read_file(dir.file("s.txt"));

  // Header and table 0.
  EXPECT_EQ(script.substr(0, 80), crlf("%version=0.3\n/Don't edit the above line!\n[GAMEVER]\n\"Orion2 "
                                       "sample 1.40\";\n[END]\n\n[TECHFIELDS]\n")
                                      .substr(0, 80));

  // Every line end is CR LF, the last included; no end-of-file mark.
  for (std::size_t i = script.find('\n'); i != std::string::npos; i = script.find('\n', i + 1)) {
    // Keeps i - 1 from wrapping when the script begins with a line feed. Both checks are ASSERTs,
    // so the test stops at the first bad line end instead of reporting thousands.
    ASSERT_GT(i, 0U);
    ASSERT_EQ(script[i - 1], '\r') << "bare line feed at byte " << i;
  }
  EXPECT_EQ(script.substr(script.size() - 7), "[END]\r\n");

  // Sections in catalogue order, each opening on the line after the
  // previous one's "[END]" and an empty line.
  const char* order[] = {"GAMEVER", "TECHFIELDS",  "TECHNOLOGIES", "BUILDINGS",  "SPECIALS",
                         "ARMOUR",  "SHIELDS",     "WEAPONS",      "COMPUTERS",  "DRIVES",
                         "UNITS",   "FUELCELLS",   "MODS",         "MODSABBREV", "WPLURAL",
                         "SHIPS",   "SHIPSPLURAL", "PLANETPROD",   "PLANETFOOD", "PLANETMAINT",
                         "POPSIZE", "POPENV"};
  // Holds where the next search starts and also tells the first section from the rest. The first
  // one must follow the header line; after that `at` is found + 1, at least 1, so later ones must
  // follow an "[END]" and an empty line. As the search moves only forward, a section out of order
  // is not found.
  std::size_t at = 0;
  for (const char* kw : order) {
    const std::string open = std::string(at == 0 ? "line!\r\n[" : "\r\n[END]\r\n\r\n[") + kw + "]\r\n";
    const std::size_t found = script.find(open, at);
    ASSERT_NE(found, std::string::npos) << kw;
    at = found + 1;
  }

  // TECHFIELDS, computed from the game files' bytes on their own.
  const std::string exe_bytes = test::read_file(dir.file(exe));
  const auto names = archive_names(test::read_file(dir.file(lbx)));
  // An ASSERT, because the loops below index the first 83 names without a check of their own.
  ASSERT_EQ(names.size(), 560U);
  std::size_t width = 0;
  for (int k = 0; k < 83; ++k) width = std::max(width, names[static_cast<std::size_t>(k)].size());
  // The column is as wide as the longest of the 83 names but at most 40. A longer name is still
  // written whole by quoted_padded and pushes its row's numbers to the right.
  width = std::min<std::size_t>(width, 40);
  std::string section = "\n[TECHFIELDS]\n";
  for (int k = 0; k < 83; ++k) {
    // Records are 23 bytes apart, so record 1 starts at 0x1FBFAF. The values printed are three of
    // two bytes from offset 4, three of four bytes from offset 10 and one byte at offset 22, the
    // record's last. The first four bytes are not printed.
    const std::size_t rec = 0x1FBF98 + static_cast<std::size_t>(k) * 23;
    // The label is padded to four characters, so "TF0 " and "TF82" both put the colon in the same
    // column.
    section += fmt("%-4s : ", ("TF" + std::to_string(k)).c_str()) +
               quoted_padded(names[static_cast<std::size_t>(k)], width) +
               fmt(",%5u,%5u,%5u,%10u,%10u,%10u,%3u;\n", le(exe_bytes, rec + 4, 2), le(exe_bytes, rec + 6, 2),
                   le(exe_bytes, rec + 8, 2), le(exe_bytes, rec + 10, 4), le(exe_bytes, rec + 14, 4),
                   le(exe_bytes, rec + 18, 4), le(exe_bytes, rec + 22, 1));
  }
  section += "[END]\n";
  EXPECT_NE(script.find(crlf(section)), std::string::npos);

  // The five built-in tables.
  const std::vector<std::string> env = {"Toxic", "Radiated", "Barren", "Desert", "Tundra",
                                        "Ocean", "Swamp",    "Arid",   "Terran", "Gaia"};
  // `ofs` is the place of the table's first value in the executable, with one byte for each name
  // in order. PLANETPROD's five bytes fill 0x162B49 to 0x162B4D, and PLANETMAINT starts right
  // after them at 0x162B4E. The names are written out here, not read from the game.
  struct builtin {
    const char* kw;
    std::size_t ofs;
    std::vector<std::string> names;
  };
  const builtin tables[] = {
      {"PLANETPROD", 0x162B49, {"Ultra Poor", "Poor", "Abundant", "Rich", "Ultra Rich"}},
      {"PLANETFOOD", 0x1FBEB0, env},
      {"PLANETMAINT", 0x162B4E, env},
      {"POPSIZE", 0x1FBE9A, {"Tiny", "Small", "Medium", "Large", "Huge"}},
      {"POPENV", 0x162B7F, env},
  };
  for (const auto& t : tables) {
    std::size_t w = 0;
    // These columns have no cap: the longest name sets the width, so "Ultra Poor" gives PLANETPROD
    // a width of 10.
    for (const auto& n : t.names) w = std::max(w, n.size());
    std::string s = std::string("\n[") + t.kw + "]\n";
    for (std::size_t k = 0; k < t.names.size(); ++k)
      s += quoted_padded(t.names[k], w) + fmt(",%3u;\n", le(exe_bytes, t.ofs + k, 1));
    s += "[END]\n";
    EXPECT_NE(script.find(crlf(s)), std::string::npos) << t.kw;
  }

  // A second extraction gives the same bytes.
  EXPECT_EQ(vek({"-e", "-d", "again.txt"}).output, console("Extraction mode.", "No error."));
  EXPECT_EQ(test::read_file(dir.file("again.txt")), script);
}

TEST_F(GameDir, ExtractionReplacesAnExistingScript) {
  // The old file is larger than the new script, so a write that did not drop the old content would
  // leave a tail of x and fail the size check.
  test::write_file(dir.file("s.txt"), std::string(200000, 'x'));
  EXPECT_EQ(vek({"-e", "s.txt"}).output, console("Extraction mode.", "No error."));
  EXPECT_EQ(test::read_file(dir.file("s.txt")).substr(0, 12), "%version=0.3");
  EXPECT_LT(test::read_file(dir.file("s.txt")).size(), 200000U);
}

// ---- Failing extractions ---------------------------------------------------

TEST_F(GameDir, FailuresLeaveNoScriptAndTheGameUntouched) {
  struct c {
    const char* what;
    std::function<void(GameDir&)> spoil;
    std::string result;
  };
  const c cases[] = {
      {"missing archive", [](GameDir& g) { std::filesystem::remove(g.dir.file(lbx)); },
       "Could not open techname.lbx"},
      {"too few names", [](GameDir& g) { g.truncate(lbx, test::read_file(g.dir.file(lbx)).size() - 1); },
       "techname.lbx load failed"},
      {"archive shorter than its header", [](GameDir& g) { g.truncate(lbx, 100); },
       "techname.lbx load failed"},
      {"missing executable", [](GameDir& g) { std::filesystem::remove(g.dir.file(exe)); },
       "Could not open the executable"},
      {"truncated executable", [](GameDir& g) { g.truncate(exe, 0x1FE7F5); }, "Executable load failed"},
      {"empty executable", [](GameDir& g) { g.truncate(exe, 0); }, "Executable load failed"},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.what);
    // Undoes the previous case's damage, since a case may have removed or shortened a game file.
    test::make_game(dir.path());
    k.spoil(*this);
    // Taken after the damage: the sums from SetUp no longer fit a spoiled file, so
    // expect_game_untouched cannot serve here.
    const auto exe_before = test::checksum(dir.file(exe));
    const auto lbx_before = test::checksum(dir.file(lbx));
    // Two runs follow for each case, one to a name that does not exist and one to this file. The
    // first must leave nothing behind and the second must not lose what was there.
    test::write_file(dir.file("old.txt"), "keep me");
    const auto r1 = vek({"-e", "new.txt"});
    EXPECT_EQ(r1.status, 2);
    EXPECT_EQ(r1.output, console("Extraction mode.", k.result));
    EXPECT_FALSE(test::file_exists(dir.file("new.txt")));
    EXPECT_EQ(vek({"-e", "old.txt"}).output, console("Extraction mode.", k.result));
    EXPECT_EQ(test::read_file(dir.file("old.txt")), "keep me");
    EXPECT_EQ(test::checksum(dir.file(exe)), exe_before);
    EXPECT_EQ(test::checksum(dir.file(lbx)), lbx_before);
  }
}

TEST_F(GameDir, ScriptThatCannotBeCreatedOrWritten) {
  EXPECT_EQ(vek({"-e", "no/such/dir/s.txt"}).output,
            console("Extraction mode.", "Could not open the file you specified"));
  // On Linux, /dev/full can be opened but refuses each write for lack of space, which separates a
  // failed write from a failed open. Systems without it skip this part.
  if (test::file_exists("/dev/full")) {
    const auto r = vek({"-e", "/dev/full"});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.output, console("Extraction mode.", "Could not write the file you specified"));
  }
  expect_game_untouched();
}

TEST_F(GameDir, ScriptNamedAsAGameFileIsRefused) {
  std::filesystem::create_symlink(exe, dir.file("link.txt"));
  std::filesystem::create_hard_link(dir.file(lbx), dir.file("hard.txt"));
  // The directory has to exist for "sub/../" to lead back to the game directory on a POSIX system,
  // where the path is walked step by step.
  std::filesystem::create_directory(dir.file("sub"));
  const std::vector<std::string> aliases = {exe,        lbx,        "./" + exe,   "sub/../" + lbx,
                                            "link.txt", "hard.txt", dir.file(exe)};
  for (const std::string& name : aliases) {
    SCOPED_TRACE(name);
    const auto r = vek({"-e", name});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.output, console("Extraction mode.", "The file you specified is one of the game files"));
    expect_game_untouched();
  }
}

TEST_F(GameDir, ScriptNamesOfTheWrongThingsAreRefusedOnTheNameAlone) {
  // Judged on the name before anything is opened, in both runs: a name of
  // a directory, a game file's name or its new file's in any directory (so
  // another game's too), the folder of the originals and what lies in it.
  test::temp_dir other;
  test::make_game(other.path(), 2);
  // A relative path, which relies on both temporary directories lying in the same parent
  // directory.
  const std::string other_dir = "../" + std::filesystem::path(other.path()).filename().string();
  const auto other_exe = test::checksum(other.file(exe));
  const auto other_lbx = test::checksum(other.file(lbx));
  // The script must exist before the cases run: "s.txt/" tests an existing file named as a
  // directory, and its bytes are compared after each run.
  ASSERT_EQ(vek({"-e", "s.txt"}).status, 0);
  const std::string script = test::read_file(dir.file("s.txt"));
  std::filesystem::create_directory(dir.file("sub"));
  // The folders are made beforehand and left empty, so that a refusal is seen both where the
  // folder exists and, with the "nosuch" names, where it does not. A file put into one would show
  // up in the checks on their contents.
  std::filesystem::create_directory(dir.file("vek-originals"));
  std::filesystem::create_directory(dir.file("sub/Vek-Originals"));
  const std::vector<std::string> before = test::files_in(dir.path());
  const std::string open_failed = "Could not open the file you specified";
  const std::string game_file = "The file you specified is one of the game files";
  struct c {
    std::string name;
    std::string result;
  };
  const c cases[] = {
      {"nosuch/", open_failed},
      {"s.txt/", open_failed},
      {"sub/", open_failed},
#ifdef _WIN32
      {"nosuch\\", open_failed},
      {"s.txt\\", open_failed},
#endif
      {other_dir + "/" + exe, game_file},
      {other_dir + "/TECHNAME.LBX", game_file},
      {other.file(lbx), game_file},
      {"sub/orion2~1.exe.vek-new", game_file},
      {"sub/Techname.lbx.VEK-NEW", game_file},
      {"vek-originals", game_file},
      {"VEK-ORIGINALS", game_file},
      {"sub/vek-originals", game_file},
      {"vek-originals/x.txt", game_file},
      {"sub/Vek-Originals/x.txt", game_file},
      {"nosuch/vek-originals/x.txt", game_file},
      // The log of applied mods, named as the originals are.
      {"vek-mods", game_file},
      {"Vek-Mods", game_file},
      {"vek-mods/log", game_file},
      {"nosuch/VEK-MODS/0001-a.vekmod", game_file},
      // The run lock's file: a script there would be taken for someone's
      // file, and stop every run.
      {"vek.lock", game_file},
      {"VEK.LOCK", game_file},
      {other_dir + "/vek.lock", game_file},
  };
  for (const c& k : cases) {
    for (const bool extracting : {true, false}) {
      SCOPED_TRACE(k.name + (extracting ? " extracted" : " translated"));
      const auto r =
          vek(extracting ? std::vector<std::string>{"-e", k.name} : std::vector<std::string>{k.name});
      EXPECT_EQ(r.status, 2);
      EXPECT_EQ(r.output, console(extracting ? "Extraction mode." : "Translation mode.", k.result));
      EXPECT_EQ(test::files_in(dir.path()), before);
      EXPECT_TRUE(test::files_in(dir.file("vek-originals")).empty());
      EXPECT_TRUE(test::files_in(dir.file("sub/Vek-Originals")).empty());
      // The comparison is done inside EXPECT_TRUE so that a failure does not print two whole
      // scripts, as EXPECT_EQ would.
      EXPECT_TRUE(test::read_file(dir.file("s.txt")) == script);
      const std::string lock = dir.file(os::lock_file);
      // The lock file may or may not remain after a run, but it must hold nothing: a refused
      // script name must not have put text into it.
      EXPECT_TRUE(!test::file_exists(lock) || test::read_file(lock).empty());
      expect_game_untouched();
      EXPECT_EQ(test::checksum(other.file(exe)), other_exe);
      EXPECT_EQ(test::checksum(other.file(lbx)), other_lbx);
    }
  }
}

// ---- Exit status, the script's kind, the game files' names ----------------

TEST_F(GameDir, ScriptBehindASymbolicLinkIsReplacedWhereTheLinkLeads) {
  std::filesystem::create_directory(dir.file("mods"));
  test::write_file(dir.file("mods/tables.txt"), "an old script");
  // Read and write for the owner alone differs from the usual mode of a new file, so a replacement
  // that did not carry the mode over would be noticed.
  std::filesystem::permissions(dir.file("mods/tables.txt"),
                               std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  std::filesystem::create_symlink("mods/tables.txt", dir.file("s.txt"));
  EXPECT_EQ(vek({"-e", "s.txt"}).output, console("Extraction mode.", "No error."));
  EXPECT_TRUE(std::filesystem::is_symlink(dir.file("s.txt")));
  EXPECT_EQ(test::read_file(dir.file("mods/tables.txt")).substr(0, 12), "%version=0.3");
  EXPECT_EQ(std::filesystem::status(dir.file("mods/tables.txt")).permissions(),
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  // The old script is kept beside it, with its mode.
  EXPECT_EQ(test::files_in(dir.file("mods")), (std::vector<std::string>{"tables.txt", "tables.txt.bak"}));
  EXPECT_EQ(test::read_file(dir.file("mods/tables.txt.bak")), "an old script");
  EXPECT_EQ(std::filesystem::status(dir.file("mods/tables.txt.bak")).permissions(),
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  expect_game_untouched();
}

TEST_F(GameDir, ExitStatusOfEveryResultKind) {
  ASSERT_EQ(vek({"-e", "s.txt"}).status, 0);
  const std::string script = test::read_file(dir.file("s.txt"));
  std::string too_large = script;
  // Looks for a value 54 printed three columns wide at the end of a row, so the sample game has to
  // contain one. If it did not, find would return npos and replace would throw. The new value,
  // 256, is one more than a byte can hold.
  const std::size_t at = too_large.find(", 54;");
  too_large.replace(at, 5, ", 256;");
  const auto line = 1 + std::count(script.begin(), script.begin() + static_cast<std::ptrdiff_t>(at), '\n');
  test::write_file(dir.file("large.txt"), too_large);
  test::write_file(dir.file("old.txt"), "%version=0.2\r\n");
  struct c {
    const char* what;
    std::vector<std::string> args;
    int status;
    std::string result;  // last line
  };
  const c cases[] = {
      {"success", {"s.txt"}, 0, "No error."},
      {"rejected command line", {"-x", "s.txt"}, 1, usage.substr(0, usage.size() - 1)},
      {"error in the script",
       {"large.txt"},
       2,
       "Line " + std::to_string(line) + ": Value too large for its field"},
      {"unsupported version", {"old.txt"}, 2, "Unsupported VEK version specified in file."},
      {"missing script", {"missing.txt"}, 2, "Could not open the file you specified"},
      {"script is a game file", {"-e", exe}, 2, "The file you specified is one of the game files"},
  };
  // The first case writes the edit marks; nothing after it may change a byte.
  ASSERT_EQ(vek({"s.txt"}).status, 0);
  // Only the executable's sum is renewed. The archive's is still the one from SetUp, so
  // translating an unedited script must leave the archive as it was.
  exe_sum = test::checksum(dir.file(exe));
  for (const auto& k : cases) {
    SCOPED_TRACE(k.what);
    const auto r = vek(k.args);
    EXPECT_EQ(r.status, k.status);
    // Cuts out the last line: the search starts at the character before the final line feed. In
    // "a\nNo error.\n", 12 characters, it starts at 10 and finds the line feed at 1, which leaves
    // "No error.\n". For output of one line, npos + 1 is 0 and the whole output is compared.
    EXPECT_EQ(r.output.substr(r.output.rfind('\n', r.output.size() - 2) + 1), k.result + "\n");
    expect_game_untouched();
  }
  std::filesystem::remove(dir.file(lbx));
  const auto r = vek({"-e", "t.txt"});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.output, console("Extraction mode.", "Could not open techname.lbx"));
}

TEST_F(GameDir, ScriptThatIsADirectory) {
  std::filesystem::create_directory(dir.file("d"));
  // The first list is spelled out as a vector so that the element type of the outer list can be
  // deduced; the second is converted to it.
  for (const std::vector<std::string>& args : {std::vector<std::string>{"d"}, {"-e", "d"}}) {
    const auto r = vek(args);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.output, console(args.size() == 1 ? "Translation mode." : "Extraction mode.",
                                "Could not open the file you specified"));
    EXPECT_TRUE(std::filesystem::is_directory(dir.file("d")));
    expect_game_untouched();
  }
}

TEST_F(GameDir, GameFilesAreFoundIgnoringCase) {
  ASSERT_EQ(vek({"-e", "s.txt"}).status, 0);
  const std::string original = test::read_file(dir.file("s.txt"));
  std::string script = original;
  script.replace(script.find("Orion2 sample 1.40"), 18, "Orion2 cased");
  script.replace(script.find("\"Warp Quantum 81\""), 17, "\"Renamed 81\"    ");
  test::write_file(dir.file("edited.txt"), script);
  // Kept in memory because each round deletes the game files and writes them anew under other
  // spellings, and the translation in a round changes them.
  const std::string exe0 = test::read_file(dir.file(exe));
  const std::string lbx0 = test::read_file(dir.file(lbx));
  struct c {
    std::string exe_as, lbx_as;
  };
  for (const c& k : {c{"ORION2~1.EXE", "TECHNAME.LBX"}, c{"Orion2~1.Exe", "techName.lbx"}}) {
    SCOPED_TRACE(k.exe_as + " " + k.lbx_as);
    std::filesystem::remove(dir.file("s.txt"));
    // In the second round these names are already gone; remove then returns false and does not
    // throw.
    std::filesystem::remove(dir.file(exe));
    std::filesystem::remove(dir.file(lbx));
    test::write_file(dir.file(k.exe_as), exe0);
    test::write_file(dir.file(k.lbx_as), lbx0);
    EXPECT_EQ(vek({"-e", "s.txt"}).output, console("Extraction mode.", "No error."));
    EXPECT_TRUE(test::read_file(dir.file("s.txt")) == original);
    EXPECT_EQ(vek({"-e", k.lbx_as}).output,
              console("Extraction mode.", "The file you specified is one of the game files"));
    EXPECT_EQ(vek({"edited.txt"}).output, console("Translation mode.", "No error."));
    // Written under the names they were found under, kept under them too,
    // and nothing else.
    const std::vector<std::string> files = test::files_in(dir.path());
    std::vector<std::string> want = {k.exe_as, "edited.txt", "s.txt", k.lbx_as, "vek-originals"};
    // Capitals sort before small letters, so the archive's place depends on its spelling:
    // TECHNAME.LBX comes before edited.txt, techName.lbx after s.txt.
    std::sort(want.begin(), want.end());
    EXPECT_EQ(files, want);
    EXPECT_EQ(archive_names(test::read_file(dir.file(k.lbx_as)))[81], "Renamed 81");
    // The new text has 12 characters and the 13th byte is the terminating zero, which shows that
    // nothing of the longer old string follows it. The length is passed because a std::string made
    // from the literal alone would stop before that zero.
    EXPECT_EQ(test::read_file(dir.file(k.exe_as)).substr(0x1F7D53, 13), std::string("Orion2 cased\0", 13));
    // The files of this round have to go before the next one writes its own, or two inexact
    // spellings would stand side by side and neither would be taken.
    std::filesystem::remove(dir.file(k.exe_as));
    std::filesystem::remove(dir.file(k.lbx_as));
  }
}

TEST_F(GameDir, ExactNameWinsAndSeveralSpellingsAreNoMatch) {
  const std::string exe0 = test::read_file(dir.file(exe));
  std::string other = exe0;
  other[0x1F7D53] = 'X';  // a different version string
  test::write_file(dir.file("ORION2~1.EXE"), other);
  ASSERT_EQ(vek({"-e", "s.txt"}).status, 0);
  EXPECT_NE(test::read_file(dir.file("s.txt")).find("\"Orion2 sample 1.40\""), std::string::npos);
  // Two spellings, neither exact: neither is taken.
  std::filesystem::rename(dir.file(exe), dir.file("Orion2~1.exe"));
  const auto r = vek({"-e", "t.txt"});
  EXPECT_EQ(r.output, console("Extraction mode.", "Could not open the executable"));
  EXPECT_EQ(r.status, 2);
  // The file was only renamed, so the sum from SetUp still applies to it under its new name.
  EXPECT_EQ(test::checksum(dir.file("Orion2~1.exe")), exe_sum);
  EXPECT_EQ(test::read_file(dir.file("ORION2~1.EXE")), other);
  EXPECT_FALSE(test::file_exists(dir.file("t.txt")));
}

TEST(SampleGame, GeneratorMakesItsDirectoryAndExplainsItself) {
  test::temp_dir dir;
  // Neither "a" nor "a/b" exists yet, so the generator has to make the parent directory as well.
  const std::string deep = dir.file("a/b");
  EXPECT_EQ(test::run_mkgame({deep, "3"}).status, 0);
  EXPECT_EQ(std::filesystem::file_size(deep + "/" + exe), 0x200000U);
  EXPECT_TRUE(test::file_exists(deep + "/" + lbx));
  const auto help = test::run_mkgame({"-h"});
  EXPECT_EQ(help.status, 0);
  // rfind with position 0 can match only at the start, so this checks that the help begins with
  // the usage line and leaves the rest of it open.
  EXPECT_EQ(help.output.rfind("usage: vek-mkgame [--force] DIR [SEED]\n", 0), 0U) << help.output;
  EXPECT_EQ(test::run_mkgame({}).status, 2);
#ifndef _WIN32  // a file name with control bytes
  // A directory that cannot be made: its name shown on one line.
  test::write_file(dir.file("f\x1b[2J"), "");
  // The path leads through a regular file, so no directory can be made there. The escape byte and
  // the line feed in the name must come out as \x1b and \x0a, which keeps the message on one line.
  const auto r = test::run_mkgame({dir.file("f\x1b[2J/\n")});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.output, "vek-mkgame: cannot write the game files into " + dir.file("f\\x1b[2J/\\x0a") + "\n");
  // A help that cannot be written is no help.
  const auto full =
      test::run_bash(dir.path(), "'" + std::string(MKGAME_BIN) + "' --help >/dev/full; echo $?");
  // The shell's own status would be that of echo, so the program's status is read from the output:
  // the 2 on the last line.
  EXPECT_EQ(full.output, "vek-mkgame: standard output could not be written\n2\n");
#endif
}

TEST(SampleGame, AGameIsNeverWrittenOverButByForce) {
  // A game file there, in any case of its name: nothing written, and the
  // message says why; --force writes the sample over the files found.
  struct example {
    const char* what;
    std::vector<std::string> present;  // files there before, each 5 bytes
  };
  const example cases[] = {
      {"the executable", {exe}},
      {"the archive only", {lbx}},
      {"both, in upper case", {"ORION2~1.EXE", "TECHNAME.LBX"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    test::temp_dir dir;
    for (const auto& name : c.present) test::write_file(dir.file(name), "mine!");
    const auto before = test::files_in(dir.path());
    const auto refused = test::run_mkgame({dir.path(), "2"});
    EXPECT_EQ(refused.status, 1);
    // The message names one file even where both are present: the first in `present`, which is the
    // executable in that case.
    EXPECT_EQ(refused.output, "vek-mkgame: " + shown(dir.path()) + " holds a game file already (" +
                                  c.present[0] + "): nothing written; --force writes the sample over it\n");
    EXPECT_EQ(test::files_in(dir.path()), before);
    for (const auto& name : c.present) EXPECT_EQ(test::read_file(dir.file(name)), "mine!");
    const auto forced = test::run_mkgame({"--force", dir.path(), "2"});
    EXPECT_EQ(forced.status, 0) << forced.output;
    // The same seed in an empty directory gives the files to compare with, since equal seeds must
    // produce equal bytes.
    test::temp_dir fresh;
    ASSERT_EQ(test::run_mkgame({fresh.path(), "2"}).status, 0);
    // The files found are the ones written, under their own names.
    EXPECT_EQ(test::files_in(dir.path()).size(), 2U);
    for (const auto& name : test::files_in(dir.path())) {
      // Maps the spelling found in the directory to the plain name under which the reference copy
      // was written.
      const bool is_exe = name == exe || name == "ORION2~1.EXE";
      EXPECT_EQ(test::read_file(dir.file(name)), test::read_file(fresh.file(is_exe ? exe : lbx))) << name;
    }
  }
}

#ifndef _WIN32  // links and FIFOs
TEST(SampleGame, ForceWritesNoFileButTheGameDirectorysOwn) {
  // What stands under a game file's name is replaced, never written
  // through: the file it leads to elsewhere keeps its bytes, and a FIFO
  // with no reader holds nothing up.
  struct example {
    const char* what;
    // The command runs inside the game directory, so "../outside" is the file next to that
    // directory.
    std::string plant;  // a shell command run in the directory, "outside" beside it
  };
  const example cases[] = {
      {"a link to a file elsewhere", "ln -s ../outside " + exe},
      {"another name of a file elsewhere", "ln ../outside " + exe},
      {"a FIFO", "mkfifo " + exe},
  };
  test::temp_dir fresh;
  ASSERT_EQ(test::run_mkgame({fresh.path(), "2"}).status, 0);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    test::temp_dir top;
    const std::string dir = top.file("game");
    std::filesystem::create_directory(dir);
    test::write_file(top.file("outside"), "mine!");
    ASSERT_EQ(test::run_bash(dir, c.plant).status, 0);
    // Opening a FIFO for writing blocks until a reader appears, so timeout ends a run that hangs
    // and gives it a status other than 0. Standard error is merged in so that the check for empty
    // output covers messages too.
    const auto forced = test::run_bash(dir, "timeout 20 '" + std::string(MKGAME_BIN) + "' --force . 2 2>&1");
    EXPECT_EQ(forced.status, 0) << forced.output;
    EXPECT_EQ(forced.output, "");
    EXPECT_EQ(test::read_file(top.file("outside")), "mine!");
    EXPECT_EQ(test::files_in(dir), (std::vector<std::string>{exe, lbx}));
    for (const auto& name : {exe, lbx}) {
      // Read only when it is a file of its own: a FIFO left there would
      // hold the reading up.
      const std::string path = (std::filesystem::path(dir) / name).string();
      // symlink_status looks at the entry itself. status would follow a link and report the
      // regular file behind it, and a link left in place would pass.
      const bool own_file = std::filesystem::is_regular_file(std::filesystem::symlink_status(path));
      EXPECT_TRUE(own_file) << name;
      if (!own_file) continue;
      // A count of 1 shows that the name no longer shares its file with "outside", which the hard
      // link case would leave at 2 if the entry had not been replaced.
      EXPECT_EQ(std::filesystem::hard_link_count(path), 1U) << name;
      EXPECT_EQ(test::read_file(path), test::read_file(fresh.file(name))) << name;
    }
  }
}
#endif

}  // namespace
}  // namespace vek
