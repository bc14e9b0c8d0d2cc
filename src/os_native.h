// What each platform's file (os_posix.cpp, os_windows.cpp) defines: the
// requests of os.h as the system makes them. os.cpp calls them, or, once a
// test has set the fault seam (fault_seam.h), the seam's table of requests
// in their place, as SQLite calls the system through a table that a test
// may replace. A failure records its reason with `set_error`.
#pragma once

#include "os.h"

namespace vek::os::native {

/// Records why a request failed, for `last_error`.
void set_error(error e);

const dir& current();
bool current_name(std::string& name);
int open_in(const dir& in, const char* name, how h);
int reopen(int entry, how h);
int open(const char* name, open_mode mode, unsigned perm);
bool open_dir(const dir& in, const char* name, dir& out);
void close_dir(dir& d);
bool close(int fd);
long long seek(int fd, long long pos);
long long read(int fd, void* dest, std::size_t n);
long long write(int fd, const void* src, std::size_t n);
/// The strongest flush the system has; `unsupported` where the file
/// system refuses it.
bool flush_full(int fd);
/// The ordinary flush.
bool flush_plain(int fd);
/// The flush of a directory's entries, the strongest (`full`) or the
/// ordinary one; true where the file system cannot flush a directory.
bool flush_dir(const dir& d, bool full);
bool info(int fd, file_info& out);
bool entry_info(const dir& in, const char* name, file_info& out);
bool dir_info(const dir& d, file_info& out);
bool name_info(const char* name, file_info& out);
bool read_link(const dir& in, const char* name, std::string& to);
bool list(const dir& d, std::vector<std::string>& names);
long long copy_range(int from, int to, std::size_t n);
bool set_owner(int fd, unsigned uid, unsigned gid);
bool give_owner_of(const dir& in, long long handle);
bool set_mode(int fd, unsigned mode);
unsigned default_mode();
unsigned user();
bool replaceable(const dir& in, const char* name, int fd);
bool replace(const dir& in, const char* from, const char* to);
bool place(const dir& in, const char* from, const char* to);
bool closes_before_rename();
bool remove(const dir& in, const char* name);
bool make_dir(const dir& in, const char* name);
bool remove_dir(const dir& in, const char* name);
bool lock_new(int fd);
lock_result remove_leftover(const dir& in, const char* name);
void discard_new(const dir& in, const char* name, int fd);
/// `made` tells whether the run made the lock's file just now.
lock_result lock_run(bool exclusive, long long& handle, bool& made);
void unlock_run(long long handle);
bool directory_writable();
bool writable_dir(const dir& d);
void ignore_broken_pipe();
void write_bytes_as_given(int fd);
bool is_open(int fd);

/// The requests that a test may stand between the library and the system,
/// each with the signature of the function of the same name above.
struct requests {
  bool (*current_name)(std::string& name);
  int (*open_in)(const dir& in, const char* name, how h);
  int (*reopen)(int entry, how h);
  int (*open)(const char* name, open_mode mode, unsigned perm);
  bool (*open_dir)(const dir& in, const char* name, dir& out);
  void (*close_dir)(dir& d);
  bool (*close)(int fd);
  long long (*seek)(int fd, long long pos);
  long long (*read)(int fd, void* dest, std::size_t n);
  long long (*write)(int fd, const void* src, std::size_t n);
  bool (*flush_full)(int fd);
  bool (*flush_plain)(int fd);
  bool (*flush_dir)(const dir& d, bool full);
  bool (*info)(int fd, file_info& out);
  bool (*entry_info)(const dir& in, const char* name, file_info& out);
  bool (*dir_info)(const dir& d, file_info& out);
  bool (*name_info)(const char* name, file_info& out);
  bool (*read_link)(const dir& in, const char* name, std::string& to);
  bool (*list)(const dir& d, std::vector<std::string>& names);
  long long (*copy_range)(int from, int to, std::size_t n);
  bool (*set_owner)(int fd, unsigned uid, unsigned gid);
  bool (*give_owner_of)(const dir& in, long long handle);
  bool (*set_mode)(int fd, unsigned mode);
  bool (*replaceable)(const dir& in, const char* name, int fd);
  bool (*replace)(const dir& in, const char* from, const char* to);
  bool (*place)(const dir& in, const char* from, const char* to);
  bool (*remove)(const dir& in, const char* name);
  bool (*make_dir)(const dir& in, const char* name);
  bool (*remove_dir)(const dir& in, const char* name);
  bool (*lock_new)(int fd);
  lock_result (*remove_leftover)(const dir& in, const char* name);
  void (*discard_new)(const dir& in, const char* name, int fd);
  lock_result (*lock_run)(bool exclusive, long long& handle, bool& made);
  void (*unlock_run)(long long handle);
  bool (*directory_writable)();
  bool (*writable_dir)(const dir& d);
  bool (*is_open)(int fd);
};

/// Makes every request through `r` from now on, in place of the functions
/// above. Called only by the fault seam, itself called only by tests.
void use(const requests& r);

}  // namespace vek::os::native
