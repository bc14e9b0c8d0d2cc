// The file layer's interface: every request this program makes to the
// operating system. Each platform implements it in a file of its own
// (os_posix.cpp, os_windows.cpp), with nothing of the other inside; os.cpp
// makes every request through a table that a test may replace with the
// fault seam's (fault_seam.h), so the tests can refuse any of them, or stop
// the process there, on every platform alike.
//
// Invariants:
// - nothing outside the platform files makes a system request or uses
//   std::filesystem;
// - a name is looked up relative to a directory held open (`dir`), so that
//   what the program decided on stays what it works on, as far as the
//   platform allows (POSIX: every request is made relative to the
//   directory's descriptor; Windows: the directory is held open without
//   delete sharing, so it cannot be renamed or removed meanwhile, and names
//   in it are joined to its path);
// - results that must not be ignored are [[nodiscard]]; a failed request
//   leaves its reason in `last_error`.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vek {

/// How a file is opened by name.
enum class open_mode {
  read,            // existing file, read only
  write,           // write only; created when missing, emptied when present
  create_new,      // write only; must not exist yet (created exclusively)
  update,          // existing file, read and write, never truncated
  write_existing,  // existing file, write only, never truncated
};

/// What a name designates.
enum class file_kind { missing, regular, directory, link, other };

/// The identity of a file on its system: device and inode, or volume and
/// file index. Two open files are one when their identities are equal.
struct file_id {
  std::uint64_t volume = 0;
  std::uint64_t index = 0;
  bool operator==(const file_id&) const = default;
};

/// What an open file or a directory entry is.
struct file_info {
  file_kind kind = file_kind::missing;
  long long size = 0;
  unsigned mode = 0;  // permission and set-id bits (Windows: the read-only attribute as the write bits)
  unsigned uid = 0;
  unsigned gid = 0;
  file_id id{};
  bool writable = false;  // the user may write it (never without a write bit)
  bool via_link = false;  // the name that was opened is a symbolic link
};

