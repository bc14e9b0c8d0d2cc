#include "files.h"

#include "base.h"

#include <fcntl.h>
#include <gtest/gtest.h>

#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <istream>
#include <ostream>
#include <string>
#include <vector>

#include "test_util.h"

namespace vek {
namespace {

TEST(SameFile, IdentityThroughLinks) {
  test::temp_dir dir;
  const std::string a = dir.file("a");
  test::write_file(a, "x");
  test::write_file(dir.file("b"), "x");
  ASSERT_EQ(::link(a.c_str(), dir.file("hard").c_str()), 0);
  ASSERT_EQ(::symlink("a", dir.file("soft").c_str()), 0);
  EXPECT_TRUE(same_file(a.c_str(), a.c_str()));
  EXPECT_TRUE(same_file(dir.file("hard").c_str(), a.c_str()));
  EXPECT_TRUE(same_file(dir.file("soft").c_str(), a.c_str()));
  EXPECT_TRUE(same_file((dir.path() + "/./a").c_str(), a.c_str()));
  EXPECT_FALSE(same_file(dir.file("b").c_str(), a.c_str()));
  EXPECT_FALSE(same_file(dir.file("missing").c_str(), a.c_str()));
}

TEST(FileKind, RegularDirectoryOtherAndMissing) {
  test::temp_dir dir;
  test::write_file(dir.file("f"), "x");
  ASSERT_EQ(::mkfifo(dir.file("p").c_str(), 0600), 0);
  ASSERT_EQ(::symlink("f", dir.file("l").c_str()), 0);
  EXPECT_EQ(kind_of(dir.file("f").c_str()), file_kind::regular);
  EXPECT_EQ(kind_of(dir.file("l").c_str()), file_kind::regular);
  EXPECT_EQ(kind_of(dir.path().c_str()), file_kind::directory);
  EXPECT_EQ(kind_of(dir.file("p").c_str()), file_kind::other);
  EXPECT_EQ(kind_of(dir.file("none").c_str()), file_kind::missing);
  EXPECT_EQ(kind_of(dir.file("f/below").c_str()), file_kind::missing);
}

TEST(CopyFile, CopiesEveryByteFromTheStart) {
  test::temp_dir dir;
  std::string big(300000, '\0');
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 7 + i / 251);
  test::write_file(dir.file("from"), big);
  const test::open_file source(dir.file("from"), open_mode::read);
  const int from = source.fd();
  ASSERT_GE(from, 0);
  char skip[5];
  ASSERT_EQ(read_exact(from, skip, 5), 0);  // copied from the start all the same
  replacement to(dir.file("to"));
  ASSERT_TRUE(to.create());
  EXPECT_TRUE(copy_file(from, to.fd()));
  ASSERT_TRUE(to.finish());
  ASSERT_TRUE(to.commit());
  EXPECT_TRUE(test::read_file(dir.file("to")) == big);
}

TEST(Replacement, TheTargetChangesOnlyAtCommit) {
  test::temp_dir dir;
  const std::string target = dir.file("t");
  test::write_file(target, "old");
  ASSERT_EQ(::chmod(target.c_str(), 0604), 0);
  {
    held_file old;
    ASSERT_TRUE(old.open(target.c_str()));
    replacement r(target);
    ASSERT_TRUE(r.create());
    ASSERT_TRUE(r.attributes_from(old.fd()));
    ASSERT_EQ(::write(r.fd(), "new", 3), 3);
    ASSERT_TRUE(r.finish());
    EXPECT_EQ(test::read_file(target), "old");
    EXPECT_EQ(test::read_file(r.new_name()), "new");
    EXPECT_TRUE(r.commit());
  }
  EXPECT_EQ(test::read_file(target), "new");
  struct stat st {};
  ASSERT_EQ(::stat(target.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0604U);
  EXPECT_FALSE(test::file_exists(new_file_name(target)));
  {
    replacement r(target);  // written, never committed
    ASSERT_TRUE(r.create());
    ASSERT_EQ(::write(r.fd(), "lost", 4), 4);
  }
  EXPECT_EQ(test::read_file(target), "new");
  EXPECT_FALSE(test::file_exists(new_file_name(target)));
}

TEST(Replacement, LeftoverIsRemovedUnlessAnotherRunWritesIt) {
  test::temp_dir dir;
  const std::string target = dir.file("t");
  replacement writing(target);
  ASSERT_TRUE(writing.create());
  replacement other(target);
  EXPECT_FALSE(other.remove_leftover());  // held locked: in use, not a leftover
  EXPECT_TRUE(test::file_exists(new_file_name(target)));
  EXPECT_FALSE(other.create());
  test::write_file(dir.file("u.vek-new"), "left by a killed run");
  replacement next(dir.file("u"));
  EXPECT_TRUE(next.remove_leftover());
  EXPECT_FALSE(test::file_exists(dir.file("u.vek-new")));
  EXPECT_TRUE(next.create());
}

TEST(RunLock, WritersExcludeEveryoneReadersOnlyWriters) {
  test::temp_dir dir;
  const auto old = std::filesystem::current_path();
  std::filesystem::current_path(dir.path());
  struct c {
    bool first, second, second_gets_it;
  };
  for (const c k :
       {c{false, false, true}, c{false, true, false}, c{true, false, false}, c{true, true, false}}) {
    SCOPED_TRACE(testing::Message() << k.first << k.second);
    run_lock a;
    ASSERT_EQ(a.take(k.first), lock_result::taken);
    run_lock b;
    EXPECT_EQ(b.take(k.second), k.second_gets_it ? lock_result::taken : lock_result::busy);
  }
  run_lock again;  // every lock above has ended with its object
  EXPECT_EQ(again.take(true), lock_result::taken);
  // What stays is the lock's own file, empty and its owner's alone.
  EXPECT_TRUE(test::files_in(dir.path()).empty());
  struct stat st {};
  ASSERT_EQ(::lstat(os::lock_file, &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(st.st_size, 0);
  EXPECT_EQ(st.st_mode & 07777, 0600U);
  std::filesystem::current_path(old);
}
// ---- Through the built program ----------------------------------------------
// What the file layer guarantees, seen from the outside: the game directory
// as another user or a careless name could leave it.

using test::console;
using test::exe;
using test::lbx;

/// A sample game with its extracted script "s.txt", and that script with
/// one name changed ("t.txt"), whose translation changes both game files.
class FileLayer : public testing::Test {
 protected:
  void SetUp() override {
    test::make_game(dir.path(), 1);
    ASSERT_EQ(test::run_vek(dir.path(), {"-e", "s.txt"}).status, 0);
    std::string s = test::read_file(dir.file("s.txt"));
    const std::size_t at = s.find("\"Say \"\"hi\"\"\"");
    ASSERT_NE(at, std::string::npos);
    s.replace(at, 12, "\"Bye bye hi\"");
    test::write_file(dir.file("t.txt"), s);
    exe_sum = test::checksum(dir.file(exe));
    lbx_sum = test::checksum(dir.file(lbx));
  }
  bool unchanged() const {
    return test::checksum(dir.file(exe)) == exe_sum && test::checksum(dir.file(lbx)) == lbx_sum;
  }
  static std::string translation(const std::string& result) { return console("Translation mode.", result); }
  static std::string extraction(const std::string& result) { return console("Extraction mode.", result); }
  static unsigned mode_of(const std::string& path) {
    struct stat st {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
    return st.st_mode & 07777;
  }

  test::temp_dir dir;
  std::uint64_t exe_sum = 0;
  std::uint64_t lbx_sum = 0;
};

TEST_F(FileLayer, SetIdBitsStayOnlyWithTheirOwner) {
  if (::geteuid() != 0) GTEST_SKIP() << "not root: files of another owner cannot be made here";
  // A group-writable setgid directory of user 1; its executable is set-user-id
  // and the group may write it. A member of the group translates.
  for (const std::string& f : {std::string(), exe, lbx, std::string("t.txt")})
    ASSERT_EQ(::chown((f.empty() ? dir.path() : dir.file(f)).c_str(), 1, 65534), 0);
  ASSERT_EQ(::chmod(dir.path().c_str(), 02775), 0);
  ASSERT_EQ(::chmod(dir.file(exe).c_str(), 04775), 0);
  ASSERT_EQ(::chmod(dir.file(lbx).c_str(), 02664), 0);
  // The member holds the lock and keeps the originals only in a lock file
  // and a folder of their own: nothing they make could be the owner's.
  test::lock_file_of(dir.path(), 65534, 65534);
  ASSERT_TRUE(std::filesystem::create_directory(dir.file("vek-originals")));
  ASSERT_EQ(::chmod(dir.file("vek-originals").c_str(), 0700), 0);
  ASSERT_EQ(::chown(dir.file("vek-originals").c_str(), 65534, 65534), 0);
  const auto r = test::run_vek_unprivileged(dir.path(), {"t.txt"});
  EXPECT_EQ(r.output, translation("No error."));
  for (const std::string& f : {exe, lbx}) {
    SCOPED_TRACE(f);
    struct stat st {};
    ASSERT_EQ(::stat(dir.file(f).c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 65534U);  // the member may not give it away
    EXPECT_EQ(st.st_mode & 07777, f == exe ? 0775U : 0664U);
  }
  // Root may keep the owner, and with it the bits. (Root keeps no
  // originals in the folder the member made: it is neither root's own nor
  // the directory owner's.)
  for (const std::string& f : {exe, lbx}) ASSERT_EQ(::chown(dir.file(f).c_str(), 1, 65534), 0);
  ASSERT_EQ(::chmod(dir.file(exe).c_str(), 04775), 0);
  test::lock_file_of(dir.path(), 1, 65534);  // the member's is neither root's nor the owner's
  EXPECT_EQ(test::run_vek(dir.path(), {"s.txt"}).output,
            translation("Could not keep the original game files"));
  std::filesystem::remove_all(dir.file("vek-originals"));
  ASSERT_EQ(test::run_vek(dir.path(), {"s.txt"}).status, 0);
  EXPECT_EQ(mode_of(dir.file(exe)), 04775U);
}

TEST_F(FileLayer, ReadOnlyGameFilesAreRefusedAndStillExtracted) {
  struct c {
    std::string file;
    bool unprivileged;
    std::string result;
  };
  for (const c& k :
       {c{exe, false, "Could not open the executable"}, c{lbx, false, "Could not open techname.lbx"},
        c{exe, true, "Could not open the executable"}, c{lbx, true, "Could not open techname.lbx"}}) {
    SCOPED_TRACE(k.file + (k.unprivileged ? " as a user" : " as this user"));
    // As a user the others are writable to all, so that only this one counts.
    for (const std::string& f : {exe, lbx})
      ASSERT_EQ(::chmod(dir.file(f).c_str(), f == k.file ? 0444 : 0666), 0);
    ASSERT_EQ(::chmod(dir.path().c_str(), 0777), 0);
    // Root's lock file is not the user's to hold.
    if (k.unprivileged && ::geteuid() == 0) test::lock_file_of(dir.path(), 65534, 65534);
    const auto run = [&](const std::vector<std::string>& args) {
      return k.unprivileged ? test::run_vek_unprivileged(dir.path(), args) : test::run_vek(dir.path(), args);
    };
    const auto r = run({"t.txt"});
    EXPECT_EQ(r.output, translation(k.result));
    EXPECT_EQ(r.status, 2);
    EXPECT_TRUE(unchanged());
    EXPECT_EQ(mode_of(dir.file(k.file)), 0444U);
    EXPECT_EQ(run({"-e", "x.txt"}).output, extraction("No error."));
    EXPECT_EQ(test::read_file(dir.file("x.txt")), test::read_file(dir.file("s.txt")));
    std::filesystem::remove(dir.file("x.txt"));
  }
  ASSERT_EQ(::chmod(dir.path().c_str(), 0700), 0);
}

TEST_F(FileLayer, ScriptNamesOfGameFilesAreRefusedWhateverTheirCase) {
  std::filesystem::rename(dir.file(exe), dir.file("ORION2~1.EXE"));
  std::filesystem::rename(dir.file(lbx), dir.file("TECHNAME.LBX"));
  const auto before = test::files_in(dir.path());
  for (const std::string name : {"techname.lbx", "orion2~1.exe", "Techname.Lbx", "techname.lbx.vek-new",
                                 "ORION2~1.EXE.VEK-NEW", "./orion2~1.exe"}) {
    SCOPED_TRACE(name);
    test::write_file(dir.file("name.txt"), "");
    for (const bool extracting : {true, false}) {
      const auto r = test::run_vek(
          dir.path(), extracting ? std::vector<std::string>{"-e", name} : std::vector<std::string>{name});
      EXPECT_EQ(r.output,
                (extracting ? extraction : translation)("The file you specified is one of the game files"));
    }
    std::filesystem::remove(dir.file("name.txt"));
    EXPECT_EQ(test::files_in(dir.path()), before);
  }
  EXPECT_EQ(test::checksum(dir.file("ORION2~1.EXE")), exe_sum);
  EXPECT_EQ(test::checksum(dir.file("TECHNAME.LBX")), lbx_sum);
  // In another directory the same name is refused too: it may be another
  // game's, and no run could tell it from one.
  std::filesystem::create_directory(dir.file("sub"));
  EXPECT_EQ(test::run_vek(dir.path(), {"-e", "sub/techname.lbx"}).output,
            extraction("The file you specified is one of the game files"));
  EXPECT_TRUE(test::files_in(dir.file("sub")).empty());
}

TEST_F(FileLayer, TheShellsDescriptorsAreWrittenThrough) {
  const std::string script = test::read_file(dir.file("s.txt"));
  const std::string banner = test::banner + "Extraction mode.\n";
  // The banner and result go to standard output as well: the script stands
  // between them, and everything the shell wrote before and after stays.
  test::write_file(dir.file("log"), "before\n");
  auto r = test::run_bash(dir.path(), "\"$VEK\" -e /dev/stdout >> log");
  EXPECT_EQ(r.status, 0) << r.output;
  EXPECT_TRUE(test::read_file(dir.file("log")) == "before\n" + banner + script + "No error.\n");
  r = test::run_bash(dir.path(), "{ echo header; \"$VEK\" -e /dev/stdout; echo footer; } > out");
  EXPECT_EQ(r.status, 0) << r.output;
  EXPECT_TRUE(test::read_file(dir.file("out")) == "header\n" + banner + script + "No error.\nfooter\n");
  r = test::run_bash(dir.path(), "\"$VEK\" -e /dev/fd/3 3>>log >/dev/null");
  EXPECT_EQ(r.status, 0) << r.output;
  EXPECT_TRUE(test::read_file(dir.file("log")) == "before\n" + banner + script + "No error.\n" + script);
  // A FIFO is written as it stands, never replaced.
  ASSERT_EQ(::mkfifo(dir.file("pipe").c_str(), 0600), 0);
  r = test::run_bash(dir.path(), "cat pipe > piped & \"$VEK\" -e pipe >/dev/null; wait");
  EXPECT_EQ(r.status, 0) << r.output;
  EXPECT_TRUE(test::read_file(dir.file("piped")) == script);
  EXPECT_EQ(std::filesystem::status(dir.file("pipe")).type(), std::filesystem::file_type::fifo);
  EXPECT_TRUE(unchanged());
}

TEST_F(FileLayer, ALinkToNothingYetStaysALink) {
  std::filesystem::create_directory(dir.file("mods"));
  ASSERT_EQ(::symlink("mods/mine.txt", dir.file("link.txt").c_str()), 0);
  EXPECT_EQ(test::run_vek(dir.path(), {"-e", "link.txt"}).output, extraction("No error."));
  EXPECT_TRUE(std::filesystem::is_symlink(dir.file("link.txt")));
  EXPECT_TRUE(test::read_file(dir.file("mods/mine.txt")) == test::read_file(dir.file("s.txt")));
  // Links that go round lead nowhere.
  ASSERT_EQ(::symlink("round2", dir.file("round1").c_str()), 0);
  ASSERT_EQ(::symlink("round1", dir.file("round2").c_str()), 0);
  EXPECT_EQ(test::run_vek(dir.path(), {"-e", "round1"}).output,
            extraction("Could not open the file you specified"));
  EXPECT_TRUE(std::filesystem::is_symlink(dir.file("round1")));
}

TEST_F(FileLayer, ScriptNamesUpToTheSystemsLimit) {
  for (const std::size_t len : {247U, 248U, 255U}) {
    SCOPED_TRACE(len);
    const std::string name(len, 'n');
    EXPECT_EQ(test::run_vek(dir.path(), {"-e", name}).output, extraction("No error."));
    EXPECT_TRUE(test::read_file(dir.file(name)) == test::read_file(dir.file("s.txt")));
    EXPECT_EQ(test::run_vek(dir.path(), {"-e", name}).output, extraction("No error."));  // replaced
    EXPECT_EQ(test::run_vek(dir.path(), {name}).output, translation("No error."));
    std::filesystem::remove(dir.file(name));
  }
  // What a killed run left under the shortened name is found again.
  const std::string name(255, 'n');
  test::write_file(dir.file(new_file_name(name)), "left by a killed run");
  EXPECT_EQ(test::run_vek(dir.path(), {"-e", name}).output, extraction("No error."));
  EXPECT_EQ(test::files_in(dir.path()),
            (std::vector<std::string>{name, exe, "s.txt", "t.txt", lbx, "vek-originals"}));
}

TEST_F(FileLayer, AConsoleThatClosesEarlyDoesNotStopTheRun) {
  const auto r = test::run_bash(dir.path(), "\"$VEK\" t.txt | head -c 0; echo \"status ${PIPESTATUS[0]}\"");
  EXPECT_EQ(r.output, "status 0\n");
  EXPECT_FALSE(unchanged());
  EXPECT_EQ(test::run_vek(dir.path(), {"-e", "u.txt"}).status, 0);
  EXPECT_EQ(test::read_file(dir.file("u.txt")), test::read_file(dir.file("t.txt")));
}

TEST_F(FileLayer, ADirectoryThatCannotBeLockedStopsEveryRunThatCouldWrite) {
  // Root's directory, that the user may write but not read: the lock's
  // file is root's, which the user cannot open to hold. A translation
  // stops; reading goes on unlocked, as where the user may not hold the
  // lock, checked at its end as an unlocked run is. Root would be let in,
  // so the runs are made without privileges.
  if (::geteuid() != 0) GTEST_SKIP() << "needs root: the runs are another user's";
  for (const std::string& f : {exe, lbx, std::string("t.txt")})
    ASSERT_EQ(::chmod(dir.file(f).c_str(), 0666), 0);
  test::temp_dir out;
  ASSERT_EQ(::chmod(out.path().c_str(), 0777), 0);
  ASSERT_EQ(::chmod(dir.path().c_str(), 0333), 0);
  const auto t = test::run_vek_unprivileged(dir.path(), {"t.txt"});
  const auto e = test::run_vek_unprivileged(dir.path(), {"-e", "x.txt"});
  // Where nothing can be written, no translation can interfere: reading
  // goes on unlocked.
  ASSERT_EQ(::chmod(dir.path().c_str(), 0111), 0);
  const auto unlocked = test::run_vek_unprivileged(dir.path(), {"-e", out.file("x.txt")});
  ASSERT_EQ(::chmod(dir.path().c_str(), 0700), 0);
  EXPECT_EQ(t.output, translation("Could not lock the game directory"));
  EXPECT_EQ(t.status, 2);
  EXPECT_EQ(e.output, extraction("No error."));
  EXPECT_TRUE(test::read_file(dir.file("x.txt")) == test::read_file(dir.file("s.txt")));
  EXPECT_EQ(unlocked.output, extraction("No error."));
  EXPECT_TRUE(test::read_file(out.file("x.txt")) == test::read_file(dir.file("s.txt")));
  EXPECT_TRUE(unchanged());
}

TEST_F(FileLayer, AReadOnlyFileSystemIsReadAndNeverWritten) {
  // A CD or a write-protected share: a read-only view of the directory.
  test::temp_dir view;
  if (::mount(dir.path().c_str(), view.path().c_str(), nullptr, MS_BIND, nullptr) != 0)
    GTEST_SKIP() << "cannot bind-mount here (" << std::strerror(errno) << ")";
  const bool read_only =
      ::mount(nullptr, view.path().c_str(), nullptr, MS_BIND | MS_REMOUNT | MS_RDONLY, nullptr) == 0;
  test::temp_dir out;
  const auto t = test::run_vek(view.path(), {"t.txt"});
  const auto e = test::run_vek(view.path(), {"-e", out.file("x.txt")});
  ::umount2(view.path().c_str(), MNT_DETACH);
  ASSERT_TRUE(read_only) << std::strerror(errno);
  EXPECT_EQ(t.output, translation("Could not open the executable"));
  EXPECT_EQ(e.output, extraction("No error."));
  EXPECT_TRUE(test::read_file(out.file("x.txt")) == test::read_file(dir.file("s.txt")));
  EXPECT_TRUE(unchanged());
}

TEST_F(FileLayer, AnotherRunIsRefusedWhileOneHoldsTheDirectory) {
  // Started first, a translation from a FIFO script takes the lock once
  // it has the version line, and holds it while it waits for the rest;
  // every run started meanwhile is refused.
  ASSERT_EQ(::mkfifo(dir.file("slow.txt").c_str(), 0600), 0);
  const auto r = test::run_bash(
      dir.path(),
      "\"$VEK\" slow.txt > first.log & exec 3> slow.txt; head -n 1 t.txt >&3; "
      "for i in $(seq 1000); do flock -n . true || break; sleep 0.01; done; "
      "\"$VEK\" t.txt; \"$VEK\" -e x.txt; tail -n +2 t.txt >&3; exec 3>&-; wait; cat first.log");
  EXPECT_EQ(r.output, translation("Another vek run is using these game files") +
                          extraction("Another vek run is using these game files") + translation("No error."));
  EXPECT_FALSE(test::file_exists(dir.file("x.txt")));
  EXPECT_FALSE(unchanged());
}

TEST_F(FileLayer, AReaderOfTheDirectoryCannotHoldTheLockThatRunsWaitFor) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root: the reader is another user";
  // Anyone who may read the directory can flock it, or any file in it
  // that they may open; the lock's file is its owner's alone. Once before
  // the lock file is there, once after.
  ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
  std::filesystem::remove(dir.file(os::lock_file));  // made by the extraction of s.txt
  const std::string reader = "setpriv --reuid=65534 --regid=65534 --clear-groups ";
  for (const bool made : {false, true}) {
    SCOPED_TRACE(made ? "the lock file there" : "no lock file yet");
    EXPECT_EQ(test::file_exists(dir.file(os::lock_file)), made);
    std::filesystem::remove(dir.file("u.txt"));
    std::string command = reader + "bash -c 'exec 9<. && flock -x 9 && exec sleep 60' & holder=$!; ";
    command += "for i in $(seq 500); do flock -n . true || break; sleep 0.01; done; ";
    command += "\"$VEK\" t.txt; \"$VEK\" -e u.txt; ";
    command += reader + "flock -n " + os::lock_file + " true 2>/dev/null || echo 'not for the reader'; ";
    command += "kill $holder; wait";
    const auto r = test::run_bash(dir.path(), command);
    EXPECT_EQ(r.output, translation("No error.") + extraction("No error.") + "not for the reader\n");
    EXPECT_EQ(test::read_file(dir.file("u.txt")), test::read_file(dir.file("t.txt")));
    struct stat st {};
    ASSERT_EQ(::lstat(dir.file(os::lock_file).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600U);
    EXPECT_EQ(st.st_size, 0);
  }
  // The reader itself still extracts, unlocked, but translates nothing.
  test::temp_dir out;
  ASSERT_EQ(::chmod(out.path().c_str(), 0777), 0);
  EXPECT_EQ(test::run_vek_unprivileged(dir.path(), {"-e", out.file("x.txt")}).output,
            extraction("No error."));
  EXPECT_EQ(test::read_file(out.file("x.txt")), test::read_file(dir.file("t.txt")));
}

TEST_F(FileLayer, WhatStandsUnderTheLocksNameDecidesWhetherRunsMayLock) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root: one case is another user's file";
  const std::string lock = dir.file(os::lock_file);
  const std::string no_lock = "Could not lock the game directory";
  const auto lock_file = [&](const std::string& bytes, unsigned mode, unsigned uid) {
    test::write_file(lock, bytes);
    ASSERT_EQ(::chmod(lock.c_str(), mode), 0);
    ASSERT_EQ(::chown(lock.c_str(), uid, uid), 0);
  };
  struct c {
    const char* what;
    std::function<void()> make;
    std::string result;   // of a translation and of an extraction
    unsigned mode_after;  // of the lock file, when one of a run's is left
  };
  test::temp_dir elsewhere;
  const std::string target = elsewhere.file("target");
  const c cases[] = {
      {"nothing", [] {}, "No error.", 0600},
      // A Windows run's leftover under Wine: empty, with the umask's mode.
      {"an empty file that others may read", [&] { lock_file("", 0644, 0); }, "No error.", 0600},
      {"an empty file that others may write", [&] { lock_file("", 0666, 0); }, "No error.", 0600},
      {"a file of the player's", [&] { lock_file("my notes\n", 0600, 0); }, no_lock, 0},
      {"an empty file of another user's", [&] { lock_file("", 0600, 65534); }, no_lock, 0},
      {"a directory", [&] { std::filesystem::create_directory(lock); }, no_lock, 0},
      {"a link to a file elsewhere", [&] { std::filesystem::create_symlink(target, lock); }, no_lock, 0},
  };
  for (const c& k : cases) {
    SCOPED_TRACE(k.what);
    std::filesystem::remove_all(lock);
    std::filesystem::remove(target);
    k.make();
    const auto before = std::filesystem::symlink_status(lock).type();
    const std::uint64_t sum = test::checksum(lock);
    const std::uint64_t game = test::checksum(dir.file(exe)) ^ test::checksum(dir.file(lbx));
    EXPECT_EQ(test::run_vek(dir.path(), {"-e", "u.txt"}).output, extraction(k.result));
    EXPECT_EQ(test::run_vek(dir.path(), {"s.txt"}).output, translation(k.result));
    EXPECT_FALSE(test::file_exists(target));
    if (k.mode_after != 0) {
      EXPECT_EQ(mode_of(lock), k.mode_after);
      EXPECT_TRUE(test::read_file(lock).empty());
    } else {
      EXPECT_EQ(std::filesystem::symlink_status(lock).type(), before);
      EXPECT_EQ(test::checksum(lock), sum);
      EXPECT_FALSE(test::file_exists(dir.file("u.txt")));
      EXPECT_EQ(test::checksum(dir.file(exe)) ^ test::checksum(dir.file(lbx)), game);
    }
    std::filesystem::remove(dir.file("u.txt"));
  }
}

TEST_F(FileLayer, ALockFileThatCannotBeTheOwnersIsNotLeftBehind) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root: the runs are another user's";
  // Another user who may write root's directory could make the lock file,
  // but not give it to root: it would be theirs to hold, so none stays.
  // Reading goes on unlocked, as where the lock is not the user's.
  std::filesystem::remove(dir.file(os::lock_file));  // made by the extraction of s.txt
  for (const std::string& f : {exe, lbx, std::string("t.txt")})
    ASSERT_EQ(::chmod(dir.file(f).c_str(), 0666), 0);
  ASSERT_EQ(::chmod(dir.path().c_str(), 0777), 0);
  EXPECT_EQ(test::run_vek_unprivileged(dir.path(), {"t.txt"}).output,
            translation("Could not lock the game directory"));
  EXPECT_FALSE(test::file_exists(dir.file(os::lock_file)));
  EXPECT_FALSE(test::file_exists(dir.file("vek-originals")));
  EXPECT_EQ(test::run_vek_unprivileged(dir.path(), {"-e", "x.txt"}).output, extraction("No error."));
  EXPECT_FALSE(test::file_exists(dir.file(os::lock_file)));
  EXPECT_EQ(test::read_file(dir.file("x.txt")), test::read_file(dir.file("s.txt")));
  EXPECT_TRUE(unchanged());
  ASSERT_EQ(::chmod(dir.path().c_str(), 0700), 0);
}

TEST_F(FileLayer, WhatRootMakesInAPlayersGameDirectoryIsThePlayers) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root, in a directory of another user";
  // Root translates, or applies a mod, in the player's directory; the
  // player then goes on as before: translates, extracts, restores, and
  // removes the folder of the originals.
  test::write_file(dir.file("m.vekmod"),
                   "%vekmod=1\n%edition=2097152:038678f7\n[TECHFIELDS]\nTF0 3: 2270 -> 2400\n");
  struct c {
    const char* what;
    bool mod;
  };
  for (const c k : {c{"vek", false}, c{"vek-mod apply", true}}) {
    SCOPED_TRACE(k.what);
    std::filesystem::remove_all(dir.file("vek-originals"));
    std::filesystem::remove(dir.file(os::lock_file));
    ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
    for (const std::string& f : {std::string(), exe, lbx, std::string("t.txt"), std::string("s.txt")})
      ASSERT_EQ(::chown((f.empty() ? dir.path() : dir.file(f)).c_str(), 65534, 65534), 0);
    if (k.mod) {
      const auto r = test::run_vekmod(dir.path(), {"apply", "m.vekmod"});
      EXPECT_EQ(r.err, "");
      EXPECT_EQ(r.status, 0);
    } else {
      EXPECT_EQ(test::run_vek(dir.path(), {"t.txt"}).output, translation("No error."));
    }
    for (const std::string& f : {std::string(os::lock_file), std::string("vek-originals"),
                                 "vek-originals/" + exe, "vek-originals/" + lbx}) {
      SCOPED_TRACE(f);
      struct stat st {};
      ASSERT_EQ(::lstat(dir.file(f).c_str(), &st), 0);
      EXPECT_EQ(st.st_uid, 65534U);
      EXPECT_EQ(st.st_gid, 65534U);
    }
    EXPECT_EQ(test::run_vek_unprivileged(dir.path(), {"s.txt"}).output, translation("No error."));
    EXPECT_EQ(test::run_vek_unprivileged(dir.path(), {"t.txt"}).output, translation("No error."));
    EXPECT_EQ(test::run_vek_unprivileged(dir.path(), {"-e", "u.txt"}).output, extraction("No error."));
    EXPECT_EQ(test::read_file(dir.file("u.txt")), test::read_file(dir.file("t.txt")));
    const auto back = test::run_bash(
        dir.path(), "\"$(dirname \"$VEK\")/vek-mod\" restore >/dev/null && rm -r vek-originals && echo gone",
        true);
    EXPECT_EQ(back.output, "gone\n");
    EXPECT_TRUE(unchanged());
    std::filesystem::remove(dir.file("u.txt"));
  }
}

// ---- What the player had is kept --------------------------------------------

TEST_F(FileLayer, TheFirstTranslationKeepsTheOriginalsOnce) {
  const std::string exe0 = test::read_file(dir.file(exe));
  const std::string lbx0 = test::read_file(dir.file(lbx));
  ASSERT_EQ(::chmod(dir.file(exe).c_str(), 04750), 0);
  EXPECT_EQ(test::run_vek(dir.path(), {"t.txt"}).output, translation("No error."));
  EXPECT_FALSE(unchanged());
  EXPECT_EQ(test::files_in(dir.file("vek-originals")), (std::vector<std::string>{exe, lbx}));
  EXPECT_TRUE(test::read_file(dir.file("vek-originals/" + exe)) == exe0);
  EXPECT_TRUE(test::read_file(dir.file("vek-originals/" + lbx)) == lbx0);
  EXPECT_EQ(mode_of(dir.file("vek-originals/" + exe)), 0750U);  // without its set-id bit
  // A later translation leaves them alone; copied back, they are the game
  // as it was.
  EXPECT_EQ(test::run_vek(dir.path(), {"s.txt"}).output, translation("No error."));
  EXPECT_TRUE(test::read_file(dir.file("vek-originals/" + exe)) == exe0);
  EXPECT_TRUE(test::read_file(dir.file("vek-originals/" + lbx)) == lbx0);
  // A kept original is no script, whatever the case of its name.
  for (const std::string& name : {"vek-originals/" + exe, std::string("vek-originals/TECHNAME.LBX")}) {
    EXPECT_EQ(test::run_vek(dir.path(), {"-e", name}).output,
              extraction("The file you specified is one of the game files"));
    EXPECT_EQ(test::run_vek(dir.path(), {name}).output,
              translation("The file you specified is one of the game files"));
  }
  EXPECT_TRUE(test::read_file(dir.file("vek-originals/" + exe)) == exe0);
  // A script with a mistake keeps nothing.
  std::filesystem::remove_all(dir.file("vek-originals"));
  test::write_file(dir.file("bad.txt"), test::read_file(dir.file("t.txt")).substr(0, 3000));
  EXPECT_EQ(test::run_vek(dir.path(), {"bad.txt"}).status, 2);
  EXPECT_FALSE(test::file_exists(dir.file("vek-originals")));
}

TEST_F(FileLayer, OriginalsAreKeptUnderTheNamesTheyWereFoundUnder) {
  std::filesystem::rename(dir.file(exe), dir.file("ORION2~1.EXE"));
  std::filesystem::rename(dir.file(lbx), dir.file("TECHNAME.LBX"));
  std::filesystem::create_directory(dir.file("vek-originals"));
  // Of this game's edition, but not these bytes: an edit mark written.
  std::string earlier = test::read_file(dir.file("ORION2~1.EXE"));
  earlier.replace(0x1F69F8, 9, std::string("VEK edit\0", 9));
  test::write_file(dir.file("vek-originals/Orion2~1.exe"), earlier);
  EXPECT_EQ(test::run_vek(dir.path(), {"t.txt"}).output, translation("No error."));
  // The executable counts as kept whatever the case; the archive is kept.
  EXPECT_EQ(test::files_in(dir.file("vek-originals")),
            (std::vector<std::string>{"Orion2~1.exe", "TECHNAME.LBX"}));
  EXPECT_TRUE(test::read_file(dir.file("vek-originals/Orion2~1.exe")) == earlier);
  EXPECT_EQ(test::checksum(dir.file("vek-originals/TECHNAME.LBX")), lbx_sum);
}

TEST_F(FileLayer, AMissingArchiveIsKeptTheFirstTimeOneIsReplaced) {
  std::filesystem::remove(dir.file(lbx));
  EXPECT_EQ(test::run_vek(dir.path(), {"s.txt"}).output, translation("No error."));
  EXPECT_EQ(test::files_in(dir.file("vek-originals")), (std::vector<std::string>{exe}));
  const std::string made = test::read_file(dir.file(lbx));
  EXPECT_EQ(test::run_vek(dir.path(), {"t.txt"}).output, translation("No error."));
  EXPECT_EQ(test::files_in(dir.file("vek-originals")), (std::vector<std::string>{exe, lbx}));
  EXPECT_TRUE(test::read_file(dir.file("vek-originals/" + lbx)) == made);
}

TEST_F(FileLayer, TheFolderOfOriginalsIsThePlayersAloneWhateverTheUmask) {
  const auto r = test::run_bash(dir.path(), "umask 000 && \"$VEK\" t.txt");
  EXPECT_EQ(r.output, translation("No error."));
  EXPECT_EQ(mode_of(dir.file("vek-originals")), 0700U);
}

TEST_F(FileLayer, OriginalsThatCannotBeKeptStopTheTranslation) {
  struct c {
    const char* what;
    std::function<void()> block;
  };
  test::temp_dir elsewhere;
  test::temp_dir other;  // another edition's game
  test::make_game(other.path(), 2);
  const c cases[] = {
      {"a file in the folder's place", [&] { test::write_file(dir.file("vek-originals"), "mine"); }},
      {"a link in the folder's place",
       [&] { ASSERT_EQ(::symlink(elsewhere.path().c_str(), dir.file("vek-originals").c_str()), 0); }},
      {"a folder that its group may write",
       [&] {
         std::filesystem::create_directory(dir.file("vek-originals"));
         ASSERT_EQ(::chmod(dir.file("vek-originals").c_str(), 0770), 0);
       }},
      {"a folder that others may write",
       [&] {
         std::filesystem::create_directory(dir.file("vek-originals"));
         ASSERT_EQ(::chmod(dir.file("vek-originals").c_str(), 0757), 0);
       }},
      {"a folder that its group may write, holding another edition's executable",
       [&] {
         std::filesystem::create_directory(dir.file("vek-originals"));
         std::filesystem::copy_file(other.file(exe), dir.file("vek-originals/" + exe));
         ASSERT_EQ(::chmod(dir.file("vek-originals").c_str(), 0770), 0);
       }},
      {"a directory in a kept file's place",
       [&] { std::filesystem::create_directories(dir.file("vek-originals/" + lbx + ".vek-new/x")); }},
  };
  for (const c& k : cases) {
    SCOPED_TRACE(k.what);
    k.block();
    const auto before = test::files_in(dir.path());
    const auto r = test::run_vek(dir.path(), {"t.txt"});
    EXPECT_EQ(r.output, translation("Could not keep the original game files"));
    EXPECT_EQ(r.status, 2);
    EXPECT_TRUE(unchanged());
    EXPECT_EQ(test::files_in(dir.path()), before);
    EXPECT_TRUE(test::files_in(elsewhere.path()).empty());
    std::filesystem::remove_all(dir.file("vek-originals"));
  }
}

TEST_F(FileLayer, AnEditedScriptIsKeptBeforeAnExtractionReplacesIt) {
  const std::string fresh = test::read_file(dir.file("s.txt"));
  const std::string edited = test::read_file(dir.file("t.txt"));
  ASSERT_EQ(::chmod(dir.file("t.txt").c_str(), 0640), 0);
  EXPECT_EQ(test::run_vek(dir.path(), {"-e", "t.txt"}).output, extraction("No error."));
  EXPECT_TRUE(test::read_file(dir.file("t.txt")) == fresh);
  EXPECT_TRUE(test::read_file(dir.file("t.txt.bak")) == edited);
  EXPECT_EQ(mode_of(dir.file("t.txt.bak")), 0640U);
  // The same bytes again need no copy: the older copy stays as it was.
  test::write_file(dir.file("t.txt.bak"), "older");
  EXPECT_EQ(test::run_vek(dir.path(), {"-e", "t.txt"}).output, extraction("No error."));
  EXPECT_EQ(test::read_file(dir.file("t.txt.bak")), "older");
  // Where the copy cannot be made, the script stays as it was.
  test::write_file(dir.file("t.txt"), edited);
  std::filesystem::remove(dir.file("t.txt.bak"));
  std::filesystem::create_directories(dir.file("t.txt.bak.vek-new/x"));
  EXPECT_EQ(test::run_vek(dir.path(), {"-e", "t.txt"}).output,
            extraction("Could not write the file you specified"));
  EXPECT_TRUE(test::read_file(dir.file("t.txt")) == edited);
  EXPECT_FALSE(test::file_exists(dir.file("t.txt.bak")));
  EXPECT_FALSE(test::file_exists(dir.file("t.txt.vek-new")));
  // A name at the system's limit is shortened for its copy, to a name of
  // its own: not another file's, and not its own for a name ending ".bak".
  for (const std::string& name : {std::string(255, 'm'), std::string(251, 'b') + ".bak"}) {
    SCOPED_TRACE(name.substr(240));
    const std::string precious = name.substr(0, 251) + ".bak";
    if (precious != name) test::write_file(dir.file(precious), "precious");
    test::write_file(dir.file(name), edited);
    EXPECT_EQ(test::run_vek(dir.path(), {"-e", name}).output, extraction("No error."));
    const std::string backup = with_suffix(name, ".bak");
    EXPECT_LE(backup.size(), 255U);
    EXPECT_TRUE(test::read_file(dir.file(backup)) == edited);
    if (precious != name) {
      EXPECT_EQ(test::read_file(dir.file(precious)), "precious");
    }
  }
  EXPECT_TRUE(unchanged());
}

TEST_F(FileLayer, AReadOnlyScriptIsNotReplaced) {
  const std::string edited = test::read_file(dir.file("t.txt"));
  ASSERT_EQ(::chmod(dir.file("t.txt").c_str(), 0444), 0);
  EXPECT_EQ(test::run_vek(dir.path(), {"-e", "t.txt"}).output,
            extraction("Could not open the file you specified"));
  EXPECT_TRUE(test::read_file(dir.file("t.txt")) == edited);
  EXPECT_FALSE(test::file_exists(dir.file("t.txt.bak")));
  // It is still translated: reading it is all a translation does.
  EXPECT_EQ(test::run_vek(dir.path(), {"t.txt"}).output, translation("No error."));
}

// ---- Another user's directory ------------------------------------------------

/// A symbolic link `at` to `to`, made as the user `uid`.
void link_as(const std::string& to, const std::string& at, uid_t uid) {
  ASSERT_EQ(::symlink(to.c_str(), at.c_str()), 0) << at;
  ASSERT_EQ(::lchown(at.c_str(), uid, uid), 0) << at;
}

TEST_F(FileLayer, AnotherUsersLinkIsNeverFollowed) {
  if (::geteuid() != 0) GTEST_SKIP() << "not root: links of another user cannot be made here";
  // The neighbour's links in the game directory, as the script or as a game
  // file, lead to what the user running vek has and the neighbour has not.
  test::temp_dir mine;
  test::write_file(mine.file("victim.sh"), "echo mine\n");
  const auto victim = test::checksum(mine.file("victim.sh"));
  test::write_file(mine.file("setuid"), test::read_file(dir.file(lbx)));
  ASSERT_EQ(::chmod(mine.file("setuid").c_str(), 04755), 0);
  link_as(mine.file("victim.sh"), dir.file("a.txt"), 65534);
  link_as(mine.file("created"), dir.file("b.txt"), 65534);
  link_as("/dev/null", dir.file("c.txt"), 65534);
  for (const char* script : {"a.txt", "b.txt", "c.txt"}) {
    SCOPED_TRACE(script);
    EXPECT_EQ(test::run_vek(dir.path(), {"-e", script}).output,
              extraction("Could not open the file you specified"));
  }
  EXPECT_EQ(test::checksum(mine.file("victim.sh")), victim);
  EXPECT_EQ(test::files_in(mine.path()), (std::vector<std::string>{"setuid", "victim.sh"}));
  std::filesystem::rename(dir.file(lbx), dir.file("old.lbx"));
  link_as(mine.file("setuid"), dir.file(lbx), 65534);
  EXPECT_EQ(test::run_vek(dir.path(), {"t.txt"}).output, translation("Could not open techname.lbx"));
  EXPECT_EQ(test::run_vek(dir.path(), {"-e", "x.txt"}).output, extraction("Could not open techname.lbx"));
  EXPECT_TRUE(std::filesystem::is_symlink(dir.file(lbx)));
  EXPECT_EQ(mode_of(mine.file("setuid")), 04755U);
  // The user's own link is followed, and lends no set-id bits.
  std::filesystem::remove(dir.file(lbx));
  link_as(mine.file("setuid"), dir.file(lbx), 0);
  EXPECT_EQ(test::run_vek(dir.path(), {"t.txt"}).output, translation("No error."));
  EXPECT_EQ(mode_of(dir.file(lbx)), 0755U);
  EXPECT_FALSE(std::filesystem::is_symlink(dir.file(lbx)));
}

TEST_F(FileLayer, NoLinkOrDescriptorLeadsTheScriptOntoAGameFile) {
  ASSERT_EQ(test::run_vek(dir.path(), {"t.txt"}).status, 0);  // the originals are kept
  const auto kept = test::checksum(dir.file("vek-originals/" + exe));
  ASSERT_EQ(::symlink((exe + ".vek-new").c_str(), dir.file("new.txt").c_str()), 0);
  ASSERT_EQ(::symlink(("vek-originals/" + exe).c_str(), dir.file("kept.txt").c_str()), 0);
  const std::string refused = "The file you specified is one of the game files";
  for (const char* script : {"new.txt", "kept.txt"}) {
    SCOPED_TRACE(script);
    EXPECT_EQ(test::run_vek(dir.path(), {"-e", script}).output, extraction(refused));
    EXPECT_EQ(test::run_vek(dir.path(), {script}).output, translation(refused));
  }
  auto r = test::run_bash(dir.path(), "\"$VEK\" -e /dev/fd/5 5<>vek-originals/" + exe);
  EXPECT_EQ(r.output, extraction(refused));
  EXPECT_EQ(test::checksum(dir.file("vek-originals/" + exe)), kept);
  EXPECT_FALSE(test::file_exists(dir.file(exe + ".vek-new")));
  EXPECT_FALSE(test::file_exists(dir.file("vek-originals/" + exe + ".bak")));
}

TEST_F(FileLayer, AnArchiveThatCannotBeRenamedOverIsRefusedFirst) {
  if (::geteuid() != 0) GTEST_SKIP() << "not root: nothing can be mounted here";
  // Something mounted on the archive: a rename over it would fail only
  // after the executable was replaced.
  test::temp_dir elsewhere;
  test::write_file(elsewhere.file("lbx"), test::read_file(dir.file(lbx)));
  ASSERT_EQ(::mount(elsewhere.file("lbx").c_str(), dir.file(lbx).c_str(), nullptr, MS_BIND, nullptr), 0)
      << std::strerror(errno);
  const auto r = test::run_vek(dir.path(), {"t.txt"});
  ::umount2(dir.file(lbx).c_str(), MNT_DETACH);
  EXPECT_EQ(r.output, translation("Could not open techname.lbx"));
  EXPECT_TRUE(unchanged());
}

TEST(HeldFile, ADeviceIsWrittenOnlyWhileItIsTheOneLookedAt) {
  test::temp_dir dir;
  ASSERT_EQ(::mkfifo(dir.file("fifo").c_str(), 0600), 0);
  const int reader =
      ::open(dir.file("fifo").c_str(), O_RDONLY | O_NONBLOCK);  // so that writers need not wait
  ASSERT_GE(reader, 0);
  folder in;
  ASSERT_TRUE(in.open_path(dir.path()));
  held_file held;
  ASSERT_TRUE(held.open_in(in, "fifo", false));
  EXPECT_EQ(held.info().kind, file_kind::other);
  const int same = held.open_to_write(in, "fifo");
  EXPECT_GE(same, 0);
  if (same >= 0) ::close(same);
  EXPECT_FALSE(held.exists());  // let go, so that the FIFO's reader gets the script
  ASSERT_TRUE(held.open_in(in, "fifo", false));
  // Swapped for a link to another FIFO, or for another FIFO: not written.
  ASSERT_EQ(::mkfifo(dir.file("other").c_str(), 0600), 0);
  const int other_reader = ::open(dir.file("other").c_str(), O_RDONLY | O_NONBLOCK);
  std::filesystem::remove(dir.file("fifo"));
  ASSERT_EQ(::symlink("other", dir.file("fifo").c_str()), 0);
  EXPECT_EQ(held.open_to_write(in, "fifo"), -1);
  std::filesystem::remove(dir.file("fifo"));
  std::filesystem::rename(dir.file("other"), dir.file("fifo"));
  EXPECT_EQ(held.open_to_write(in, "fifo"), -1);
  ::close(other_reader);
  ::close(reader);
}

TEST(ResolveLinks, EveryPartOfTheNameIsJudged) {
  test::temp_dir dir;
  std::filesystem::create_directories(dir.file("real/sub"));
  ASSERT_EQ(::symlink("real", dir.file("mine").c_str()), 0);
  ASSERT_EQ(::symlink("sub/x.txt", dir.file("real/next").c_str()), 0);
  EXPECT_EQ(resolve_links(dir.file("mine/next")), dir.file("real/sub/x.txt"));
  EXPECT_EQ(resolve_links(dir.file("mine/sub/../sub/y.txt")), dir.file("real/sub/../sub/y.txt"));
  EXPECT_EQ(resolve_links(dir.file("missing/y.txt")), "");  // a part before the last is missing
  if (::geteuid() == 0) {
    link_as(dir.file("real"), dir.file("theirs"), 65534);
    EXPECT_EQ(resolve_links(dir.file("theirs/sub/y.txt")), "");
    EXPECT_EQ(resolve_links(dir.file("theirs")), "");
  }
}

TEST_F(FileLayer, AnotherUsersLinksAnywhereInTheScriptsNameAreRefused) {
  if (::geteuid() != 0) GTEST_SKIP() << "not root: links of another user cannot be made here";
  test::temp_dir mine;
  test::write_file(mine.file("s.txt"), test::read_file(dir.file("t.txt")));
  ASSERT_EQ(::chmod(mine.file("s.txt").c_str(), 0600), 0);
  const auto before = test::checksum(mine.file("s.txt"));
  link_as(mine.path(), dir.file("sub"), 65534);
  link_as(mine.file("s.txt"), dir.file("n.txt"), 65534);
  const std::string refused = "Could not open the file you specified";
  for (const char* script : {"sub/s.txt", "n.txt"}) {
    SCOPED_TRACE(script);
    EXPECT_EQ(test::run_vek(dir.path(), {"-e", script}).output, extraction(refused));
    EXPECT_EQ(test::run_vek(dir.path(), {script}).output, translation(refused));
  }
  EXPECT_EQ(test::checksum(mine.file("s.txt")), before);
  EXPECT_EQ(test::files_in(mine.path()), (std::vector<std::string>{"s.txt"}));
  EXPECT_TRUE(unchanged());
}

TEST_F(FileLayer, OwnersOfASharedDirectoryKeepTheirFiles) {
  if (::geteuid() != 0) GTEST_SKIP() << "not root: files of other users cannot be made here";
  // A sticky directory: user 1 may not rename over root's archive there,
  // although it may write it; refused before the executable is replaced.
  for (const std::string& f : {exe, lbx}) ASSERT_EQ(::chmod(dir.file(f).c_str(), 0666), 0);
  ASSERT_EQ(::chown(dir.file(exe).c_str(), 1, 1), 0);
  ASSERT_EQ(::chmod(dir.path().c_str(), 01777), 0);
  // User 1 holds the lock and keeps originals only in a lock file and a
  // folder of their own: nothing they make there could be root's.
  test::lock_file_of(dir.path(), 1, 1);
  ASSERT_TRUE(std::filesystem::create_directory(dir.file("vek-originals")));
  ASSERT_EQ(::chmod(dir.file("vek-originals").c_str(), 0700), 0);
  ASSERT_EQ(::chown(dir.file("vek-originals").c_str(), 1, 1), 0);
  auto r = test::run_bash(dir.path(), "setpriv --reuid=1 --regid=1 --clear-groups \"$VEK\" t.txt");
  EXPECT_EQ(r.output, translation("Could not open techname.lbx"));
  EXPECT_TRUE(unchanged());
  // The same for an archive that is root's link there, to a file user 1
  // may write: the link is judged as a file is, so it is the link's entry,
  // root's, that may not be renamed over.
  test::temp_dir elsewhere;
  ASSERT_EQ(::chmod(elsewhere.path().c_str(), 0755), 0);
  std::filesystem::rename(dir.file(lbx), elsewhere.file(lbx));
  ASSERT_EQ(::symlink(elsewhere.file(lbx).c_str(), dir.file(lbx).c_str()), 0);
  r = test::run_bash(dir.path(), "setpriv --reuid=1 --regid=1 --clear-groups \"$VEK\" t.txt");
  EXPECT_EQ(r.output, translation("Could not open techname.lbx"));
  EXPECT_TRUE(unchanged());
  EXPECT_TRUE(std::filesystem::is_symlink(dir.file(lbx)));
  std::filesystem::remove(dir.file(lbx));
  std::filesystem::rename(elsewhere.file(lbx), dir.file(lbx));
  // A member of the files' group who translates keeps them in that group.
  ASSERT_EQ(::chmod(dir.path().c_str(), 0770), 0);
  for (const std::string& f : {std::string(), exe, lbx}) {
    const std::string at = f.empty() ? dir.path() : dir.file(f);
    ASSERT_EQ(::chown(at.c_str(), 0, 60), 0);
  }
  for (const std::string& f : {exe, lbx}) ASSERT_EQ(::chmod(dir.file(f).c_str(), 0660), 0);
  ASSERT_EQ(::chmod(dir.file("t.txt").c_str(), 0644), 0);
  r = test::run_bash(dir.path(), "setpriv --reuid=1 --regid=1 --groups=60 \"$VEK\" t.txt");
  EXPECT_EQ(r.output, translation("No error."));
  for (const std::string& f : {exe, lbx}) {
    SCOPED_TRACE(f);
    struct stat st {};
    ASSERT_EQ(::stat(dir.file(f).c_str(), &st), 0);
    EXPECT_EQ(st.st_gid, 60U);
    EXPECT_EQ(st.st_mode & 07777, 0660U);
  }
  ASSERT_EQ(::chmod(dir.path().c_str(), 0700), 0);
}

/// Forks a child that takes the user 65534 and runs `body` until killed.
pid_t as_neighbour(const std::function<void()>& body) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) std::_Exit(1);
    body();
    std::_Exit(0);
  }
  return pid;
}

