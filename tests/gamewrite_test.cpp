// The replacement of the game files, with a file recorded ahead of them and
// one kept beside them, under a refusal of each of its requests in turn:
// whatever fails, the files go new in one order only (the file ahead, the
// executable, the archive, then the file beside), and the outcome tells
// exactly which of them are new.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "fault_seam.h"
#include "filecopy.h"
#include "files.h"
#include "gamewrite.h"
#include "in_process.h"
#include "test_util.h"

namespace vek {
namespace {

using test::exe;
using test::in_dir;
using test::lbx;

constexpr const char* beside_name = "beside.txt";
constexpr const char* ahead_name = "ahead.txt";

/// What one transaction did: the outcome, when it came as far as the
/// renames, and the state of the three files after it.
struct write_run {
  err_c made = no_error;
  commit_outcome outcome;
  std::string state;
  int requests = 0;  // requests made from the arm on
};

class GameWrite : public testing::Test {
 protected:
  void SetUp() override {
    test::make_game(dir.path(), 1);
    test::make_game(kept.path(), 2);
    test::write_file(kept.file(beside_name), "the new file beside\n");
    test::write_file(kept.file(ahead_name), "the new file ahead\n");
    for (const std::string& n : {exe, lbx, std::string(beside_name), std::string(ahead_name)}) {
      old_bytes[n] = n == beside_name  ? "the old file beside\n"
                     : n == ahead_name ? "the old file ahead\n"
                                       : test::read_file(dir.file(n));
      new_bytes[n] = test::read_file(kept.file(n));
      ASSERT_NE(old_bytes[n], new_bytes[n]) << n;
    }
  }

  void reset() const {
    for (const auto& [n, bytes] : old_bytes) test::write_file(dir.file(n), bytes);
  }

  /// "exe:X lbx:Y beside:Z ahead:W", each old, new or torn.
  std::string state() const {
    std::string s;
    for (const std::string& n : {exe, lbx, std::string(beside_name), std::string(ahead_name)}) {
      const std::string now = test::read_file(dir.file(n));
      const char* is = now == old_bytes.at(n) ? "old" : now == new_bytes.at(n) ? "new" : "torn";
      const std::string shown_as = n == beside_name  ? std::string("beside")
                                   : n == ahead_name ? std::string("ahead")
                                                     : n.substr(n.size() - 3);
      s += (s.empty() ? "" : " ") + shown_as + ":" + is;
    }
    return s;
  }

  /// The game files replaced by the kept ones, the file beside them too,
  /// request `n` refused (none for 0).
  write_run replace_refusing(int n) const {
    write_run r;
    {
      game_files game;
      held_file kept_exe;
      held_file kept_lbx;
      held_file kept_beside;
      held_file kept_ahead;
      held_file old_beside;
      if (!game.exe.open(exe.c_str()) || !game.lbx.open(lbx.c_str()) ||
          !kept_exe.open(kept.file(exe).c_str()) || !kept_lbx.open(kept.file(lbx).c_str()) ||
          !kept_beside.open(kept.file(beside_name).c_str()) ||
          !kept_ahead.open(kept.file(ahead_name).c_str()) || !old_beside.open(beside_name)) {
        ADD_FAILURE() << "the files could not be opened";
        return r;
      }
      fault_seam::arm(n);
      replacement beside(beside_name);
      replacement ahead(ahead_name);
      copy_steps made;
      made.commit = false;
      game_write write(game);
      if (!copy_into(beside, kept_beside.fd(), made) || !copy_into(ahead, kept_ahead.fd(), made)) {
        r.made = e_busy;
      } else {
        r.made = write.copy_from_kept(kept_exe.fd(), kept_lbx.fd());
      }
      if (r.made == no_error) {
        old_beside.close();
        write.also_replace(beside);
        write.replace_first(ahead);
        r.outcome = write.commit();
      }
    }
    r.requests = fault_seam::operations();
    fault_seam::arm(0);
    r.state = state();
    return r;
  }

