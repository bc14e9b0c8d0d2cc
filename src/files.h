// What the program does with files, the same on every platform, built on
// the requests of os.h: files held open to decide on, directories held
// open to work in, the lookup that ignores case, the copy, the run lock and
// the replacement of a file whole.
//
// Invariants:
// - decisions about a file that is open are taken on its descriptor
//   (os::info), never on its name looked up again;
// - a replacement lets go of the file it replaces before its rename, and
//   its new file is private, locked, flushed and given its attributes
//   before the rename; until `commit` the target stays as it was;
// - nothing here knows which platform it runs on: where the platforms
//   differ, os.h says what the platform needs.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "os.h"
#include "paths.h"

namespace vek {

using os::lock_result;

/// What a name designates, links followed.
[[nodiscard]] file_kind kind_of(const char* name);

/// True when both names designate one existing file (same identity,
/// whatever links lead there).
[[nodiscard]] bool same_file(const char* a, const char* b);

/// The platform's name functions (paths.h with its rules).
[[nodiscard]] inline std::string directory_of(std::string_view name) {
  return paths::directory_of(name, paths::native_rules);
}
[[nodiscard]] inline std::string_view last_part_of(std::string_view name) {
  return paths::last_part_of(name, paths::native_rules);
}
[[nodiscard]] inline bool equal_ignoring_case(std::string_view a, std::string_view b) {
  return paths::equal_ignoring_case(a, b);
}

/// The descriptor that a name of the form /dev/stdin, /dev/stdout,
/// /dev/stderr, /dev/fd/N or /proc/self/fd/N stands for, where the system
/// has such names and it is open; else -1.
[[nodiscard]] int named_descriptor(std::string_view name);

/// A directory held open: what is done in it stays in it whatever becomes
/// of its name meanwhile. Closed with the object.
class folder {
 public:
  folder() = default;
  folder(const folder&) = delete;
  folder& operator=(const folder&) = delete;
  ~folder() { close(); }
  /// Opens the directory `name` of the current one, making it first (for
  /// its owner only, given the current directory's owner) when it is
  /// missing; false when something else stands there (a file, a link, a
  /// directory neither the user's nor the current directory's owner's, one
  /// that its group or others may write) or it cannot be made, given that
  /// owner (then nothing of it is left) or opened.
  [[nodiscard]] bool open_or_make(const char* name);
  /// Opens the directory `name` of the current one when it is there and
  /// is judged as `open_or_make` judges it; never makes it.
  [[nodiscard]] bool open_trusted(const char* name);
  /// Opens the directory `name` of the current one when it is there.
  [[nodiscard]] bool open_existing(const char* name);
  /// Opens the directory `path`, one part after the other, never through a
  /// link (`resolve_links` gives such a path); false when a part is missing,
  /// is no directory, or became a link meanwhile.
  [[nodiscard]] bool open_path(const std::string& path);
  bool is_open() const { return dir_.handle != -1 || !dir_.path.empty(); }

  /// How looking for a name in the folder ended.
  enum class lookup { found, missing, unreadable };
  /// The entry that `wanted` designates: the exact name when an entry has
  /// it, else the one entry equal to it ignoring ASCII case. With several
  /// such entries and no exact one, or none, it is missing. Where the
  /// folder cannot be listed, only the exact name is found, and without it
  /// the answer is `unreadable`: nothing is known of what the folder holds.
  [[nodiscard]] lookup find(std::string_view wanted, std::string& found) const;
  /// That entry's name, or empty (missing or unreadable).
  [[nodiscard]] std::string find(std::string_view wanted) const;
  const std::string& name() const { return dir_.path; }
  const os::dir& dir() const { return dir_; }

 private:
  bool open_or_make(const char* name, bool make);
  /// Makes the directory `name` of the current one, gives it the current
  /// directory's owner and opens it; removes it again where it cannot.
  bool make_owned(const char* name);
  void close();
  os::dir dir_{};
};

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
  /// `info().writable` tells also whether its entry can be replaced.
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
  /// Opens the entry `name` of `in` as `open` says.
  bool open_entry(const os::dir& in, const char* name, bool follow_links, bool wait);

  int fd_ = -1;
  bool entry_only_ = false;  // `fd_` holds the entry itself, unread (os::how::inspect)
  file_info info_{};
};

/// Copies the whole file open on `from` (from its start) to the end of
/// `to`: in the kernel where the system can, else through a buffer. True
/// only when exactly the `from` file's size was copied.
[[nodiscard]] bool copy_file(int from, int to);

