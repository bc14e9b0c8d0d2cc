// The interface of os.h for the rest of the program: each request passes
// the fault seam (in test builds) and then goes to the platform's file.
// What is the same on every platform (the flush that falls back, the last
// error) is decided here, once.
#include "os.h"

#include <cstdlib>
#include <utility>

#include "os_native.h"

namespace vek::os {

namespace {
error last = error::none;
}  // namespace

void native::set_error(error e) { last = e; }
error last_error() { return last; }

// ---- The fault seam --------------------------------------------------------

#ifdef VEK_FAULT_INJECTION
}  // namespace vek::os

namespace vek::fault_seam {
namespace {
int fail_at = 0;
bool crash_at = false;
int count = 0;
quirks active{};
hook on_request = nullptr;
}  // namespace
void arm(int n, bool crash) {
  fail_at = n;
  crash_at = crash;
  count = 0;
}
int operations() { return count; }
void set_quirks(const quirks& q) { active = q; }
void set_hook(hook h) { on_request = h; }
/// Counts one request; true when it is the one to fail.
bool refused(const char* request, int fd) {
  if (on_request != nullptr) on_request(request, fd);
  ++count;
  if (count != fail_at) return false;
  if (crash_at) std::_Exit(crash_status);
  os::native::set_error(os::error::io);
  return true;
}
const quirks& now() { return active; }
}  // namespace vek::fault_seam

