// Failures of the file system at every step of both runs. The fault seam
// stands between the library and the system: each request to the file
// system counts, and the N-th one is refused. Every N up to the number of
// requests of a good run is tried in turn; after each run the game files
// must be in one of the states that the failed step allows.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#ifndef _WIN32
#include <sys/mount.h>
#include <sys/wait.h>
#endif

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "fault_seam.h"
#include "files.h"
#include "gamefiles.h"
#include "globdata.h"
#include "in_process.h"
#include "main.h"
#include "test_util.h"

namespace vek {
namespace {

namespace fs = std::filesystem;

using test::exe;
using test::in_dir;
using test::lbx;
using test::run;

#ifndef _WIN32  // fork: see tests/windows.cmake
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
#endif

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
    {
      const in_dir here(dir.path());
      test::make_lock_file();
    }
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

  /// Game B as it was, with no originals kept yet.
  void restore() const {
    test::write_file(dir.file(exe), exe_b);
    test::write_file(dir.file(lbx), lbx_b);
    fs::remove_all(dir.file("vek-originals"));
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
      if (n == exe) {
        EXPECT_TRUE(test::read_file((fs::path(kept) / n).string()) == exe_b) << "a torn original";
      }
      if (n == lbx) {
        EXPECT_TRUE(test::read_file((fs::path(kept) / n).string()) == lbx_b) << "a torn original";
      }
    }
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
    // The folder of the originals may be made before the run fails.
    std::vector<std::string> here_now = test::files_in(".");
    if (!fs::exists("vek-originals")) here_now.push_back("vek-originals");
    std::sort(here_now.begin(), here_now.end());
    EXPECT_EQ(here_now, just_these);
    const bool old = e == exe_b && l == lbx_b;
    expect_originals(false);
    switch (rc) {
      case no_error: EXPECT_TRUE(e == success && l == lbx_a) << "a good result with wrong files"; break;
      case e_exe_write:
      case e_lbx_write:
        // After the executable's rename only the flush of its directory and
        // the archive's own rename can fail: the one window. A failed flush
        // after the archive's rename leaves both new, reported.
        if (e == success && l == lbx_b) {
          ++window;
        } else if (rc == e_lbx_write && e == success) {
          EXPECT_TRUE(l == lbx_a);
        } else {
          EXPECT_TRUE(old) << "result " << rc;
        }
        break;
      case e_open_script:
      case e_version:
      case e_exe_load:
      case e_lock:
      case e_keep_originals:
      case e_lbx_load:
      case e_open_exe:
      case e_open_lbx: EXPECT_TRUE(old) << "result " << rc; break;
      default: ADD_FAILURE() << "unexpected result " << rc;
    }
  }
  // The seam reached every step that can fail.
  for (const err_c rc : {e_open_script, e_open_exe, e_exe_load, e_exe_write, e_open_lbx, e_lbx_load,
                         e_lbx_write, e_lock, e_keep_originals}) {
    EXPECT_GT(seen[rc], 0) << "no run ended with " << rc;
  }
  // The executable's directory flush and the archive's rename; where a file
  // must be closed before it is renamed, the archive's close as well.
  EXPECT_EQ(window, os::closes_before_rename() ? 3 : 2) << "requests between the two renames";
}

#ifndef _WIN32  // fork: see tests/windows.cmake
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
    expect_originals(false);
    // The same run again completes both and leaves nothing beside them but
    // the originals, both whole.
    fault_seam::arm(0);
    EXPECT_EQ(run(translating, "s.txt"), no_error);
    EXPECT_TRUE(test::read_file(exe) == success);
    EXPECT_TRUE(test::read_file(lbx) == lbx_a);
    EXPECT_EQ(test::files_in("."), just_these);
    expect_originals(true);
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
#endif

