/*
 * Runs write_user_file on real files in temporary directories. Each test sets up a directory,
 * calls the function with a target name, a set of rules and a callback that writes to the
 * descriptor it is given, then checks the returned user_file_end and what the directory holds. The
 * two rule sets, script_like and plain, go through the same steps in several tests and are
 * expected to end differently. The callbacks also play the outside world: one gives up halfway,
 * another renames a different file over the target while the write is under way.
 */
#include "userfile.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "test_util.h"

namespace vek {
namespace {

namespace fs = std::filesystem;

// What vek's script and vek-mod's -o ask of the writer.
constexpr user_file_rules script_like{
    .backup_suffix = ".bak", .check_saved_meanwhile = true, .shell_descriptors = true, .devices = true};
// Every rule is left at its default. The tables below expect from it no backup, a refusal of
// devices, no writing through a shell's descriptor and no look for a file saved meanwhile.
constexpr user_file_rules plain{};

/// Every regular file of `dir` with its bytes, links shown as "-> target".
std::map<std::string, std::string> contents_of(const test::temp_dir& dir) {
  std::map<std::string, std::string> all;
  for (const auto& e : fs::directory_iterator(dir.path())) {
    const std::string name = e.path().filename().string();
    // Links are asked about first because is_regular_file follows a link: in the other order a
    // link to a regular file would be listed with that file's bytes.
    if (e.is_symlink()) {
      all[name] = "-> " + fs::read_symlink(e.path()).string();
    } else if (e.is_regular_file()) {
      all[name] = test::read_file(e.path().string());
    } else {
      all[name] = "(other)";
    }
  }
  return all;
}

// The text is captured by value, so the writer may be used after the caller's string is gone. A
// short write counts as a failure, like an error.
content_writer writing(const std::string& text) {
  return
      [text](int fd) { return ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size()); };
}

TEST(UserFile, RulesDecideBackupDevicesAndWhatStandsThere) {
  using files = std::map<std::string, std::string>;
  struct c {
    const char* what;
    std::function<void(const test::temp_dir&)> setup;
    std::string target;  // in the directory, unless absolute
    user_file_rules rules;
    user_file_end end;
    files after;
  };
  const auto none = [](const test::temp_dir&) {};
  const auto old_a = [](const test::temp_dir& d) { test::write_file(d.file("a"), "old"); };
  const std::vector<c> cases = {
      {"a new file", none, "a", script_like, user_file_end::done, {{"a", "new"}}},
      {"an edited file kept first",
       old_a,
       "a",
       script_like,
       user_file_end::done,
       {{"a", "new"}, {"a.bak", "old"}}},
      {"without a backup", old_a, "a", plain, user_file_end::done, {{"a", "new"}}},
      {"the same bytes need no copy",
       [](const test::temp_dir& d) { test::write_file(d.file("a"), "new"); },
       "a",
       script_like,
       user_file_end::done,
       {{"a", "new"}}},
      {"replaced where a link leads",
       [](const test::temp_dir& d) {
         test::write_file(d.file("a"), "old");
         fs::create_symlink("a", d.file("l"));
       },
       "l",
       plain,
       user_file_end::done,
       {{"a", "new"}, {"l", "-> a"}}},
      {"a directory",
       [](const test::temp_dir& d) { fs::create_directory(d.file("a")); },
       "a",
       script_like,
       user_file_end::not_regular,
       {{"a", "(other)"}}},
      {"a device written as it is", none, "/dev/null", script_like, user_file_end::done, {}},
      {"a device refused", none, "/dev/null", plain, user_file_end::not_regular, {}},
      {"a missing directory", none, "no/a", plain, user_file_end::not_opened, {}},
  };
  for (const c& k : cases) {
    SCOPED_TRACE(k.what);
    test::temp_dir dir;
    k.setup(dir);
    // Only names that begin with a slash, such as /dev/null, are taken as they are; the others are
    // placed in the case's own directory.
    const std::string name = k.target[0] == '/' ? k.target : dir.file(k.target);
    EXPECT_EQ(write_user_file(name.c_str(), k.rules, writing("new")), k.end);
    // The whole directory is compared, not the target alone, so a temporary file left behind or an
    // unexpected backup fails the case too.
    EXPECT_EQ(contents_of(dir), k.after);
  }
}

TEST(UserFile, AFailedWriteLeavesTheFileAndNoNewOne) {
  for (const user_file_rules& rules : {script_like, plain}) {
    test::temp_dir dir;
    test::write_file(dir.file("a"), "old");
    // Half the content written, then the writer gives up.
    const auto failing = [](int fd) {
      // EXPECT and not ASSERT: a fatal assertion returns without a value, which a lambda that
      // returns bool does not allow.
      EXPECT_EQ(::write(fd, "ne", 2), 2);
      return false;
    };
    EXPECT_EQ(write_user_file(dir.file("a").c_str(), rules, failing), user_file_end::not_written);
    EXPECT_EQ(contents_of(dir), (std::map<std::string, std::string>{{"a", "old"}}));
  }
}

TEST(UserFile, ADescriptorTheShellSetUpIsWrittenThroughOnlyWhereTheRulesSaySo) {
  // Opened for appending: written through, the old bytes stay before the
  // new; taken as a name, the file it leads to is replaced whole.
  struct c {
    user_file_rules rules;
    std::string after;
  };
  for (const c& k : {c{script_like, "oldnew"}, c{plain, "new"}}) {
    test::temp_dir dir;
    test::write_file(dir.file("a"), "old");
    const int fd = ::open(dir.file("a").c_str(), O_WRONLY | O_APPEND);
    ASSERT_GE(fd, 0);
    // The descriptor is open in this very process, so /dev/fd with its number leads to the file
    // opened above, with its append flag.
    const std::string name = "/dev/fd/" + std::to_string(fd);
    EXPECT_EQ(write_user_file(name.c_str(), k.rules, writing("new")), user_file_end::done);
    ::close(fd);
    EXPECT_EQ(test::read_file(dir.file("a")), k.after);
  }
}

TEST(UserFile, AFileSavedOverTheNameMeanwhileIsLeftWhereTheRulesSaySo) {
  // An editor saves by renaming its own file over the name while the run
  // writes: that text is newer, and kept unless the rules do not look.
  struct c {
    user_file_rules rules;
    user_file_end end;
    std::string after;
  };
  for (const c& k :
       {c{script_like, user_file_end::not_written, "editor's"}, c{plain, user_file_end::done, "new"}}) {
    test::temp_dir dir;
    test::write_file(dir.file("a"), "old");
    const std::string a = dir.file("a");
    const std::string saved = dir.file("saved");
    // The rename runs inside the callback, after write_user_file has begun and before it can
    // finish, so the name then leads to another file than at the start.
    const content_writer save_meanwhile = [&](int fd) {
      test::write_file(saved, "editor's");
      fs::rename(saved, a);
      return writing("new")(fd);
    };
    EXPECT_EQ(write_user_file(a.c_str(), k.rules, save_meanwhile), k.end);
    EXPECT_EQ(test::read_file(a), k.after);
  }
}

}  // namespace
}  // namespace vek
