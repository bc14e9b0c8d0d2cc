// Failures of the file system at every step of vek-mod's apply, restore
// and remove, run in process with the fault seam in place: each
// request is refused in turn, and, where a child can be forked, the run is
// killed at each one. After each run both game files must be old or new,
// whole, never the archive new with the executable old, the kept originals
// absent or whole, each file of the log of applied mods old or new (the
// log's entry standing before the executable is new, and emptied only
// once the game files are back), and the same command run again must
// complete.
#include <gtest/gtest.h>
#ifndef _WIN32
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "fault_seam.h"
#include "files.h"
#include "in_process.h"
#include "modcommand.h"
#include "test_util.h"

namespace vek {
namespace {

namespace fs = std::filesystem;
using test::exe;
using test::in_dir;
using test::lbx;

// What a run says when it stopped between the renames of the two game
// files, or after both, when the directory could not be flushed.
const std::string between_renames =
    "vek-mod: orion2~1.exe is the new one, techname.lbx still the old one: run the same command again to "
    "complete both\n";
const std::string after_renames =
    "vek-mod: orion2~1.exe and techname.lbx are the new ones, but the game directory could not be flushed: "
    "they may not outlast a power loss\n";
// What a restore says when the game files are back and the log could not be
// emptied after them.
const std::string log_not_emptied =
    "vek-mod: the game files are the kept originals, but the log in vek-mods could not be emptied: run "
    "restore "
    "again\n";

/// The message that a failed run leaving the game files in `state` must
/// give, `old_state` being what they were before it: that of the
/// renames' window, or none in particular (empty) when both are old.
std::string message_for(const std::string& state, const std::string& old_state) {
  if (state == old_state) return "";
  return state == "exe:new lbx:new" || state == "exe:old lbx:old" ? after_renames : between_renames;
}

struct mod_run {
  int status;
  std::string out;
  std::string err;
};

/// vek-mod with `args` (after its name), in process, in the current
/// directory.
mod_run run_mod(std::vector<std::string> args) {
  args.insert(args.begin(), "vek-mod");
  std::vector<char*> argv;
  argv.reserve(args.size() + 1);
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::ostringstream out;
  std::ostringstream err;
  const int status = mod_tool::main(static_cast<int>(args.size()), argv.data(), out, err);
  return {status, out.str(), err.str()};
}

#ifndef _WIN32  // fork: see tests/windows.cmake
/// vek-mod with `args` in a child that dies at file-system request `n`;
/// the child's exit status.
int crash_at(int n, const std::vector<std::string>& args) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    fault_seam::arm(n, true);
    std::_Exit(run_mod(args).status);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}
#endif

/// Game B (seed 2) and a mod that changes every table of it, its names
/// and its version string: made from game A (seed 1) with vek-mod diff.
class ModFaults : public testing::Test {
 protected:
  void SetUp() override {
    test::make_game(a.path(), 1);
    test::make_game(dir.path(), 2);
    ASSERT_EQ(test::run_vek(a.path(), {"-e", "s.txt"}).status, 0);
    std::string script = test::read_file(a.file("s.txt"));
    script.replace(script.find("Orion2 sample 1.40"), 18, "Patched 2.0");
    test::write_file(a.file("s.txt"), script);
    ASSERT_EQ(test::run_vek(a.path(), {"s.txt"}).status, 0);
    const auto d = test::run_vekmod(dir.path(), {"diff", "--any-edition", "-o", "m.vekmod", ".", a.path()});
    ASSERT_EQ(d.status, 1) << d.err;
    exe_old = test::read_file(dir.file(exe));
    lbx_old = test::read_file(dir.file(lbx));
    in_dir here(dir.path());
    fault_seam::arm(0);
    const mod_run good = run_mod({"apply", "m.vekmod"});
    ASSERT_EQ(good.status, 0) << good.err;
    good_out = good.out;
    exe_new = test::read_file(exe);
    lbx_new = test::read_file(lbx);
    ASSERT_FALSE(exe_new == exe_old);
    ASSERT_FALSE(lbx_new == lbx_old);
    applied_listing = test::files_in(".");
    log_applied = log_files();
    ASSERT_EQ(log_applied.size(), 2U) << "no copy and index logged";
    ASSERT_EQ(run_mod({"restore"}).status, 0);
    log_restored = log_files();
  }