  test::temp_dir dir;
  test::temp_dir kept;
  std::map<std::string, std::string> old_bytes;
  std::map<std::string, std::string> new_bytes;
};

std::string new_ones(const commit_outcome& o) {
  return std::string("exe:") + (o.exe_new ? "new" : "old") + " lbx:" + (o.lbx_new ? "new" : "old");
}

TEST_F(GameWrite, EveryRefusedRequestEndsInOrderAndTheOutcomeTellsWhatIsNew) {
  const in_dir here(dir.path());
  reset();
  const write_run good = replace_refusing(0);
  ASSERT_EQ(good.made, no_error);
  EXPECT_TRUE(good.outcome.ok());
  EXPECT_EQ(good.state, "exe:new lbx:new beside:new ahead:new");
  const int requests = good.requests;
  ASSERT_GT(requests, 20);
  std::map<commit_outcome::end, int> ends;
  for (int n = 1; n <= requests; ++n) {
    SCOPED_TRACE(testing::Message() << "request " << n << " refused");
    reset();
    const write_run r = replace_refusing(n);
    if (r.made != no_error) {
      EXPECT_EQ(r.state, "exe:old lbx:old beside:old ahead:old");
      continue;
    }
    const commit_outcome& o = r.outcome;
    EXPECT_TRUE(o.exe_replaced);
    EXPECT_TRUE(o.lbx_replaced);
    ++ends[o.how];
    // What the outcome says of the game files is what stands there.
    EXPECT_EQ(r.state.substr(0, 15), new_ones(o));
    switch (o.how) {
      case commit_outcome::end::done: EXPECT_EQ(r.state, "exe:new lbx:new beside:new ahead:new"); break;
      case commit_outcome::end::first_failed:
        // Its rename done, the flush of its directory may have failed.
        EXPECT_TRUE(r.state == "exe:old lbx:old beside:old ahead:old" ||
                    r.state == "exe:old lbx:old beside:old ahead:new")
            << r.state;
        break;
      case commit_outcome::end::exe_failed:
        EXPECT_EQ(r.state, std::string(o.exe_new ? "exe:new" : "exe:old") + " lbx:old beside:old ahead:new");
        break;
      case commit_outcome::end::lbx_failed:
        EXPECT_EQ(r.state,
                  std::string("exe:new ") + (o.lbx_new ? "lbx:new" : "lbx:old") + " beside:old ahead:new");
        break;
      case commit_outcome::end::beside_failed:
        EXPECT_TRUE(r.state == "exe:new lbx:new beside:old ahead:new" ||
                    r.state == "exe:new lbx:new beside:new ahead:new")
            << r.state;
        break;
    }
  }
  // Each way of ending was met: the sweep reached every commit.
  EXPECT_GT(ends[commit_outcome::end::first_failed], 0);
  EXPECT_GT(ends[commit_outcome::end::exe_failed], 0);
  EXPECT_GT(ends[commit_outcome::end::lbx_failed], 0);
  EXPECT_GT(ends[commit_outcome::end::beside_failed], 0);
}

TEST_F(GameWrite, AGameFileLeftOutIsNeitherReplacedNorToldNew) {
  const in_dir here(dir.path());
  reset();
  game_files game;
  held_file kept_lbx;
  ASSERT_TRUE(game.exe.open(exe.c_str()));
  ASSERT_TRUE(game.lbx.open(lbx.c_str()));
  ASSERT_TRUE(kept_lbx.open(kept.file(lbx).c_str()));
  commit_outcome o;
  {
    game_write write(game);
    ASSERT_EQ(write.copy_from_kept(-1, kept_lbx.fd()), no_error);
    o = write.commit();
  }
  EXPECT_TRUE(o.ok());
  EXPECT_FALSE(o.exe_replaced);
  EXPECT_FALSE(o.exe_new);
  EXPECT_TRUE(o.lbx_replaced);
  EXPECT_TRUE(o.lbx_new);
  EXPECT_EQ(state(), "exe:old lbx:new beside:old ahead:old");
  EXPECT_EQ(test::files_in("."), (std::vector<std::string>{ahead_name, beside_name, exe, lbx}));
}

}  // namespace
}  // namespace vek