TEST_F(FileLayer, ANeighbourSwappingInALinkToAFifoNeverGetsItOpened) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root: the neighbour is another user";
  // Root extracts in a sticky directory of the neighbour's, who swaps the
  // executable and a link to a FIFO back and forth, and learns whenever
  // anyone opens the FIFO: its writer's open returns then.
  ASSERT_EQ(::chown(dir.path().c_str(), 65534, 65534), 0);
  ASSERT_EQ(::chmod(dir.path().c_str(), 01777), 0);
  for (const std::string& f : {exe, lbx}) ASSERT_EQ(::chown(dir.file(f).c_str(), 65534, 65534), 0);
  const std::string fifo = dir.file("pipe");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0666), 0);
  ASSERT_EQ(::chown(fifo.c_str(), 65534, 65534), 0);
  link_as("pipe", dir.file("decoy"), 65534);
  int opened[2];
  ASSERT_EQ(::pipe(opened), 0);
  const pid_t writer = as_neighbour([&] {
    for (;;) {
      const int fd = ::open(fifo.c_str(), O_WRONLY);
      if (fd < 0 || ::write(opened[1], "x", 1) != 1) return;
      ::close(fd);
    }
  });
  const std::string exe_at = dir.file(exe);
  const std::string decoy_at = dir.file("decoy");
  const pid_t swapper = as_neighbour([&] {
    for (;;) ::renameat2(AT_FDCWD, exe_at.c_str(), AT_FDCWD, decoy_at.c_str(), RENAME_EXCHANGE);
  });
  test::temp_dir out;
  int refused = 0;
  for (int i = 0; i < 300; ++i) {
    if (test::run_vek(dir.path(), {"-e", out.file("x.txt")}).status != 0) ++refused;
  }
  for (const pid_t pid : {writer, swapper}) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
  }
  ::close(opened[1]);
  int opens = 0;
  for (char c = 0; ::read(opened[0], &c, 1) == 1;) ++opens;
  ::close(opened[0]);
  EXPECT_EQ(opens, 0) << "the FIFO was opened in " << opens << " of 300 runs";
  EXPECT_GT(refused, 0) << "no run met the swap: the race was not run";
  ASSERT_EQ(::chmod(dir.path().c_str(), 0700), 0);
  ASSERT_EQ(::chown(dir.path().c_str(), 0, 0), 0);
}

