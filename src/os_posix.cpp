// The file layer on POSIX systems (Linux, macOS, the BSDs): the requests
// of os.h made relative to directory descriptors, links never followed
// where a name is opened in a directory, locks by flock (the run lock on
// a file of its own, `lock_file`).
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>
#ifdef __linux__
#include <linux/fs.h>
#endif

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <string>
#include <vector>

#include "os_native.h"

namespace vek::os::native {

namespace {

constexpr int o_common = O_CLOEXEC | O_NOCTTY;
constexpr int at_cwd = AT_FDCWD;

/// The reason of `errno`, recorded; false, for the caller to return.
bool failed() {
  switch (errno) {
    case ENOENT: set_error(error::not_found); break;
    case EEXIST: set_error(error::exists); break;
    case EWOULDBLOCK: set_error(error::busy); break;
    case EACCES:
    case EPERM:
    case EROFS: set_error(error::access); break;
    case ELOOP: set_error(error::loop); break;
    case ENOTDIR: set_error(error::not_directory); break;
    case ENOSYS:
    case ENOTSUP:
    case EINVAL:
    case ENOTTY:
    case EXDEV: set_error(error::unsupported); break;
    case EIO: set_error(error::io); break;
    default: set_error(error::other); break;
  }
  return false;
}

template <typename F>
auto retry(F f) {
  auto r = f();
  while (r < 0 && errno == EINTR) r = f();
  return r;
}

int fd_of(const dir& d) { return static_cast<int>(d.handle); }

int openat_retry(int at, const char* name, int flags, mode_t perm = 0) {
  const int fd = retry([&] { return ::openat(at, name, flags | o_common, perm); });
  if (fd < 0) failed();
  return fd;
}

file_kind kind_from(const struct stat& st) {
  if (S_ISREG(st.st_mode)) return file_kind::regular;
  if (S_ISDIR(st.st_mode)) return file_kind::directory;
  if (S_ISLNK(st.st_mode)) return file_kind::link;
  return file_kind::other;
}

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
bool may_write(int fd, const struct stat& st) {
  const auto m = static_cast<unsigned>(st.st_mode);
  if ((m & 0222U) == 0) return false;
  struct statvfs vfs {};
  if (::fstatvfs(fd, &vfs) == 0 && (vfs.f_flag & ST_RDONLY) != 0) return false;
  const uid_t u = ::geteuid();
  if (u == 0) return true;
  if (st.st_uid == u) return (m & S_IWUSR) != 0;
  if (in_group(st.st_gid)) return (m & S_IWGRP) != 0;
  return (m & S_IWOTH) != 0;
}

void fill(const struct stat& st, file_info& out) {
  out.kind = kind_from(st);
  out.size = static_cast<long long>(st.st_size);
  out.mode = static_cast<unsigned>(st.st_mode) & 07777U;
  out.uid = static_cast<unsigned>(st.st_uid);
  out.gid = static_cast<unsigned>(st.st_gid);
  out.id = {static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
  out.writable = false;
  out.via_link = false;
}

#ifdef FS_IOC_GETFLAGS
constexpr int fixed_flags = FS_IMMUTABLE_FL | FS_APPEND_FL;  // no rename over such a file
#endif

/// True when the file open on `fd` is marked immutable or append-only.
bool fixed(int fd) {
#ifdef FS_IOC_GETFLAGS
  int flags = 0;
  return ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0 && (flags & fixed_flags) != 0;
#else
  static_cast<void>(fd);
  return false;
#endif
}

/// The identity of the mount that the entry `name` of `at` (flags as for
/// statx) lies on; false where the system cannot tell.
bool mount_id(int at, const char* name, int at_flags, std::uint64_t& id) {
#ifdef STATX_MNT_ID
  struct statx st {};
  if (::statx(at, name, at_flags, STATX_MNT_ID, &st) != 0 || (st.stx_mask & STATX_MNT_ID) == 0) return false;
  id = st.stx_mnt_id;
  return true;
#else
  static_cast<void>(at);
  static_cast<void>(name);
  static_cast<void>(at_flags);
  static_cast<void>(id);
  return false;
#endif
}

}  // namespace

const dir& current() {
  static const dir here{at_cwd, "."};
  return here;
}

bool current_name(std::string& name) {
  std::string path(256, '\0');
  while (::getcwd(path.data(), path.size()) == nullptr) {
    if (errno != ERANGE) return failed();
    path.resize(path.size() * 2);
  }
  path.resize(std::char_traits<char>::length(path.c_str()));
  name = path.substr(path.find_last_of('/') + 1);
  return true;
}

int open_in(const dir& in, const char* name, how h) {
  switch (h) {
    // Without O_NONBLOCK a FIFO with no writer would hold the open.
    case how::read: return openat_retry(fd_of(in), name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK);
    case how::read_waiting: return openat_retry(fd_of(in), name, O_RDONLY | O_NOFOLLOW);
    case how::read_linked: return openat_retry(fd_of(in), name, O_RDONLY | O_NONBLOCK);
    case how::write: return openat_retry(fd_of(in), name, O_WRONLY | O_NOFOLLOW);
    // Private until finished: nobody else may open it while it is written.
    case how::create: return openat_retry(fd_of(in), name, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW, 0600);
    case how::inspect:
#ifdef O_PATH
      return openat_retry(fd_of(in), name, O_PATH | O_NOFOLLOW);
#else
      set_error(error::unsupported);
      return -1;
#endif
  }
  return -1;
}

int reopen(int entry, how h) {
#ifdef __linux__
  // The descriptor's own name in /proc leads to the file it holds, not to
  // whatever its old name designates now.
  const std::string self = "/proc/self/fd/" + std::to_string(entry);
  int flags = O_RDONLY | O_NONBLOCK;
  if (h == how::read_waiting) flags = O_RDONLY;
  if (h == how::write) flags = O_WRONLY;
  const int fd = openat_retry(at_cwd, self.c_str(), flags);
  if (fd < 0 && (errno == ENOENT || errno == ENOTDIR)) set_error(error::unsupported);  // no /proc
  return fd;
#else
  static_cast<void>(entry);
  static_cast<void>(h);
  set_error(error::unsupported);
  return -1;
#endif
}

int open(const char* name, open_mode mode, unsigned perm) {
  int flags = 0;
  switch (mode) {
    case open_mode::read: flags = O_RDONLY; break;
    case open_mode::write: flags = O_WRONLY | O_CREAT | O_TRUNC; break;
    case open_mode::create_new: flags = O_WRONLY | O_CREAT | O_EXCL; break;
    case open_mode::update: flags = O_RDWR; break;
    case open_mode::write_existing: flags = O_WRONLY; break;
  }
  const int fd = openat_retry(at_cwd, name, flags, static_cast<mode_t>(perm));
  if (fd < 0 || mode != open_mode::read) return fd;
  // A directory opens to read here, but holds no bytes to read.
  struct stat st {};
  if (::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
    ::close(fd);
    set_error(error::other);
    return -1;
  }
  return fd;
}

bool open_dir(const dir& in, const char* name, dir& out) {
  constexpr int flags = O_DIRECTORY | O_NOFOLLOW;
  int fd = openat_retry(fd_of(in), name, O_RDONLY | flags);
#ifdef O_PATH
  // A directory that may not be read may still be passed through.
  if (fd < 0 && errno == EACCES) fd = openat_retry(fd_of(in), name, O_PATH | flags);
#endif
  if (fd < 0) return false;
  out.handle = fd;
  return true;
}

void close_dir(dir& d) {
  if (d.handle >= 0) ::close(fd_of(d));
  d.handle = -1;
}

bool close(int fd) { return ::close(fd) == 0 || failed(); }

long long seek(int fd, long long pos) {
  const off_t r = ::lseek(fd, static_cast<off_t>(pos), SEEK_SET);
  if (r < 0) failed();
  return r;
}

long long read(int fd, void* dest, std::size_t n) {
  const ssize_t r = retry([&] { return ::read(fd, dest, n); });
  if (r < 0) failed();
  return r;
}

long long write(int fd, const void* src, std::size_t n) {
  const ssize_t r = retry([&] { return ::write(fd, src, n); });
  if (r < 0) failed();
  return r;
}

/// The flush that reaches the medium: on macOS fsync stops at the drive's
/// cache and only F_FULLFSYNC goes further.
bool flush_full(int fd) {
#ifdef F_FULLFSYNC
  return retry([&] { return ::fcntl(fd, F_FULLFSYNC); }) == 0 || failed();
#else
  return flush_plain(fd);
#endif
}

bool flush_plain(int fd) {
  return retry([&] { return ::fsync(fd); }) == 0 || failed();
}

bool flush_dir(const dir& d, bool full) {
  int fd = fd_of(d);
  const bool own = fd == at_cwd;
  if (own) fd = openat_retry(at_cwd, ".", O_RDONLY | O_DIRECTORY);
  if (fd < 0) return false;
  const bool ok = full ? flush_full(fd) : flush_plain(fd);
  const int why = errno;
  if (own) ::close(fd);
  errno = why;
  // Some file systems cannot flush a directory, and a directory held only
  // to be passed through cannot be flushed: that costs nothing but the
  // guarantee, and is no failure.
  return ok || errno == EBADF || (!full && (errno == EINVAL || errno == ENOTSUP));
}

bool info(int fd, file_info& out) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return failed();
  fill(st, out);
  out.writable = out.kind == file_kind::regular && may_write(fd, st);
  return true;
}

bool entry_info(const dir& in, const char* name, file_info& out) {
  struct stat st {};
  if (::fstatat(fd_of(in), name, &st, AT_SYMLINK_NOFOLLOW) != 0) return failed();
  fill(st, out);
  return true;
}

bool dir_info(const dir& d, file_info& out) {
  struct stat st {};
  if (::fstatat(fd_of(d), ".", &st, 0) != 0) return failed();
  fill(st, out);
  return true;
}

bool name_info(const char* name, file_info& out) {
  struct stat st {};
  if (::stat(name, &st) != 0) return failed();
  fill(st, out);
  return true;
}

bool read_link(const dir& in, const char* name, std::string& to) {
  std::string buf(4096, '\0');
  const ssize_t n = ::readlinkat(fd_of(in), name, buf.data(), buf.size());
  if (n < 0) return failed();
  if (n == 0 || static_cast<std::size_t>(n) >= buf.size()) {
    set_error(error::other);
    return false;
  }
  buf.resize(static_cast<std::size_t>(n));
  to = std::move(buf);
  return true;
}

bool list(const dir& d, std::vector<std::string>& names) {
  names.clear();
  const int fd = openat_retry(fd_of(d), ".", O_RDONLY | O_DIRECTORY);
  if (fd < 0) return false;
  DIR* listing = ::fdopendir(fd);
  if (listing == nullptr) {
    failed();
    ::close(fd);
    return false;
  }
  errno = 0;
  for (const dirent* e = ::readdir(listing); e != nullptr; e = ::readdir(listing)) {
    const std::string_view n = e->d_name;
    if (n != "." && n != "..") names.emplace_back(n);
  }
  // readdir ends the same way at the end and on a failure, but errno.
  const bool whole = errno == 0;
  if (!whole) failed();
  ::closedir(listing);
  return whole;
}

long long copy_range(int from, int to, std::size_t n) {
#ifdef __linux__
  const ssize_t r = retry([&] { return ::copy_file_range(from, nullptr, to, nullptr, n, 0); });
  if (r < 0) {
    failed();
    if (errno == EOPNOTSUPP || errno == EXDEV || errno == EINVAL || errno == ENOSYS)
      set_error(error::unsupported);
  }
  return r;
#else
  static_cast<void>(from);
  static_cast<void>(to);
  static_cast<void>(n);
  set_error(error::unsupported);  // only Linux copies in the kernel
  return -1;
#endif
}

bool set_owner(int fd, unsigned uid, unsigned gid) {
  return ::fchown(fd, static_cast<uid_t>(uid), static_cast<gid_t>(gid)) == 0 || failed();
}

bool give_owner_of(const dir& in, long long handle) {
  const int fd = static_cast<int>(handle);
  struct stat here {};
  struct stat made {};
  if (::fstatat(fd_of(in), ".", &here, 0) != 0 || ::fstat(fd, &made) != 0) return failed();
  if (made.st_uid == here.st_uid && made.st_gid == here.st_gid) return true;
  if (::fchown(fd, here.st_uid, here.st_gid) == 0) return true;
  // Root must give both; the directory's owner outside its group keeps
  // their own group, and nobody else can give the entry away.
  return (::geteuid() != 0 && made.st_uid == here.st_uid) || failed();
}

bool set_mode(int fd, unsigned mode) { return ::fchmod(fd, static_cast<mode_t>(mode)) == 0 || failed(); }

unsigned default_mode() {
  const mode_t mask = ::umask(0);
  ::umask(mask);
  return 0666U & ~static_cast<unsigned>(mask);
}

unsigned user() { return static_cast<unsigned>(::geteuid()); }

bool replaceable(const dir& in, const char* name, int fd) {
  if (fd >= 0 && fixed(fd)) return false;
  // In a sticky directory only the owner of the entry (a file or a link)
  // or of the directory may rename over it.
  struct stat entry {};
  struct stat here {};
  const uid_t u = ::geteuid();
  if (u != 0 && ::fstatat(fd_of(in), name, &entry, AT_SYMLINK_NOFOLLOW) == 0 &&
      ::fstatat(fd_of(in), ".", &here, 0) == 0 && (here.st_mode & S_ISVTX) != 0 && entry.st_uid != u &&
      here.st_uid != u)
    return false;
  // Nothing mounted on it: a rename over a mount point fails only after
  // all the work.
  std::uint64_t file_mount = 0;
  std::uint64_t dir_mount = 0;
  const bool known =
      mount_id(fd_of(in), name, AT_SYMLINK_NOFOLLOW, file_mount) && mount_id(fd_of(in), ".", 0, dir_mount);
  return !known || file_mount == dir_mount;
}

bool replace(const dir& in, const char* from, const char* to) {
  return ::renameat(fd_of(in), from, fd_of(in), to) == 0 || failed();
}

bool place(const dir& in, const char* from, const char* to) {
#ifdef RENAME_NOREPLACE
  if (::renameat2(fd_of(in), from, fd_of(in), to, RENAME_NOREPLACE) == 0) return true;
  if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP) return failed();
#endif
  // Where the system cannot refuse to replace in one step: a second name,
  // which cannot be made over an entry, then the first one gone (a
  // leftover of the next run when that fails).
  if (::linkat(fd_of(in), from, fd_of(in), to, 0) != 0) return failed();
  static_cast<void>(::unlinkat(fd_of(in), from, 0));
  return true;
}

