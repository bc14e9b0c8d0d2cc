#include "osfile.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <vector>

#ifdef _WIN32
#include <direct.h>
#include <io.h>
#include <windows.h>
#else
#include <dirent.h>
#ifdef __linux__
#include <linux/fs.h>
#endif
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/statvfs.h>
#include <unistd.h>
#endif

namespace vek {

// ---- The fault seam --------------------------------------------------------

#ifdef VEK_FAULT_INJECTION
namespace fault_seam {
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
}  // namespace fault_seam

namespace {
/// Counts one request; true when it is the one to fail.
bool refused(const char* request, int fd) {
  if (fault_seam::on_request != nullptr) fault_seam::on_request(request, fd);
  ++fault_seam::count;
  if (fault_seam::count != fault_seam::fail_at) return false;
  if (fault_seam::crash_at) std::_Exit(fault_seam::crash_status);
  errno = EIO;
  return true;
}
[[maybe_unused]] const fault_seam::quirks& quirks() { return fault_seam::active; }
/// A close is seen before it is made, while its descriptor still names a
/// file; refused or not, it is made.
bool refused_close(int fd) { return refused("close", fd); }
}  // namespace
#define VEK_REFUSE(request, fd, failure)      \
  do {                                        \
    if (refused(request, fd)) return failure; \
  } while (false)
#else
namespace {
struct no_quirks {
  bool copy_unsupported = false;
  bool copy_stops_early = false;
  bool full_flush_unsupported = false;
  bool lock_unsupported = false;
  bool directory_unwritable = false;
};
[[maybe_unused]] constexpr no_quirks quirks() { return {}; }
constexpr bool refused_close(int) { return false; }
}  // namespace
#define VEK_REFUSE(request, fd, failure) \
  do {                                   \
  } while (false)
#endif

// ---- Each platform: its requests, its run lock, its replacement ------------
// Everything that differs between Windows and POSIX is here, in one block
// per platform; the rest of the file is the same for both.

namespace {

constexpr unsigned set_id_bits = 06000;

#ifdef _WIN32

using stat_t = struct _stat64;
constexpr int o_common = O_BINARY | O_NOINHERIT;

std::wstring wide(const char* s) {
  const int n = ::MultiByteToWideChar(CP_ACP, 0, s, -1, nullptr, 0);
  if (n <= 0) return {};
  std::wstring w(static_cast<std::size_t>(n), L'\0');
  ::MultiByteToWideChar(CP_ACP, 0, s, -1, w.data(), n);
  w.resize(static_cast<std::size_t>(n - 1));
  return w;
}

int sys_open(const char* n, int f, unsigned p) {
  VEK_REFUSE("open", -1, -1);
  static_cast<void>(p);  // a new file is writable; its attributes come at the rename
  return ::_open(n, f, _S_IREAD | _S_IWRITE);
}
int sys_close(int fd) {
  const bool refuse = refused_close(fd);
  const int r = ::_close(fd);  // the descriptor is gone even when refused
  return refuse ? -1 : r;
}
long long sys_seek(int fd, long long pos) {
  VEK_REFUSE("lseek", fd, -1);
  return ::_lseeki64(fd, pos, SEEK_SET);
}
long long sys_read(int fd, void* d, std::size_t n) {
  VEK_REFUSE("read", fd, -1);
  return ::_read(fd, d, static_cast<unsigned>(std::min<std::size_t>(n, 1U << 30)));
}
long long sys_write(int fd, const void* s, std::size_t n) {
  VEK_REFUSE("write", fd, -1);
  return ::_write(fd, s, static_cast<unsigned>(std::min<std::size_t>(n, 1U << 30)));
}
int sys_fsync(int fd) {
  VEK_REFUSE("fsync", fd, -1);
  return ::_commit(fd);
}
int sys_full_fsync(int fd) { return sys_fsync(fd); }
int sys_fstat(int fd, stat_t& st) {
  VEK_REFUSE("fstat", fd, -1);
  return ::_fstat64(fd, &st);
}
int sys_stat(const char* n, stat_t& st) {
  VEK_REFUSE("stat", -1, -1);
  return ::_stat64(n, &st);
}
int sys_unlink(const char* n) {
  VEK_REFUSE("unlink", -1, -1);
  return ::_unlink(n);
}
long long sys_copy_range(int, int, std::size_t) {
  errno = ENOSYS;  // no in-kernel copy here: copy_file goes through a buffer
  return -1;
}
bool is_regular(const stat_t& st) { return (st.st_mode & _S_IFMT) == _S_IFREG; }
bool is_dir(const stat_t& st) { return (st.st_mode & _S_IFMT) == _S_IFDIR; }
// The read-only attribute is the one protection a Windows file has.
bool may_write(int, const stat_t& st) { return (st.st_mode & _S_IWRITE) != 0; }
bool fd_is_directory(int) { return false; }  // the system refuses to open one
constexpr int o_nofollow = 0;                // no links to follow
constexpr int o_nonblock = 0;                // no FIFOs to wait on
constexpr std::string_view separators = "/\\:";
constexpr bool ignores_case = true;
constexpr bool has_descriptor_names = false;
constexpr bool has_links = false;
int sys_lstat(const char* n, stat_t& st) { return sys_stat(n, st); }
bool is_link(const stat_t&) { return false; }
bool trusted_link(const stat_t&) { return true; }
bool same_inode(const stat_t&, const stat_t&) { return true; }  // no links to swap in
/// Whether two names that exist designate one file: by volume and file
/// index, which stat does not give here.
bool same_file_of(const stat_t&, const stat_t&, const char* a, const char* b) {
  std::error_code ec;
  const bool same = std::filesystem::equivalent(a, b, ec);
  return !ec && same;
}
bool replaceable_entry(const char*, int) { return true; }  // asked of may_replace
long long sys_readlink(const char*, char*, std::size_t) {
  errno = EINVAL;
  return -1;
}
void ignore_sigpipe() {}  // no such signal here
/// Whether the file may be replaced: one that another program holds open
/// without sharing its deletion cannot be.
bool may_replace(const char* name) {
  HANDLE h = ::CreateFileW(wide(name).c_str(), DELETE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                           nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return ::GetLastError() != ERROR_SHARING_VIOLATION;
  ::CloseHandle(h);
  return true;
}

}  // namespace

run_lock::~run_lock() {
  if (handle_ != -1) ::CloseHandle(reinterpret_cast<HANDLE>(handle_));
}

lock_result run_lock::take(bool exclusive) {
  // Sharing modes do what a shared and an exclusive lock do: readers deny
  // writers, a writer denies everyone. The file goes with its last handle,
  // also when the process is killed.
  VEK_REFUSE("open", -1, lock_result::unavailable);
  const DWORD access = exclusive ? GENERIC_READ | GENERIC_WRITE | DELETE : GENERIC_READ | DELETE;
  const DWORD share = exclusive ? 0 : FILE_SHARE_READ | FILE_SHARE_DELETE;
  HANDLE h = ::CreateFileW(L"vek.lock", access, share, nullptr, OPEN_ALWAYS,
                           FILE_ATTRIBUTE_HIDDEN | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
  if (h == INVALID_HANDLE_VALUE)
    return ::GetLastError() == ERROR_SHARING_VIOLATION ? lock_result::busy : lock_result::unavailable;
  handle_ = reinterpret_cast<long long>(h);
  return lock_result::taken;
}

bool directory_writable() {
  // A directory is writable here when a file can be made in it; the lock's
  // own file is the probe, gone at once.
  HANDLE h = ::CreateFileW(L"vek.lock", GENERIC_READ | DELETE, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                           OPEN_ALWAYS, FILE_ATTRIBUTE_HIDDEN | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
  if (h == INVALID_HANDLE_VALUE) return ::GetLastError() == ERROR_SHARING_VIOLATION;
  ::CloseHandle(h);
  return true;
}

namespace {
constexpr int current_dir = -1;  // names are whole here
int sys_unlinkat(int, const char* n) { return sys_unlink(n); }
std::string name_in(const folder& in, const std::string& name) { return in.name() + "\\" + name; }
int dir_of(const folder&) { return current_dir; }
}  // namespace

folder::~folder() = default;

bool folder::open_existing(const char* name) {
  name_ = name;
  stat_t st{};
  if (sys_stat(name, st) != 0 || !is_dir(st)) return false;
  handle_ = 0;  // nothing to hold: the name is all there is
  return true;
}

bool folder::open_or_make(const char* name) {
  name_ = name;
  stat_t st{};
  if (sys_stat(name, st) != 0) {
    VEK_REFUSE("mkdir", -1, false);
    if (::_mkdir(name) != 0) return false;
    if (sys_stat(name, st) != 0) return false;
  }
  if (!is_dir(st)) return false;
  handle_ = 0;  // nothing to hold: the name is all there is
  return true;
}

bool folder::open_path(const std::string& path) { return open_existing(path.c_str()); }

bool held_file::open_in(const folder& in, const std::string& name, bool) {
  return open(name_in(in, name).c_str(), false);
}

int held_file::open_to_write(const folder& in, const std::string& name) {
  close();
  return sys_open(name_in(in, name).c_str(), O_WRONLY | o_common, 0);
}

bool folder::holds(std::string_view name) const { return !find(name).empty(); }

std::string folder::find(std::string_view name) const {
  stat_t st{};  // the system ignores case itself
  const std::string whole(name);
  return sys_stat(name_in(*this, whole).c_str(), st) == 0 ? whole : std::string();
}

bool replacement::remove_leftover() const {
  // A file that another run holds open cannot be removed here.
  if (sys_unlink(new_name_.c_str()) == 0 || errno == ENOENT) return true;
  return errno != EACCES;
}

bool replacement::create() {
  fd_ = sys_open(new_name_.c_str(), O_RDWR | O_CREAT | O_EXCL | o_common, 0600);
  if (fd_ < 0) return false;
  created_ = true;
  return true;
}

bool replacement::attributes_from(int source, bool) {
  return os::info(source, source_) && (has_source_ = true);
}

bool replacement::finish() {
  if (fd_ < 0 || finished_) return false;
  finished_ = os::flush(fd_);
  return finished_;
}

bool replacement::still_ours() const { return true; }  // an open file cannot be removed here

bool replacement::commit() {
  if (!created_ || !finished_) return false;
  // An open file cannot be renamed here: the new file is closed first, and
  // the run lock keeps other runs from taking it for a leftover meanwhile.
  const int fd = fd_;
  fd_ = -1;
  if (!os::close(fd)) return false;
  VEK_REFUSE("rename", -1, false);
  const std::wstring from = wide(new_name_.c_str());
  const std::wstring to = wide(target_.c_str());
  const DWORD attrs = ::GetFileAttributesW(to.c_str());
  if (attrs != INVALID_FILE_ATTRIBUTES) ::SetFileAttributesW(from.c_str(), attrs & ~FILE_ATTRIBUTE_READONLY);
  // Without COPY_ALLOWED the move stays a rename on the one volume, and
  // WRITE_THROUGH returns only once it is on the disk.
  if (::MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) == 0)
    return false;
  created_ = false;
  return true;
}

namespace {

#else

using stat_t = struct stat;
constexpr int o_common = O_CLOEXEC | O_NOCTTY;

template <typename F>
auto retry(F f) {
  auto r = f();
  while (r < 0 && errno == EINTR) r = f();
  return r;
}

constexpr int current_dir = AT_FDCWD;
int sys_openat(int dir, const char* n, int f, unsigned p) {
  VEK_REFUSE("open", -1, -1);
  return retry([&] { return ::openat(dir, n, f, static_cast<mode_t>(p)); });
}
int sys_open(const char* n, int f, unsigned p) { return sys_openat(current_dir, n, f, p); }
int sys_close(int fd) {
  const bool refuse = refused_close(fd);
  const int r = ::close(fd);  // the descriptor is gone even when refused
  if (refuse) errno = EIO;
  return refuse ? -1 : r;
}
long long sys_seek(int fd, long long pos) {
  VEK_REFUSE("lseek", fd, -1);
  return ::lseek(fd, static_cast<off_t>(pos), SEEK_SET);
}
long long sys_read(int fd, void* d, std::size_t n) {
  VEK_REFUSE("read", fd, -1);
  return retry([&] { return ::read(fd, d, n); });
}
long long sys_write(int fd, const void* s, std::size_t n) {
  VEK_REFUSE("write", fd, -1);
  return retry([&] { return ::write(fd, s, n); });
}
int sys_fsync(int fd) {
  VEK_REFUSE("fsync", fd, -1);
  return retry([&] { return ::fsync(fd); });
}
/// The flush that reaches the medium: on macOS fsync stops at the drive's
/// cache and only F_FULLFSYNC goes further.
int sys_full_fsync(int fd) {
  VEK_REFUSE("fsync", fd, -1);
  if (quirks().full_flush_unsupported) {
    errno = ENOTSUP;
    return -1;
  }
#ifdef F_FULLFSYNC
  return retry([&] { return ::fcntl(fd, F_FULLFSYNC); });
#else
  return retry([&] { return ::fsync(fd); });
#endif
}
int sys_fstat(int fd, stat_t& st) {
  VEK_REFUSE("fstat", fd, -1);
  return ::fstat(fd, &st);
}
int sys_stat(const char* n, stat_t& st) {
  VEK_REFUSE("stat", -1, -1);
  return ::stat(n, &st);
}
int sys_lstat(const char* n, stat_t& st) {
  VEK_REFUSE("lstat", -1, -1);
  return ::lstat(n, &st);
}
/// The entry `n` of the directory `dir`, links not followed.
int sys_fstatat(int dir, const char* n, stat_t& st) {
  VEK_REFUSE("lstat", dir, -1);
  return ::fstatat(dir, n, &st, AT_SYMLINK_NOFOLLOW);
}
long long sys_readlink(const char* n, char* buf, std::size_t len) {
  VEK_REFUSE("readlink", -1, -1);
  return ::readlink(n, buf, len);
}
int sys_unlinkat(int dir, const char* n) {
  VEK_REFUSE("unlink", -1, -1);
  return ::unlinkat(dir, n, 0);
}
int sys_renameat(int dir, const char* from, const char* to) {
  VEK_REFUSE("rename", -1, -1);
  return ::renameat(dir, from, dir, to);
}
int sys_mkdir(const char* n) {
  VEK_REFUSE("mkdir", -1, -1);
  return ::mkdir(n, 0777);  // the umask applies
}
long long sys_copy_range(int from, int to, std::size_t n) {
  VEK_REFUSE("copy_file_range", from, -1);
  if (quirks().copy_unsupported) {
    errno = ENOSYS;
    return -1;
  }
  if (quirks().copy_stops_early) return 0;
#ifdef __linux__
  return retry([&] { return ::copy_file_range(from, nullptr, to, nullptr, n, 0); });
#else
  static_cast<void>(from);
  static_cast<void>(to);
  static_cast<void>(n);
  errno = ENOSYS;  // only Linux copies in the kernel: copy_file uses a buffer
  return -1;
#endif
}
int sys_flock(int fd, int op) {
  VEK_REFUSE("flock", fd, -1);
  if (quirks().lock_unsupported) {
    errno = ENOLCK;
    return -1;
  }
  return retry([&] { return ::flock(fd, op); });
}
int sys_fchmod(int fd, mode_t mode) {
  VEK_REFUSE("fchmod", fd, -1);
  return ::fchmod(fd, mode);
}
int sys_fchown(int fd, uid_t uid, gid_t gid) {
  VEK_REFUSE("fchown", fd, -1);
  return ::fchown(fd, uid, gid);
}
int sys_fstatvfs(int fd, struct statvfs& st) {
  VEK_REFUSE("fstatvfs", fd, -1);
  return ::fstatvfs(fd, &st);
}
int sys_access(const char* n, int how) {
  VEK_REFUSE("faccessat", -1, -1);
  return ::faccessat(AT_FDCWD, n, how, AT_EACCESS);
}

bool is_regular(const stat_t& st) { return S_ISREG(st.st_mode); }
bool is_dir(const stat_t& st) { return S_ISDIR(st.st_mode); }

bool in_group(gid_t g) {
  if (g == ::getegid()) return true;
  const int n = ::getgroups(0, nullptr);
  if (n <= 0) return false;
  std::vector<gid_t> groups(static_cast<std::size_t>(n));
  const int got = ::getgroups(n, groups.data());
  return got > 0 && std::find(groups.begin(), groups.begin() + got, g) != groups.begin() + got;
}

/// Whether the user may write the file open on `fd`, decided on the
/// descriptor: the permission bits that apply to the user, and never a
/// file with no write bit at all (root bypasses the bits, but a player who
/// made the file read-only meant it), nor one on a read-only file system.
bool may_write(int fd, const stat_t& st) {
  const auto m = static_cast<unsigned>(st.st_mode);
  if ((m & 0222U) == 0) return false;
  struct statvfs vfs {};
  if (sys_fstatvfs(fd, vfs) == 0 && (vfs.f_flag & ST_RDONLY) != 0) return false;
  const uid_t u = ::geteuid();
  if (u == 0) return true;
  if (st.st_uid == u) return (m & S_IWUSR) != 0;
  if (in_group(st.st_gid)) return (m & S_IWGRP) != 0;
  return (m & S_IWOTH) != 0;
}

bool fd_is_directory(int fd) {
  stat_t st{};
  return sys_fstat(fd, st) == 0 && S_ISDIR(st.st_mode);
}

constexpr int o_nofollow = O_NOFOLLOW;
constexpr int o_nonblock = O_NONBLOCK;  // a FIFO without a writer would hold the open
constexpr std::string_view separators = "/";
constexpr bool ignores_case = false;
constexpr bool has_descriptor_names = true;
constexpr bool has_links = true;
bool is_link(const stat_t& st) { return S_ISLNK(st.st_mode); }
/// A link that the user or the system made: only such a link is followed.
/// Another user's link in a directory both may write could lead anywhere
/// (a script of root's, a device), which the user never asked for.
bool trusted_link(const stat_t& st) { return st.st_uid == ::geteuid() || st.st_uid == 0; }
bool same_inode(const stat_t& a, const stat_t& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }
bool same_file_of(const stat_t& x, const stat_t& y, const char*, const char*) { return same_inode(x, y); }
#ifdef FS_IOC_GETFLAGS
constexpr int fixed_flags = FS_IMMUTABLE_FL | FS_APPEND_FL;  // no rename over such a file
#else
constexpr int fixed_flags = 0;
#endif
/// The file's inode flags (immutable, append-only), where the system
/// keeps such; 0 where it does not.
int sys_file_flags(int fd) {
  VEK_REFUSE("ioctl", fd, 0);
  int flags = 0;
#ifdef FS_IOC_GETFLAGS
  if (::ioctl(fd, FS_IOC_GETFLAGS, &flags) != 0) flags = 0;
#else
  static_cast<void>(fd);
#endif
  return flags;
}
/// The identity of the mount that `name` lies on; false where the system
/// cannot tell.
bool sys_mount_id(const char* name, int at_flags, std::uint64_t& id) {
  VEK_REFUSE("statx", -1, false);
#ifdef STATX_MNT_ID
  struct statx st {};
  if (::statx(AT_FDCWD, name, at_flags, STATX_MNT_ID, &st) != 0 || (st.stx_mask & STATX_MNT_ID) == 0)
    return false;
  id = st.stx_mnt_id;
  return true;
#else
  static_cast<void>(name);
  static_cast<void>(at_flags);
  static_cast<void>(id);
  return false;
#endif
}
/// Whether the entry `name`, open on `fd`, can be renamed over: not a
/// file marked immutable or append-only, nor one that something is
/// mounted on (a rename over either is refused only after all the work).
bool replaceable_entry(const char* name, int fd) {
  if ((sys_file_flags(fd) & fixed_flags) != 0) return false;
  // In a sticky directory only the owner of the file or of the directory
  // may rename over it.
  stat_t file{};
  stat_t dir{};
  const std::string dir_name = directory_of(name);
  const uid_t u = ::geteuid();
  if (u != 0 && sys_fstat(fd, file) == 0 && sys_stat(dir_name.c_str(), dir) == 0 &&
      (dir.st_mode & S_ISVTX) != 0 && file.st_uid != u && dir.st_uid != u)
    return false;
  std::uint64_t file_mount = 0;
  std::uint64_t dir_mount = 0;
  const bool known =
      sys_mount_id(name, AT_SYMLINK_NOFOLLOW, file_mount) && sys_mount_id(dir_name.c_str(), 0, dir_mount);
  return !known || file_mount == dir_mount;
}
void ignore_sigpipe() { std::signal(SIGPIPE, SIG_IGN); }
bool may_replace(const char*) { return true; }  // decided on the descriptor
/// The permission bits a file created now would get: 0666 less the umask.
unsigned default_mode() {
  const mode_t mask = ::umask(0);
  ::umask(mask);
  return 0666U & ~static_cast<unsigned>(mask);
}

}  // namespace

run_lock::~run_lock() {
  if (handle_ >= 0) static_cast<void>(sys_close(static_cast<int>(handle_)));
}

lock_result run_lock::take(bool exclusive) {
  const int fd = sys_open(".", O_RDONLY | O_DIRECTORY | o_common, 0);
  if (fd < 0) return lock_result::unavailable;
  handle_ = fd;
  if (sys_flock(fd, (exclusive ? LOCK_EX : LOCK_SH) | LOCK_NB) == 0) return lock_result::taken;
  return errno == EWOULDBLOCK ? lock_result::busy : lock_result::unavailable;
}

bool directory_writable() {
  if (quirks().directory_unwritable) return false;
  if (sys_access(".", W_OK) == 0) return true;
  return errno != EACCES && errno != EROFS && errno != EPERM;
}

namespace {
std::string name_in(const folder&, const std::string& name) { return name; }
int dir_of(const folder& in) { return in.handle(); }
/// Makes the current directory's entries durable; best effort.
void flush_current_dir() {
  const int dir = sys_open(".", O_RDONLY | O_DIRECTORY | o_common, 0);
  if (dir < 0) return;
  static_cast<void>(os::flush(dir));
  static_cast<void>(sys_close(dir));
}
}  // namespace

folder::~folder() {
  if (handle_ >= 0) static_cast<void>(sys_close(handle_));
}

bool folder::open_existing(const char* name) {
  name_ = name;
  handle_ = sys_open(name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | o_common, 0);
  return handle_ >= 0;
}

bool folder::open_or_make(const char* name) {
  name_ = name;
  // Never through a link: a neighbour's link would lead the copies away.
  constexpr int flags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | o_common;
  handle_ = sys_open(name, flags, 0);
  if (handle_ < 0 && errno == ENOENT) {
    if (sys_mkdir(name) != 0 && errno != EEXIST) return false;
    flush_current_dir();
    handle_ = sys_open(name, flags, 0);
  }
  // A folder another user made holds what that user chose: the originals
  // are kept only in one of the user's own (or the system's).
  stat_t st{};
  return handle_ >= 0 && sys_fstat(handle_, st) == 0 && trusted_link(st);
}

namespace {
/// Opens the directory `part` of `dir`, never through a link: to read it
/// where it may be read, else only to reach what is in it.
int open_dir_in(int dir, const char* part) {
  constexpr int flags = O_DIRECTORY | O_NOFOLLOW | o_common;
  const int fd = sys_openat(dir, part, O_RDONLY | flags, 0);
#ifdef O_PATH
  if (fd < 0 && errno == EACCES) return sys_openat(dir, part, O_PATH | flags, 0);
#endif
  return fd;
}
}  // namespace

bool folder::open_path(const std::string& path) {
  if (handle_ >= 0) static_cast<void>(sys_close(handle_));
  name_ = path;
  handle_ = open_dir_in(current_dir, path.starts_with('/') ? "/" : ".");
  for (std::size_t at = 0; handle_ >= 0 && at < path.size();) {
    const std::size_t end = std::min(path.find('/', at), path.size());
    const std::string part = path.substr(at, end - at);
    at = end + 1;
    if (part.empty() || part == ".") continue;
    const int next = open_dir_in(handle_, part.c_str());
    static_cast<void>(sys_close(handle_));
    handle_ = next;
  }
  return handle_ >= 0;
}

bool held_file::open_in(const folder& in, const std::string& name, bool wait) {
  close();
  info_ = {};
  const int fd =
      sys_openat(in.handle(), name.c_str(), O_RDONLY | O_NOFOLLOW | o_common | (wait ? 0 : O_NONBLOCK), 0);
  if (fd < 0) return errno == ENOENT;
  fd_ = fd;
  stat_t held{};
  stat_t entry{};
  stat_t dir{};
  if (os::info(fd_, info_) && sys_fstat(fd_, held) == 0 &&
      sys_fstatat(in.handle(), name.c_str(), entry) == 0 && same_inode(held, entry) &&
      sys_fstat(in.handle(), dir) == 0) {
    // In a sticky directory only the owner of the file or of the directory
    // may rename over it.
    const uid_t u = ::geteuid();
    if (u != 0 && (dir.st_mode & S_ISVTX) != 0 && held.st_uid != u && dir.st_uid != u) info_.writable = false;
    return true;
  }
  close();
  return false;
}

int held_file::open_to_write(const folder& in, const std::string& name) {
  // Let go first: a FIFO held open here to read would take the script
  // itself, and the open to write waits for the reader it is meant for.
  stat_t held{};
  if (fd_ < 0 || sys_fstat(fd_, held) != 0) return -1;
  close();
  const int fd = sys_openat(in.handle(), name.c_str(), O_WRONLY | O_NOFOLLOW | o_common, 0);
  if (fd < 0) return -1;
  stat_t now{};
  if (sys_fstat(fd, now) == 0 && same_inode(held, now)) return fd;
  static_cast<void>(sys_close(fd));
  return -1;
}

bool folder::holds(std::string_view name) const { return !find(name).empty(); }

std::string folder::find(std::string_view name) const {
  VEK_REFUSE("getdents", handle_, std::string());
  const int fd = ::dup(handle_);  // closedir closes its own
  DIR* d = fd < 0 ? nullptr : ::fdopendir(fd);
  if (d == nullptr) {
    if (fd >= 0) ::close(fd);
    return {};
  }
  ::rewinddir(d);  // the copy shares its position with the folder's own
  std::string found;
  for (const dirent* e = ::readdir(d); e != nullptr && found.empty(); e = ::readdir(d)) {
    if (equal_ignoring_case(e->d_name, name)) found = e->d_name;
  }
  ::closedir(d);
  return found;
}

bool replacement::remove_leftover() const {
  // A leftover is a file that nobody holds locked: a run that writes one
  // holds it locked until after its rename.
  const int fd = sys_openat(dir_, new_name_.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | o_common, 0);
  if (fd < 0) {
    if (errno == ELOOP) static_cast<void>(sys_unlinkat(dir_, new_name_.c_str()));  // a link is never ours
    return true;
  }
  bool free = true;
  if (sys_flock(fd, LOCK_EX | LOCK_NB) == 0) {
    static_cast<void>(sys_unlinkat(dir_, new_name_.c_str()));
  } else {
    free = errno != EWOULDBLOCK;
  }
  static_cast<void>(sys_close(fd));
  return free;
}

bool replacement::create() {
  // Private until finished: nobody else may open it while it is written.
  fd_ = sys_openat(dir_, new_name_.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | o_common, 0600);
  if (fd_ < 0) return false;
  created_ = true;
  // Without a lock no other run could tell this file from a leftover; and
  // until it was locked, another run could take it for one.
  return sys_flock(fd_, LOCK_EX | LOCK_NB) == 0 && still_ours();
}

bool replacement::still_ours() const {
  stat_t held{};
  stat_t named{};
  return sys_fstat(fd_, held) == 0 && sys_fstatat(dir_, new_name_.c_str(), named) == 0 &&
         same_inode(held, named);
}

bool replacement::attributes_from(int source, bool set_id) {
  has_source_ = os::info(source, source_);
  set_id_ = set_id;
  return has_source_;
}

bool replacement::finish() {
  if (fd_ < 0 || finished_) return false;
  file_info now{};
  if (!os::info(fd_, now)) return false;
  unsigned mode = default_mode();
  if (has_source_) {
    // The owner first: a change of owner may clear the mode's set-id bits.
    if (source_.uid != now.uid || source_.gid != now.gid) {
      // Refused unless privileged; the group alone a member may still give.
      if (sys_fchown(fd_, source_.uid, source_.gid) != 0 && source_.gid != now.gid)
        static_cast<void>(sys_fchown(fd_, static_cast<uid_t>(-1), source_.gid));
      if (!os::info(fd_, now)) return false;
    }
    mode = source_.mode;
    // As cp -p does: a program that changed hands must not keep them.
    if (now.uid != source_.uid || now.gid != source_.gid || !set_id_) mode &= ~set_id_bits;
  }
  // The flush below covers the mode too. Once flushed and still under its
  // name, locked all along, nothing but the rename can change it.
  if (sys_fchmod(fd_, static_cast<mode_t>(mode)) != 0) return false;
  finished_ = os::flush(fd_) && still_ours();
  return finished_;
}

bool replacement::commit() {
  if (!created_ || !finished_ || fd_ < 0) return false;
  if (sys_renameat(dir_, new_name_.c_str(), target_.c_str()) != 0) return false;
  created_ = false;
  // The directory's entry is durable only once the directory is flushed;
  // some file systems refuse, which costs nothing but that guarantee.
  const int dir = dir_ != current_dir
                      ? dir_
                      : sys_open(directory_of(target_).c_str(), O_RDONLY | O_DIRECTORY | o_common, 0);
  if (dir >= 0) static_cast<void>(os::flush(dir));
  if (dir >= 0 && dir != dir_) static_cast<void>(sys_close(dir));
  // Only now: the close ends the lock that marks the file as being written.
  const int fd = fd_;
  fd_ = -1;
  static_cast<void>(sys_close(fd));
  return true;
}

namespace {

#endif

file_kind kind_from(const stat_t& st) {
  if (is_regular(st)) return file_kind::regular;
  return is_dir(st) ? file_kind::directory : file_kind::other;
}

}  // namespace

// ---- The requests, for the rest of the program -----------------------------

namespace os {

int open(const char* name, open_mode mode, unsigned perm) {
  int flags = o_common;
  switch (mode) {
    case open_mode::read: flags |= O_RDONLY; break;
    case open_mode::write: flags |= O_WRONLY | O_CREAT | O_TRUNC; break;
    case open_mode::create_new: flags |= O_WRONLY | O_CREAT | O_EXCL; break;
    case open_mode::update: flags |= O_RDWR; break;
    case open_mode::write_existing: flags |= O_WRONLY; break;
  }
  return sys_open(name, flags, perm);
}
bool close(int fd) { return sys_close(fd) == 0; }
long long seek(int fd, long long pos) { return sys_seek(fd, pos); }
long long read(int fd, void* dest, std::size_t n) { return sys_read(fd, dest, n); }
long long write(int fd, const void* src, std::size_t n) { return sys_write(fd, src, n); }

bool flush(int fd) {
  if (sys_full_fsync(fd) == 0) return true;
  // A file system that refuses the strongest flush still takes the
  // ordinary one, as SQLite falls back on macOS.
  if (errno != ENOTSUP && errno != EINVAL && errno != ENOTTY) return false;
  return sys_fsync(fd) == 0;
}

bool is_directory(int fd) { return fd_is_directory(fd); }

bool info(int fd, file_info& out) {
  stat_t st{};
  if (sys_fstat(fd, st) != 0) return false;
  out.kind = kind_from(st);
  out.size = static_cast<long long>(st.st_size);
  out.mode = static_cast<unsigned>(st.st_mode) & 07777U;
  out.uid = static_cast<unsigned>(st.st_uid);
  out.gid = static_cast<unsigned>(st.st_gid);
  out.writable = out.kind == file_kind::regular && may_write(fd, st);
  return true;
}

void ignore_broken_pipe() { ignore_sigpipe(); }

int named_descriptor(std::string_view name) {
  if (!has_descriptor_names) return -1;
  int fd = -1;
  if (name == "/dev/stdin") fd = 0;
  if (name == "/dev/stdout") fd = 1;
  if (name == "/dev/stderr") fd = 2;
  for (const std::string_view prefix : {"/dev/fd/", "/proc/self/fd/"}) {
    if (!name.starts_with(prefix) || name.size() == prefix.size() || name.size() > prefix.size() + 6)
      continue;
    const std::string_view digits = name.substr(prefix.size());
    if (!std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) continue;
    fd = 0;
    for (const char c : digits) fd = fd * 10 + (c - '0');
  }
  if (fd < 0) return -1;
  stat_t st{};
  return sys_fstat(fd, st) == 0 ? fd : -1;
}

}  // namespace os

// ---- Names -----------------------------------------------------------------

file_kind kind_of(const char* name) {
  stat_t st{};
  if (sys_stat(name, st) != 0)
    return errno == ENOENT || errno == ENOTDIR ? file_kind::missing : file_kind::other;
  return kind_from(st);
}

bool held_file::open(const char* name, bool follow_links) {
  close();
  info_ = {};
  name_ = name;
  // Another user's link is not even opened: opening a device has effects.
  stat_t before{};
  if (sys_lstat(name, before) == 0 && is_link(before) && (!follow_links || !trusted_link(before)))
    return false;
  // Asked before this program holds the file too.
  const bool replaceable = may_replace(name);
  const int fd = sys_open(name, O_RDONLY | o_common | (follow_links ? 0 : o_nofollow) | o_nonblock, 0);
  if (fd < 0) return errno == ENOENT || errno == ENOTDIR;
  fd_ = fd;
  // What the name is now must be what was opened, reached through no
  // link but the user's own: decided after the open, so that no swap in
  // between goes unseen.
  stat_t held{};
  stat_t entry{};
  stat_t target{};
  if (os::info(fd_, info_) && sys_fstat(fd_, held) == 0 && sys_lstat(name, entry) == 0) {
    info_.via_link = is_link(entry);
    const bool same = info_.via_link
                          ? trusted_link(entry) && sys_stat(name, target) == 0 && same_inode(target, held)
                          : same_inode(entry, held);
    if (same) {
      info_.writable = info_.writable && replaceable && (info_.via_link || replaceable_entry(name, fd_));
      return true;
    }
  }
  close();
  return false;
}

bool held_file::named_by(const char* name) const {
  stat_t held{};
  stat_t now{};
  return fd_ >= 0 && sys_fstat(fd_, held) == 0 && sys_stat(name, now) == 0 &&
         same_file_of(held, now, name_.c_str(), name);
}

void held_file::close() {
  if (fd_ >= 0) static_cast<void>(sys_close(fd_));
  fd_ = -1;
}

bool same_file(const char* a, const char* b) {
  stat_t x{};
  stat_t y{};
  return sys_stat(a, x) == 0 && sys_stat(b, y) == 0 && same_file_of(x, y, a, b);
}

bool equal_ignoring_case(std::string_view a, std::string_view b) {
  const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [&](char x, char y) { return lower(x) == lower(y); });
}

std::string find_ignoring_case(std::string_view wanted) {
  std::string exact(wanted);
  if (ignores_case) return exact;  // the system finds it itself
  stat_t st{};
  if (sys_lstat(exact.c_str(), st) == 0) return exact;
  VEK_REFUSE("getdents", -1, exact);
  std::string match;
  int matches = 0;
  std::error_code ec;
  for (std::filesystem::directory_iterator it(".", ec), end; !ec && it != end; it.increment(ec)) {
    const std::string n = it->path().filename().string();
    if (equal_ignoring_case(n, wanted)) {
      match = n;
      ++matches;
    }
  }
  return matches == 1 ? match : exact;
}

std::string directory_of(std::string_view name) {
  const auto slash = name.find_last_of(separators);
  if (slash == std::string_view::npos) return ".";
  if (slash == 0) return "/";
  return std::string(name.substr(0, slash));
}

std::string_view last_part_of(std::string_view name) {
  const auto slash = name.find_last_of(separators);
  return slash == std::string_view::npos ? name : name.substr(slash + 1);
}

namespace {
/// `dir` and `part` joined by a separator.
std::string joined(const std::string& dir, std::string_view part) {
  std::string whole = dir;
  if (!whole.empty() && whole.back() != '/') whole += '/';
  whole += part;
  return whole;
}
}  // namespace

std::string resolve_links(const std::string& name) {
  if (!has_links) return name;
  // Part after part, so that a link anywhere in the name is judged: `done`
  // holds no link, `rest` is still to walk.
  std::string done = name.starts_with('/') ? "/" : "";
  std::string rest = name;
  // As many links as the system itself follows before it gives up.
  for (int hops = 0;;) {
    const std::size_t start = rest.find_first_not_of('/');
    if (start == std::string::npos) return done.empty() ? "." : done;
    const std::size_t end = std::min(rest.find('/', start), rest.size());
    const std::string part = rest.substr(start, end - start);
    rest.erase(0, end);
    const bool last = rest.find_first_not_of('/') == std::string::npos;
    const std::string here = joined(done, part);
    stat_t st{};
    if (sys_lstat(here.c_str(), st) != 0) return errno == ENOENT && last ? here : std::string();
    if (!is_link(st)) {
      done = here;
      continue;
    }
    if (!trusted_link(st) || ++hops > 40) return {};
    std::string to(4096, '\0');
    const long long n = sys_readlink(here.c_str(), to.data(), to.size());
    if (n <= 0 || static_cast<std::size_t>(n) >= to.size()) return {};
    // The link read must be the one judged, not one swapped in meanwhile.
    stat_t again{};
    if (sys_lstat(here.c_str(), again) != 0 || !same_inode(st, again) || again.st_uid != st.st_uid) return {};
    to.resize(static_cast<std::size_t>(n));
    if (to.front() == '/') done.assign(1, '/');
    rest.insert(0, to);
  }
}

// ---- The copy --------------------------------------------------------------

namespace {

/// Reads up to `n` bytes, as many as there are: the count, or -1.
long long read_fully(int fd, char* d, std::size_t n) {
  std::size_t got = 0;
  while (got < n) {
    const long long r = sys_read(fd, d + got, n - got);
    if (r < 0) return -1;
    if (r == 0) break;
    got += static_cast<std::size_t>(r);
  }
  return static_cast<long long>(got);
}

/// Copies what is left of `from` to `to` through a buffer: the bytes
/// copied, or -1 on failure.
long long copy_through_buffer(int from, int to) {
  constexpr std::size_t buf_len = std::size_t{64} * 1024;
  const auto buf = std::make_unique_for_overwrite<char[]>(buf_len);
  long long total = 0;
  for (;;) {
    const long long n = sys_read(from, buf.get(), buf_len);
    if (n < 0) return -1;
    if (n == 0) return total;
    for (long long done = 0; done < n;) {
      const long long w = sys_write(to, buf.get() + done, static_cast<std::size_t>(n - done));
      if (w <= 0) return -1;
      done += w;
    }
    total += n;
  }
}

}  // namespace

bool copy_file(int from, int to) {
  file_info src{};
  if (!os::info(from, src) || sys_seek(from, 0) != 0) return false;
  // Whole chunks at a time; the kernel copies them without passing them
  // through this process. It may stop short of the end (some file systems
  // copy nothing and say so with 0): the buffer then takes over from there.
  constexpr std::size_t chunk = std::size_t{1} << 30;
  long long copied = 0;
  while (copied < src.size) {
    const long long r = sys_copy_range(from, to, chunk);
    if (r > 0) {
      copied += r;
      continue;
    }
    if (r < 0 && errno != ENOSYS && errno != EXDEV && errno != EINVAL && errno != EOPNOTSUPP) return false;
    break;
  }
  if (copied < src.size) {
    if (sys_seek(from, copied) != copied || sys_seek(to, copied) != copied) return false;
    const long long rest = copy_through_buffer(from, to);
    if (rest < 0) return false;
    copied += rest;
  }
  return copied == src.size;
}

// ---- Replacing a file whole ------------------------------------------------

namespace {

/// The longest name of one directory entry on the systems vek runs on.
constexpr std::size_t max_entry_name = 255;
constexpr std::string_view new_suffix = ".vek-new";

}  // namespace

std::string with_suffix(std::string_view name, std::string_view suffix) {
  const std::string_view last = last_part_of(name);
  std::string with(name.substr(0, name.size() - last.size()));
  if (last.size() + suffix.size() <= max_entry_name) {
    with += last;
  } else {
    // Too long: shortened, and told apart from every other long name (and
    // from itself) by a checksum of the whole, 64-bit FNV-1a in hexadecimal.
    std::uint64_t h = 0xcbf29ce484222325ULL;
    for (const char c : last) h = (h ^ static_cast<unsigned char>(c)) * 0x100000001b3ULL;
    std::string tag = "~";
    for (int shift = 60; shift >= 0; shift -= 4) tag += "0123456789abcdef"[(h >> shift) & 0xF];
    with += last.substr(0, max_entry_name - suffix.size() - tag.size());
    with += tag;
  }
  with += suffix;
  return with;
}

std::string new_file_name(std::string_view target) { return with_suffix(target, new_suffix); }

replacement::replacement(std::string target)
    : target_(std::move(target)), new_name_(new_file_name(target_)), dir_(current_dir) {}

replacement::replacement(const std::string& target, const folder& in)
    : target_(name_in(in, target)), new_name_(new_file_name(target_)), dir_(dir_of(in)) {}

bool same_contents(int a, int b) {
  if (sys_seek(a, 0) != 0 || sys_seek(b, 0) != 0) return false;
  constexpr std::size_t buf_len = std::size_t{64} * 1024;
  const auto x = std::make_unique_for_overwrite<char[]>(buf_len);
  const auto y = std::make_unique_for_overwrite<char[]>(buf_len);
  for (;;) {
    const long long n = read_fully(a, x.get(), buf_len);
    const long long m = read_fully(b, y.get(), buf_len);
    if (n < 0 || n != m) return false;
    if (n == 0) return true;
    if (std::memcmp(x.get(), y.get(), static_cast<std::size_t>(n)) != 0) return false;
  }
}

replacement::~replacement() {
  // Only what is still ours: another run may have taken the name.
  if (created_ && (fd_ < 0 || still_ours())) static_cast<void>(sys_unlinkat(dir_, new_name_.c_str()));
  if (fd_ >= 0) static_cast<void>(sys_close(fd_));
}

}  // namespace vek