namespace os {

/// Why the last request failed.
enum class error { none, not_found, exists, busy, access, loop, not_directory, unsupported, io, other };
/// The reason of the last failed request.
[[nodiscard]] error last_error();

/// A directory held open; names in it are looked up relative to it.
struct dir {
  long long handle = -1;  // the platform's: a descriptor, or a handle
  std::string path;       // as it was reached, for the platforms that join names
};
/// The current directory, as a `dir` that needs no closing.
[[nodiscard]] const dir& current();
/// The current directory's own name: the last part of its path with the
/// links on the way resolved; false when the system cannot tell.
[[nodiscard]] bool current_name(std::string& name);

/// How an entry is opened.
enum class how {
  read,          // read only; a FIFO does not hold the open
  read_waiting,  // read only; a FIFO waits for its writer
  read_linked,   // read only, a last part that is a link followed; a FIFO does not hold the open
  inspect,       // the entry itself, to be judged: neither read nor followed, and no
                 // open of a FIFO or device takes place (`unsupported` where the
                 // system cannot open an entry so)
  write,         // an existing entry, write only, never truncated
  create,        // a new file, read and write, created exclusively, private (0600)
};
/// Opens the entry `name` of `in`, never through a symbolic link (but
/// with `read_linked`): a descriptor, or -1.
[[nodiscard]] int open_in(const dir& in, const char* name, how h);
/// Opens to read (`how::read`, `how::read_waiting`) or to write
/// (`how::write`) the very file that `entry`, opened with `how::inspect`,
/// holds, whatever its name designates now: a descriptor, or -1
/// (`unsupported` where the system cannot).
[[nodiscard]] int reopen(int entry, how h);
/// Opens `name` (relative to the current directory), links followed: a
/// descriptor, or -1. `perm` are the permission bits of a file created.
[[nodiscard]] int open(const char* name, open_mode mode, unsigned perm = 0666);
/// Opens the directory `name` of `in`, never through a link; where it may
/// not be read, only to reach what is in it. False when it is no directory.
[[nodiscard]] bool open_dir(const dir& in, const char* name, dir& out);
/// Closes a directory opened by `open_dir`.
void close_dir(dir& d);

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
/// Makes the entries of `d` (creates, renames, removals) durable; true
/// where the system has nothing to flush or cannot flush a directory.
[[nodiscard]] bool flush_dir(const dir& d);
/// What the open file `fd` is; false when the system cannot tell.
[[nodiscard]] bool info(int fd, file_info& out);
/// What the entry `name` of `in` is, a link not followed (kind `link`);
/// false with `not_found` when there is none.
[[nodiscard]] bool entry_info(const dir& in, const char* name, file_info& out);
/// What the directory `d` itself is.
[[nodiscard]] bool dir_info(const dir& d, file_info& out);
/// What `name` designates, links followed; false when nothing is there.
[[nodiscard]] bool name_info(const char* name, file_info& out);
/// The text of the link `name` of `in`; false when it is none.
[[nodiscard]] bool read_link(const dir& in, const char* name, std::string& to);
/// The names of the entries of `d`, "." and ".." left out; false when the
/// directory cannot be read (then nothing is known of what it holds).
[[nodiscard]] bool list(const dir& d, std::vector<std::string>& names);

/// Copies up to `n` bytes from the position of `from` to that of `to` in
/// the kernel: the count, 0 when the system copied nothing, -1 with
/// `unsupported` where it cannot (the caller then copies through a buffer).
[[nodiscard]] long long copy_range(int from, int to, std::size_t n);
/// Gives the file open on `fd` the owner `uid` and group `gid`.
[[nodiscard]] bool set_owner(int fd, unsigned uid, unsigned gid);
/// Gives the entry that this run has just made in `in` and holds open
/// (`handle`: a file's descriptor, or a directory's handle) the owner and
/// group of `in`, as everything the programs make and keep in the game
/// directory must have, so that its owner can still use and remove it when
/// root made it. False when that owner cannot be given: root refused it (a
/// quota, an owner its namespace does not map), or a user other than the
/// directory's owner made the entry, which no user can give away; the
/// group alone is given where it can be (a user outside the directory's
/// group keeps their own). True where files have no owners.
[[nodiscard]] bool give_owner_of(const dir& in, long long handle);
/// Gives the file open on `fd` the permission bits `mode`.
[[nodiscard]] bool set_mode(int fd, unsigned mode);
/// The permission bits a file created now gets (the umask applied).
[[nodiscard]] unsigned default_mode();
/// The user this program runs as (0 on systems without users).
[[nodiscard]] unsigned user();

/// Whether the entry `name` of `in` (a file open on `fd`, or a link, -1)
/// can be replaced by a rename: not immutable, nothing mounted on it, no
/// other program holding it open without sharing its deletion, the sticky
/// rule of its directory for the entry's owner.
[[nodiscard]] bool replaceable(const dir& in, const char* name, int fd);
/// Renames the entry `from` of `in` over `to` of `in`, the old `to` gone
/// at once; the attributes that the platform keeps by name (Windows: the
/// old file's) go with it. False when it fails (then `to` is as it was).
[[nodiscard]] bool replace(const dir& in, const char* from, const char* to);
/// Renames the entry `from` of `in` to `to`, never over an entry: false,
/// with `exists`, when `to` is there (it is then as it was).
[[nodiscard]] bool place(const dir& in, const char* from, const char* to);
/// True where a file that is open cannot be renamed over another, nor be
/// renamed over: a replacement then closes both first.
[[nodiscard]] bool closes_before_rename();
/// Removes the entry `name` of `in`.
[[nodiscard]] bool remove(const dir& in, const char* name);
/// Makes the directory `name` in `in`, for its owner only.
[[nodiscard]] bool make_dir(const dir& in, const char* name);
/// Removes the empty directory `name` of `in`.
[[nodiscard]] bool remove_dir(const dir& in, const char* name);

/// How taking a lock ended.
enum class lock_result {
  taken,
  busy,         // another run holds it
  unavailable,  // the system could not lock (no lock service, no access, something else under the lock's
                // name)
  denied,       // this user may not hold the lock: only the directory's owner may open or make its file
};
/// The file that holds the run lock in the game directory. On POSIX it
/// stays there, empty, of the directory's owner and mode 0600, so that no
/// one who may only read the directory can open it to hold the lock; on
/// Windows it is hidden and goes with its last handle. Each build takes
/// the other's empty file for a lock.
inline constexpr const char* lock_file = "vek.lock";
/// Locks the new file open on `fd` at once, so that no other run takes it
/// for a leftover; the lock ends with the descriptor.
[[nodiscard]] bool lock_new(int fd);
/// Removes the entry `name` of `in` when it is a leftover, a new file that
/// no run holds any more: `taken` when it is gone (or was never there),
/// `busy` when a run still writes it.
[[nodiscard]] lock_result remove_leftover(const dir& in, const char* name);
/// Gives up the new file `name` of `in`, open on `fd` (or -1): it is
/// removed and closed, in the order the platform needs, and only when the
/// name still designates it.
void discard_new(const dir& in, const char* name, int fd);
/// The lock that keeps one run at a time on the game files of the current
/// directory, shared or exclusive, on its file `lock_file` (made when it is
/// missing, given the directory's owner, and removed again when that owner
/// cannot be given); `handle` holds it until `unlock`.
[[nodiscard]] lock_result lock_run(bool exclusive, long long& handle);
void unlock_run(long long handle);
/// True when the user may create and replace files in the current
/// directory (false on a read-only file system or without write access).
[[nodiscard]] bool directory_writable();
/// The same for the directory `d`, told without leaving anything in it.
[[nodiscard]] bool writable_dir(const dir& d);

/// A write to a reader that has gone fails instead of ending the process.
void ignore_broken_pipe();
/// Bytes written to `fd`, a descriptor the program did not open (standard
/// output), go out as they are: no line end is turned into CR LF on the way.
void write_bytes_as_given(int fd);
/// True when `fd` is an open descriptor.
[[nodiscard]] bool is_open(int fd);

}  // namespace os

}  // namespace vek