bool closes_before_rename() { return false; }

bool remove(const dir& in, const char* name) { return ::unlinkat(fd_of(in), name, 0) == 0 || failed(); }

bool make_dir(const dir& in, const char* name) { return ::mkdirat(fd_of(in), name, 0700) == 0 || failed(); }

bool remove_dir(const dir& in, const char* name) {
  return ::unlinkat(fd_of(in), name, AT_REMOVEDIR) == 0 || failed();
}

bool lock_new(int fd) {
  return retry([&] { return ::flock(fd, LOCK_EX | LOCK_NB); }) == 0 || failed();
}

/// Opens the regular file `name` of `in` to read, judged on the entry
/// itself first where the system can: -1 when it is none (a link, a FIFO,
/// a device: nothing of those is opened) or is gone.
int open_regular_in(const dir& in, const char* name) {
  const int probe = native::open_in(in, name, how::inspect);
  if (probe >= 0) {
    struct stat st {};
    const bool regular = ::fstat(probe, &st) == 0 && S_ISREG(st.st_mode);
    const int fd = regular ? native::reopen(probe, how::read) : -1;
    ::close(probe);
    if (fd >= 0 || !regular || errno != ENOENT) return fd;
  }
  // Without such a look: opened without following, and what was opened is
  // judged after (a FIFO swapped in just then is opened before it is).
  const int fd =
      retry([&] { return ::openat(fd_of(in), name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | o_common); });
  struct stat st {};
  if (fd >= 0 && (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))) {
    ::close(fd);
    return -1;
  }
  return fd;
}

