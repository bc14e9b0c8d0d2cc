#include "osfile.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>

#ifdef _WIN32
#include <io.h>
#include <share.h>
#else
#include <sys/file.h>
#include <unistd.h>
#endif

namespace vek {

// ---- The operating system's file services ----------------------------------

#ifdef VEK_FAULT_INJECTION
namespace fault_seam {
namespace {
int fail_at = 0;
bool crash_at = false;
int count = 0;
}  // namespace
void arm(int n, bool crash) {
  fail_at = n;
  crash_at = crash;
  count = 0;
}
int operations() { return count; }
}  // namespace fault_seam

namespace {
/// Counts one operation; true when it is the one to fail.
bool refused() {
  ++fault_seam::count;
  if (fault_seam::count != fault_seam::fail_at) return false;
  if (fault_seam::crash_at) std::_Exit(fault_seam::crash_status);
  errno = EIO;
  return true;
}
}  // namespace
#define VEK_REFUSE(failure)        \
  do {                             \
    if (refused()) return failure; \
  } while (false)
#else
#define VEK_REFUSE(failure) \
  do {                      \
  } while (false)
#endif

namespace {

#ifdef _WIN32
constexpr int o_binary = O_BINARY;
constexpr int o_cloexec = O_NOINHERIT;
int sys_open(const char* n, int f, unsigned p) {
  VEK_REFUSE(-1);
  return ::_open(n, f, static_cast<int>(p));
}
int sys_close(int fd) {
  const int r = ::_close(fd);
  VEK_REFUSE(-1);
  return r;
}
long long sys_seek(int fd, long long pos) {
  VEK_REFUSE(-1);
  return ::_lseeki64(fd, pos, SEEK_SET);
}
long long sys_read(int fd, void* d, std::size_t n) {
  VEK_REFUSE(-1);
  return ::_read(fd, d, static_cast<unsigned>(n));
}
long long sys_write(int fd, const void* s, std::size_t n) {
  VEK_REFUSE(-1);
  return ::_write(fd, s, static_cast<unsigned>(n));
}
int sys_fsync(int fd) {
  VEK_REFUSE(-1);
  return ::_commit(fd);
}
bool fd_is_directory(int) { return false; }  // the system refuses to open one
int sys_stat(const char* n, struct _stat64& st) {
  VEK_REFUSE(-1);
  return ::_stat64(n, &st);
}
bool is_regular(const struct _stat64& st) { return (st.st_mode & _S_IFMT) == _S_IFREG; }
bool is_dir(const struct _stat64& st) { return (st.st_mode & _S_IFMT) == _S_IFDIR; }
int sys_unlink(const char* n) {
  VEK_REFUSE(-1);
  return ::_unlink(n);
}
long long sys_copy_range(int, int, std::size_t) {
  errno = ENOSYS;  // no in-kernel copy here: copy_file falls back to a buffer
  return -1;
}
#else
constexpr int o_binary = 0;
constexpr int o_cloexec = O_CLOEXEC;
int sys_open(const char* n, int f, unsigned p) {
  VEK_REFUSE(-1);
  int fd = 0;
  do fd = ::open(n, f, static_cast<mode_t>(p));
  while (fd < 0 && errno == EINTR);
  return fd;
}
int sys_close(int fd) {
  const int r = ::close(fd);  // the descriptor is gone even when refused
  VEK_REFUSE(-1);
  return r;
}
long long sys_seek(int fd, long long pos) {
  VEK_REFUSE(-1);
  return ::lseek(fd, pos, SEEK_SET);
}
long long sys_read(int fd, void* d, std::size_t n) {
  VEK_REFUSE(-1);
  ssize_t r = 0;
  do r = ::read(fd, d, n);
  while (r < 0 && errno == EINTR);
  return r;
}
long long sys_write(int fd, const void* s, std::size_t n) {
  VEK_REFUSE(-1);
  ssize_t r = 0;
  do r = ::write(fd, s, n);
  while (r < 0 && errno == EINTR);
  return r;
}
int sys_fsync(int fd) {
  VEK_REFUSE(-1);
  return ::fsync(fd);
}
bool fd_is_directory(int fd) {
  struct stat st {};
  return ::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode);
}
int sys_stat(const char* n, struct stat& st) {
  VEK_REFUSE(-1);
  return ::stat(n, &st);
}
bool is_regular(const struct stat& st) { return S_ISREG(st.st_mode); }
bool is_dir(const struct stat& st) { return S_ISDIR(st.st_mode); }
int sys_unlink(const char* n) {
  VEK_REFUSE(-1);
  return ::unlink(n);
}
long long sys_copy_range(int from, int to, std::size_t n) {
  VEK_REFUSE(-1);
  ssize_t r = 0;
  do r = ::copy_file_range(from, nullptr, to, nullptr, n, 0);
  while (r < 0 && errno == EINTR);
  return r;
}
int sys_flock(int fd, int op) {
  VEK_REFUSE(-1);
  int r = 0;
  do r = ::flock(fd, op);
  while (r < 0 && errno == EINTR);
  return r;
}
int sys_fchmod(int fd, mode_t mode) {
  VEK_REFUSE(-1);
  return ::fchmod(fd, mode);
}
int sys_fchown(int fd, uid_t uid, gid_t gid) {
  VEK_REFUSE(-1);
  return ::fchown(fd, uid, gid);
}
#endif

}  // namespace

