// The file layer: every request this program makes to the operating
// system, the fault seam that can refuse each of them in the tests, and
// what is built on them: file kinds, the copy, the lookup that ignores
// case, the run lock and the replacement of a file whole.
//
// Invariants:
// - nothing outside this layer makes a system request or uses
//   std::filesystem, and every request here passes the fault seam;
// - decisions about a file that is open are taken on its descriptor
//   (fstat), never on its name looked up again;
// - each platform's requests live in one place in osfile.cpp.
#pragma once

#include <cstddef>
#include <cstdint>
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

/// What a name designates.
enum class file_kind { missing, regular, directory, other };

/// What an open descriptor holds, from fstat.
struct file_info {
  file_kind kind = file_kind::missing;
  long long size = 0;
  unsigned mode = 0;  // permission and set-id bits
  unsigned uid = 0;
  unsigned gid = 0;
  bool writable = false;  // the user may write it (never without a write bit)
  bool via_link = false;  // the name that was opened is a symbolic link
};

namespace os {
/// Opens `name`: a descriptor, or -1. `perm` are the permission bits of a
/// file that is created. A terminal never becomes the controlling one.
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
/// Forces the file's data and attributes to stable storage, with the
/// strongest flush the system has, else the ordinary one; false on failure.
[[nodiscard]] bool flush(int fd);
/// True when `fd` is open on a directory.
[[nodiscard]] bool is_directory(int fd);
/// What `fd` holds; false when the system cannot tell.
[[nodiscard]] bool info(int fd, file_info& out);
/// A write to a reader that has gone fails instead of ending the process.
void ignore_broken_pipe();
/// The descriptor that a name of the form /dev/stdin, /dev/stdout,
/// /dev/stderr, /dev/fd/N or /proc/self/fd/N stands for, when it is open;
/// else -1.
[[nodiscard]] int named_descriptor(std::string_view name);
}  // namespace os

/// What a name designates, links followed.
[[nodiscard]] file_kind kind_of(const char* name);

class folder;

/// A file held open to read and to decide on: its kind, size, owner and
/// mode come from its descriptor, so a name swapped later changes nothing.
/// Closed with the object.
class held_file {
 public:
  held_file() = default;
  held_file(const held_file&) = delete;
  held_file& operator=(const held_file&) = delete;
  ~held_file() { close(); }
  /// Opens `name` read only, without waiting on a FIFO. A name that is a
  /// symbolic link is followed only when the link is the user's own (or
  /// the system's), and with `follow_links` false never. True when the file
  /// is open, and when there is no such file (`exists` then false); false
  /// when it is there but cannot be opened, is reached through another
  /// user's link, or was swapped for another file while it was opened.
  /// `info().writable` tells also whether its entry can be replaced (not
  /// immutable, nothing mounted on it; on Windows no program holding it).
  [[nodiscard]] bool open(const char* name, bool follow_links = true);
  /// The same for the entry `name` of `in`, which is never followed if it
  /// is a link; with `wait`, an open that waits (for a FIFO's writer).
  [[nodiscard]] bool open_in(const folder& in, const std::string& name, bool wait);
  /// Closes the file held and opens the entry `name` of `in` to write,
  /// when it is still that file (a device, a FIFO): a descriptor, or -1.
  [[nodiscard]] int open_to_write(const folder& in, const std::string& name);
  /// True when `name` designates the file held (links followed).
  [[nodiscard]] bool named_by(const char* name) const;
  void close();
  bool exists() const { return fd_ >= 0; }
  int fd() const { return fd_; }
  const file_info& info() const { return info_; }

 private:
  int fd_ = -1;
  file_info info_{};
  std::string name_;  // as opened: Windows tells files apart only by name
};

/// True when both names designate one existing file (same device and file,
/// whatever links lead there).
[[nodiscard]] bool same_file(const char* a, const char* b);

/// True when both text equal each other ignoring ASCII case.
[[nodiscard]] bool equal_ignoring_case(std::string_view a, std::string_view b);

/// `wanted` as it stands in the current directory: the exact name when an
/// entry has it, else the one entry equal to it ignoring ASCII case, else
/// `wanted` itself (with several such entries too).
[[nodiscard]] std::string find_ignoring_case(std::string_view wanted);

/// The name that `name` leads to through symbolic links, in any of its
/// parts, each relative link taken from the directory of the link: a name
/// with no link in it. Its last part may lead nowhere yet. Empty when the
/// links go round, cannot be read, a part before the last is missing, or a
/// link is another user's (see `held_file`).
[[nodiscard]] std::string resolve_links(const std::string& name);

/// The directory part of `name` ("." for a bare name).
[[nodiscard]] std::string directory_of(std::string_view name);
/// The last part of `name`, after its directory.
[[nodiscard]] std::string_view last_part_of(std::string_view name);

/// Copies the whole file open on `from` (from its start) to the end of
/// `to`: in the kernel where the system can, else through a buffer. True
/// only when exactly the `from` file's size (by fstat) was copied.
[[nodiscard]] bool copy_file(int from, int to);

/// How taking the run lock ended.
enum class lock_result {
  taken,
  busy,         // another run holds it
  unavailable,  // the system could not lock (no lock service, no access)
};