lock_result remove_leftover(const dir& in, const char* name) {
  // A leftover is a file that nobody holds locked: a run that writes one
  // holds it locked until after its rename. Anything else under the name
  // (a link, a FIFO, a device) is no run's, and is removed unopened.
  struct stat st {};
  if (::fstatat(fd_of(in), name, &st, AT_SYMLINK_NOFOLLOW) != 0) return lock_result::taken;
  if (!S_ISREG(st.st_mode)) {
    if (!S_ISDIR(st.st_mode)) static_cast<void>(::unlinkat(fd_of(in), name, 0));
    return lock_result::taken;
  }
  // One that cannot be opened (another user's, being written) stays: the
  // exclusive create that follows refuses it.
  const int fd = open_regular_in(in, name);
  if (fd < 0) return lock_result::taken;
  lock_result r = lock_result::taken;
  if (retry([&] { return ::flock(fd, LOCK_EX | LOCK_NB); }) == 0) {
    static_cast<void>(::unlinkat(fd_of(in), name, 0));
  } else if (errno == EWOULDBLOCK) {
    r = lock_result::busy;
  }
  ::close(fd);
  return r;
}

void discard_new(const dir& in, const char* name, int fd) {
  // Removed while still held locked, so that no other run can have taken
  // the name meanwhile; only when the name is still this file.
  struct stat held {};
  struct stat named {};
  const bool ours =
      fd < 0 || (::fstat(fd, &held) == 0 && ::fstatat(fd_of(in), name, &named, AT_SYMLINK_NOFOLLOW) == 0 &&
                 held.st_dev == named.st_dev && held.st_ino == named.st_ino);
  if (ours) static_cast<void>(::unlinkat(fd_of(in), name, 0));
  if (fd >= 0) ::close(fd);
}

