// Failures of the file system at every step of both runs. This file is
// built against the library with the fault seam: each request to the file
// system counts, and the N-th one is refused. Every N up to the number of
// requests of a good run is tried in turn; after each run the game files
// must be in one of the states that the failed step allows.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "globdata.h"
#include "main.h"
#include "osfile.h"
#include "test_util.h"

namespace vek {
namespace {

namespace fs = std::filesystem;

using test::exe;
using test::lbx;

class in_dir {
 public:
  explicit in_dir(const std::string& d) : old_(fs::current_path()) { fs::current_path(d); }
  ~in_dir() { fs::current_path(old_); }
  in_dir(const in_dir&) = delete;
  in_dir& operator=(const in_dir&) = delete;

 private:
  fs::path old_;
};

err_c run(Op_Mode mode, const char* script) {
  op_mode = mode;
  txt_fname = script;
  rec_ofs = rec_ofs_dos.data();
  init_glob();
  const err_c rc = mode == extracting ? extract() : translate();
  deinit_glob();
  return rc;
}

/// Runs `mode` in a child process that dies at file-system request `n`, as
/// if killed there; returns the child's exit status.
int crash_at(int n, Op_Mode mode, const char* script) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    fault_seam::arm(n, true);
    const err_c rc = run(mode, script);
    std::_Exit(rc == no_error ? 0 : 1);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

/// Game A's script, edited in its version string, translated onto game B:
/// every record block, the names and the version string change.
class TranslationFaults : public testing::Test {
 protected:
  void SetUp() override {
    test::make_game(a.path(), 1);
    test::make_game(dir.path(), 2);
    ASSERT_EQ(test::run_vek(a.path(), {"-e", "s.txt"}).status, 0);
    std::string script = test::read_file(a.file("s.txt"));
    script.replace(script.find("Orion2 sample 1.40"), 18, "Patched 2.0");
    test::write_file(dir.file("s.txt"), script);
    exe_a = test::read_file(a.file(exe));
    exe_b = test::read_file(dir.file(exe));
    lbx_a = test::read_file(a.file(lbx));
    lbx_b = test::read_file(dir.file(lbx));
    // The states of the executable after the blocks of tables 0 to k - 1:
    // A's values in the fields the script carries, B's bytes elsewhere.
    std::string state = exe_b;
    prefix.push_back(state);
    for (int t = 0; t < rec_t_cnt; ++t) {
      const auto i = static_cast<std::size_t>(t);
      std::size_t at = static_cast<std::size_t>(rec_ofs_dos[i]);
      for (int r = 0; r < rec_count[i]; ++r) {
        for (const char* f = format[i]; *f != '\0'; ++f) {
          const auto w = static_cast<std::size_t>(size_of(*f));
          if (type_of(*f) != fnone) state.replace(at, w, exe_a, at, w);
          at += w;
        }
      }
      prefix.push_back(state);
    }
    success = prefix.back();
    const std::size_t v = static_cast<std::size_t>(rec_ofs_dos[0]);
    // NUL bytes over the rest of the longer old string.
    success.replace(v, 19, std::string("Patched 2.0") + std::string(8, '\0'));
    for (const long m : edit_mark_ofs)
      success.replace(static_cast<std::size_t>(m), 9, std::string("VEK edit\0", 9));
  }

  void restore() const {
    test::write_file(dir.file(exe), exe_b);
    test::write_file(dir.file(lbx), lbx_b);
  }

  /// Whether `got` is the blocks-written state with some of the version
  /// string and the marks written as well.
  bool patched_in_part(const std::string& got) const {
    std::string masked = got;
    std::string want = prefix.back();
    const std::vector<std::pair<std::size_t, std::size_t>> places = {
        {static_cast<std::size_t>(rec_ofs_dos[0]), 19}, {0x1F69F8, 9}, {0x1F8784, 9}, {0x1F8810, 9}};
    for (const auto& [at, len] : places) {
      if (masked.compare(at, len, success, at, len) == 0) masked.replace(at, len, want, at, len);
    }
    return masked == want;
  }