// ---- The requests, for the rest of the program ----------------------------

namespace os {

int open(const char* name, open_mode mode, unsigned perm) {
  int flags = o_binary | o_cloexec;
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
bool flush(int fd) { return sys_fsync(fd) == 0; }
bool is_directory(int fd) { return fd_is_directory(fd); }

}  // namespace os

bool same_file(const char* a, const char* b) {
  // Device and file number on POSIX, volume and file index on Windows.
  std::error_code ec;
  const bool same = std::filesystem::equivalent(a, b, ec);
  return !ec && same;
}

namespace {

/// Asks the system to make a directory's entries durable; best effort.
void sync_dir(const char* dir) {
#ifdef _WIN32
  static_cast<void>(dir);  // directory entries are durable with the rename
#else
  const int fd = sys_open(dir, O_RDONLY | o_cloexec, 0);
  if (fd < 0) return;
  static_cast<void>(sys_fsync(fd));  // some file systems refuse; that is fine
  sys_close(fd);
#endif
}

/// Renames `from` over `to`, replacing it in one step.
bool rename_file(const char* from, const char* to) {
  VEK_REFUSE(false);
  std::error_code ec;
  std::filesystem::rename(from, to, ec);
  return !ec;
}

}  // namespace

file_kind kind_of(const char* name) {
#ifdef _WIN32
  struct _stat64 st {};
#else
  struct stat st {};
#endif
  if (sys_stat(name, st) != 0)
    return errno == ENOENT || errno == ENOTDIR ? file_kind::missing : file_kind::other;
  if (is_regular(st)) return file_kind::regular;
  return is_dir(st) ? file_kind::directory : file_kind::other;
}

bool copy_file(int from, int to) {
  if (sys_seek(from, 0) != 0) return false;
  // Whole chunks at a time; the kernel copies them without passing them
  // through this process.
  constexpr std::size_t chunk = std::size_t{1} << 30;
  long long r = sys_copy_range(from, to, chunk);
  if (r >= 0) {
    while (r > 0) r = sys_copy_range(from, to, chunk);
    return r == 0;
  }
  // Refused before a byte moved (another file system, an old kernel): the
  // same through a buffer.
  if (errno != ENOSYS && errno != EXDEV && errno != EINVAL && errno != EOPNOTSUPP) return false;
  constexpr std::size_t buf_len = std::size_t{64} * 1024;
  const auto buf = std::make_unique_for_overwrite<char[]>(buf_len);
  for (;;) {
    const long long n = sys_read(from, buf.get(), buf_len);
    if (n <= 0) return n == 0;
    for (long long done = 0; done < n;) {
      const long long w = sys_write(to, buf.get() + done, static_cast<std::size_t>(n - done));
      if (w <= 0) return false;
      done += w;
    }
  }
}

// ---- One run at a time -----------------------------------------------------

run_lock::~run_lock() {
  if (fd_ >= 0) static_cast<void>(sys_close(fd_));
}

#ifdef _WIN32
bool run_lock::take(bool exclusive) {
  // Sharing modes do what a shared and an exclusive lock do: readers deny
  // writers, a writer denies everyone.
  VEK_REFUSE(false);
  fd_ = ::_sopen("vek.lock", (exclusive ? _O_RDWR : _O_RDONLY) | _O_CREAT | _O_BINARY | _O_NOINHERIT,
                 exclusive ? _SH_DENYRW : _SH_DENYWR, _S_IREAD | _S_IWRITE);
  return fd_ >= 0;
}
#else
bool run_lock::take(bool exclusive) {
  fd_ = sys_open(".", O_RDONLY | O_DIRECTORY | o_cloexec, 0);
  if (fd_ < 0) return true;  // nothing to lock by: the run goes on as before
  if (sys_flock(fd_, (exclusive ? LOCK_EX : LOCK_SH) | LOCK_NB) == 0) return true;
  return errno != EWOULDBLOCK;
}
#endif

// ---- Replacing a file whole ------------------------------------------------

std::string new_file_name(std::string_view target) { return std::string(target) + ".vek-new"; }

replacement::replacement(std::string target)
    : target_(std::move(target)), new_name_(new_file_name(target_)) {}

replacement::~replacement() {
  if (fd_ >= 0) static_cast<void>(sys_close(fd_));
  if (created_) static_cast<void>(sys_unlink(new_name_.c_str()));
}

void replacement::remove_leftover() const {
#ifdef _WIN32
  // A file that another run holds open cannot be removed here.
  static_cast<void>(sys_unlink(new_name_.c_str()));
#else
  // A leftover is a file that nobody holds locked: a run that writes one
  // holds it locked until it is renamed.
  const int fd = sys_open(new_name_.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | o_cloexec, 0);
  if (fd < 0) {
    if (errno == ELOOP) static_cast<void>(sys_unlink(new_name_.c_str()));  // a link is never ours
    return;
  }
  if (sys_flock(fd, LOCK_EX | LOCK_NB) == 0) static_cast<void>(sys_unlink(new_name_.c_str()));
  static_cast<void>(sys_close(fd));
#endif
}

bool replacement::create() {
  fd_ = sys_open(new_name_.c_str(), O_RDWR | O_CREAT | O_EXCL | o_binary | o_cloexec, 0666);
  if (fd_ < 0) return false;
  created_ = true;
#ifdef _WIN32
  return true;
#else
  return sys_flock(fd_, LOCK_EX | LOCK_NB) == 0;
#endif
}

bool replacement::finish() {
  if (fd_ < 0) return false;
  bool ok = sys_fsync(fd_) == 0;
#ifndef _WIN32
  struct stat st {};
  if (ok && sys_stat(target_.c_str(), st) == 0) {
    // The owner first: a change of owner may clear the mode's set-id bits.
    if (st.st_uid != ::geteuid() || st.st_gid != ::getegid())
      static_cast<void>(sys_fchown(fd_, st.st_uid, st.st_gid));  // refused unless privileged
    ok = sys_fchmod(fd_, st.st_mode & 07777) == 0;
  }
#endif
  const int fd = fd_;
  fd_ = -1;
  return sys_close(fd) == 0 && ok;
}

bool replacement::commit() {
  if (!created_ || fd_ >= 0) return false;
  if (!rename_file(new_name_.c_str(), target_.c_str())) return false;
  created_ = false;
  const std::string dir = std::filesystem::path(target_).parent_path().string();
  sync_dir(dir.empty() ? "." : dir.c_str());
  return true;
}

}  // namespace vek