namespace {

/// How one try at the lock file ended: `again` when its name no longer
/// leads to the file tried (its maker removed it, another run made it).
enum class lock_step { taken, busy, unavailable, denied, again };

lock_step flock_step(int fd, int how) {
  if (retry([&] { return ::flock(fd, how | LOCK_NB); }) == 0) return lock_step::taken;
  failed();
  return errno == EWOULDBLOCK ? lock_step::busy : lock_step::unavailable;
}

/// Whether the lock file's name still leads to the file locked on `fd`:
/// a run whose new lock file it removed again, or a lock file that went
/// between the open and the lock, must not count as held.
lock_step still_named(int fd) {
  struct stat held {};
  struct stat named {};
  if (::fstat(fd, &held) != 0 || ::fstatat(at_cwd, lock_file, &named, AT_SYMLINK_NOFOLLOW) != 0)
    return lock_step::again;
  return held.st_dev == named.st_dev && held.st_ino == named.st_ino ? lock_step::taken : lock_step::again;
}

/// Whether the lock file open on `fd` can hold the lock of the directory
/// `here`: an empty regular file and its only name, of the directory's
/// owner or the user's, that nobody else may write. One that others may
/// read (a Windows run leaves its lock with the umask's mode) is made its
/// owner's alone first, where the file system keeps modes: anyone who can
/// open it can hold it.
bool fit_for_lock(int fd, const struct stat& here) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return failed();
  const bool runs = S_ISREG(st.st_mode) && st.st_nlink == 1 && st.st_size == 0 &&
                    (st.st_uid == here.st_uid || st.st_uid == ::geteuid());
  if (runs && (st.st_mode & 077) != 0 && ::fchmod(fd, 0600) == 0 && ::fstat(fd, &st) != 0) return failed();
  if (runs && (st.st_mode & 022) == 0) return true;
  set_error(error::other);
  return false;
}

