// The file layer on Windows: the requests of os.h made through the C
// runtime's descriptors (so that the rest of the program works on the same
// kind of handle as on POSIX) and the Win32 calls behind them.
//
// What Windows cannot close that POSIX does: there are no directory
// descriptors to open names relative to, so a directory is held open
// without delete sharing (it cannot be renamed or removed meanwhile) and
// names in it are joined to its path; symbolic links and junctions are
// followed like any name (no owner tells a neighbour's link from the
// user's own); a new file is kept from other runs by its sharing mode
// rather than by a lock, and must be closed before it is renamed.
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <windows.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>

#include "os_native.h"
#include "paths.h"

namespace vek::os::native {

namespace {

constexpr int o_common = O_BINARY | O_NOINHERIT;
constexpr DWORD share_all = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

/// The reason of the last Win32 failure, recorded; false, for the caller.
bool failed_win() {
  switch (::GetLastError()) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_NAME: set_error(error::not_found); break;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS: set_error(error::exists); break;
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION: set_error(error::busy); break;
    case ERROR_ACCESS_DENIED:
    case ERROR_WRITE_PROTECT: set_error(error::access); break;
    case ERROR_DIRECTORY: set_error(error::not_directory); break;
    case ERROR_NOT_SUPPORTED:
    case ERROR_INVALID_FUNCTION: set_error(error::unsupported); break;
    default: set_error(error::other); break;
  }
  return false;
}

/// The reason of the last C runtime failure, recorded; false.
bool failed_crt() {
  switch (errno) {
    case ENOENT: set_error(error::not_found); break;
    case EEXIST: set_error(error::exists); break;
    case EACCES: set_error(error::access); break;
    default: set_error(error::other); break;
  }
  return false;
}

/// The handle that the C runtime, and `dir`, keep as an integer.
HANDLE as_handle(long long h) {
  return reinterpret_cast<HANDLE>(static_cast<intptr_t>(h));  // NOLINT(performance-no-int-to-ptr)
}
HANDLE handle_of(int fd) { return as_handle(::_get_osfhandle(fd)); }
HANDLE handle_of(const dir& d) { return as_handle(d.handle); }

/// The name of the entry `name` of `in` as Windows resolves it.
std::string in_dir(const dir& in, const char* name) {
  if (in.path.empty() || in.path == ".") return name;
  return paths::joined(in.path, name, paths::windows_rules);
}

/// A descriptor of the C runtime for the handle `h`, which it then owns.
int descriptor_for(HANDLE h, int flags) {
  if (h == INVALID_HANDLE_VALUE) {
    failed_win();
    return -1;
  }
  const int fd = ::_open_osfhandle(reinterpret_cast<intptr_t>(h), flags);
  if (fd < 0) {
    ::CloseHandle(h);
    set_error(error::other);
  }
  return fd;
}

void fill(const BY_HANDLE_FILE_INFORMATION& fi, file_info& out) {
  const bool is_dir = (fi.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  const bool read_only = (fi.dwFileAttributes & FILE_ATTRIBUTE_READONLY) != 0;
  out.kind = is_dir ? file_kind::directory : file_kind::regular;
  out.size = static_cast<long long>((static_cast<std::uint64_t>(fi.nFileSizeHigh) << 32) | fi.nFileSizeLow);
  // No permission bits here: a directory counts as its owner's alone, a
  // file as writable unless it has the read-only attribute.
  out.mode = is_dir ? 0700U : read_only ? 0444U : 0666U;
  out.uid = 0;
  out.gid = 0;
  out.id = {fi.dwVolumeSerialNumber,
            (static_cast<std::uint64_t>(fi.nFileIndexHigh) << 32) | fi.nFileIndexLow};
  out.writable = out.kind == file_kind::regular && !read_only;
  out.via_link = false;
}

/// What the file open on `h` is: a file on a disk, or a device or pipe.
bool info_of(HANDLE h, file_info& out) {
  out = {};
  const DWORD type = ::GetFileType(h);
  if (type != FILE_TYPE_DISK) {
    out.kind =
        type == FILE_TYPE_UNKNOWN && ::GetLastError() != NO_ERROR ? file_kind::missing : file_kind::other;
    if (out.kind == file_kind::missing) return failed_win();
    return true;
  }
  BY_HANDLE_FILE_INFORMATION fi{};
  if (::GetFileInformationByHandle(h, &fi) == 0) return failed_win();
  fill(fi, out);
  return true;
}

/// What `name` is, opened only to be looked at.
bool info_by_name(const std::string& name, file_info& out) {
  HANDLE h =
      ::CreateFileA(name.c_str(), 0, share_all, nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) return failed_win();
  const bool ok = info_of(h, out);
  ::CloseHandle(h);
  return ok;
}

}  // namespace

const dir& current() {
  static const dir here{-1, "."};
  return here;
}

/// The path of the directory open on `h` as the system resolves it: with
/// the links and junctions on the way followed, and long names for short.
bool final_path(HANDLE h, std::string& path) {
  path.assign(MAX_PATH, '\0');
  DWORD got =
      ::GetFinalPathNameByHandleA(h, path.data(), static_cast<DWORD>(path.size()), FILE_NAME_NORMALIZED);
  if (got >= path.size()) {
    path.assign(got, '\0');
    got = ::GetFinalPathNameByHandleA(h, path.data(), got, FILE_NAME_NORMALIZED);
  }
  if (got == 0 || got >= path.size()) return failed_win();
  path.resize(got);
  return true;
}

bool current_name(std::string& name) {
  // The directory's own name: entered through a link or a junction, the
  // current directory's path ends in the link's name, and its ".." is the
  // link's directory.
  HANDLE h = ::CreateFileA(".", 0, share_all, nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h != INVALID_HANDLE_VALUE) {
    std::string path;
    const bool resolved = final_path(h, path);
    ::CloseHandle(h);
    if (resolved) {
      name = std::string(paths::last_part_of(path, paths::windows_rules));
      return true;
    }
  }
  // Where the system cannot resolve it (some network drives), the path
  // the directory was entered by.
  const DWORD size = ::GetCurrentDirectoryA(0, nullptr);
  if (size == 0) return failed_win();
  std::string path(size, '\0');
  const DWORD got = ::GetCurrentDirectoryA(size, path.data());
  if (got == 0 || got >= size) return failed_win();
  path.resize(got);
  name = std::string(paths::last_part_of(path, paths::windows_rules));
  return true;
}

int open_in(const dir& in, const char* name, how h) {
  const std::string path = in_dir(in, name);
  switch (h) {
    case how::read:
    case how::read_waiting:
    case how::read_linked:
      // Shared for deletion: the check that nobody holds the file, and the
      // rename over it, must not be stopped by this program's own handle.
      return descriptor_for(::CreateFileA(path.c_str(), GENERIC_READ, share_all, nullptr, OPEN_EXISTING,
                                          FILE_ATTRIBUTE_NORMAL, nullptr),
                            O_RDONLY | o_common);
    case how::write:
      return descriptor_for(::CreateFileA(path.c_str(), GENERIC_WRITE, share_all, nullptr, OPEN_EXISTING,
                                          FILE_ATTRIBUTE_NORMAL, nullptr),
                            O_WRONLY | o_common);
    case how::create:
      // Shared for reading only: no other run can remove or write it while
      // it is open, which is what a lock does on POSIX.
      return descriptor_for(::CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ,
                                          nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr),
                            O_RDWR | o_common);
    case how::inspect: break;  // see `reopen`
  }
  set_error(error::unsupported);
  return -1;
}