/// A whole file's bytes, read into a buffer of their own (never zeroed on
/// the way: the executable is large).
struct file_image {
  std::unique_ptr<std::uint8_t[]> data;
  std::size_t size = 0;
  std::span<const std::uint8_t> bytes() const { return {data.get(), size}; }
  std::string_view chars() const { return {reinterpret_cast<const char*>(data.get()), size}; }
};
/// Reads the whole file open on `fd`, from its start, into `out`, when it
/// holds exactly `expected` bytes (its size as held); false otherwise or
/// when a read fails.
[[nodiscard]] bool read_image(int fd, long long expected, file_image& out);

/// True when both open files hold the same bytes; false also when either
/// cannot be read.
[[nodiscard]] bool same_contents(int a, int b);

/// The name that `name` leads to through symbolic links, in any of its
/// parts, each relative link taken from the directory of the link: a name
/// with no link in it. Its last part may lead nowhere yet. Empty when the
/// links go round, cannot be read, a part before the last is missing, or a
/// link is another user's (see `held_file`).
[[nodiscard]] std::string resolve_links(const std::string& name);

/// The lock that keeps one run at a time on the game files of the current
/// directory: shared for readers, exclusive for a writer. It ends with the
/// object, and at the latest with the process, so nothing stale can stay.
class run_lock {
 public:
  run_lock() = default;
  run_lock(const run_lock&) = delete;
  run_lock& operator=(const run_lock&) = delete;
  ~run_lock() {
    if (handle_ != -1) os::unlock_run(handle_);
  }
  /// Takes the lock at once or not at all.
  [[nodiscard]] lock_result take(bool exclusive) { return os::lock_run(exclusive, handle_); }

 private:
  long long handle_ = -1;
};

/// True when the user may create and replace files in the current
/// directory (false on a read-only file system or without write access).
[[nodiscard]] inline bool directory_writable() { return os::directory_writable(); }

/// A new file that replaces `target` only once it is complete. It is made
/// beside the target under one fixed name (`new_file_name`), created
/// exclusively with mode 0600 and locked, written, given its owner and mode
/// through its descriptor, flushed to stable storage, renamed over the
/// target, and only then closed where the platform allows (else just
/// before), so a finished new file is never taken for a leftover. Until
/// `commit` the target stays as it was; a replacement that is not committed
/// removes its new file.
class replacement {
 public:
  /// The file `target`, a name relative to the current directory.
  explicit replacement(const std::string& target);
  /// The file `target` in `in`, which must outlive it; with `over` false,
  /// only where nothing stands under the target's name (`commit` fails
  /// otherwise, and leaves that entry as it was).
  replacement(const std::string& target, const folder& in, bool over = true);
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
  /// as it was) or the directory's flush fails (the new file then stands
  /// under the target's name, but may not outlast a power loss).
  [[nodiscard]] bool commit();
  /// `commit`, after letting go of `old`, the file being replaced, which
  /// some systems will not rename over while it is open.
  [[nodiscard]] bool commit_over(held_file& old) {
    old.close();
    return commit();
  }
  /// True once the new file stands under the target's name: after a
  /// `commit` that succeeded, or one whose rename was done but whose flush
  /// of the directory failed.
  bool renamed() const { return renamed_; }
  /// The new file's name, as the target's name was given.
  const std::string& new_name() const { return shown_new_name_; }

 private:
  /// True while the new file's name still designates the file written.
  bool still_ours() const;

  os::dir own_dir_{};     // the target's directory, when opened here
  const os::dir* dir_;    // the directory both names are in
  std::string target_;    // the target's name in it
  std::string new_name_;  // the new file's name in it
  std::string shown_new_name_;
  int fd_ = -1;
  bool created_ = false;
  bool finished_ = false;
  bool renamed_ = false;
  bool has_source_ = false;
  bool set_id_ = true;
  bool over_ = true;  // the target, when there, is replaced
  file_info source_{};
};

/// What the name of a new file adds to its target's.
inline constexpr std::string_view new_file_suffix = ".vek-new";
/// The fixed name of the new file that replaces `target`: the target's
/// name with `new_file_suffix`, shortened as `with_suffix` shortens.
[[nodiscard]] std::string new_file_name(std::string_view target);

/// `name` with `suffix` (".bak"), after its last part as the platform
/// names the entry (`paths::with_suffix` with the platform's rules).
[[nodiscard]] std::string with_suffix(std::string_view name, std::string_view suffix);

}  // namespace vek