/// Locks the lock file that another run made, open on `fd`.
lock_step lock_existing(int fd, const struct stat& here, bool exclusive) {
  if (!fit_for_lock(fd, here)) return lock_step::unavailable;
  const lock_step r = flock_step(fd, exclusive ? LOCK_EX : LOCK_SH);
  return r == lock_step::taken ? still_named(fd) : r;
}

/// Locks the lock file that this run has just made, open on `fd`, and
/// gives it its mode and the directory's owner; held exclusively until
/// then, so that a run that opens it meanwhile finds it busy, and one that
/// cannot be given the owner is removed before any run can hold it.
lock_step lock_made(int fd, bool exclusive) {
  if (const lock_step r = flock_step(fd, LOCK_EX); r != lock_step::taken) return r;
  // 0600 whatever the umask: a file its owner cannot open locks them out.
  const bool mode = ::fchmod(fd, 0600) == 0 || failed();
  const bool owner = mode && native::give_owner_of(native::current(), fd);
  if (!owner) {
    const error why = last_error();
    if (still_named(fd) == lock_step::taken) static_cast<void>(::unlinkat(at_cwd, lock_file, 0));
    set_error(why);
    return mode ? lock_step::denied : lock_step::unavailable;
  }
  // Not atomic: a writer may come in between, and this run is then busy.
  if (!exclusive) {
    if (const lock_step r = flock_step(fd, LOCK_SH); r != lock_step::taken) return r;
  }
  return still_named(fd);
}

