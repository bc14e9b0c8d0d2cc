// A power loss, modelled as SQLite's crash-test file system models one: what
// a run wrote but did not flush is gone. A process killed (the fault sweep's
// crashes) loses nothing the kernel holds; a machine that loses its power
// loses all that is not yet on stable storage.
//
// The seam shows each request before it is made. The model follows them and
// keeps, for each file and directory under the game directory, what stable
// storage holds: a file's bytes as of its last flush (unknown once written
// to, or given a mode or an owner, after it; unknown for a file created and
// never flushed), a directory's entries as of its last flush (name to
// file). What was there before the run counts as stable. For a power loss
// after each request, what the machine would find at its restart is
// checked, and the same run is made again on it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <map>
#include <optional>
#include <ostream>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "fault_seam.h"
#include "files.h"
#include "gamedir.h"
#include "in_process.h"
#include "script.h"
#include "test_util.h"

namespace vek {
namespace {

#ifndef _WIN32  // /proc/self/fd: see tests/windows.cmake

namespace fs = std::filesystem;

using test::exe;
using test::in_dir;
using test::lbx;
using test::run;

std::uint64_t hash_of(const std::string& bytes) {
  std::uint64_t h = 0xcbf29ce484222325ULL;
  for (const char c : bytes) h = (h ^ static_cast<unsigned char>(c)) * 0x100000001b3ULL;
  return h;
}

/// What a path holds: a directory, or a file's bytes by their hash (none:
/// bytes nobody can tell, such as those of a write never flushed).
struct held {
  bool dir = false;
  std::optional<std::uint64_t> bytes;
  auto operator<=>(const held&) const = default;
};
void PrintTo(const held& h, std::ostream* os) {
  if (h.dir) {
    *os << "directory";
  } else if (h.bytes) {
    *os << "file " << *h.bytes;
  } else {
    *os << "file, bytes lost";
  }
}
/// Every path under a directory, relative to it, with what it holds.
using tree = std::map<std::string, held>;

/// The files under `root` as they are, each file's bytes kept in `store`.
tree tree_now(const std::string& root, std::map<std::uint64_t, std::string>& store) {
  tree t;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    const std::string rel = fs::relative(e.path(), root).generic_string();
    if (e.is_directory()) {
      t[rel] = {true, std::nullopt};
      continue;
    }
    std::string bytes = test::read_file(e.path().string());
    const std::uint64_t h = hash_of(bytes);
    store.emplace(h, std::move(bytes));
    t[rel] = {false, h};
  }
  return t;
}

std::string described(const tree& t, const std::string& path) {
  const auto it = t.find(path);
  if (it == t.end()) return "missing";
  if (it->second.dir) return "a directory";
  if (!it->second.bytes) return "a file whose bytes are lost";
  return "a file of " + std::to_string(*it->second.bytes) + " (FNV-1a)";
}

/// The paths where `got` and `want` differ, each with what it is in both.
std::string differences(const tree& got, const tree& want) {
  std::set<std::string> paths;
  for (const auto& [p, h] : got) paths.insert(p);
  for (const auto& [p, h] : want) paths.insert(p);
  std::string out;
  for (const std::string& p : paths) {
    const auto g = got.find(p);
    const auto w = want.find(p);
    if (g != got.end() && w != want.end() && g->second == w->second) continue;
    out += "\n  " + p + ": " + described(got, p) + ", wanted " + described(want, p);
  }
  return out;
}

// ---- The model ---------------------------------------------------------------

/// What stable storage holds of the files under one directory, request
/// after request.
class disk_model {
 public:
  /// Everything under `root` now counts as on stable storage.
  explicit disk_model(const std::string& root);
  /// The seam's hook: the previous request has taken effect, `request` is
  /// about to be made on `fd`.
  void before(const char* request, int fd);
  /// The run is over: its last request has taken effect.
  void after_run();

  /// What a power loss after request k would leave (k = 0: before the
  /// first).
  const std::vector<tree>& after_each() const { return after_each_; }
  const std::vector<std::string>& requests() const { return requests_; }
  /// The bytes of a hash that the model saw flushed or found at its start.
  const std::string& bytes(std::uint64_t h) const { return store_.at(h); }

