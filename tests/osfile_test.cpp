/*
 * Exercises the file helpers on real files in temporary directories: telling whether two paths are
 * one file, classifying a path, copying, replacing a file in one step, and locking out other runs.
 * A replacement is written under a separate name and goes through create, writing, finish and
 * commit in that order. Its new file and the run locks are tied to the life of their objects, so
 * the tests use scopes to end them.
 */
#include "osfile.h"

#include "base.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <istream>
#include <ostream>
#include <string>

#include "test_util.h"

namespace vek {
namespace {

TEST(SameFile, IdentityThroughLinks) {
  test::temp_dir dir;
  const std::string a = dir.file("a");
  test::write_file(a, "x");
  test::write_file(dir.file("b"), "x");
  ASSERT_EQ(::link(a.c_str(), dir.file("hard").c_str()), 0);
  // The link's target "a" is relative and is resolved from the link's own directory, not from the
  // working directory.
  ASSERT_EQ(::symlink("a", dir.file("soft").c_str()), 0);
  EXPECT_TRUE(same_file(a.c_str(), a.c_str()));
  EXPECT_TRUE(same_file(dir.file("hard").c_str(), a.c_str()));
  EXPECT_TRUE(same_file(dir.file("soft").c_str(), a.c_str()));
  EXPECT_TRUE(same_file((dir.path() + "/./a").c_str(), a.c_str()));
  // Equal content is not enough: b holds the same "x" but is another file.
  EXPECT_FALSE(same_file(dir.file("b").c_str(), a.c_str()));
  EXPECT_FALSE(same_file(dir.file("missing").c_str(), a.c_str()));
}

TEST(FileKind, RegularDirectoryOtherAndMissing) {
  test::temp_dir dir;
  test::write_file(dir.file("f"), "x");
  ASSERT_EQ(::mkfifo(dir.file("p").c_str(), 0600), 0);
  ASSERT_EQ(::symlink("f", dir.file("l").c_str()), 0);
  EXPECT_EQ(kind_of(dir.file("f").c_str()), file_kind::regular);
  // A link is followed, so it has the kind of its target.
  EXPECT_EQ(kind_of(dir.file("l").c_str()), file_kind::regular);
  EXPECT_EQ(kind_of(dir.path().c_str()), file_kind::directory);
  EXPECT_EQ(kind_of(dir.file("p").c_str()), file_kind::other);
  EXPECT_EQ(kind_of(dir.file("none").c_str()), file_kind::missing);
  // A path that runs through a regular file counts as missing, like a name that does not exist.
  EXPECT_EQ(kind_of(dir.file("f/below").c_str()), file_kind::missing);
}

TEST(CopyFile, CopiesEveryByteFromTheStart) {
  test::temp_dir dir;
  std::string big(300000, '\0');
  // The i / 251 term keeps the pattern from repeating every 256 bytes. A block copied 65536 bytes
  // off would differ by 5 or 6 in each byte.
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 7 + i / 251);
  test::write_file(dir.file("from"), big);
  int from = -1;
  ASSERT_EQ(fopen(dir.file("from").c_str(), from, 0), 0);
  char skip[5];
  // Moves the read position to 5; a copy that began there would lose the first five bytes. Here 0
  // means success, not a count of bytes read.
  ASSERT_EQ(fread(from, skip, 5), 0);  // copied from the start all the same
  replacement to(dir.file("to"));
  ASSERT_TRUE(to.create());
  EXPECT_TRUE(copy_file(from, to.fd()));
  fclose(from);
  ASSERT_TRUE(to.finish());
  ASSERT_TRUE(to.commit());
  EXPECT_TRUE(test::read_file(dir.file("to")) == big);
}

TEST(Replacement, TheTargetChangesOnlyAtCommit) {
  test::temp_dir dir;
  const std::string target = dir.file("t");
  test::write_file(target, "old");
  // An uncommon mode, so that finding it after the commit shows that attributes_from carried it
  // over.
  ASSERT_EQ(::chmod(target.c_str(), 0604), 0);
  {
    held_file old;
    ASSERT_TRUE(old.open(target.c_str()));
    replacement r(target);
    ASSERT_TRUE(r.create());
    ASSERT_TRUE(r.attributes_from(old.fd()));
    ASSERT_EQ(::write(r.fd(), "new", 3), 3);
    ASSERT_TRUE(r.finish());
    // Finished but not committed: both versions exist side by side, the old one still under the
    // target's name.
    EXPECT_EQ(test::read_file(target), "old");
    EXPECT_EQ(test::read_file(r.new_name()), "new");
    EXPECT_TRUE(r.commit());
  }
  EXPECT_EQ(test::read_file(target), "new");
  struct stat st {};
  ASSERT_EQ(::stat(target.c_str(), &st), 0);
  // The mask drops the file type bits and keeps the permissions.
  EXPECT_EQ(st.st_mode & 07777, 0604U);
  EXPECT_FALSE(test::file_exists(new_file_name(target)));
  {
    // Leaving the scope without a commit must remove the new file and leave the target as it was.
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
  // This object stays alive through the test and so keeps its new file locked. Both objects live
  // in one process, so the lock has to work between them and not just between processes.
  replacement writing(target);
  ASSERT_TRUE(writing.create());
  replacement other(target);
  EXPECT_FALSE(other.remove_leftover());  // held locked: in use, not a leftover
  EXPECT_TRUE(test::file_exists(new_file_name(target)));
  EXPECT_FALSE(other.create());
  // Written by hand, this file has no lock on it, which is what marks it as a leftover.
  test::write_file(dir.file("u.vek-new"), "left by a killed run");
  replacement next(dir.file("u"));
  EXPECT_TRUE(next.remove_leftover());
  EXPECT_FALSE(test::file_exists(dir.file("u.vek-new")));
  EXPECT_TRUE(next.create());
}

TEST(RunLock, WritersExcludeEveryoneReadersOnlyWriters) {
  test::temp_dir dir;
  const auto old = std::filesystem::current_path();
  // The lock is given no path, so the test moves into an empty directory, where it can check at
  // the end that no lock leaves a file behind.
  std::filesystem::current_path(dir.path());
  struct c {
    bool first, second, second_gets_it;
  };
  // True asks for a writer's lock. Only two readers may hold it together; in the other pairs the
  // second gets busy at once instead of waiting.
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
  EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
  // Moves back out before temp_dir ends and its directory goes away.
  std::filesystem::current_path(old);
}
}  // namespace
}  // namespace vek
