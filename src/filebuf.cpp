#include "filebuf.h"

#include <algorithm>
#include <cstring>

namespace vek {

namespace {
constexpr char ctrl_z = 0x1A;
constexpr char cr_byte = 0x0D;
}  // namespace

file_buf::~file_buf() { close(); }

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
  return true;
}

void file_buf::start(source kind, bool text) {
  kind_ = kind;
  text_ = text;
  at_end_ = false;
  write_failed_ = false;
  read_failed_ = false;
  fd_pos_ = 0;
  setg(nullptr, nullptr, nullptr);
  raw_end_ = nullptr;
  put_ = nullptr;
  put_end_ = nullptr;
}

char* file_buf::make_room(std::size_t n) {
  if (!is_open() || !ensure_out()) return nullptr;
  if (static_cast<std::size_t>(put_end_ - put_) < n && !flush_out()) return nullptr;
  return put_;
}

bool file_buf::ensure_out() {
  if (put_ != nullptr) return true;
  if (!out_) out_ = std::make_unique_for_overwrite<char[]>(buf_size);
  put_ = out_.get();
  put_end_ = out_.get() + buf_size;
  return true;
}

long long file_buf::read_some(char* d, std::size_t n) {
  if (kind_ == source::file) return os::read(fd_, d, n);
  if (kind_ != source::memory_in) return -1;
  const std::size_t k = std::min(n, mem_in_.size());
  std::memcpy(d, mem_in_.data(), k);
  mem_in_.remove_prefix(k);
  return static_cast<long long>(k);
}

bool file_buf::close() {
  if (!is_open()) return true;
  const bool flushed = flush_out();
  kind_ = source::none;
  fd_ = -1;
  mem_out_ = nullptr;
  setg(nullptr, nullptr, nullptr);
  raw_end_ = nullptr;
  put_ = nullptr;
  put_end_ = nullptr;
  return flushed && !write_failed_;
}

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
    const long long w = os::write(fd_, p, n);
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
  if (put_ == nullptr) return !write_failed_;
  const auto n = static_cast<std::size_t>(put_ - out_.get());
  put_ = out_.get();
  if (n == 0) return !write_failed_;
  if (write_failed_) return false;
  return write_all(out_.get(), n);
}

bool file_buf::put_bytes(const char* p, std::size_t n) {
  // A buffer's worth or more goes out as it stands, after what is
  // buffered: a copy of it would cost more than the write.
  if (n >= buf_size) return flush_out() && write_all(p, n);
  while (n > 0) {
    if (put_ == put_end_ && !flush_out()) return false;
    const std::size_t chunk = std::min(n, static_cast<std::size_t>(put_end_ - put_));
    std::memcpy(put_, p, chunk);
    put_ += chunk;
    p += chunk;
    n -= chunk;
  }
  return true;
}

int file_buf::sync() { return flush_out() ? 0 : -1; }

file_buf::int_type file_buf::overflow(int_type c) {
  if (!is_open() || !ensure_out()) return traits_type::eof();
  if (!traits_type::eq_int_type(c, traits_type::eof())) {
    const char ch = traits_type::to_char_type(c);
    const bool put = text_ && ch == '\n' ? put_bytes(line_end.data(), line_end.size()) : put_bytes(&ch, 1);
    if (!put) return traits_type::eof();
  }
  return traits_type::not_eof(c);
}

std::streamsize file_buf::xsputn(const char* s, std::streamsize n) {
  if (!is_open() || !ensure_out() || n <= 0) return 0;
  std::string_view rest(s, static_cast<std::size_t>(n));
  while (!rest.empty()) {
    const std::size_t nl = text_ ? rest.find('\n') : std::string_view::npos;
    const std::size_t run = std::min(nl, rest.size());
    if (!put_bytes(rest.data(), run)) break;
    rest.remove_prefix(run);
    if (nl == std::string_view::npos) break;
    if (!put_bytes(line_end.data(), line_end.size())) break;
    rest.remove_prefix(1);
  }
  return n - static_cast<std::streamsize>(rest.size());
}

char* file_buf::cr_or_end(char* p) const {
  if (!text_) return raw_end_;
  // Looked for a little way ahead only: in a script with LF line ends a
  // search through all the bytes read ahead, at each fill and each time a
  // stream operation follows the scans, would cost more than the reading.
  // A get area that ends short of a CR is simply made again further on.
  const std::size_t look = std::min(static_cast<std::size_t>(raw_end_ - p), cr_look);
  auto* cr = static_cast<char*>(std::memchr(p, cr_byte, look));
  return cr == nullptr ? p + look : cr;
}

bool file_buf::fill() {
  if (at_end_) return false;
  if (!in_) in_ = std::make_unique_for_overwrite<char[]>(buf_size + 1 + word_tail);
  for (;;) {
    const long long r = read_some(in_.get(), buf_size);
    if (r <= 0) {
      read_failed_ = r < 0;
      at_end_ = true;
      return false;
    }
    fd_pos_ += r;
    char* end = in_.get() + r;
    if (text_) {
      if (auto* z = static_cast<char*>(std::memchr(in_.get(), ctrl_z, static_cast<std::size_t>(r)))) {
        end = z;
        at_end_ = true;
      }
    }
    std::memset(end, 0, 1 + word_tail);
    raw_end_ = end;
    setg(in_.get(), in_.get(), end);
    if (end != in_.get()) return true;
    if (at_end_) return false;
  }
}

file_buf::int_type file_buf::underflow() {
  if (gptr() < egptr()) return traits_type::to_int_type(*gptr());
  if (!is_open() || !flush_out()) return traits_type::eof();
  // The get area ends at a CR, at the end of the bytes looked through for
  // one, or at the end of the bytes read: step over the CRs, reading more
  // as long as nothing else comes.
  char* p = gptr();
  for (;;) {
    if (text_) {
      while (p != raw_end_ && *p == cr_byte) ++p;
    }
    if (p != raw_end_) break;
    if (!fill()) {
      // Nothing but CRs came: the get area must not offer them.
      setg(in_.get(), raw_end_, raw_end_);
      return traits_type::eof();
    }
    p = in_.get();
  }
  setg(in_.get(), p, cr_or_end(p));
  return traits_type::to_int_type(*p);
}

file_buf::pos_type file_buf::seekoff(off_type off, std::ios_base::seekdir dir,
                                     std::ios_base::openmode which) {
  const pos_type fail{off_type(-1)};
  if ((kind_ != source::file && kind_ != source::memory_in) || text_) return fail;
  // Where the stream stands: written bytes still buffered lie ahead of the
  // descriptor, read bytes not yet taken lie behind it.
  const long long here = fd_pos_ + (put_ == nullptr ? 0 : put_ - out_.get()) - (egptr() - gptr());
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
    raw_end_ = nullptr;
    return pos;
  }
  if (kind_ != source::file || text_ || !flush_out()) return fail;
  if (os::seek(fd_, target) != target) return fail;
  fd_pos_ = target;
  at_end_ = false;
  setg(nullptr, nullptr, nullptr);
  raw_end_ = nullptr;
  return pos;
}

}  // namespace vek