TEST(ExtractionFaults, EveryRefusedRequestFailsCleanlyOrWritesTheWholeScript) {
  test::temp_dir dir;
  test::make_game(dir.path(), 1);
  in_dir here(dir.path());
  const auto exe_sum = test::checksum(exe);
  const auto lbx_sum = test::checksum(lbx);
  fault_seam::arm(0);
  ASSERT_EQ(run(extracting, "good.txt"), no_error);
  const std::string good = test::read_file("good.txt");

  std::set<err_c> seen;
  int unflushed = 0;
  for (const bool existing : {false, true}) {
    // A script to keep takes more requests: its backup.
    fs::remove("s.txt");
    if (existing) test::write_file("s.txt", "keep me");
    fault_seam::arm(0);
    ASSERT_EQ(run(extracting, "s.txt"), no_error);
    const int requests = fault_seam::operations();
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
        case e_write_script:
          // The last request: the flush of the directory after the rename.
          if (test::file_exists("s.txt") && test::read_file("s.txt") == good) {
            ++unflushed;
            break;
          }
          [[fallthrough]];
        case e_open_script:
        case e_lock:
          EXPECT_EQ(test::file_exists("s.txt"), existing);
          if (existing) {
            EXPECT_EQ(test::read_file("s.txt"), "keep me");
          }
          break;
        default: ADD_FAILURE() << "unexpected result " << rc;
      }
    }
  }
  for (const err_c rc :
       {e_open_exe, e_exe_load, e_open_lbx, e_lbx_load, e_open_script, e_write_script, e_lock}) {
    EXPECT_TRUE(seen.count(rc) == 1) << "no run ended with " << rc;
  }
  EXPECT_EQ(unflushed, 2) << "a refused flush after the script's rename, for each kind of start";
}