  /// What vek-mods holds, each file with its bytes; what a run left under
  /// a new file's name aside.
  std::map<std::string, std::string> log_files() const {
    std::map<std::string, std::string> files;
    const std::string log = dir.file("vek-mods");
    if (!fs::exists(log)) return files;
    for (const std::string& n : test::files_in(log)) {
      if (n.size() > 8 && n.substr(n.size() - 8) == ".vek-new") continue;
      files[n] = test::read_file(std::string(log).append("/").append(n));
    }
    return files;
  }

  /// Each file of the log is as it was (`old_log`) or as the run makes it
  /// (`new_log`), whole.
  void expect_log(const std::map<std::string, std::string>& old_log,
                  const std::map<std::string, std::string>& new_log) const {
    for (const auto& [n, bytes] : log_files()) {
      const bool as_old = old_log.count(n) == 1 && old_log.at(n) == bytes;
      const bool as_new = new_log.count(n) == 1 && new_log.at(n) == bytes;
      EXPECT_TRUE(as_old || as_new) << "a log file neither old nor new: " << n;
    }
  }

  /// Game B as it was, with no originals kept yet and no mod logged.
  void unmodded() const {
    test::write_file(dir.file(exe), exe_old);
    test::write_file(dir.file(lbx), lbx_old);
    fs::remove_all(dir.file("vek-originals"));
    fs::remove_all(dir.file("vek-mods"));
  }
  /// Game B modded, the originals kept.
  void modded() const {
    unmodded();
    fs::create_directory(dir.file("vek-originals"));
    fs::permissions(dir.file("vek-originals"), fs::perms::owner_all);
    test::write_file(dir.file("vek-originals/" + exe), exe_old);
    test::write_file(dir.file("vek-originals/" + lbx), lbx_old);
    test::write_file(dir.file(exe), exe_new);
    test::write_file(dir.file(lbx), lbx_new);
    fs::create_directory(dir.file("vek-mods"));
    fs::permissions(dir.file("vek-mods"), fs::perms::owner_all);
    for (const auto& [n, bytes] : log_applied) test::write_file(dir.file("vek-mods/" + n), bytes);
  }

  /// "exe:old lbx:new" and the like, against game B unmodded and modded.
  std::string state() const {
    const auto of = [](const std::string& got, const std::string& old_bytes, const std::string& new_bytes) {
      return got == old_bytes ? "old" : got == new_bytes ? "new" : "TORN";
    };
    return std::string("exe:") + of(test::read_file(dir.file(exe)), exe_old, exe_new) +
           " lbx:" + of(test::read_file(dir.file(lbx)), lbx_old, lbx_new);
  }

  /// Each kept original is absent or whole (what a run left under a new
  /// file's name aside); with `complete`, both are there and nothing else.
  void expect_originals(bool complete) const {
    const std::string kept = dir.file("vek-originals");
    const std::vector<std::string> names =
        fs::exists(kept) ? test::files_in(kept) : std::vector<std::string>{};
    if (complete) {
      EXPECT_EQ(names, (std::vector<std::string>{exe, lbx}));
    }
    for (const std::string& n : names) {
      if (n != exe && n != lbx) continue;  // a new file left by a kill, removed by the next run
      const std::string& want = n == exe ? exe_old : lbx_old;
      EXPECT_TRUE(test::read_file(std::string(kept).append("/").append(n)) == want)
          << "a torn original " << n;
    }
  }

