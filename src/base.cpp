#include "base.h"

#include <fcntl.h>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>

#include <sys/stat.h>
#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

namespace vek {

// ---- The operating system's file services ----------------------------------

#ifdef VEK_FAULT_INJECTION
namespace fault_seam {
namespace {
int fail_at = 0;
int count = 0;
}  // namespace
void arm(int n) {
  fail_at = n;
  count = 0;
}
int operations() { return count; }
}  // namespace fault_seam

namespace {
/// Counts one operation; true when it is the one to fail.
bool refused() {
  ++fault_seam::count;
  if (fault_seam::count != fault_seam::fail_at) return false;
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

bool rename_over(const char* from, const char* to) {
  VEK_REFUSE(false);
  std::error_code ec;
  std::filesystem::rename(from, to, ec);
  return !ec;
}

bool copy_permissions(const char* from, const char* to) {
  VEK_REFUSE(false);
  std::error_code ec;
  const auto perms = std::filesystem::status(from, ec).permissions();
  if (ec) return false;
  std::filesystem::permissions(to, perms, std::filesystem::perm_options::replace, ec);
  return !ec;
}

void remove_file(const char* name) {
  VEK_REFUSE();
  std::error_code ec;
  std::filesystem::remove(name, ec);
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

bool file_buf::attach(int fd) {
  if (is_open() || fd < 0) return false;
  fd_ = fd;
  start(source::file, false);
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
  if (kind_ != source::file || text_) return fail;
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
  if (kind_ != source::file || text_ || !flush_out()) return fail;
  const long long target = pos;
  if (sys_seek(fd_, target) != target) return fail;
  fd_pos_ = target;
  at_end_ = false;
  setg(nullptr, nullptr, nullptr);
  return pos;
}

}  // namespace vek