#ifndef _WIN32  // fork: see tests/windows.cmake
TEST(ExtractionFaults, ACrashAtEveryRequestLeavesTheOldScriptOrTheNewOne) {
  test::temp_dir dir;
  test::make_game(dir.path(), 1);
  in_dir here(dir.path());
  test::make_lock_file();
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
#endif

// ---- Systems that work otherwise, and requests in their order ---------------

/// Requests as the seam saw them, with the name of the file behind each
/// descriptor (or "" for none).
struct seen_request {
  std::string request;
  int fd;
  std::string file;
};
std::vector<seen_request> seen_requests;

std::string file_behind(int fd) {
  if (fd < 0) return "";
  std::error_code ec;
  return fs::read_symlink("/proc/self/fd/" + std::to_string(fd), ec).string();
}

void record_request(const char* request, int fd) { seen_requests.push_back({request, fd, file_behind(fd)}); }

TEST_F(TranslationFaults, ARefusedReadOfTheKeptExecutableChangesNothing) {
  // A later translation reads the kept executable and the one held whole,
  // to tell their editions, before it changes anything: a request on the
  // kept one refused leaves its edition unknown (57), a read of the held
  // one refused is that file's read error (40), and no file changes.
  in_dir here(dir.path());
  fault_seam::arm(0);
  ASSERT_EQ(run(translating, "s.txt"), no_error);
  std::string script = test::read_file("s.txt");
  script.replace(script.find("Patched 2.0"), 11, "Patched 3.0");
  test::write_file("t.txt", script);
  const std::string held = (fs::current_path() / exe).string();
  const std::string kept = (fs::current_path() / "vek-originals" / exe).string();
  seen_requests.clear();
  fault_seam::set_hook(record_request);
  ASSERT_EQ(run(translating, "t.txt"), no_error);
  fault_seam::set_hook(nullptr);
  ASSERT_FALSE(test::read_file(exe) == success) << "the second script changes nothing";
  std::vector<std::pair<int, err_c>> cases;
  bool kept_seen = false;
  for (std::size_t i = 0; i < seen_requests.size(); ++i) {
    const seen_request& r = seen_requests[i];
    const int n = static_cast<int>(i) + 1;
    // A refused close of a file only read loses nothing, nor a refused
    // look at whether it could be replaced (it is never written).
    if (r.file == kept && r.request != "close" && r.request != "ioctl")
      cases.emplace_back(n, e_keep_originals);
    kept_seen = kept_seen || r.file == kept;
    // The copy of the held executable is no read request: these are the
    // comparison's.
    if (kept_seen && r.file == held && r.request == "read") cases.emplace_back(n, e_exe_load);
  }
  const auto reads = [&](err_c rc) {
    return std::count_if(cases.begin(), cases.end(), [&](const auto& c) {
      return c.second == rc && seen_requests[static_cast<std::size_t>(c.first - 1)].request == "read";
    });
  };
  EXPECT_GT(reads(e_keep_originals), 0) << "the kept executable was not read";
  EXPECT_GT(reads(e_exe_load), 0) << "the held executable was not read after the kept one";
  const std::vector<std::string> just_these = test::files_in(".");
  for (const auto& [n, code] : cases) {
    SCOPED_TRACE(testing::Message() << "request " << n << " ("
                                    << seen_requests[static_cast<std::size_t>(n - 1)].request << " on "
                                    << seen_requests[static_cast<std::size_t>(n - 1)].file << ") refused");
    test::write_file(exe, success);
    test::write_file(lbx, lbx_a);
    fault_seam::arm(n);
    const err_c rc = run(translating, "t.txt");
    fault_seam::arm(0);
    EXPECT_EQ(rc, code);
    EXPECT_TRUE(test::read_file(exe) == success);
    EXPECT_TRUE(test::read_file(lbx) == lbx_a);
    EXPECT_EQ(test::files_in("."), just_these);
    expect_originals(true);
  }
}

#ifndef _WIN32  // umask and mode bits: see tests/windows.cmake
bool ends_with(const std::string& s, const std::string& end) { return s.ends_with(end); }

TEST_F(TranslationFaults, EachNewFileIsPrivateUntilItsModeIsSetAndLockedUntilRenamed) {
  in_dir here(dir.path());
  ASSERT_EQ(::chmod(exe.c_str(), 0640), 0);
  ASSERT_EQ(::chmod(lbx.c_str(), 0604), 0);
  const mode_t old_mask = ::umask(0);
  seen_requests.clear();
  fault_seam::arm(0);
  fault_seam::set_hook([](const char* request, int fd) {
    record_request(request, fd);
    // Whatever the umask, nobody else may open a new file while it is written.
    struct stat st {};
    if (std::string(request) == "write" && ends_with(file_behind(fd), ".vek-new") && ::fstat(fd, &st) == 0) {
      EXPECT_EQ(st.st_mode & 07777, 0600U) << file_behind(fd);
    }
  });
  const err_c rc = run(translating, "s.txt");
  fault_seam::set_hook(nullptr);
  ::umask(old_mask);
  ASSERT_EQ(rc, no_error);
  EXPECT_TRUE(test::read_file(exe) == success);
  struct stat st {};
  ASSERT_EQ(::stat(exe.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640U);
  ASSERT_EQ(::stat(lbx.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0604U);
  // For each new file: its mode before its flush, its rename before its
  // close (the close ends its lock).
  for (const std::string& f : {exe, lbx}) {
    SCOPED_TRACE(f);
    const std::string name = (fs::current_path() / (f + ".vek-new")).string();
    const auto at = [&](const std::string& request) {
      const auto it = std::find_if(seen_requests.begin(), seen_requests.end(), [&](const seen_request& r) {
        return r.request == request && r.file == name;
      });
      return it - seen_requests.begin();
    };
    const auto renamed = std::find_if(seen_requests.begin() + at("fchmod"), seen_requests.end(),
                                      [](const seen_request& r) { return r.request == "rename"; }) -
                         seen_requests.begin();
    const auto n = static_cast<std::ptrdiff_t>(seen_requests.size());
    EXPECT_LT(at("write"), at("fchmod"));
    EXPECT_LT(at("fchmod"), at("fsync"));
    EXPECT_LT(at("fsync"), renamed);
    ASSERT_LT(renamed, n);
    // After the rename the descriptor's file has its final name.
    const auto closed =
        std::find_if(seen_requests.begin() + renamed, seen_requests.end(),
                     [&](const seen_request& r) {
                       return r.request == "close" && r.file == (fs::current_path() / f).string();
                     }) -
        seen_requests.begin();
    EXPECT_LT(closed, n) << "the new file was closed before its rename";
  }
}
#endif

TEST_F(TranslationFaults, NoRefusedRequestLosesTheArchivesOwnBytes) {
  // An archive with bytes that vek does not model, in its header and after
  // its names: a run that says "No error." carried them over and kept the
  // archive as it was; no refusal makes it take the archive for missing.
  in_dir here(dir.path());
  std::string own = lbx_b;
  own.replace(100, 16, "HEADER-BYTES-KEP");
  own += "AFTER THE NAMES";
  test::write_file(lbx, own);
  fault_seam::arm(0);
  ASSERT_EQ(run(translating, "s.txt"), no_error);
  const std::string good = test::read_file(lbx);
  ASSERT_NE(good.find("AFTER THE NAMES"), std::string::npos);
  const int requests = fault_seam::operations();
  for (int n = 1; n <= requests; ++n) {
    SCOPED_TRACE(testing::Message() << "request " << n << " refused");
    test::write_file(exe, exe_b);
    test::write_file(lbx, own);
    fs::remove_all("vek-originals");
    fault_seam::arm(n);
    const err_c rc = run(translating, "s.txt");
    fault_seam::arm(0);
    const std::string now = test::read_file(lbx);
    EXPECT_TRUE(now == own || now == good) << "result " << rc;
    if (rc == no_error) {
      EXPECT_TRUE(now == good);
      EXPECT_TRUE(test::read_file("vek-originals/" + lbx) == own) << "the archive was not kept as it was";
    }
  }
}

TEST_F(TranslationFaults, AKeptOriginalIsNeverRenamedOver) {
  // Something puts a file under a kept original's name after the folder
  // was read and before the copy is renamed there: it stays, and the run
  // stops before any game file changes.
  in_dir here(dir.path());
  static bool planted;
  planted = false;
  fault_seam::arm(0);
  fault_seam::set_hook([](const char* request, int) {
    if (planted || std::string(request) != "rename") return;
    planted = true;
    test::write_file("vek-originals/" + exe, "put there meanwhile");
  });
  const err_c rc = run(translating, "s.txt");
  fault_seam::set_hook(nullptr);
  EXPECT_EQ(rc, e_keep_originals);
  EXPECT_EQ(test::read_file("vek-originals/" + exe), "put there meanwhile");
  EXPECT_TRUE(test::read_file(exe) == exe_b);
  EXPECT_TRUE(test::read_file(lbx) == lbx_b);
  EXPECT_FALSE(fs::exists("vek-originals/" + exe + ".vek-new"));
}

TEST_F(TranslationFaults, NoRefusedRequestOfALaterTranslationTouchesTheKeptOriginals) {
  // The first translation keeps game B as it was; a later one, refused at
  // any request (reading the folder among them), must leave that copy be.
  in_dir here(dir.path());
  fault_seam::arm(0);
  ASSERT_EQ(run(translating, "s.txt"), no_error);
  const std::string kept_exe = dir.file("vek-originals/" + exe);
  const std::string kept_lbx = dir.file("vek-originals/" + lbx);
  ASSERT_TRUE(test::read_file(kept_exe) == exe_b);
  fault_seam::arm(0);
  ASSERT_EQ(run(translating, "s.txt"), no_error);
  const int requests = fault_seam::operations();
  std::set<err_c> seen;
  for (int n = 1; n <= requests; ++n) {
    SCOPED_TRACE(testing::Message() << "request " << n << " refused");
    fault_seam::arm(n);
    seen.insert(run(translating, "s.txt"));
    fault_seam::arm(0);
    EXPECT_TRUE(test::read_file(kept_exe) == exe_b) << "a kept original replaced";
    EXPECT_TRUE(test::read_file(kept_lbx) == lbx_b) << "a kept original replaced";
    EXPECT_EQ(test::files_in(dir.file("vek-originals")), (std::vector<std::string>{exe, lbx}));
  }
  EXPECT_TRUE(seen.count(e_keep_originals) == 1) << "no refusal reached the folder";
}

#ifndef _WIN32  // owners: none on Windows
TEST_F(TranslationFaults, RootThatCannotGiveTheOwnerBackChangesNothing) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root, to own files of another user";
  in_dir here(dir.path());
  const auto give_away = [] {
    for (const std::string& f : {exe, lbx}) ASSERT_EQ(::chown(f.c_str(), 65534, 65534), 0);
  };
  // Where each owner change stands in a good run: the folder of the
  // originals', the kept originals', then the new executable's and the new
  // archive's.
  give_away();
  seen_requests.clear();
  fault_seam::arm(0);
  fault_seam::set_hook(record_request);
  ASSERT_EQ(run(translating, "s.txt"), no_error);
  fault_seam::set_hook(nullptr);
  std::vector<int> owner_changes;
  for (std::size_t i = 0; i < seen_requests.size(); ++i) {
    if (seen_requests[i].request == "fchown") owner_changes.push_back(static_cast<int>(i) + 1);
  }
  ASSERT_EQ(owner_changes.size(), 5U);
  const std::pair<int, err_c> cases[] = {{0, e_keep_originals},
                                         {1, e_keep_originals},
                                         {2, e_keep_originals},
                                         {3, e_exe_write},
                                         {4, e_lbx_write}};
  for (const auto& [which, code] : cases) {
    SCOPED_TRACE(testing::Message() << "owner change " << which << " refused");
    restore();
    give_away();
    fault_seam::arm(owner_changes[static_cast<std::size_t>(which)]);
    const err_c rc = run(translating, "s.txt");
    fault_seam::arm(0);
    EXPECT_EQ(rc, code);
    EXPECT_TRUE(test::read_file(exe) == exe_b);
    EXPECT_TRUE(test::read_file(lbx) == lbx_b);
    for (const std::string& f : {exe, lbx}) {
      struct stat st {};
      ASSERT_EQ(::stat(f.c_str(), &st), 0);
      EXPECT_EQ(st.st_uid, 65534U) << f;
    }
    EXPECT_FALSE(fs::exists("vek-originals/" + exe + ".vek-new"));
    // A folder that cannot be given the directory's owner does not stay.
    if (which == 0) {
      EXPECT_FALSE(fs::exists("vek-originals"));
    }
  }
}

#endif

/// What a run of `mode` ended with under `q`, and how often each request
/// was made.
struct quirk_run {
  err_c rc;
  std::map<std::string, int> counts;
};
quirk_run run_with(const fault_seam::quirks& q, Op_Mode mode, const char* script) {
  seen_requests.clear();
  fault_seam::arm(0);
  fault_seam::set_quirks(q);
  fault_seam::set_hook(record_request);
  const err_c rc = run(mode, script);
  fault_seam::set_hook(nullptr);
  fault_seam::set_quirks({});
  quirk_run r{rc, {}};
  for (const seen_request& s : seen_requests) ++r.counts[s.request];
  return r;
}

TEST_F(TranslationFaults, EveryWayOfCopyingAndFlushingGivesTheSameFiles) {
  in_dir here(dir.path());
  const quirk_run usual = run_with({}, translating, "s.txt");
  ASSERT_EQ(usual.rc, no_error);
  ASSERT_GT(usual.counts.at("copy_file_range"), 0);
  struct c {
    const char* what;
    fault_seam::quirks q;
  };
  const c cases[] = {
      {"the in-kernel copy refused", {.copy_unsupported = true}},
      {"the in-kernel copy stopping at once", {.copy_stops_early = true}},
      {"the strongest flush refused", {.full_flush_unsupported = true}},
  };
  for (const c& k : cases) {
    SCOPED_TRACE(k.what);
    restore();
    const quirk_run r = run_with(k.q, translating, "s.txt");
    EXPECT_EQ(r.rc, no_error);
    EXPECT_TRUE(test::read_file(exe) == success);
    EXPECT_TRUE(test::read_file(lbx) == lbx_a);
    if (k.q.full_flush_unsupported) {
      // Each flush is tried twice: the strong one, then the ordinary one.
      EXPECT_EQ(r.counts.at("fsync"), 2 * usual.counts.at("fsync"));
    } else {
      // The executable's 2 MiB went through the buffer, 64 KiB at a time.
      EXPECT_GE(r.counts.at("read") - usual.counts.at("read"), 32);
    }
  }
}

TEST_F(TranslationFaults, ALockThatIsRefusedStopsTheRunsThatCouldWrite) {
  in_dir here(dir.path());
  const auto before = test::files_in(".");
  EXPECT_EQ(run_with({.lock_unsupported = true}, translating, "s.txt").rc, e_lock);
  EXPECT_EQ(run_with({.lock_unsupported = true}, extracting, "x.txt").rc, e_lock);
  EXPECT_TRUE(test::read_file(exe) == exe_b);
  EXPECT_TRUE(test::read_file(lbx) == lbx_b);
  EXPECT_EQ(test::files_in("."), before);
}

TEST_F(TranslationFaults, AGameFileSwappedForALinkDuringTheRunLendsItNothing) {
  // A neighbour who may write the directory puts a link to a set-user-id
  // program in the executable's place while the new one is written.
  in_dir here(dir.path());
  test::write_file(a.file("setuid"), "not the game");
  ASSERT_EQ(::chmod(a.file("setuid").c_str(), 04755), 0);
  ASSERT_EQ(::chmod(exe.c_str(), 0644), 0);
  static std::string decoy;
  static std::string watched;
  decoy = a.file("setuid");
  watched = (fs::current_path() / "orion2~1.exe.vek-new").string();
  fault_seam::arm(0);
  fault_seam::set_hook([](const char* request, int fd) {
    if (std::string(request) != "write" || file_behind(fd) != watched || fs::is_symlink(exe)) return;
    fs::remove(exe);
    fs::create_symlink(decoy, exe);
  });
  const err_c rc = run(translating, "s.txt");
  fault_seam::set_hook(nullptr);
  ASSERT_EQ(rc, no_error);
  EXPECT_FALSE(fs::is_symlink(exe));
  EXPECT_TRUE(test::read_file(exe) == success);
  struct stat st {};
  ASSERT_EQ(::stat(exe.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0644U);
  EXPECT_EQ(test::read_file(a.file("setuid")), "not the game");
}

TEST_F(TranslationFaults, AnUnlockedExtractionThatSawAFileReplacedSaysSo) {
  // Where the user may not write, an extraction reads unlocked; another
  // user's translation may replace the archive while it reads.
  in_dir here(dir.path());
  const fault_seam::quirks unlocked{.lock_unsupported = true, .directory_unwritable = true};
  EXPECT_EQ(run_with(unlocked, extracting, "/dev/null").rc, no_error);
  test::write_file(a.file("new.lbx"), lbx_a);
  static std::string swap_from;
  static std::string watched;
  swap_from = a.file("new.lbx");
  watched = (fs::current_path() / lbx).string();
  fault_seam::arm(0);
  fault_seam::set_quirks(unlocked);
  fault_seam::set_hook([](const char* request, int fd) {
    if (std::string(request) == "read" && file_behind(fd) == watched) fs::rename(swap_from, watched);
  });
  const err_c rc = run(extracting, "/dev/null");
  fault_seam::set_hook(nullptr);
  fault_seam::set_quirks({});
  EXPECT_EQ(rc, e_busy);
}

/// What the seam's hook swaps in: on the first `request` on the file
/// `watched` (any file when empty), `from` is renamed over `to`.
struct swap_at {
  std::string request;
  std::string watched;
  std::string from;
  std::string to;
  bool done = false;
};
swap_at pending_swap;

void swap_when_asked(const char* request, int fd) {
  swap_at& s = pending_swap;
  if (s.done || s.request != request || (!s.watched.empty() && file_behind(fd) != s.watched)) return;
  s.done = true;
  fs::rename(s.from, s.to);
}

TEST_F(TranslationFaults, ALockedRunThatSawAGameFileReplacedStopsWithItsReadError) {
  // Under the lock no vek run replaces a game file, but another program
  // may: what was read could then mix two games, so nothing is written.
  in_dir here(dir.path());
  struct c {
    Op_Mode mode;
    std::string file;
    err_c result;
  };
  const c cases[] = {{extracting, exe, e_exe_load},
                     {extracting, lbx, e_lbx_load},
                     {translating, exe, e_exe_load},
                     {translating, lbx, e_lbx_load}};
  for (const c& k : cases) {
    SCOPED_TRACE(k.file + (k.mode == extracting ? " extracted" : " translated"));
    restore();
    fs::remove("x.txt");
    const std::vector<std::string> before = test::files_in(".");
    const std::string swapped_in = k.file == exe ? exe_a : lbx_a;
    test::write_file(a.file("swap"), swapped_in);
    pending_swap = {"read", (fs::current_path() / k.file).string(), a.file("swap"), k.file};
    fault_seam::arm(0);
    fault_seam::set_hook(swap_when_asked);
    const err_c rc = run(k.mode, k.mode == extracting ? "x.txt" : "s.txt");
    fault_seam::set_hook(nullptr);
    ASSERT_TRUE(pending_swap.done);
    EXPECT_EQ(rc, k.result);
    // The file swapped in as it came, the other as it was, nothing kept
    // and nothing new beside them.
    EXPECT_TRUE(test::read_file(exe) == (k.file == exe ? exe_a : exe_b));
    EXPECT_TRUE(test::read_file(lbx) == (k.file == lbx ? lbx_a : lbx_b));
    EXPECT_EQ(test::files_in("."), before);
  }
}

TEST(ExtractionFaults, AScriptAnEditorSavedMeanwhileIsNeverReplaced) {
  // An editor saves by writing a new file and renaming it over the script:
  // an extraction that read and kept the old script must not then put its
  // own over the editor's text.
  test::temp_dir dir;
  test::make_game(dir.path(), 1);
  in_dir here(dir.path());
  const auto exe_sum = test::checksum(exe);
  const auto lbx_sum = test::checksum(lbx);
  struct c {
    const char* what;
    const char* old_text;  // nullptr: no script yet
    const char* request;   // the first of these is where the editor saves
  };
  const c cases[] = {
      {"while the backup is renamed", "edited", "rename"},
      {"while the new script is flushed", "edited", "fsync"},
      {"a new script, while it is flushed", nullptr, "fsync"},
  };
  for (const c& k : cases) {
    SCOPED_TRACE(k.what);
    for (const std::string& f : test::files_in(".")) {
      if (f != exe && f != lbx) fs::remove(f);
    }
    if (k.old_text != nullptr) test::write_file("s.txt", k.old_text);
    test::write_file("editor.tmp", "the editor's text");
    pending_swap = {k.request, "", "editor.tmp", "s.txt"};
    fault_seam::arm(0);
    fault_seam::set_hook(swap_when_asked);
    const err_c rc = run(extracting, "s.txt");
    fault_seam::set_hook(nullptr);
    ASSERT_TRUE(pending_swap.done);
    EXPECT_EQ(rc, e_write_script);
    EXPECT_TRUE(test::read_file("s.txt") == "the editor's text") << "the editor's text was replaced";
    EXPECT_FALSE(test::file_exists(new_file_name("s.txt")));
    // The backup holds the text the run read; a new script has none.
    EXPECT_EQ(test::file_exists("s.txt.bak"), k.old_text != nullptr);
    if (k.old_text != nullptr) {
      EXPECT_EQ(test::read_file("s.txt.bak"), k.old_text);
    }
    EXPECT_EQ(test::checksum(exe), exe_sum);
    EXPECT_EQ(test::checksum(lbx), lbx_sum);
  }
}

TEST(ExtractionFaults, ANewScriptTakenForALeftoverBeforeItIsLockedIsNeverRenamed) {
  // Another run may find the new file between its creation and its lock,
  // take it for a leftover, and put its own in its place.
  test::temp_dir dir;
  test::make_game(dir.path(), 1);
  in_dir here(dir.path());
  test::write_file("s.txt", "keep me");
  static std::string watched;
  watched = (fs::current_path() / "s.txt.vek-new").string();
  fault_seam::arm(0);
  fault_seam::set_hook([](const char* request, int fd) {
    if (std::string(request) != "flock" || file_behind(fd) != watched) return;
    fs::remove(watched);
    test::write_file(watched, "another run's");
  });
  const err_c rc = run(extracting, "s.txt");
  fault_seam::set_hook(nullptr);
  EXPECT_NE(rc, no_error);
  EXPECT_EQ(test::read_file("s.txt"), "keep me");
  EXPECT_EQ(test::read_file(watched), "another run's");
}

#ifndef _WIN32  // /proc/self/fd and fork: see tests/windows.cmake
/// The descriptors of this process open on `path`.
int descriptors_on(const std::string& path) {
  int n = 0;
  for (const auto& e : fs::directory_iterator("/proc/self/fd")) {
    std::error_code ec;
    if (fs::read_symlink(e.path(), ec).string() == path) ++n;
  }
  return n;
}

TEST(ExtractionFaults, TheOldScriptIsLetGoBeforeTheNewOneIsRenamedOverIt) {
  // Windows renames over no file held open: an edited script, kept as
  // ".bak" first, must be closed by the time its replacement takes its name.
  test::temp_dir dir;
  test::make_game(dir.path(), 1);
  in_dir here(dir.path());
  test::write_file("s.txt", "edited");
  static std::string watched;
  static std::vector<int> held_at_rename;
  watched = (fs::current_path() / "s.txt").string();
  held_at_rename.clear();
  fault_seam::arm(0);
  fault_seam::set_hook([](const char* request, int) {
    if (std::string(request) == "rename") held_at_rename.push_back(descriptors_on(watched));
  });
  const err_c rc = run(extracting, "s.txt");
  fault_seam::set_hook(nullptr);
  EXPECT_EQ(rc, no_error);
  EXPECT_EQ(test::read_file("s.txt.bak"), "edited");
  // The backup's rename comes while the old script is still read from; the
  // script's own comes last.
  ASSERT_EQ(held_at_rename.size(), 2U);
  EXPECT_EQ(held_at_rename.front(), 1);
  EXPECT_EQ(held_at_rename.back(), 0);
}

/// A pipe through which a paused child and its parent take turns.
struct turns {
  int to_parent[2] = {-1, -1};
  int to_child[2] = {-1, -1};
};
turns pause_pipes;

TEST(ExtractionFaults, ARunWhoseNewScriptIsFinishedIsNeverTakenForALeftover) {
  test::temp_dir dir;
  test::make_game(dir.path(), 1);
  in_dir here(dir.path());
  ASSERT_EQ(test::run_vek(dir.path(), {"-e", "good.txt"}).status, 0);
  ASSERT_EQ(::pipe(pause_pipes.to_parent), 0);
  ASSERT_EQ(::pipe(pause_pipes.to_child), 0);
  // The first run stops between the flush of its new script and its rename.
  const pid_t pid = ::fork();
  if (pid == 0) {
    fault_seam::arm(0);
    fault_seam::set_hook([](const char* request, int) {
      if (std::string(request) != "rename") return;
      char c = 'p';
      if (::write(pause_pipes.to_parent[1], &c, 1) != 1 || ::read(pause_pipes.to_child[0], &c, 1) != 1)
        std::_Exit(3);
    });
    const err_c rc = run(extracting, "s.txt");
    std::_Exit(rc == no_error ? 0 : 1);
  }
  char c = 0;
  ASSERT_EQ(::read(pause_pipes.to_parent[0], &c, 1), 1);
  // Meanwhile a second run extracts to the same script.
  const auto second = test::run_vek(dir.path(), {"-e", "s.txt"});
  ASSERT_EQ(::write(pause_pipes.to_child[1], &c, 1), 1);
  int status = 0;
  ::waitpid(pid, &status, 0);
  for (const int fd :
       {pause_pipes.to_parent[0], pause_pipes.to_parent[1], pause_pipes.to_child[0], pause_pipes.to_child[1]})
    ::close(fd);
  EXPECT_EQ(second.output, test::console("Extraction mode.", "Another vek run is using these game files"));
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_TRUE(test::read_file("s.txt") == test::read_file("good.txt"));
  EXPECT_FALSE(test::file_exists(new_file_name("s.txt")));
}
#endif

// ---- A real full disk ------------------------------------------------------

#ifndef _WIN32  // mount: see tests/windows.cmake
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
  // Too little room to keep the originals: nothing else is tried.
  for (const std::size_t free_bytes : {std::size_t{0}, exe_size / 2}) {
    SCOPED_TRACE(testing::Message() << free_bytes << " bytes free, no originals kept yet");
    fs::remove(dir.file("filler"));
    fill_leaving(free_bytes);
    const auto r = test::run_vek(dir.path(), {"s.txt"});
    EXPECT_EQ(r.output, test::console("Translation mode.", "Could not keep the original game files"));
    EXPECT_EQ(test::checksum(dir.file(exe)), exe_sum);
    EXPECT_EQ(test::checksum(dir.file(lbx)), lbx_sum);
    EXPECT_TRUE(test::files_in(dir.file("vek-originals")).empty());
  }
  // With the originals kept, the new game files are what does not fit.
  fs::remove(dir.file("filler"));
  for (const std::string& f : {exe, lbx}) fs::copy_file(dir.file(f), dir.file("vek-originals/" + f));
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
#endif

}  // namespace
}  // namespace vek