  test::temp_dir a;
  test::temp_dir dir;
  std::string exe_old, lbx_old, exe_new, lbx_new, good_out;
  std::vector<std::string> applied_listing;
  std::map<std::string, std::string> log_applied;   // after the apply
  std::map<std::string, std::string> log_restored;  // after a restore of it
};

TEST_F(ModFaults, EveryRefusedRequestOfAnApplyLeavesEachFileOldOrNew) {
  in_dir here(dir.path());
  unmodded();
  fault_seam::arm(0);
  ASSERT_EQ(run_mod({"apply", "m.vekmod"}).status, 0);
  const int requests = fault_seam::operations();
  ASSERT_GT(requests, 50);
  std::map<std::string, int> states;
  for (int n = 1; n <= requests; ++n) {
    SCOPED_TRACE(testing::Message() << "request " << n << " refused");
    unmodded();
    fault_seam::arm(n);
    const mod_run r = run_mod({"apply", "m.vekmod"});
    fault_seam::arm(0);
    const std::string s = state();
    ++states[s];
    if (r.status == 0) {
      EXPECT_EQ(s, "exe:new lbx:new") << "a good result with wrong files";
      EXPECT_EQ(r.out, good_out);
    } else {
      EXPECT_EQ(r.status, 2) << r.err;
      EXPECT_EQ(r.out, "");
      EXPECT_NE(r.err, "");
      EXPECT_TRUE(s == "exe:old lbx:old" || s == "exe:new lbx:old" || s == "exe:new lbx:new")
          << s << ": " << r.err;
      if (const std::string said = message_for(s, "exe:old lbx:old"); !said.empty()) {
        EXPECT_EQ(r.err, said) << s;
      } else {
        EXPECT_NE(r.err, between_renames);
        EXPECT_NE(r.err, after_renames);
      }
    }
    expect_originals(false);
    expect_log({}, log_applied);
    // The log's entry stands before a game file is new, and is taken back
    // when the run fails before that.
    if (s != "exe:old lbx:old") {
      EXPECT_TRUE(log_files() == log_applied);
    } else if (r.status != 0) {
      EXPECT_TRUE(log_files().empty()) << "the entry of a failed run stayed: " << r.err;
    }
    // The same apply again completes, and leaves nothing else behind.
    const mod_run again = run_mod({"apply", "m.vekmod"});
    EXPECT_EQ(again.status, 0) << again.err;
    EXPECT_EQ(state(), "exe:new lbx:new");
    EXPECT_EQ(test::files_in("."), applied_listing);
    expect_originals(true);
    EXPECT_TRUE(log_files() == log_applied) << "the run again logged it otherwise";
  }
  EXPECT_GT(states["exe:old lbx:old"], 0);
  EXPECT_GT(states["exe:new lbx:old"], 0);
  EXPECT_EQ(states.count("exe:old lbx:new"), 0U);
}

TEST_F(ModFaults, EveryRefusedRequestOfARestoreLeavesEachFileOldOrNewAndTheOriginalsAsTheyAre) {
  in_dir here(dir.path());
  modded();
  fault_seam::arm(0);
  ASSERT_EQ(run_mod({"restore"}).status, 0);
  ASSERT_EQ(state(), "exe:old lbx:old");
  const int requests = fault_seam::operations();
  ASSERT_GT(requests, 20);
  std::map<std::string, int> windows;
  for (int n = 1; n <= requests; ++n) {
    SCOPED_TRACE(testing::Message() << "request " << n << " refused");
    modded();
    fault_seam::arm(n);
    const mod_run r = run_mod({"restore"});
    fault_seam::arm(0);
    const std::string s = state();
    if (r.status == 0) {
      EXPECT_EQ(s, "exe:old lbx:old");
    } else {
      EXPECT_EQ(r.status, 2) << r.err;
      EXPECT_TRUE(s == "exe:new lbx:new" || s == "exe:old lbx:new" || s == "exe:old lbx:old")
          << s << ": " << r.err;
      ++windows[s];
      if (r.err == log_not_emptied) {
        // Its last step: the log, after the game files were back.
        EXPECT_EQ(s, "exe:old lbx:old");
        ++windows["log not emptied"];
      } else if (const std::string said = message_for(s, "exe:new lbx:new"); !said.empty()) {
        // Restored, the executable is the kept one: "the new one" of this run.
        EXPECT_EQ(r.err, said) << s;
      } else {
        EXPECT_NE(r.err, between_renames);
        EXPECT_NE(r.err, after_renames);
      }
    }
    expect_originals(true);
    expect_log(log_applied, log_restored);
    // The log is emptied only once the game files are back.
    if (s != "exe:old lbx:old") {
      EXPECT_TRUE(log_files().at("log") == log_applied.at("log"));
    }
    const mod_run again = run_mod({"restore"});
    EXPECT_EQ(again.status, 0) << again.err;
    EXPECT_EQ(state(), "exe:old lbx:old");
    EXPECT_EQ(test::files_in("."), applied_listing);
    expect_originals(true);
    EXPECT_TRUE(log_files() == log_restored) << "the log was not emptied";
  }
  EXPECT_GT(windows["exe:old lbx:new"], 0);
  EXPECT_GT(windows["log not emptied"], 0);
}

TEST_F(ModFaults, EveryRefusedRequestOfARemoveLeavesEachFileOldOrNewAndTheLogNamingWhatTheGameMayHold) {
  in_dir here(dir.path());
  modded();
  fault_seam::arm(0);
  ASSERT_EQ(run_mod({"remove", "1"}).status, 0);
  ASSERT_EQ(state(), "exe:old lbx:old");
  ASSERT_TRUE(log_files() == log_restored);
  const int requests = fault_seam::operations();
  ASSERT_GT(requests, 20);
  const std::string not_shortened =
      "vek-mod: the game files are without the mods removed, but the log in vek-mods could not be shortened: "
      "run "
      "the same command again\n";
  std::map<std::string, int> windows;
  for (int n = 1; n <= requests; ++n) {
    SCOPED_TRACE(testing::Message() << "request " << n << " refused");
    modded();
    fault_seam::arm(n);
    const mod_run r = run_mod({"remove", "1"});
    fault_seam::arm(0);
    const std::string s = state();
    ++windows[r.status == 0 ? "done" : r.err == not_shortened ? "log not shortened" : s];
    if (r.status == 0) {
      EXPECT_EQ(s, "exe:old lbx:old");
      EXPECT_EQ(log_files().at("log"), log_restored.at("log"));
    } else {
      EXPECT_EQ(r.status, 2) << r.err;
      EXPECT_TRUE(s == "exe:new lbx:new" || s == "exe:old lbx:new" || s == "exe:old lbx:old")
          << s << ": " << r.err;
      // The log names the mod until both game files are without it (its
      // rename done, a flush of the folder may fail all the same).
      const bool shortened = log_files().at("log") == log_restored.at("log");
      if (r.err == not_shortened) {
        EXPECT_EQ(s, "exe:old lbx:old");
      } else {
        EXPECT_FALSE(shortened) << s << ": " << r.err;
        const std::string said = message_for(s, "exe:new lbx:new");
        if (!said.empty()) {
          EXPECT_EQ(r.err, said) << s;
        }
      }
      if (!shortened) {
        const mod_run again = run_mod({"remove", "1"});
        EXPECT_EQ(again.status, 0) << again.err;
      }
    }
    EXPECT_EQ(state(), "exe:old lbx:old");
    expect_originals(true);
    expect_log(log_applied, log_restored);
    EXPECT_EQ(log_files().at("log"), log_restored.at("log"));
  }
  EXPECT_GT(windows["exe:old lbx:new"], 0);
  EXPECT_GT(windows["log not shortened"], 0);
}

#ifndef _WIN32  // fork: see tests/windows.cmake
TEST_F(ModFaults, ACrashAtEveryRequestOfAnApplyOrARestoreLeavesEachFileOldOrNew) {
  in_dir here(dir.path());
  const std::map<std::string, std::string> no_log;
  struct flow {
    const char* what;
    std::vector<std::string> args;
    bool from_modded;
    std::set<std::string> allowed;
    std::string done;
    const std::map<std::string, std::string>& log_old;
    const std::map<std::string, std::string>& log_new;
  };
  const flow flows[] = {
      {"apply",
       {"apply", "m.vekmod"},
       false,
       {"exe:old lbx:old", "exe:new lbx:old", "exe:new lbx:new"},
       "exe:new lbx:new",
       no_log,
       log_applied},
      {"restore",
       {"restore"},
       true,
       {"exe:new lbx:new", "exe:old lbx:new", "exe:old lbx:old"},
       "exe:old lbx:old",
       log_applied,
       log_restored},
      // Taking out the only mod leaves the originals and the log emptied.
      {"remove",
       {"remove", "1"},
       true,
       {"exe:new lbx:new", "exe:old lbx:new", "exe:old lbx:old"},
       "exe:old lbx:old",
       log_applied,
       log_restored},
  };
  for (const flow& f : flows) {
    SCOPED_TRACE(f.what);
    f.from_modded ? modded() : unmodded();
    fault_seam::arm(0);
    ASSERT_EQ(run_mod(f.args).status, 0);
    const int requests = fault_seam::operations();
    std::set<std::string> seen;
    for (int n = 1; n <= requests; ++n) {
      SCOPED_TRACE(testing::Message() << "killed at request " << n);
      f.from_modded ? modded() : unmodded();
      ASSERT_EQ(crash_at(n, f.args), fault_seam::crash_status);
      const std::string s = state();
      seen.insert(s);
      EXPECT_EQ(f.allowed.count(s), 1U) << s;
      expect_originals(f.from_modded);
      expect_log(f.log_old, f.log_new);
      // An apply's entry stands before a game file is new; a restore
      // empties the log only once both are back.
      if (!f.from_modded && s != "exe:old lbx:old") {
        EXPECT_TRUE(log_files() == f.log_new) << s;
      }
      if (f.from_modded && s != f.done) {
        EXPECT_TRUE(log_files().at("log") == f.log_old.at("log")) << s;
      }
      fault_seam::arm(0);
      // A remove whose log is shortened is done: the mod is no longer
      // there to name (a copy it left is removed by the next run that
      // writes the log).
      if (f.args[0] == "remove" && log_files().at("log") == f.log_new.at("log")) {
        EXPECT_EQ(s, f.done);
        continue;
      }
      const mod_run again = run_mod(f.args);
      EXPECT_EQ(again.status, 0) << again.err;
      EXPECT_EQ(state(), f.done);
      EXPECT_EQ(test::files_in("."), applied_listing);
      expect_originals(true);
      EXPECT_TRUE(log_files() == f.log_new) << "the run again left another log";
    }
    // Killed before the renames, between them, and after both.
    EXPECT_EQ(seen, f.allowed);
  }
}
#endif

#ifndef _WIN32  // mount: see tests/windows.cmake
TEST(ModFullDisk, AnApplyThatDoesNotFitChangesNothing) {
  test::temp_dir dir;
  if (::mount("tmpfs", dir.path().c_str(), "tmpfs", 0, "size=8m") != 0)
    GTEST_SKIP() << "cannot mount a tmpfs here (" << std::strerror(errno) << "); full-disk cases not run";
  struct unmount {
    const std::string& at;
    ~unmount() { ::umount2(at.c_str(), MNT_DETACH); }
  } unmounted{dir.path()};
  test::make_game(dir.path(), 1);
  test::write_file(
      dir.file("m.vekmod"),
      "%vekmod=1\n%edition=2097152:038678f7\n[TECHFIELDS]\nTF1 name: \"Say \"\"hi\"\"\" -> \"Hi\"\n"
      "TF0 3: 2270 -> 2400\n");
  const auto exe_sum = test::checksum(dir.file(exe));
  const auto lbx_sum = test::checksum(dir.file(lbx));
  const std::size_t exe_size = fs::file_size(dir.file(exe));
  const std::string filler = dir.file("filler");
  const auto fill_leaving = [&](std::size_t free_bytes) {
    fs::remove(filler);
    std::FILE* f = std::fopen(filler.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    const std::string chunk(4096, 'f');
    while (std::fwrite(chunk.data(), 1, chunk.size(), f) == chunk.size() && std::fflush(f) == 0) {
    }
    std::fclose(f);
    fs::resize_file(filler, fs::file_size(filler) - free_bytes);
  };
  struct step {
    bool kept;  // the originals kept already
    std::size_t free_bytes;
    const char* err;
  };
  const step steps[] = {
      {false, 0, "vek-mod: Could not keep the original game files\n"},
      {false, exe_size / 2, "vek-mod: Could not keep the original game files\n"},
      {true, 0, "vek-mod: Executable write failed\n"},
      {true, exe_size / 2, "vek-mod: Executable write failed\n"},
      {true, exe_size + 4096, "vek-mod: techname.lbx write failed\n"},
  };
  for (const step& k : steps) {
    SCOPED_TRACE(testing::Message() << k.free_bytes << " bytes free, originals kept " << k.kept);
    fs::remove(filler);
    fs::remove_all(dir.file("vek-originals"));
    if (k.kept) {
      fs::create_directory(dir.file("vek-originals"));
      fs::permissions(dir.file("vek-originals"), fs::perms::owner_all);
      for (const std::string& f : {exe, lbx}) fs::copy_file(dir.file(f), dir.file("vek-originals/" + f));
    }
    fill_leaving(k.free_bytes);
    const std::vector<std::string> before = test::files_in(dir.path());
    const auto r = test::run_vekmod(dir.path(), {"apply", "m.vekmod"});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, k.err);
    EXPECT_EQ(test::checksum(dir.file(exe)), exe_sum);
    EXPECT_EQ(test::checksum(dir.file(lbx)), lbx_sum);
    if (k.kept) {
      EXPECT_EQ(test::files_in(dir.path()), before);
    } else {
      EXPECT_TRUE(test::files_in(dir.file("vek-originals")).empty());
    }
  }
}
#endif

}  // namespace
}  // namespace vek