// An entry is not opened apart from its file here: the program judges the
// file it opens by its identity instead.
int reopen(int, how) {
  set_error(error::unsupported);
  return -1;
}

int open(const char* name, open_mode mode, unsigned perm) {
  static_cast<void>(perm);  // no permission bits here
  int flags = o_common;
  switch (mode) {
    case open_mode::read: flags |= O_RDONLY; break;
    case open_mode::write: flags |= O_WRONLY | O_CREAT | O_TRUNC; break;
    case open_mode::create_new: flags |= O_WRONLY | O_CREAT | O_EXCL; break;
    case open_mode::update: flags |= O_RDWR; break;
    case open_mode::write_existing: flags |= O_WRONLY; break;
  }
  const int fd = ::_open(name, flags, _S_IREAD | _S_IWRITE);
  if (fd < 0) failed_crt();
  return fd;
}

bool open_dir(const dir& in, const char* name, dir& out) {
  const std::string path = in_dir(in, name);
  // Without delete sharing: while it is held, nobody renames or removes it.
  HANDLE h = ::CreateFileA(path.c_str(), FILE_LIST_DIRECTORY, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                           OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) return failed_win();
  file_info fi{};
  if (!info_of(h, fi) || fi.kind != file_kind::directory) {
    ::CloseHandle(h);
    set_error(error::not_directory);
    return false;
  }
  out.handle = reinterpret_cast<long long>(h);
  out.path = path;
  return true;
}

