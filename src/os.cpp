// The interface of os.h for the rest of the program: each request that can
// fail goes straight to the platform's file, or through the fault seam's
// table once a test has set it (os_native.h). What is the same on every
// platform (the flush that falls back, the lock file made durable, the last
// error) is decided here, once, above the seam, so that the seam sees each
// request that it makes.
#include "os.h"

#include <utility>

#include "os_native.h"

namespace vek::os {

namespace {
// One reason for the whole process, set by the platform files, the seam and the quirks alike.
// Nothing in this file puts it back to `none` after a success, so it means something only right
// after a request that failed.
error last = error::none;
}  // namespace

void native::set_error(error e) { last = e; }
error last_error() { return last; }

// ---- The seam's table, when a test has set it --------------------------------

namespace {
// The fault seam's table once a test has set it, and each request then goes
// through it; until then none, and each request goes straight to the
// platform's file, called as directly as if there were no seam. Written by
// nothing but `use`, which the programs never call.
const native::requests* in_use = nullptr;

/// Makes the request `call` of the platform's file, or the table's `entry`
/// in its place when a table is in use.
template <auto call, auto entry, typename... Args>
auto request(Args&&... args) {
  if (in_use == nullptr) [[likely]]
    return call(std::forward<Args>(args)...);
  return (in_use->*entry)(std::forward<Args>(args)...);
}
}  // namespace

void native::use(const requests& r) { in_use = &r; }

// The request `name`: the platform's function, or the table's entry of that name.
#define VEK_REQUEST(name) request<native::name, &native::requests::name>

// ---- The requests ------------------------------------------------------------

const dir& current() { return native::current(); }
bool current_name(std::string& name) { return VEK_REQUEST(current_name)(name); }

int open_in(const dir& in, const char* name, how h) { return VEK_REQUEST(open_in)(in, name, h); }
int reopen(int entry, how h) { return VEK_REQUEST(reopen)(entry, h); }
int open(const char* name, open_mode mode, unsigned perm) { return VEK_REQUEST(open)(name, mode, perm); }
bool open_dir(const dir& in, const char* name, dir& out) { return VEK_REQUEST(open_dir)(in, name, out); }
void close_dir(dir& d) { VEK_REQUEST(close_dir)(d); }
bool close(int fd) { return VEK_REQUEST(close)(fd); }
long long seek(int fd, long long pos) { return VEK_REQUEST(seek)(fd, pos); }
long long read(int fd, void* dest, std::size_t n) { return VEK_REQUEST(read)(fd, dest, n); }
long long write(int fd, const void* src, std::size_t n) { return VEK_REQUEST(write)(fd, src, n); }

bool flush(int fd) {
  if (VEK_REQUEST(flush_full)(fd)) return true;
  // A file system that refuses the strongest flush still takes the
  // ordinary one, as SQLite falls back on macOS.
  return last_error() == error::unsupported && VEK_REQUEST(flush_plain)(fd);
}
bool flush_dir(const dir& d) {
  if (VEK_REQUEST(flush_dir)(d, true)) return true;
  return last_error() == error::unsupported && VEK_REQUEST(flush_dir)(d, false);
}
bool info(int fd, file_info& out) { return VEK_REQUEST(info)(fd, out); }
bool entry_info(const dir& in, const char* name, file_info& out) {
  return VEK_REQUEST(entry_info)(in, name, out);
}
bool dir_info(const dir& d, file_info& out) { return VEK_REQUEST(dir_info)(d, out); }
bool name_info(const char* name, file_info& out) { return VEK_REQUEST(name_info)(name, out); }
bool read_link(const dir& in, const char* name, std::string& to) {
  return VEK_REQUEST(read_link)(in, name, to);
}
bool list(const dir& d, std::vector<std::string>& names) { return VEK_REQUEST(list)(d, names); }
long long copy_range(int from, int to, std::size_t n) { return VEK_REQUEST(copy_range)(from, to, n); }
bool set_owner(int fd, unsigned uid, unsigned gid) { return VEK_REQUEST(set_owner)(fd, uid, gid); }
bool give_owner_of(const dir& in, long long handle) { return VEK_REQUEST(give_owner_of)(in, handle); }
bool set_mode(int fd, unsigned mode) { return VEK_REQUEST(set_mode)(fd, mode); }
unsigned default_mode() { return native::default_mode(); }
unsigned user() { return native::user(); }
bool replaceable(const dir& in, const char* name, int fd) { return VEK_REQUEST(replaceable)(in, name, fd); }
bool replace(const dir& in, const char* from, const char* to) { return VEK_REQUEST(replace)(in, from, to); }
bool place(const dir& in, const char* from, const char* to) { return VEK_REQUEST(place)(in, from, to); }
bool closes_before_rename() { return native::closes_before_rename(); }
bool remove(const dir& in, const char* name) { return VEK_REQUEST(remove)(in, name); }
bool make_dir(const dir& in, const char* name) { return VEK_REQUEST(make_dir)(in, name); }
bool remove_dir(const dir& in, const char* name) { return VEK_REQUEST(remove_dir)(in, name); }
bool lock_new(int fd) { return VEK_REQUEST(lock_new)(fd); }
lock_result remove_leftover(const dir& in, const char* name) {
  return VEK_REQUEST(remove_leftover)(in, name);
}
void discard_new(const dir& in, const char* name, int fd) { VEK_REQUEST(discard_new)(in, name, fd); }
lock_result lock_run(bool exclusive, long long& handle) {
  bool made = false;
  const lock_result r = VEK_REQUEST(lock_run)(exclusive, handle, made);
  // A lock file made now is on stable storage, empty, before the run goes
  // on: after a power loss, bytes no one can tell under its name would be
  // taken for someone's file and stop every run.
  if (r != lock_result::taken || !made) return r;
  if (flush(static_cast<int>(handle)) && flush_dir(current())) return r;
  unlock_run(std::exchange(handle, -1));
  return lock_result::unavailable;
}
void unlock_run(long long handle) { VEK_REQUEST(unlock_run)(handle); }
bool directory_writable() { return VEK_REQUEST(directory_writable)(); }
bool writable_dir(const dir& d) { return VEK_REQUEST(writable_dir)(d); }
void ignore_broken_pipe() { native::ignore_broken_pipe(); }
void write_bytes_as_given(int fd) { native::write_bytes_as_given(fd); }
bool is_open(int fd) { return VEK_REQUEST(is_open)(fd); }

}  // namespace vek::os