namespace vek::os {
namespace {
bool refused(const char* request, long long fd) { return fault_seam::refused(request, static_cast<int>(fd)); }
const fault_seam::quirks& quirks() { return fault_seam::now(); }
}  // namespace
#else
namespace {
constexpr bool refused(const char*, long long) { return false; }
constexpr fault_seam::quirks quirks() { return {}; }
}  // namespace
#endif

// A request refused by the seam fails as the system would have failed it.
#define VEK_SEAM(request, fd, failure)        \
  do {                                        \
    if (refused(request, fd)) return failure; \
  } while (false)

// ---- The requests ------------------------------------------------------------

const dir& current() { return native::current(); }
bool current_name(std::string& name) {
  VEK_SEAM("getcwd", -1, false);
  return native::current_name(name);
}

int open_in(const dir& in, const char* name, how h) {
  VEK_SEAM("open", -1, -1);
  return native::open_in(in, name, h);
}
int reopen(int entry, how h) {
  VEK_SEAM("open", entry, -1);
  return native::reopen(entry, h);
}
int open(const char* name, open_mode mode, unsigned perm) {
  VEK_SEAM("open", -1, -1);
  return native::open(name, mode, perm);
}
bool open_dir(const dir& in, const char* name, dir& out) {
  VEK_SEAM("open", -1, false);
  return native::open_dir(in, name, out);
}
void close_dir(dir& d) {
  // Seen while its handle still names the directory; made all the same.
  static_cast<void>(refused("close", d.handle));
  native::close_dir(d);
}
bool close(int fd) {
  const bool refuse = refused("close", fd);
  const bool closed = native::close(fd);  // the descriptor is gone even when refused
  if (refuse) native::set_error(error::io);
  return closed && !refuse;
}
long long seek(int fd, long long pos) {
  VEK_SEAM("lseek", fd, -1);
  return native::seek(fd, pos);
}
long long read(int fd, void* dest, std::size_t n) {
  VEK_SEAM("read", fd, -1);
  return native::read(fd, dest, n);
}
long long write(int fd, const void* src, std::size_t n) {
  VEK_SEAM("write", fd, -1);
  return native::write(fd, src, n);
}

namespace {
bool flush_full(int fd) {
  VEK_SEAM("fsync", fd, false);
  if (quirks().full_flush_unsupported) {
    native::set_error(error::unsupported);
    return false;
  }
  return native::flush_full(fd);
}
bool flush_plain(int fd) {
  VEK_SEAM("fsync", fd, false);
  return native::flush_plain(fd);
}
}  // namespace

bool flush(int fd) {
  if (flush_full(fd)) return true;
  // A file system that refuses the strongest flush still takes the
  // ordinary one, as SQLite falls back on macOS.
  return last_error() == error::unsupported && flush_plain(fd);
}
namespace {
bool flush_dir_with(const dir& d, bool full) {
  VEK_SEAM("fsync", d.handle, false);
  if (full && quirks().full_flush_unsupported) {
    native::set_error(error::unsupported);
    return false;
  }
  return native::flush_dir(d, full);
}
}  // namespace

bool flush_dir(const dir& d) {
  if (flush_dir_with(d, true)) return true;
  return last_error() == error::unsupported && flush_dir_with(d, false);
}
bool info(int fd, file_info& out) {
  VEK_SEAM("fstat", fd, false);
  return native::info(fd, out);
}
bool entry_info(const dir& in, const char* name, file_info& out) {
  VEK_SEAM("lstat", in.handle, false);
  return native::entry_info(in, name, out);
}
bool dir_info(const dir& d, file_info& out) {
  VEK_SEAM("fstat", d.handle, false);
  return native::dir_info(d, out);
}
bool name_info(const char* name, file_info& out) {
  VEK_SEAM("stat", -1, false);
  return native::name_info(name, out);
}
bool read_link(const dir& in, const char* name, std::string& to) {
  VEK_SEAM("readlink", in.handle, false);
  return native::read_link(in, name, to);
}
bool list(const dir& d, std::vector<std::string>& names) {
  VEK_SEAM("getdents", d.handle, false);
  return native::list(d, names);
}
long long copy_range(int from, int to, std::size_t n) {
  VEK_SEAM("copy_file_range", from, -1);
  if (quirks().copy_unsupported) {
    native::set_error(error::unsupported);
    return -1;
  }
  if (quirks().copy_stops_early) return 0;
  return native::copy_range(from, to, n);
}
bool set_owner(int fd, unsigned uid, unsigned gid) {
  VEK_SEAM("fchown", fd, false);
  return native::set_owner(fd, uid, gid);
}
bool give_owner_of(const dir& in, long long handle) {
  VEK_SEAM("fchown", handle, false);
  return native::give_owner_of(in, handle);
}
bool set_mode(int fd, unsigned mode) {
  VEK_SEAM("fchmod", fd, false);
  return native::set_mode(fd, mode);
}
unsigned default_mode() { return native::default_mode(); }
unsigned user() { return native::user(); }
bool replaceable(const dir& in, const char* name, int fd) {
  VEK_SEAM("ioctl", fd, false);
  return native::replaceable(in, name, fd);
}
bool replace(const dir& in, const char* from, const char* to) {
  VEK_SEAM("rename", -1, false);
  return native::replace(in, from, to);
}
bool place(const dir& in, const char* from, const char* to) {
  VEK_SEAM("rename", -1, false);
  return native::place(in, from, to);
}
bool closes_before_rename() { return native::closes_before_rename(); }
bool remove(const dir& in, const char* name) {
  VEK_SEAM("unlink", -1, false);
  return native::remove(in, name);
}
bool make_dir(const dir& in, const char* name) {
  VEK_SEAM("mkdir", -1, false);
  return native::make_dir(in, name);
}
bool remove_dir(const dir& in, const char* name) {
  VEK_SEAM("rmdir", -1, false);
  return native::remove_dir(in, name);
}
bool lock_new(int fd) {
  VEK_SEAM("flock", fd, false);
  if (quirks().lock_unsupported) {
    native::set_error(error::unsupported);
    return false;
  }
  return native::lock_new(fd);
}
lock_result remove_leftover(const dir& in, const char* name) {
  VEK_SEAM("unlink", -1, lock_result::unavailable);
  return native::remove_leftover(in, name);
}
void discard_new(const dir& in, const char* name, int fd) {
  static_cast<void>(refused("unlink", fd));  // made all the same: nothing else would remove it
  native::discard_new(in, name, fd);
}
lock_result lock_run(bool exclusive, long long& handle) {
  VEK_SEAM("flock", -1, lock_result::unavailable);
  if (quirks().lock_unsupported) return lock_result::unavailable;
  bool made = false;
  const lock_result r = native::lock_run(exclusive, handle, made);
  // A lock file made now is on stable storage, empty, before the run goes
  // on: after a power loss, bytes no one can tell under its name would be
  // taken for someone's file and stop every run.
  if (r != lock_result::taken || !made) return r;
  if (flush(static_cast<int>(handle)) && flush_dir(current())) return r;
  unlock_run(std::exchange(handle, -1));
  return lock_result::unavailable;
}
void unlock_run(long long handle) {
  static_cast<void>(refused("close", handle));
  native::unlock_run(handle);
}
bool directory_writable() {
  VEK_SEAM("faccessat", -1, false);
  if (quirks().directory_unwritable) return false;
  return native::directory_writable();
}
bool writable_dir(const dir& d) {
  VEK_SEAM("faccessat", d.handle, false);
  if (quirks().directory_unwritable) return false;
  return native::writable_dir(d);
}
void ignore_broken_pipe() { native::ignore_broken_pipe(); }
void write_bytes_as_given(int fd) { native::write_bytes_as_given(fd); }
bool is_open(int fd) {
  VEK_SEAM("fstat", fd, false);
  return native::is_open(fd);
}

}  // namespace vek::os