TEST_F(FileLayer, AFifoUnderANewFilesNameIsRemovedUnopened) {
  // Whoever put a FIFO where a run makes its new files learns nothing: its
  // writer's open would return the moment someone opened it.
  for (const std::string& name : {std::string("t.txt.vek-new"), exe + ".vek-new"}) {
    SCOPED_TRACE(name);
    const std::string fifo = dir.file(name);
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0666), 0);
    int opened[2];
    ASSERT_EQ(::pipe(opened), 0);
    const pid_t writer = ::fork();
    if (writer == 0) {
      const int fd = ::open(fifo.c_str(), O_WRONLY);
      std::_Exit(fd >= 0 && ::write(opened[1], "x", 1) == 1 ? 0 : 1);
    }
    const bool translating = name != "t.txt.vek-new";
    const auto r = test::run_vek(dir.path(), translating ? std::vector<std::string>{"t.txt"}
                                                         : std::vector<std::string>{"-e", "t.txt"});
    ::kill(writer, SIGKILL);
    ::waitpid(writer, nullptr, 0);
    ::close(opened[1]);
    char c = 0;
    EXPECT_NE(::read(opened[0], &c, 1), 1) << "the FIFO was opened";
    ::close(opened[0]);
    EXPECT_EQ(r.output, translating ? translation("No error.") : extraction("No error."));
    EXPECT_FALSE(test::file_exists(fifo));
  }
}