void close_dir(dir& d) {
  if (d.handle != -1) ::CloseHandle(handle_of(d));
  d.handle = -1;
}

bool close(int fd) { return ::_close(fd) == 0 || failed_crt(); }

long long seek(int fd, long long pos) {
  const long long r = ::_lseeki64(fd, pos, SEEK_SET);
  if (r < 0) failed_crt();
  return r;
}

long long read(int fd, void* dest, std::size_t n) {
  const int r = ::_read(fd, dest, static_cast<unsigned>(std::min<std::size_t>(n, 1U << 30)));
  if (r < 0) failed_crt();
  return r;
}

long long write(int fd, const void* src, std::size_t n) {
  const int r = ::_write(fd, src, static_cast<unsigned>(std::min<std::size_t>(n, 1U << 30)));
  if (r < 0) failed_crt();
  return r;
}

// FlushFileBuffers reaches the medium: there is no weaker flush to fall
// back on.
bool flush_full(int fd) { return ::_commit(fd) == 0 || failed_crt(); }
bool flush_plain(int fd) { return flush_full(fd); }
// A rename is written through (see `replace`): a directory has nothing
// left to flush.
bool flush_dir(const dir&, bool) { return true; }

bool info(int fd, file_info& out) {
  HANDLE h = handle_of(fd);
  if (h == INVALID_HANDLE_VALUE) {
    set_error(error::other);
    return false;
  }
  return info_of(h, out);
}

bool entry_info(const dir& in, const char* name, file_info& out) {
  return info_by_name(in_dir(in, name), out);
}

bool dir_info(const dir& d, file_info& out) {
  if (d.handle == -1) return info_by_name(d.path, out);
  return info_of(handle_of(d), out);
}

bool name_info(const char* name, file_info& out) { return info_by_name(name, out); }

bool read_link(const dir&, const char*, std::string&) {
  set_error(error::unsupported);  // links are followed like any name here
  return false;
}

bool list(const dir& d, std::vector<std::string>& names) {
  names.clear();
  WIN32_FIND_DATAA e{};
  HANDLE h = ::FindFirstFileA(in_dir(d, "*").c_str(), &e);
  if (h == INVALID_HANDLE_VALUE) return ::GetLastError() == ERROR_FILE_NOT_FOUND || failed_win();
  do {
    const std::string_view n = e.cFileName;
    if (n != "." && n != "..") names.emplace_back(n);
  } while (::FindNextFileA(h, &e) != 0);
  const bool whole = ::GetLastError() == ERROR_NO_MORE_FILES;
  if (!whole) failed_win();
  ::FindClose(h);
  return whole;
}

long long copy_range(int, int, std::size_t) {
  set_error(error::unsupported);  // no in-kernel copy: the caller uses a buffer
  return -1;
}

// Files have no owner or permission bits to give here; the attributes
// that Windows keeps go over at the rename.
bool set_owner(int, unsigned, unsigned) { return true; }
bool give_owner_of(const dir&, long long) { return true; }
bool set_mode(int, unsigned) { return true; }
unsigned default_mode() { return 0666U; }
unsigned user() { return 0; }