 private:
  /// A file or directory, as long as its inode is named under the root or
  /// held open; an inode named anew after that is another node.
  struct node {
    bool dir = false;
    std::optional<std::uint64_t> stable_bytes;        // a file's
    std::map<std::string, std::size_t> stable_names;  // a directory's
    bool named = true;
  };
  enum class effect { none, file_flushed, dir_flushed, written, copied };

  void look();
  void take_effect();
  std::optional<std::size_t> node_open_on(int fd) const;
  static std::map<int, long long> positions_of_writers();
  void walk(std::size_t dir, const std::string& prefix, tree& out) const;
  tree stable() const;

  std::string root_;
  dev_t dev_ = 0;
  std::vector<node> nodes_;
  std::map<ino_t, std::size_t> latest_;                            // each inode's latest node
  std::map<std::size_t, std::map<std::string, std::size_t>> now_;  // each directory's names now
  std::map<std::size_t, std::string> path_now_;
  effect pending_ = effect::none;
  std::vector<std::size_t> pending_nodes_;
  std::uint64_t pending_bytes_ = 0;
  std::map<int, long long> pending_positions_;  // of the files open to write, before a copy
  std::map<std::uint64_t, std::string> store_;
  std::vector<tree> after_each_;
  std::vector<std::string> requests_;
};

disk_model::disk_model(const std::string& root) : root_(root) {
  struct stat st {};
  if (::stat(root.c_str(), &st) != 0) throw std::runtime_error("no " + root);
  dev_ = st.st_dev;
  nodes_.push_back({true, std::nullopt, {}, true});
  latest_[st.st_ino] = 0;
  look();
  for (const auto& [dir, names] : now_) nodes_[dir].stable_names = names;
  for (const auto& [n, path] : path_now_) {
    if (nodes_[n].dir) continue;
    std::string b = test::read_file(path);
    nodes_[n].stable_bytes = hash_of(b);
    store_.emplace(hash_of(b), std::move(b));
  }
}

/// Which node each name under the root designates now.
void disk_model::look() {
  std::set<std::size_t> seen{0};
  now_.clear();
  path_now_.clear();
  std::vector<std::pair<std::size_t, std::string>> to_list{{0, root_}};
  while (!to_list.empty()) {
    const auto [dir, path] = to_list.back();
    to_list.pop_back();
    auto& names = now_[dir];
    for (const auto& e : fs::directory_iterator(path)) {
      struct stat st {};
      if (::lstat(e.path().c_str(), &st) != 0) continue;
      const bool is_dir = S_ISDIR(st.st_mode);
      const auto it = latest_.find(st.st_ino);
      std::size_t n = nodes_.size();
      if (it != latest_.end() && (nodes_[it->second].named || seen.count(it->second) != 0) &&
          nodes_[it->second].dir == is_dir) {
        n = it->second;
      } else {
        // Created since: its bytes are on stable storage only once flushed,
        // and a new directory holds no name there until it is flushed.
        nodes_.push_back({is_dir, std::nullopt, {}, true});
        latest_[st.st_ino] = n;
      }
      seen.insert(n);
      names[e.path().filename().string()] = n;
      path_now_[n] = e.path().string();
      if (is_dir) to_list.emplace_back(n, e.path().string());
    }
  }
  for (std::size_t i = 0; i < nodes_.size(); ++i) nodes_[i].named = seen.count(i) != 0;
}

std::optional<std::size_t> disk_model::node_open_on(int fd) const {
  struct stat st {};
  // The current directory (the root, in these tests) is flushed as AT_FDCWD.
  if ((fd == AT_FDCWD ? ::stat(".", &st) : ::fstat(fd, &st)) != 0 || st.st_dev != dev_) return std::nullopt;
  const auto it = latest_.find(st.st_ino);
  if (it == latest_.end()) return std::nullopt;
  return it->second;
}

std::map<int, long long> disk_model::positions_of_writers() {
  std::map<int, long long> out;
  for (const auto& e : fs::directory_iterator("/proc/self/fd")) {
    const std::string fd = e.path().filename().string();
    const std::string info = test::read_file("/proc/self/fdinfo/" + fd);
    const std::size_t pos = info.find("pos:");
    const std::size_t flags = info.find("flags:");
    if (pos == std::string::npos || flags == std::string::npos) continue;
    if ((std::stoul(info.substr(flags + 6), nullptr, 8) & O_ACCMODE) == O_RDONLY) continue;
    out[std::stoi(fd)] = std::stoll(info.substr(pos + 4));
  }
  return out;
}

void disk_model::before(const char* request, int fd) {
  look();
  take_effect();
  after_each_.push_back(stable());
  requests_.emplace_back(request);
  const std::string r = request;
  pending_nodes_.clear();
  pending_ = effect::none;
  if (r == "fsync") {
    const auto n = node_open_on(fd);
    if (!n) return;
    pending_nodes_ = {*n};
    if (nodes_[*n].dir) {
      pending_ = effect::dir_flushed;
      return;
    }
    // Read through an open file of its own: the run's position stays. A
    // flush leaves the bytes as they are, so they are those it makes stable.
    std::string b = test::read_file("/proc/self/fd/" + std::to_string(fd));
    pending_bytes_ = hash_of(b);
    store_.emplace(pending_bytes_, std::move(b));
    pending_ = effect::file_flushed;
  } else if (r == "write" || r == "fchmod" || r == "fchown") {
    if (const auto n = node_open_on(fd)) {
      pending_nodes_ = {*n};
      pending_ = effect::written;
    }
  } else if (r == "copy_file_range") {
    // The seam names the copy's source; its target is the file open to
    // write whose position the copy moves.
    pending_positions_ = positions_of_writers();
    pending_ = effect::copied;
  }
}

void disk_model::after_run() {
  look();
  take_effect();
  after_each_.push_back(stable());
}

void disk_model::take_effect() {
  if (pending_ == effect::copied) {
    for (const auto& [fd, pos] : positions_of_writers()) {
      const auto was = pending_positions_.find(fd);
      if (was == pending_positions_.end() || was->second == pos) continue;
      if (const auto n = node_open_on(fd)) pending_nodes_.push_back(*n);
    }
    pending_ = effect::written;
  }
  for (const std::size_t n : pending_nodes_) {
    switch (pending_) {
      case effect::none:
      case effect::copied: break;
      case effect::file_flushed: nodes_[n].stable_bytes = pending_bytes_; break;
      case effect::dir_flushed: nodes_[n].stable_names = now_[n]; break;
      case effect::written: nodes_[n].stable_bytes.reset(); break;
    }
  }
  pending_ = effect::none;
  pending_nodes_.clear();
}

void disk_model::walk(std::size_t dir, const std::string& prefix, tree& out) const {
  for (const auto& [name, n] : nodes_[dir].stable_names) {
    std::string path = prefix;
    if (!path.empty()) path += '/';
    path += name;
    const node& it = nodes_[n];
    out[path] = {it.dir, it.dir ? std::nullopt : it.stable_bytes};
    if (it.dir) walk(n, path, out);
  }
}

tree disk_model::stable() const {
  tree t;
  walk(0, "", t);
  return t;
}

disk_model* watched = nullptr;
void watch(const char* request, int fd) { watched->before(request, fd); }

// ---- The runs ----------------------------------------------------------------

enum class kind { first_translation, later_translation, extraction };

struct flow {
  const char* name;
  kind what;
  const char* script;
};

/// Runs `f` in `dir`, the seam's hook on `hook` (none when null).
err_c run_flow(const flow& f, const std::string& dir, fault_seam::hook hook) {
  in_dir here(dir);
  fault_seam::arm(0);
  fault_seam::set_hook(hook);
  const err_c rc = run(f.what == kind::extraction ? extracting : translating, f.script);
  fault_seam::set_hook(nullptr);
  return rc;
}

/// Game B with game A's script, edited in its version string; with the
/// originals of B kept already for a later translation. The result of the
/// extraction that made the script.
err_c prepare_translation(const std::string& dir, bool kept) {
  test::temp_dir a;
  test::make_game(a.path(), 1);
  test::make_game(dir, 2);
  if (const err_c rc = run_flow({"", kind::extraction, "s.txt"}, a.path(), nullptr); rc != no_error)
    return rc;
  std::string script = test::read_file(a.file("s.txt"));
  script.replace(script.find("Orion2 sample 1.40"), 18, "Patched 2.0");
  test::write_file(dir + "/s.txt", script);
  if (!kept) return no_error;
  const fs::path kept_dir = fs::path(dir) / originals_dir;
  fs::create_directory(kept_dir);
  fs::permissions(kept_dir, fs::perms::owner_all);
  for (const std::string& f : {exe, lbx}) fs::copy_file(fs::path(dir) / f, kept_dir / f);
  return no_error;
}

/// A game with its script, edited since it was extracted; the result of
/// the extraction.
err_c prepare_extraction(const std::string& dir, const std::string& script) {
  test::make_game(dir, 1);
  in_dir here(dir);
  const fs::path folder = fs::path(script).parent_path();
  if (!folder.empty()) fs::create_directory(folder);
  if (const err_c rc = run(extracting, script.c_str()); rc != no_error) return rc;
  std::string edited = test::read_file(script);
  edited.replace(edited.find("Orion2 sample 1.40"), 18, "Patched 2.0");
  test::write_file(script, edited);
  return no_error;
}

err_c prepare(const flow& f, const std::string& dir) {
  return f.what == kind::extraction ? prepare_extraction(dir, f.script)
                                    : prepare_translation(dir, f.what == kind::later_translation);
}

bool is_leftover(const std::string& path) { return path.ends_with(".vek-new"); }

/// What is wrong with `found`, what a power loss left of a run from
/// `before` to `after`.
std::vector<std::string> problems(const flow& f, const tree& found, const tree& before, const tree& after) {
  std::vector<std::string> out;
  // Each file is as it was or as the run leaves it, whole.
  std::set<std::string> paths;
  for (const auto& [p, h] : before) paths.insert(p);
  for (const auto& [p, h] : after) paths.insert(p);
  const auto same = [](const tree& a, const tree& b, const std::string& p) {
    const auto x = a.find(p);
    const auto y = b.find(p);
    return x == a.end() ? y == b.end() : y != b.end() && x->second == y->second;
  };
  for (const std::string& p : paths) {
    if (!same(found, before, p) && !same(found, after, p)) {
      out.push_back(p + " is neither as it was (" + described(before, p) + ") nor as the run leaves it (" +
                    described(after, p) + "): " + described(found, p));
    }
  }
  // Nothing else but a new file that a run left behind.
  for (const auto& [p, h] : found) {
    if (paths.count(p) == 0 && !is_leftover(p)) out.push_back(p + " is there: " + described(found, p));
  }
  if (f.what == kind::extraction) {
    const std::string script = f.script;
    const std::string backup = script + backup_suffix;
    const auto edited = before.at(script);
    const auto holds_edited = [&](const std::string& p) {
      return found.count(p) != 0 && found.at(p) == edited;
    };
    if (!holds_edited(script) && !holds_edited(backup)) {
      out.push_back("the edited script is lost: " + script + " is " + described(found, script) + ", " +
                    backup + " is " + described(found, backup));
    }
  } else {
    // No game file is new before both originals are kept.
    const std::string kept = std::string(originals_dir) + "/";
    bool replaced = false;
    for (const std::string& g : {exe, lbx})
      replaced = replaced || (same(found, after, g) && !same(found, before, g));
    for (const std::string& g : {exe, lbx}) {
      if (replaced && !same(found, after, kept + g))
        out.push_back("a game file is new while the original " + g + " is " + described(found, kept + g));
    }
  }
  return out;
}

/// The files of `t` made anew in `dir`: each with its bytes, or some other
/// bytes where they are lost.
void materialize(const tree& t, const disk_model& model, const std::string& dir) {
  for (const auto& [path, h] : t) {
    const fs::path p = fs::path(dir) / path;
    if (h.dir) {
      fs::create_directories(p);
      fs::permissions(p, fs::perms::owner_all);
      continue;
    }
    test::write_file(p.string(), h.bytes ? model.bytes(*h.bytes) : std::string(4096, '\x5a'));
  }
}

/// Runs `f` once under the model, then checks what a power loss after
/// each of its requests leaves, and runs it again on that.
void check_power_losses(const flow& f) {
  test::temp_dir dir;
  ASSERT_EQ(prepare(f, dir.path()), no_error);
  std::map<std::uint64_t, std::string> seen_bytes;
  const tree before = tree_now(dir.path(), seen_bytes);
  disk_model model(dir.path());
  watched = &model;
  const err_c rc = run_flow(f, dir.path(), watch);
  watched = nullptr;
  ASSERT_EQ(rc, no_error);
  model.after_run();
  const tree after = tree_now(dir.path(), seen_bytes);

  // The run replaced what it should: else old and new would be one.
  if (f.what == kind::extraction) {
    ASSERT_EQ(after.at(std::string(f.script) + backup_suffix), before.at(f.script));
    ASSERT_NE(after.at(f.script), before.at(f.script));
  } else {
    for (const std::string& g : {exe, lbx}) {
      ASSERT_NE(after.at(g), before.at(g)) << g;
      ASSERT_EQ(after.at(std::string(originals_dir) + "/" + g), before.at(g)) << g;
    }
  }

  const std::vector<tree>& points = model.after_each();
  ASSERT_EQ(points.size(), static_cast<std::size_t>(fault_seam::operations()) + 1);
  EXPECT_TRUE(points.front() == before) << differences(points.front(), before);
  EXPECT_TRUE(points.back() == after) << "after the last request the new state is not all on stable storage:"
                                      << differences(points.back(), after);
  // Each problem once, at the first request after which it shows.
  std::map<std::string, std::size_t> first_seen;
  std::map<tree, std::size_t> distinct;
  for (std::size_t k = 0; k < points.size(); ++k) {
    for (const std::string& p : problems(f, points[k], before, after)) first_seen.emplace(p, k);
    distinct.emplace(points[k], k);
  }
  const auto at = [&](std::size_t k) {
    return "power lost after request " + std::to_string(k) +
           (k == 0 ? std::string(" (none made yet)") : " (" + model.requests()[k - 1] + ")");
  };
  std::multimap<std::size_t, std::string> in_order;
  for (const auto& [p, k] : first_seen) in_order.emplace(k, p);
  for (const auto& [k, p] : in_order) ADD_FAILURE() << at(k) << ": " << p;

  // The same run on what the machine found at its restart completes it.
  for (const auto& [t, k] : distinct) {
    SCOPED_TRACE(at(k) + ", run again");
    test::temp_dir again;
    materialize(t, model, again.path());
    EXPECT_EQ(run_flow(f, again.path(), nullptr), no_error);
    const tree got = tree_now(again.path(), seen_bytes);
    EXPECT_TRUE(got == after) << differences(got, after);
  }
  std::printf("%s: %zu power losses checked, %zu distinct states run again\n", f.name, points.size(),
              distinct.size());
}

TEST(PowerLoss, AfterEveryRequestEachFileIsOldOrNewWholeAndTheRunCompletesAgain) {
  const flow flows[] = {
      {"a first translation, which keeps the originals", kind::first_translation, "s.txt"},
      {"a later translation", kind::later_translation, "s.txt"},
      {"an extraction over an edited script", kind::extraction, "s.txt"},
      {"an extraction over an edited script in a folder", kind::extraction, "scripts/s.txt"},
  };
  for (const flow& f : flows) {
    SCOPED_TRACE(f.name);
    check_power_losses(f);
  }
}

#endif

}  // namespace
}  // namespace vek
