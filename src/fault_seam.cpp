// The fault seam's table of requests: each one counted, then refused,
// played with a quirk or passed to the platform's file. Nothing in the
// programs refers to this file, so a static link leaves it out of them.
#include "fault_seam.h"

#include <cstdlib>

#include "os_native.h"

namespace vek::fault_seam {

namespace {

namespace native = os::native;
using os::dir;
using os::error;
using os::how;
using os::lock_result;

// The 1-based number of the request to fail. Counting moves on before the comparison, so the first
// request is number 1 and the initial 0 matches none.
int fail_at = 0;
bool crash_at = false;
// Goes back to 0 only in `arm`; changing the quirks or the hook in the middle of a run keeps the
// numbering.
int count = 0;
quirks active{};
hook on_request = nullptr;

/// Counts one request; true when it is the one to fail, which then fails
/// as the system would have failed it.
bool refused(const char* request, long long fd) {
  // The hook runs ahead of the count and of any refusal or crash: during request 3 it still reads
  // 2 from `operations`, and it sees the request that is about to fail too. Handles arrive as
  // `long long` and are narrowed to the hook's `int`.
  if (on_request != nullptr) on_request(request, static_cast<int>(fd));
  ++count;
  // Equality, not "at least": after `arm(3)`, requests 1 and 2 pass, 3 fails and 4 passes again,
  // so the caller's recovery after the failure runs against the real system.
  if (count != fail_at) return false;
  if (crash_at) std::_Exit(crash_status);
  native::set_error(error::io);
  return true;
}
/// Fails with `unsupported` when the quirk `q` is set.
bool unsupported(bool q) {
  // The error is set only when the quirk applies; otherwise the one already there stays. Takes no
  // number itself, so callers ask `refused` first.
  if (q) native::set_error(error::unsupported);
  return q;
}

// The pattern of most requests below: `refused` comes first, so the request is counted and, when
// refused, never reaches the system. The `native::` prefix matters, as the wrappers bear the same
// names: a bare call could find the wrapper itself and recurse.
bool current_name(std::string& name) { return !refused("getcwd", -1) && native::current_name(name); }
int open_in(const dir& in, const char* name, how h) {
  return refused("open", -1) ? -1 : native::open_in(in, name, h);
}
int reopen(int entry, how h) { return refused("open", entry) ? -1 : native::reopen(entry, h); }
int open(const char* name, open_mode mode, unsigned perm) {
  return refused("open", -1) ? -1 : native::open(name, mode, perm);
}
bool open_dir(const dir& in, const char* name, dir& out) {
  return !refused("open", -1) && native::open_dir(in, name, out);
}
void close_dir(dir& d) {
  // Seen while its handle still names the directory; made all the same.
  static_cast<void>(refused("close", d.handle));
  native::close_dir(d);
}
bool close(int fd) {
  // Asked before the close, so that the hook gets a descriptor that is still open.
  const bool refuse = refused("close", fd);
  const bool closed = native::close(fd);  // the descriptor is gone even when refused
  // Set a second time because the real close ran after `refused` and may have left another error.
  if (refuse) native::set_error(error::io);
  return closed && !refuse;
}
long long seek(int fd, long long pos) { return refused("lseek", fd) ? -1 : native::seek(fd, pos); }
long long read(int fd, void* dest, std::size_t n) {
  return refused("read", fd) ? -1 : native::read(fd, dest, n);
}
long long write(int fd, const void* src, std::size_t n) {
  return refused("write", fd) ? -1 : native::write(fd, src, n);
}
bool flush_full(int fd) {
  // The count comes before the quirk, so a flush that the quirk turns down still takes a number.
  return !refused("fsync", fd) && !unsupported(active.full_flush_unsupported) && native::flush_full(fd);
}
bool flush_plain(int fd) { return !refused("fsync", fd) && native::flush_plain(fd); }
bool flush_dir(const dir& d, bool full) {
  // The quirk touches full flushes only; with `full` false the directory is flushed as usual.
  return !refused("fsync", d.handle) && !unsupported(full && active.full_flush_unsupported) &&
         native::flush_dir(d, full);
}
bool info(int fd, file_info& out) { return !refused("fstat", fd) && native::info(fd, out); }
bool entry_info(const dir& in, const char* name, file_info& out) {
  return !refused("lstat", in.handle) && native::entry_info(in, name, out);
}
bool dir_info(const dir& d, file_info& out) {
  return !refused("fstat", d.handle) && native::dir_info(d, out);
}
bool name_info(const char* name, file_info& out) {
  return !refused("stat", -1) && native::name_info(name, out);
}
bool read_link(const dir& in, const char* name, std::string& to) {
  return !refused("readlink", in.handle) && native::read_link(in, name, to);
}
bool list(const dir& d, std::vector<std::string>& names) {
  return !refused("getdents", d.handle) && native::list(d, names);
}
long long copy_range(int from, int to, std::size_t n) {
  // With both copy quirks set, this one wins: -1 with an error, not 0.
  if (refused("copy_file_range", from) || unsupported(active.copy_unsupported)) return -1;
  // No bytes moved and no error set, unlike the refusal above.
  if (active.copy_stops_early) return 0;
  return native::copy_range(from, to, n);
}
bool set_owner(int fd, unsigned uid, unsigned gid) {
  return !refused("fchown", fd) && native::set_owner(fd, uid, gid);
}
bool give_owner_of(const dir& in, long long handle) {
  return !refused("fchown", handle) && native::give_owner_of(in, handle);
}
bool set_mode(int fd, unsigned mode) { return !refused("fchmod", fd) && native::set_mode(fd, mode); }
bool replaceable(const dir& in, const char* name, int fd) {
  return !refused("ioctl", fd) && native::replaceable(in, name, fd);
}
bool replace(const dir& in, const char* from, const char* to) {
  return !refused("rename", -1) && native::replace(in, from, to);
}
// Reports the same request name as `replace`, so a hook cannot tell the two apart.
bool place(const dir& in, const char* from, const char* to) {
  return !refused("rename", -1) && native::place(in, from, to);
}
bool remove(const dir& in, const char* name) { return !refused("unlink", -1) && native::remove(in, name); }
bool make_dir(const dir& in, const char* name) { return !refused("mkdir", -1) && native::make_dir(in, name); }
bool remove_dir(const dir& in, const char* name) {
  return !refused("rmdir", -1) && native::remove_dir(in, name);
}
bool lock_new(int fd) {
  return !refused("flock", fd) && !unsupported(active.lock_unsupported) && native::lock_new(fd);
}
lock_result remove_leftover(const dir& in, const char* name) {
  return refused("unlink", -1) ? lock_result::unavailable : native::remove_leftover(in, name);
}
void discard_new(const dir& in, const char* name, int fd) {
  static_cast<void>(refused("unlink", fd));  // made all the same: nothing else would remove it
  native::discard_new(in, name, fd);
}
lock_result lock_run(bool exclusive, long long& handle, bool& made) {
  // The quirk answers through the result alone and sets no error here, unlike in `lock_new`.
  // Either way `handle` and `made` stay as the caller had them.
  if (refused("flock", -1) || active.lock_unsupported) return lock_result::unavailable;
  return native::lock_run(exclusive, handle, made);
}
void unlock_run(long long handle) {
  // A refusal is counted but does not keep the lock; with a crash armed, the process ends before
  // the unlock is requested.
  static_cast<void>(refused("close", handle));
  native::unlock_run(handle);
}
bool directory_writable() {
  // The quirk gives a plain false and sets no error; the request has been counted by then.
  return !refused("faccessat", -1) && !active.directory_unwritable && native::directory_writable();
}
bool writable_dir(const dir& d) {
  return !refused("faccessat", d.handle) && !active.directory_unwritable && native::writable_dir(d);
}
bool is_open(int fd) { return !refused("fstat", fd) && native::is_open(fd); }

// Designated initializers must follow the order in which `native::requests` declares its members,
// so a new request goes in at its matching place.
const native::requests seamed{
    .current_name = current_name,
    .open_in = open_in,
    .reopen = reopen,
    .open = open,
    .open_dir = open_dir,
    .close_dir = close_dir,
    .close = close,
    .seek = seek,
    .read = read,
    .write = write,
    .flush_full = flush_full,
    .flush_plain = flush_plain,
    .flush_dir = flush_dir,
    .info = info,
    .entry_info = entry_info,
    .dir_info = dir_info,
    .name_info = name_info,
    .read_link = read_link,
    .list = list,
    .copy_range = copy_range,
    .set_owner = set_owner,
    .give_owner_of = give_owner_of,
    .set_mode = set_mode,
    .replaceable = replaceable,
    .replace = replace,
    .place = place,
    .remove = remove,
    .make_dir = make_dir,
    .remove_dir = remove_dir,
    .lock_new = lock_new,
    .remove_leftover = remove_leftover,
    .discard_new = discard_new,
    .lock_run = lock_run,
    .unlock_run = unlock_run,
    .directory_writable = directory_writable,
    .writable_dir = writable_dir,
    .is_open = is_open,
};

}  // namespace

// Leaves the quirks and the hook alone. `arm(0)` only counts: if a run then shows 12 operations,
// `arm(1)` to `arm(12)` fail each of them in turn.
void arm(int n, bool crash) {
  native::use(seamed);
  fail_at = n;
  crash_at = crash;
  count = 0;
}
// Includes the refused request, which is counted before it fails.
int operations() { return count; }
// Replaces the whole set and merges nothing: a quirk left at its default in `q` is switched off.
void set_quirks(const quirks& q) {
  native::use(seamed);
  active = q;
}
void set_hook(hook h) {
  native::use(seamed);
  on_request = h;
}

}  // namespace vek::fault_seam