bool replaceable(const dir& in, const char* name, int) {
  // One that another program holds open without sharing its deletion
  // could not be renamed over after all the work.
  HANDLE h = ::CreateFileA(in_dir(in, name).c_str(), DELETE, share_all, nullptr, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return ::GetLastError() != ERROR_SHARING_VIOLATION;
  ::CloseHandle(h);
  return true;
}

bool replace(const dir& in, const char* from, const char* to) {
  const std::string source = in_dir(in, from);
  const std::string target = in_dir(in, to);
  // The old file's attributes (hidden, system, archive) go to the new one;
  // read-only would keep the next translation out.
  const DWORD attrs = ::GetFileAttributesA(target.c_str());
  if (attrs != INVALID_FILE_ATTRIBUTES)
    ::SetFileAttributesA(source.c_str(), attrs & ~FILE_ATTRIBUTE_READONLY);
  // Without COPY_ALLOWED the move stays a rename on the one volume, and
  // WRITE_THROUGH returns only once it is on the disk.
  // Another program that glances at the target (a virus scanner, a file
  // indexer) holds it for a moment: a few tries wait that out.
  constexpr DWORD flags = MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH;
  for (int tries = 1;; ++tries) {
    if (::MoveFileExA(source.c_str(), target.c_str(), flags) != 0) return true;
    const DWORD e = ::GetLastError();
    if (tries == 5 || (e != ERROR_ACCESS_DENIED && e != ERROR_SHARING_VIOLATION)) return failed_win();
    ::Sleep(20);
  }
}

bool place(const dir& in, const char* from, const char* to) {
  return ::MoveFileExA(in_dir(in, from).c_str(), in_dir(in, to).c_str(), MOVEFILE_WRITE_THROUGH) != 0 ||
         failed_win();
}

bool closes_before_rename() { return true; }

bool remove(const dir& in, const char* name) {
  return ::DeleteFileA(in_dir(in, name).c_str()) != 0 || failed_win();
}

bool make_dir(const dir& in, const char* name) {
  return ::CreateDirectoryA(in_dir(in, name).c_str(), nullptr) != 0 || failed_win();
}

bool remove_dir(const dir& in, const char* name) {
  return ::RemoveDirectoryA(in_dir(in, name).c_str()) != 0 || failed_win();
}

bool lock_new(int) { return true; }  // its sharing mode already keeps other runs out

lock_result remove_leftover(const dir& in, const char* name) {
  // A new file that a run still has open cannot be removed: that run is
  // still writing it.
  if (::DeleteFileA(in_dir(in, name).c_str()) != 0) return lock_result::taken;
  const DWORD e = ::GetLastError();
  if (e == ERROR_FILE_NOT_FOUND || e == ERROR_PATH_NOT_FOUND) return lock_result::taken;
  failed_win();
  // Anything else in its place (a directory, a read-only file) is no
  // leftover of a run: the exclusive create that follows refuses it.
  return e == ERROR_SHARING_VIOLATION ? lock_result::busy : lock_result::unavailable;
}

void discard_new(const dir& in, const char* name, int fd) {
  // Closed first: Windows removes no file that is open without delete
  // sharing, and this one is.
  if (fd >= 0) ::_close(fd);
  static_cast<void>(::DeleteFileA(in_dir(in, name).c_str()));
}

namespace {
// The same name as the POSIX build's lock file, which is empty as this
// one is: each build takes the other's file for a lock (a shared partition,
// or a Windows run's file whose deletion on close never happened).
constexpr const char* lock_name = lock_file;
constexpr DWORD lock_attributes = FILE_ATTRIBUTE_HIDDEN | FILE_FLAG_DELETE_ON_CLOSE;

/// What stands under the name `vek.lock`.
enum class lock_file { none, a_runs, foreign };

/// A run's lock is an empty file; anything else under that name (a script
/// written there, a directory) is someone's, which an open that deletes on
/// close would take away.
lock_file what_is_there() {
  WIN32_FILE_ATTRIBUTE_DATA a{};
  if (::GetFileAttributesExA(lock_name, GetFileExInfoStandard, &a) == 0) {
    const DWORD e = ::GetLastError();
    // One being deleted as its run ends cannot be looked at either.
    return e == ERROR_FILE_NOT_FOUND ? lock_file::none : lock_file::a_runs;
  }
  // (Not by its hidden attribute: a file system that keeps no such
  // attribute, as Wine's on Linux may, drops it.)
  const bool runs =
      (a.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0 && a.nFileSizeHigh == 0 && a.nFileSizeLow == 0;
  return runs ? lock_file::a_runs : lock_file::foreign;
}

/// The lock file opened with `access` and `share`: made new where none is
/// there, joined where a run holds one, never someone's file of that name;
/// one that another run's end takes away meanwhile is tried again.
HANDLE open_lock(DWORD access, DWORD share) {
  for (int tries = 0; tries < 50; ++tries) {
    HANDLE h = ::CreateFileA(lock_name, access, share, nullptr, CREATE_NEW, lock_attributes, nullptr);
    if (h != INVALID_HANDLE_VALUE) return h;
    const DWORD made = ::GetLastError();
    if (made == ERROR_ACCESS_DENIED) {
      // A directory that takes no new file, or a run's lock being deleted
      // as that run ends: the latter is waited out.
      if (what_is_there() != lock_file::a_runs) {
        ::SetLastError(ERROR_ACCESS_DENIED);
        return INVALID_HANDLE_VALUE;
      }
      ::Sleep(1);
      continue;
    }
    if (made != ERROR_FILE_EXISTS) return INVALID_HANDLE_VALUE;
    switch (what_is_there()) {
      case lock_file::none: continue;
      case lock_file::foreign: ::SetLastError(ERROR_ACCESS_DENIED); return INVALID_HANDLE_VALUE;
      case lock_file::a_runs: break;
    }
    h = ::CreateFileA(lock_name, access, share, nullptr, OPEN_EXISTING, lock_attributes, nullptr);
    if (h != INVALID_HANDLE_VALUE) return h;
    const DWORD e = ::GetLastError();
    if (e == ERROR_FILE_NOT_FOUND || e == ERROR_ACCESS_DENIED) {
      ::Sleep(1);  // gone or going with its run: made anew
      continue;
    }
    ::SetLastError(e);  // held by a run: a sharing violation
    return INVALID_HANDLE_VALUE;
  }
  ::SetLastError(ERROR_SHARING_VIOLATION);
  return INVALID_HANDLE_VALUE;
}
}  // namespace

lock_result lock_run(bool exclusive, long long& handle, bool& made) {
  made = false;  // the file goes with its last handle: nothing to keep durable
  // Sharing modes do what a shared and an exclusive lock do: readers deny
  // writers, a writer denies everyone. The file goes with its last handle,
  // also when the process is killed.
  const DWORD access = exclusive ? GENERIC_READ | GENERIC_WRITE | DELETE : GENERIC_READ | DELETE;
  const DWORD share = exclusive ? 0 : FILE_SHARE_READ | FILE_SHARE_DELETE;
  HANDLE h = open_lock(access, share);
  if (h == INVALID_HANDLE_VALUE)
    return ::GetLastError() == ERROR_SHARING_VIOLATION ? lock_result::busy : lock_result::unavailable;
  handle = reinterpret_cast<long long>(h);
  return lock_result::taken;
}

void unlock_run(long long handle) {
  if (handle != -1) ::CloseHandle(as_handle(handle));
}

bool directory_writable() {
  // A directory is writable here when a file can be made in it; the lock's
  // own file is the probe, gone at once.
  HANDLE h = open_lock(GENERIC_READ | DELETE, FILE_SHARE_READ | FILE_SHARE_DELETE);
  if (h == INVALID_HANDLE_VALUE) return ::GetLastError() == ERROR_SHARING_VIOLATION;
  ::CloseHandle(h);
  return true;
}

bool writable_dir(const dir& d) {
  // Access lists decide, which only an attempt tells: a probe that the
  // system deletes with its handle, so that nothing stays.
  const std::string probe = in_dir(d, "vek-probe.vek-new");
  HANDLE h = ::CreateFileA(probe.c_str(), GENERIC_WRITE | DELETE, 0, nullptr, CREATE_NEW,
                           FILE_ATTRIBUTE_HIDDEN | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
  if (h != INVALID_HANDLE_VALUE) {
    ::CloseHandle(h);
    return true;
  }
  const DWORD e = ::GetLastError();
  return e != ERROR_ACCESS_DENIED && e != ERROR_WRITE_PROTECT;
}

void ignore_broken_pipe() {}  // no such signal here

// The C runtime starts standard output in text mode, which writes each LF
// as CR LF; the descriptors this file opens are binary already.
void write_bytes_as_given(int fd) { static_cast<void>(::_setmode(fd, _O_BINARY)); }

bool is_open(int fd) { return handle_of(fd) != INVALID_HANDLE_VALUE; }

}  // namespace vek::os::native