TEST_F(FileLayer, AFolderOfOriginalsAnotherUserMadeIsRefused) {
  if (::geteuid() != 0) GTEST_SKIP() << "not root: folders of another user cannot be made here";
  std::filesystem::create_directory(dir.file("vek-originals"));
  test::write_file(dir.file("vek-originals/ORION2~1.EXE"), "planted");
  for (const std::string& f : {std::string("vek-originals"), std::string("vek-originals/ORION2~1.EXE")})
    ASSERT_EQ(::chown(dir.file(f).c_str(), 65534, 65534), 0);
  EXPECT_EQ(test::run_vek(dir.path(), {"t.txt"}).output,
            translation("Could not keep the original game files"));
  EXPECT_TRUE(unchanged());
}

TEST_F(FileLayer, AScriptFromStandardInputAndAnotherUsersInASharedDirectory) {
  auto r = test::run_bash(dir.path(), "cat t.txt | \"$VEK\" /dev/stdin");
  EXPECT_EQ(r.output, translation("No error."));
  EXPECT_FALSE(unchanged());
  if (::geteuid() != 0) return;
  // Root's script, writable to all, in a sticky directory: the user may
  // write it but not rename over it; refused before anything is made.
  test::temp_dir shared;
  ASSERT_EQ(::chmod(shared.path().c_str(), 01777), 0);
  test::write_file(shared.file("shared.txt"), "root's");
  ASSERT_EQ(::chmod(shared.file("shared.txt").c_str(), 0666), 0);
  ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
  r = test::run_vek_unprivileged(dir.path(), {"-e", shared.file("shared.txt")});
  ASSERT_EQ(::chmod(dir.path().c_str(), 0700), 0);
  EXPECT_EQ(r.output, extraction("Could not open the file you specified"));
  EXPECT_EQ(test::read_file(shared.file("shared.txt")), "root's");
  EXPECT_EQ(test::files_in(shared.path()), (std::vector<std::string>{"shared.txt"}));
}

}  // namespace
}  // namespace vek