lock_result as_result(lock_step s) {
  switch (s) {
    case lock_step::taken: return lock_result::taken;
    case lock_step::busy: return lock_result::busy;
    case lock_step::denied: return lock_result::denied;
    case lock_step::unavailable:
    case lock_step::again: break;
  }
  return lock_result::unavailable;
}

}  // namespace

lock_result lock_run(bool exclusive, long long& handle, bool& made) {
  // A file that only the directory's owner can open, never the directory
  // itself: whoever may read a directory can flock it, and would stop
  // every run. It stays once made: removing a file that others may have
  // open to lock would let two runs hold two files.
  struct stat here {};
  if (::fstatat(at_cwd, ".", &here, 0) != 0) {
    failed();
    return lock_result::unavailable;
  }
  for (int tries = 0; tries < 100; ++tries) {
    int fd = openat_retry(at_cwd, lock_file, O_RDONLY | O_NOFOLLOW | O_NONBLOCK);
    made = false;
    if (fd < 0 && errno == ENOENT) {
      fd = openat_retry(at_cwd, lock_file, O_RDONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0600);
      if (fd < 0 && errno == EEXIST) continue;  // made by another run just now
      made = fd >= 0;
    }
    // One that may not be opened, or made, is another user's to hold.
    if (fd < 0) {
      return errno == EACCES || errno == EPERM || errno == EROFS ? lock_result::denied
                                                                 : lock_result::unavailable;
    }
    const lock_step r = made ? lock_made(fd, exclusive) : lock_existing(fd, here, exclusive);
    if (r == lock_step::taken) {
      handle = fd;
      return lock_result::taken;
    }
    ::close(fd);
    made = false;
    if (r != lock_step::again) return as_result(r);
  }
  set_error(error::busy);
  return lock_result::busy;
}

void unlock_run(long long handle) {
  if (handle >= 0) ::close(static_cast<int>(handle));
}

bool directory_writable() { return native::writable_dir(native::current()); }

bool writable_dir(const dir& d) {
  if (::faccessat(fd_of(d), ".", W_OK, AT_EACCESS) == 0) return true;
  return errno != EACCES && errno != EROFS && errno != EPERM;
}

void ignore_broken_pipe() { std::signal(SIGPIPE, SIG_IGN); }

void write_bytes_as_given(int) {}  // no text mode here

bool is_open(int fd) {
  struct stat st {};
  return ::fstat(fd, &st) == 0 || failed();
}

}  // namespace vek::os::native