/// The lock that keeps one run at a time on the game files of the current
/// directory: shared for readers, exclusive for a writer. It ends with the
/// object, and at the latest with the process, so nothing stale can stay.
/// On POSIX it is a lock on the directory itself, which leaves no file; on
/// Windows the file "vek.lock", held open with sharing denied and deleted
/// when its last handle closes.
class run_lock {
 public:
  run_lock() = default;
  run_lock(const run_lock&) = delete;
  run_lock& operator=(const run_lock&) = delete;
  ~run_lock();
  /// Takes the lock at once or not at all.
  [[nodiscard]] lock_result take(bool exclusive);

 private:
  long long handle_ = -1;
};

/// True when the user may create and replace files in the current
/// directory (false on a read-only file system or without write access).
[[nodiscard]] bool directory_writable();

/// A directory of the current one, held open: what is made in it stays in
/// it whatever becomes of its name meanwhile, since on POSIX every request
/// in it is made relative to its descriptor. Closed with the object.
class folder {
 public:
  folder() = default;
  folder(const folder&) = delete;
  folder& operator=(const folder&) = delete;
  ~folder();
  /// Opens the directory `name` of the current one, making it first when
  /// it is missing; false when something else stands there (a file, a
  /// link, another user's directory) or it cannot be made or opened.
  [[nodiscard]] bool open_or_make(const char* name);
  /// Opens the directory `name` when it is there; false otherwise.
  [[nodiscard]] bool open_existing(const char* name);
  /// Opens the directory `path`, one part after the other, never through a
  /// link (`resolve_links` gives such a path); false when a part is missing,
  /// is no directory, or became a link meanwhile.
  [[nodiscard]] bool open_path(const std::string& path);
  bool is_open() const { return handle_ >= 0; }
  /// True when an entry of the folder equals `name` ignoring ASCII case;
  /// false too when the folder cannot be read.
  [[nodiscard]] bool holds(std::string_view name) const;
  /// That entry's name, or empty.
  [[nodiscard]] std::string find(std::string_view name) const;
  const std::string& name() const { return name_; }
  int handle() const { return handle_; }

 private:
  int handle_ = -1;
  std::string name_;
};

/// True when both open files hold the same bytes; false also when either
/// cannot be read.
[[nodiscard]] bool same_contents(int a, int b);

/// A new file that replaces `target` only once it is complete. It is made
/// beside the target under one fixed name (`new_file_name`), created
/// exclusively with mode 0600 and locked, written, given its owner and mode
/// through its descriptor, flushed to stable storage, renamed over the
/// target, and only then closed, so a finished new file is never taken for
/// a leftover. Until `commit` the target stays as it was; a replacement that
/// is not committed removes its new file.
class replacement {
 public:
  explicit replacement(std::string target);
  /// The same for the file `target` in `in`, which must outlive it.
  replacement(const std::string& target, const folder& in);
  replacement(const replacement&) = delete;
  replacement& operator=(const replacement&) = delete;
  ~replacement();

  /// Removes what an interrupted run left under the new file's name;
  /// false when another run is still writing it.
  [[nodiscard]] bool remove_leftover() const;
  /// Creates the new file; false when it cannot be created.
  [[nodiscard]] bool create();
  /// The new file's descriptor while it is being written.
  int fd() const { return fd_; }
  /// The new file takes the owner and mode of the file open on `source`
  /// (the file copied or the one replaced, held open by the caller), its
  /// set-id bits only with `set_id`. Without a call it gets the mode of a
  /// newly created file, the umask applied.
  [[nodiscard]] bool attributes_from(int source, bool set_id = true);
  /// Gives the new file its owner and mode, then flushes it to stable
  /// storage; false on failure. Set-id bits are kept only when both owner
  /// and group are.
  [[nodiscard]] bool finish();
  /// Renames the finished file over the target, flushes the directory and
  /// closes the new file; false when the rename fails (the target is then
  /// as it was).
  [[nodiscard]] bool commit();
  const std::string& new_name() const { return new_name_; }

 private:
  /// True while the new file's name still designates the file written.
  bool still_ours() const;

  std::string target_;
  std::string new_name_;
  int dir_;  // POSIX: the directory both names are relative to
  int fd_ = -1;
  bool created_ = false;
  bool finished_ = false;
  bool has_source_ = false;
  bool set_id_ = true;
  file_info source_{};
};

/// The fixed name of the new file that replaces `target`: the target's
/// name with ".vek-new", shortened as `with_suffix` shortens.
[[nodiscard]] std::string new_file_name(std::string_view target);

/// `name` with `suffix` (".bak"). A last part too long for the system's
/// limit for a name is shortened and given a checksum of the whole, so that
/// it names neither another file nor itself.
[[nodiscard]] std::string with_suffix(std::string_view name, std::string_view suffix);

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

/// Ways in which a system that works differs from the usual one.
struct quirks {
  bool copy_unsupported = false;        // the in-kernel copy is refused (ENOSYS)
  bool copy_stops_early = false;        // the in-kernel copy returns 0 at once
  bool full_flush_unsupported = false;  // the strongest flush is refused
  bool lock_unsupported = false;        // every lock is refused (ENOLCK)
  bool directory_unwritable = false;    // the user may not write the directory
};
/// Sets the quirks until the next call; `arm` leaves them.
void set_quirks(const quirks& q);
/// Called with the request's name ("open", "rename", "fsync"...) and its
/// descriptor or -1, before every request; none when null.
using hook = void (*)(const char* request, int fd);
void set_hook(hook h);
}  // namespace fault_seam
#endif

}  // namespace vek