  test::temp_dir a;
  test::temp_dir dir;
  std::string exe_a, exe_b, lbx_a, lbx_b, success;
  std::vector<std::string> prefix;
};

TEST_F(TranslationFaults, EveryRefusedRequestLeavesBothFilesOldOrBothNew) {
  in_dir here(dir.path());
  fault_seam::arm(0);
  ASSERT_EQ(run(translating, "s.txt"), no_error);
  ASSERT_TRUE(test::read_file(exe) == success);
  ASSERT_TRUE(test::read_file(lbx) == lbx_a);
  const int requests = fault_seam::operations();
  ASSERT_GT(requests, 50);
  const std::vector<std::string> just_these = test::files_in(".");

  std::map<err_c, int> seen;
  int window = 0;
  for (int n = 1; n <= requests; ++n) {
    SCOPED_TRACE(testing::Message() << "request " << n << " refused");
    restore();
    fault_seam::arm(n);
    const err_c rc = run(translating, "s.txt");
    fault_seam::arm(0);
    ++seen[rc];
    const std::string e = test::read_file(exe);
    const std::string l = test::read_file(lbx);
    EXPECT_EQ(test::files_in("."), just_these);
    const bool old = e == exe_b && l == lbx_b;
    switch (rc) {
      case no_error: EXPECT_TRUE(e == success && l == lbx_a) << "a good result with wrong files"; break;
      case e_lbx_write:
        // Only the archive's own rename comes after the executable's.
        if (e == success && l == lbx_b) {
          ++window;
        } else {
          EXPECT_TRUE(old);
        }
        break;
      case e_open_script:
      case e_version:
      case e_exe_load:
      case e_lbx_load:
      case e_gamever_too_long:
      case e_open_exe:
      case e_exe_write:
      case e_open_lbx: EXPECT_TRUE(old) << "result " << rc; break;
      default: ADD_FAILURE() << "unexpected result " << rc;
    }
  }
  // The seam reached every step that can fail.
  for (const err_c rc :
       {e_open_script, e_open_exe, e_exe_load, e_exe_write, e_open_lbx, e_lbx_load, e_lbx_write}) {
    EXPECT_GT(seen[rc], 0) << "no run ended with " << rc;
  }
  EXPECT_EQ(window, 1) << "the archive's rename is one request";
}

TEST_F(TranslationFaults, ACrashAtEveryRequestLeavesEachFileOldOrNew) {
  in_dir here(dir.path());
  fault_seam::arm(0);
  ASSERT_EQ(run(translating, "s.txt"), no_error);
  const int requests = fault_seam::operations();
  const std::vector<std::string> just_these = test::files_in(".");
  std::set<std::pair<bool, bool>> states;  // (executable new, archive new)
  for (int n = 1; n <= requests; ++n) {
    SCOPED_TRACE(testing::Message() << "killed at request " << n);
    restore();
    ASSERT_EQ(crash_at(n, translating, "s.txt"), fault_seam::crash_status);
    const std::string e = test::read_file(exe);
    const std::string l = test::read_file(lbx);
    EXPECT_TRUE(e == exe_b || e == success);
    EXPECT_TRUE(l == lbx_b || l == lbx_a);
    EXPECT_FALSE(e == exe_b && l == lbx_a) << "the archive was replaced before the executable";
    states.insert({e == success, l == lbx_a});
    // The same run again completes both and leaves nothing beside them.
    fault_seam::arm(0);
    EXPECT_EQ(run(translating, "s.txt"), no_error);
    EXPECT_TRUE(test::read_file(exe) == success);
    EXPECT_TRUE(test::read_file(lbx) == lbx_a);
    EXPECT_EQ(test::files_in("."), just_these);
  }
  // Killed before the renames, between them, and after both.
  EXPECT_EQ(states, (std::set<std::pair<bool, bool>>{{false, false}, {true, false}, {true, true}}));
}

TEST_F(TranslationFaults, ACrashWithTheNewFilesWrittenKeepsTheOldOnes) {
  // Killed just before the executable's rename: both new files are left
  // complete beside the old ones, which are untouched.
  in_dir here(dir.path());
  fault_seam::arm(0);
  ASSERT_EQ(run(translating, "s.txt"), no_error);
  const int requests = fault_seam::operations();
  int left_both = 0;
  for (int n = requests; n > 0 && left_both == 0; --n) {
    restore();
    ASSERT_EQ(crash_at(n, translating, "s.txt"), fault_seam::crash_status);
    if (test::file_exists(new_file_name(exe)) && test::file_exists(new_file_name(lbx))) {
      ++left_both;
      EXPECT_TRUE(test::read_file(exe) == exe_b);
      EXPECT_TRUE(test::read_file(lbx) == lbx_b);
      EXPECT_TRUE(test::read_file(new_file_name(exe)) == success);
      EXPECT_TRUE(test::read_file(new_file_name(lbx)) == lbx_a);
    }
  }
  EXPECT_EQ(left_both, 1);
  fault_seam::arm(0);
  EXPECT_EQ(run(translating, "s.txt"), no_error);
  EXPECT_FALSE(test::file_exists(new_file_name(exe)));
}

TEST(ExtractionFaults, EveryRefusedRequestFailsCleanlyOrWritesTheWholeScript) {
  test::temp_dir dir;
  test::make_game(dir.path(), 1);
  in_dir here(dir.path());
  const auto exe_sum = test::checksum(exe);
  const auto lbx_sum = test::checksum(lbx);
  fault_seam::arm(0);
  ASSERT_EQ(run(extracting, "good.txt"), no_error);
  const std::string good = test::read_file("good.txt");
  const int requests = fault_seam::operations();

  std::set<err_c> seen;
  for (const bool existing : {false, true}) {
    for (int n = 1; n <= requests; ++n) {
      SCOPED_TRACE(testing::Message() << "request " << n << " refused, script existing " << existing);
      fs::remove("s.txt");
      if (existing) test::write_file("s.txt", "keep me");
      fault_seam::arm(n);
      const err_c rc = run(extracting, "s.txt");
      fault_seam::arm(0);
      seen.insert(rc);
      EXPECT_EQ(test::checksum(exe), exe_sum);
      EXPECT_EQ(test::checksum(lbx), lbx_sum);
      EXPECT_FALSE(test::file_exists(new_file_name("s.txt")));
      switch (rc) {
        case no_error: EXPECT_TRUE(test::read_file("s.txt") == good); break;
        case e_open_exe:
        case e_exe_load:
        case e_open_lbx:
        case e_lbx_load:
        case e_open_script:
        case e_write_script:
          EXPECT_EQ(test::file_exists("s.txt"), existing);
          if (existing) {
            EXPECT_EQ(test::read_file("s.txt"), "keep me");
          }
          break;
        default: ADD_FAILURE() << "unexpected result " << rc;
      }
    }
  }
  for (const err_c rc : {e_open_exe, e_exe_load, e_open_lbx, e_lbx_load, e_open_script, e_write_script}) {
    EXPECT_TRUE(seen.count(rc) == 1) << "no run ended with " << rc;
  }
}

TEST(ExtractionFaults, ACrashAtEveryRequestLeavesTheOldScriptOrTheNewOne) {
  test::temp_dir dir;
  test::make_game(dir.path(), 1);
  in_dir here(dir.path());
  const auto exe_sum = test::checksum(exe);
  const auto lbx_sum = test::checksum(lbx);
  test::write_file("s.txt", "keep me");
  fault_seam::arm(0);
  ASSERT_EQ(run(extracting, "s.txt"), no_error);
  const std::string good = test::read_file("s.txt");
  const int requests = fault_seam::operations();
  const std::vector<std::string> just_these = test::files_in(".");
  for (int n = 1; n <= requests; ++n) {
    SCOPED_TRACE(testing::Message() << "killed at request " << n);
    test::write_file("s.txt", "keep me");
    ASSERT_EQ(crash_at(n, extracting, "s.txt"), fault_seam::crash_status);
    const std::string got = test::read_file("s.txt");
    EXPECT_TRUE(got == "keep me" || got == good);
    EXPECT_EQ(test::checksum(exe), exe_sum);
    EXPECT_EQ(test::checksum(lbx), lbx_sum);
    fault_seam::arm(0);
    EXPECT_EQ(run(extracting, "s.txt"), no_error);
    EXPECT_TRUE(test::read_file("s.txt") == good);
    EXPECT_EQ(test::files_in("."), just_these);
  }
}

// ---- A real full disk ------------------------------------------------------

/// A small tmpfs mounted for the test; skipped where mounting is refused.
class FullDisk : public testing::Test {
 protected:
  void SetUp() override {
    if (::mount("tmpfs", dir.path().c_str(), "tmpfs", 0, "size=8m") != 0) {
      GTEST_SKIP() << "cannot mount a tmpfs here (" << std::strerror(errno) << "); full-disk cases not run";
    }
    mounted = true;
  }
  void TearDown() override {
    if (mounted) ::umount2(dir.path().c_str(), MNT_DETACH);
  }

