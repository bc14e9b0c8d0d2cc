#include "base.h"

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
bool is_directory(int) { return false; }  // the system refuses to open one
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
bool is_directory(int fd) {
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

// ---- Handle-based access ---------------------------------------------------

int fopen(const char* name, int& handle, int mode) {
  const int access = mode == 0 ? O_RDONLY : O_WRONLY;
  const int fd = sys_open(name, access | o_binary | o_cloexec, 0);
  if (fd < 0) return 1;
  handle = fd;
  return 0;
}

void fclose(int handle) { static_cast<void>(sys_close(handle)); }

int fseek(int handle, long pos) { return sys_seek(handle, pos) == static_cast<long long>(pos) ? 0 : 1; }

int fread(int handle, void* dest, int len) {
  if (len <= 0) return 0;
  return sys_read(handle, dest, static_cast<std::size_t>(len)) == len ? 0 : 1;
}

int fwrite(int handle, const void* src, int len) {
  if (len <= 0) return 0;
  // A short count is a failure too: on a full disk the system may accept
  // part of a block without reporting an error.
  return sys_write(handle, src, static_cast<std::size_t>(len)) == len ? 0 : 1;
}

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

// ---- file_buf --------------------------------------------------------------

namespace {
constexpr char ctrl_z = 0x1A;
constexpr char cr = 0x0D;
}  // namespace

file_buf::~file_buf() { close(); }

bool file_buf::open(const char* name, open_mode mode, bool text, unsigned perm) {
  if (is_open()) return false;
  int flags = o_binary | o_cloexec;
  switch (mode) {
    case open_mode::read: flags |= O_RDONLY; break;
    case open_mode::write: flags |= O_WRONLY | O_CREAT | O_TRUNC; break;
    case open_mode::create_new: flags |= O_WRONLY | O_CREAT | O_EXCL; break;
    case open_mode::update: flags |= O_RDWR; break;
  }
  fd_ = sys_open(name, flags, perm);
  if (fd_ < 0) return false;
  if (mode == open_mode::read && is_directory(fd_)) {
    // It opens on POSIX, but nothing can be read from it.
    static_cast<void>(sys_close(fd_));
    fd_ = -1;
    return false;
  }
  start(source::file, text);
  return true;
}

bool file_buf::open_memory(std::string_view bytes, bool text) {
  if (is_open()) return false;
  mem_all_ = bytes;
  mem_in_ = bytes;
  start(source::memory_in, text);
  return true;
}

bool file_buf::open_memory(std::string& sink, bool text) {
  if (is_open()) return false;
  mem_out_ = &sink;
  start(source::memory_out, text);
  return true;
}

bool file_buf::attach(int fd, bool text) {
  if (is_open() || fd < 0) return false;
  fd_ = fd;
  start(source::file, text);
  owns_fd_ = false;
  return true;
}

void file_buf::start(source kind, bool text) {
  kind_ = kind;
  text_ = text;
  owns_fd_ = true;
  at_end_ = false;
  write_failed_ = false;
  fd_pos_ = 0;
  setg(nullptr, nullptr, nullptr);
  setp(nullptr, nullptr);
}

char* file_buf::make_room(std::size_t n) {
  if (!is_open() || !ensure_out()) return nullptr;
  if (static_cast<std::size_t>(epptr() - pptr()) < n && !flush_out()) return nullptr;
  return pptr();
}

bool file_buf::ensure_out() {
  if (pbase() != nullptr) return true;
  if (!out_) out_ = std::make_unique_for_overwrite<char[]>(buf_size);
  setp(out_.get(), out_.get() + buf_size);
  return true;
}

long long file_buf::read_some(char* d, std::size_t n) {
  if (kind_ == source::file) return sys_read(fd_, d, n);
  if (kind_ != source::memory_in) return -1;
  const std::size_t k = std::min(n, mem_in_.size());
  std::memcpy(d, mem_in_.data(), k);
  mem_in_.remove_prefix(k);
  return static_cast<long long>(k);
}

bool file_buf::close() {
  if (!is_open()) return true;
  const bool flushed = flush_out();
  const bool closed = kind_ != source::file || !owns_fd_ || sys_close(fd_) == 0;
  kind_ = source::none;
  fd_ = -1;
  mem_out_ = nullptr;
  setg(nullptr, nullptr, nullptr);
  setp(nullptr, nullptr);
  return flushed && closed && !write_failed_;
}

bool file_buf::sync_to_disk() { return flush_out() && (kind_ != source::file || sys_fsync(fd_) == 0); }

bool file_buf::write_all(const char* p, std::size_t n) {
  if (kind_ == source::memory_out) {
    mem_out_->append(p, n);
    return true;
  }
  if (kind_ != source::file) {
    write_failed_ = true;
    return false;
  }
  while (n > 0) {
    const long long w = sys_write(fd_, p, n);
    if (w <= 0) {
      write_failed_ = true;
      return false;
    }
    fd_pos_ += w;
    p += w;
    n -= static_cast<std::size_t>(w);
  }
  return true;
}

bool file_buf::flush_out() {
  if (pbase() == nullptr) return !write_failed_;
  const char* p = pbase();
  const auto n = static_cast<std::size_t>(pptr() - pbase());
  setp(out_.get(), out_.get() + buf_size);
  if (n == 0) return !write_failed_;
  if (write_failed_) return false;
  if (!text_) return write_all(p, n);
  if (!staged_) staged_ = std::make_unique_for_overwrite<char[]>(2 * buf_size);
  char* d = staged_.get();
  for (const char* e = p + n; p != e;) {
    const auto* nl = static_cast<const char*>(std::memchr(p, '\n', static_cast<std::size_t>(e - p)));
    const char* run_end = nl == nullptr ? e : nl;
    std::memcpy(d, p, static_cast<std::size_t>(run_end - p));
    d += run_end - p;
    p = run_end;
    if (nl != nullptr) {
      *d++ = cr;
      *d++ = '\n';
      ++p;
    }
  }
  return write_all(staged_.get(), static_cast<std::size_t>(d - staged_.get()));
}

int file_buf::sync() { return flush_out() ? 0 : -1; }

file_buf::int_type file_buf::overflow(int_type c) {
  if (!is_open() || !flush_out() || !ensure_out()) return traits_type::eof();
  if (!traits_type::eq_int_type(c, traits_type::eof())) {
    *pptr() = traits_type::to_char_type(c);
    pbump(1);
  }
  return traits_type::not_eof(c);
}

std::streamsize file_buf::xsputn(const char* s, std::streamsize n) {
  std::streamsize done = 0;
  if (!is_open() || !ensure_out()) return 0;
  while (done < n) {
    if (pptr() == epptr() && !flush_out()) break;
    const auto room = static_cast<std::streamsize>(epptr() - pptr());
    const auto chunk = std::min(room, n - done);
    std::memcpy(pptr(), s + done, static_cast<std::size_t>(chunk));
    pbump(static_cast<int>(chunk));
    done += chunk;
  }
  return done;
}

char* file_buf::apply_text_mode(char* begin, char* end) {
  if (auto* z = static_cast<char*>(std::memchr(begin, ctrl_z, static_cast<std::size_t>(end - begin)))) {
    end = z;
    at_end_ = true;
  }
  // Close up the gaps the CR bytes leave, one run at a time.
  char* d = static_cast<char*>(std::memchr(begin, cr, static_cast<std::size_t>(end - begin)));
  if (d == nullptr) return end;
  for (char* p = d + 1; p < end;) {
    auto* next = static_cast<char*>(std::memchr(p, cr, static_cast<std::size_t>(end - p)));
    char* run_end = next == nullptr ? end : next;
    std::memmove(d, p, static_cast<std::size_t>(run_end - p));
    d += run_end - p;
    p = run_end + 1;
  }
  return d;
}

file_buf::int_type file_buf::underflow() {
  if (gptr() < egptr()) return traits_type::to_int_type(*gptr());
  if (!is_open() || at_end_) return traits_type::eof();
  if (!flush_out()) return traits_type::eof();
  if (!in_) in_ = std::make_unique_for_overwrite<char[]>(buf_size + 1);  // + the NUL after the window
  for (;;) {
    const long long r = read_some(in_.get(), buf_size);
    if (r <= 0) {
      at_end_ = true;
      return traits_type::eof();
    }
    fd_pos_ += r;
    char* end = in_.get() + r;
    if (text_) end = apply_text_mode(in_.get(), end);
    *end = '\0';
    setg(in_.get(), in_.get(), end);
    if (end != in_.get()) return traits_type::to_int_type(*gptr());
    if (at_end_) return traits_type::eof();
  }
}

file_buf::pos_type file_buf::seekoff(off_type off, std::ios_base::seekdir dir,
                                     std::ios_base::openmode which) {
  const pos_type fail{off_type(-1)};
  if ((kind_ != source::file && kind_ != source::memory_in) || text_) return fail;
  // Where the stream stands: written bytes still buffered lie ahead of the
  // descriptor, read bytes not yet taken lie behind it.
  const long long here = fd_pos_ + (pptr() - pbase()) - (egptr() - gptr());
  if (dir == std::ios_base::cur && off == 0) return pos_type(here);
  long long target = off;
  if (dir == std::ios_base::cur) target = here + off;
  if (dir == std::ios_base::end) return fail;
  return seekpos(pos_type(target), which);
}

file_buf::pos_type file_buf::seekpos(pos_type pos, std::ios_base::openmode) {
  const pos_type fail{off_type(-1)};
  const long long target = pos;
  if (kind_ == source::memory_in && !text_) {
    // Bytes in memory position like a file's: beyond the end reads nothing.
    if (target < 0) return fail;
    mem_in_ = mem_all_.substr(std::min(static_cast<std::size_t>(target), mem_all_.size()));
    fd_pos_ = target;
    at_end_ = false;
    setg(nullptr, nullptr, nullptr);
    return pos;
  }
  if (kind_ != source::file || text_ || !flush_out()) return fail;
  if (sys_seek(fd_, target) != target) return fail;
  fd_pos_ = target;
  at_end_ = false;
  setg(nullptr, nullptr, nullptr);
  return pos;
}

}  // namespace vek
