// The file layer: every request this program makes to the operating
// system, the fault seam that can refuse each of them in the tests, and the
// machinery built on them (file kinds, the copy, the run lock, the
// replacement of a file whole).
//
// Invariants:
// - nothing outside this layer makes a system request or uses
//   std::filesystem;
// - each platform's code lives in one place in osfile.cpp.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace vek {

/// How a file is opened.
enum class open_mode {
  read,            // existing file, read only
  write,           // write only; created when missing, emptied when present
  create_new,      // write only; must not exist yet (created exclusively)
  update,          // existing file, read and write, never truncated
  write_existing,  // existing file, write only, never truncated
};

namespace os {
/// Opens `name`: a descriptor, or -1. `perm` are the permission bits of a
/// file that is created.
[[nodiscard]] int open(const char* name, open_mode mode, unsigned perm = 0666);
/// Closes `fd`; false when the system reports a failure (the descriptor is
/// gone all the same).
bool close(int fd);
/// Sets the absolute position; the new position or -1.
[[nodiscard]] long long seek(int fd, long long pos);
/// One read: the bytes read, 0 at the end, -1 on failure.
[[nodiscard]] long long read(int fd, void* dest, std::size_t n);
/// One write: the bytes written or -1.
[[nodiscard]] long long write(int fd, const void* src, std::size_t n);
/// Forces the file's data to stable storage; false on failure.
[[nodiscard]] bool flush(int fd);
/// True when `fd` is open on a directory.
[[nodiscard]] bool is_directory(int fd);
}  // namespace os

/// True when both names designate one existing file (same device and file,
/// whatever links lead there).
bool same_file(const char* a, const char* b);

/// What a name designates, links followed.
enum class file_kind { missing, regular, directory, other };
file_kind kind_of(const char* name);

/// Copies the whole file open on `from` (from its start) to the end of `to`:
/// in the kernel where the system can, else through a buffer. False on any
/// failure.
bool copy_file(int from, int to);

/// The lock that keeps one run at a time on the game files of the current
/// directory: shared for readers, exclusive for a writer. It ends with the
/// object, and at the latest with the process, so nothing stale can stay.
/// On POSIX it is a lock on the directory itself, which leaves no file; on
/// Windows the file "vek.lock", held open with sharing denied.
class run_lock {
 public:
  run_lock() = default;
  run_lock(const run_lock&) = delete;
  run_lock& operator=(const run_lock&) = delete;
  ~run_lock();
  /// Takes the lock at once or not at all: false when another run holds it.
  /// A file system that has no locks at all does not stop the run.
  bool take(bool exclusive);

 private:
  int fd_ = -1;
};

/// A new file that replaces `target` only once it is complete. It is made
/// beside the target under one fixed name (the target's with ".vek-new"),
/// created exclusively, written, flushed to stable storage, given the
/// target's permission bits and owner through its descriptor, closed, and
/// only then renamed over the target. Until `commit` the target stays as it
/// was; a replacement that is not committed removes its new file.
class replacement {
 public:
  explicit replacement(std::string target);
  replacement(const replacement&) = delete;
  replacement& operator=(const replacement&) = delete;
  ~replacement();

  /// Removes what an interrupted run left under the new file's name, unless
  /// another run is still writing it.
  void remove_leftover() const;
  /// Creates the new file; false when it cannot be created.
  bool create();
  /// The new file's descriptor while it is being written.
  int fd() const { return fd_; }
  /// Flushes the new file to stable storage, gives it the target's mode and
  /// (where the process may) its owner, and closes it; false on failure.
  bool finish();
  /// Renames the finished file over the target and flushes the directory;
  /// false when the rename fails (the target is then as it was).
  bool commit();
  const std::string& new_name() const { return new_name_; }

 private:
  std::string target_;
  std::string new_name_;
  int fd_ = -1;
  bool created_ = false;
};

/// The fixed name of the new file that replaces `target`.
std::string new_file_name(std::string_view target);

#ifdef VEK_FAULT_INJECTION
/// Test builds only: every request to the file system counts as one
/// operation, and the N-th one fails as if the system had refused it.
namespace fault_seam {
/// Restarts the count; operation `n` (1-based) fails, none when n is 0.
/// With `crash`, the process ends at once instead, before operation `n`,
/// with status `crash_status` and no clean-up, as a kill would end it.
void arm(int n, bool crash = false);
inline constexpr int crash_status = 86;
/// Operations counted since the last `arm`.
int operations();
}  // namespace fault_seam
#endif

}  // namespace vek