  /// Fills the file system until only `free_bytes` are left.
  void fill_leaving(std::size_t free_bytes) const {
    const std::string filler = dir.file("filler");
    {
      FILE* f = std::fopen(filler.c_str(), "wb");
      ASSERT_NE(f, nullptr);
      const std::string chunk(4096, 'f');
      while (std::fwrite(chunk.data(), 1, chunk.size(), f) == chunk.size() && std::fflush(f) == 0) {
      }
      std::fclose(f);
    }
    fs::resize_file(filler, fs::file_size(filler) - free_bytes);
  }

  test::temp_dir dir;
  bool mounted = false;
};

TEST_F(FullDisk, ScriptThatDoesNotFitIsReportedAndTheOldOneKept) {
  test::make_game(dir.path(), 1);
  const auto exe_sum = test::checksum(dir.file(exe));
  const auto lbx_sum = test::checksum(dir.file(lbx));
  test::write_file(dir.file("old.txt"), "keep me");
  fill_leaving(8192);
  const std::vector<std::string> before = test::files_in(dir.path());
  for (const char* script : {"new.txt", "old.txt"}) {
    SCOPED_TRACE(script);
    const auto r = test::run_vek(dir.path(), {"-e", script});
    EXPECT_EQ(r.output, test::console("Extraction mode.", "Could not write the file you specified"));
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(test::checksum(dir.file(exe)), exe_sum);
    EXPECT_EQ(test::checksum(dir.file(lbx)), lbx_sum);
    EXPECT_EQ(test::read_file(dir.file("old.txt")), "keep me");
    EXPECT_EQ(test::files_in(dir.path()), before);
  }
}

TEST_F(FullDisk, TranslationThatDoesNotFitChangesNothing) {
  test::make_game(dir.path(), 1);
  ASSERT_EQ(test::run_vek(dir.path(), {"-e", "s.txt"}).status, 0);
  const auto exe_sum = test::checksum(dir.file(exe));
  const auto lbx_sum = test::checksum(dir.file(lbx));
  const std::size_t exe_size = fs::file_size(dir.file(exe));
  struct step {
    std::size_t free_bytes;
    const char* result;
  };
  // The new executable needs its whole size, the new archive 12 KB more.
  const step steps[] = {{0, "Executable write failed"},
                        {8192, "Executable write failed"},
                        {exe_size / 2, "Executable write failed"},
                        {exe_size + 4096, "techname.lbx write failed"}};
  for (const step& k : steps) {
    SCOPED_TRACE(testing::Message() << k.free_bytes << " bytes free");
    fs::remove(dir.file("filler"));
    fill_leaving(k.free_bytes);
    const std::vector<std::string> before = test::files_in(dir.path());
    const auto r = test::run_vek(dir.path(), {"s.txt"});
    EXPECT_EQ(r.output, test::console("Translation mode.", k.result));
    EXPECT_EQ(test::checksum(dir.file(exe)), exe_sum);
    EXPECT_EQ(test::checksum(dir.file(lbx)), lbx_sum);
    EXPECT_EQ(test::files_in(dir.path()), before);
  }
}

}  // namespace
}  // namespace vek
