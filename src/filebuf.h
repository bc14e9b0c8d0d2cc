// The stream buffer over a file descriptor or over bytes in memory.
//
// `file_buf` is the one place where the script's DOS text conventions live:
// on writing every line end becomes CR LF, on reading every CR is dropped
// and a Ctrl-Z ends the input. Binary files pass byte for byte.
//
// On reading, the CR bytes are not moved out of the buffer (a memmove for
// each would cost more than the rest of the read). The stream's get area
// stops short of the next CR, within a few hundred bytes (or is empty,
// until a stream operation asks `underflow` for it), and `underflow` steps
// over CRs, so every
// character operation of the standard stream sees none; the window of bytes
// read ahead (`window`, for the script reader's scans) holds them, and the
// scans step over them themselves.
#pragma once

#include <cassert>
#include <cstddef>
#include <memory>
#include <streambuf>
#include <string>
#include <string_view>

#include "files.h"

namespace vek {

/// A stream buffer over a file descriptor with its own buffer. In text mode
/// it applies the DOS conventions (see the top of this file); in binary mode
/// it passes bytes unchanged and supports positioning. As with C streams, a
/// switch from reading to writing must pass through a positioning.
class file_buf : public std::streambuf {
 public:
  file_buf() = default;
  file_buf(const file_buf&) = delete;
  file_buf& operator=(const file_buf&) = delete;
  ~file_buf() override;

  /// Reads from `bytes`, which must outlive the buffer, as from a file (in
  /// binary mode with positioning too).
  bool open_memory(std::string_view bytes, bool text);
  /// Appends everything written to `sink`, which must outlive the buffer.
  bool open_memory(std::string& sink, bool text);
  /// Works on an open descriptor the buffer does not own (the console, a
  /// file being replaced): its owner opens and closes it.
  bool attach(int fd, bool text = false);
  /// Room for `n` (at most `room_limit`) bytes in the output buffer,
  /// written out first if need be; null when writing has failed. The caller
  /// fills them with the bytes as they go to the file (in text mode each
  /// line end as `line_end`) and passes the count to `commit`.
  char* room(std::size_t n) {
    if (put_ != nullptr && static_cast<std::size_t>(put_end_ - put_) >= n) return put_;
    return make_room(n);
  }
  /// The end of the room that `room` gave: at least `n` bytes past it.
  char* room_end() const { return put_end_; }
  void commit(std::size_t n) {
    assert(n <= static_cast<std::size_t>(put_end_ - put_));
    put_ += n;
  }
  /// A line end as text mode writes it.
  static constexpr std::string_view line_end = "\r\n";
  /// The bytes read ahead and not yet taken, reading more when there are
  /// none; empty at the end of the input. In text mode it may hold CR
  /// bytes, which count as not there.
  std::string_view window() {
    if (gptr() == raw_end_ && traits_type::eq_int_type(underflow(), traits_type::eof())) return {};
    return {gptr(), static_cast<std::size_t>(raw_end_ - gptr())};
  }
  /// Takes `n` bytes of the window.
  void advance(std::size_t n) {
    assert(n <= static_cast<std::size_t>(raw_end_ - gptr()));
    char* to = gptr() + n;
    // Past the get area's end means past a CR, or past the bytes looked
    // through for one. The get area is left empty there: `underflow` looks
    // for the next CR when a stream operation needs it, which the window's
    // scans never do.
    if (to > egptr()) {
      setg(eback(), to, to);
    } else {
      gbump(static_cast<int>(n));
    }
  }
  /// The window as it stands, without reading more: [next(), window_end()).
  /// A window that is not empty is followed by a NUL byte, so that a scan
  /// for anything else stops at its end without a bound test, and then by
  /// `word_tail` more NUL bytes, so that a scan may load the 8 bytes at any
  /// place up to that NUL as one word.
  const char* next() const { return gptr(); }
  const char* window_end() const { return raw_end_; }
  static constexpr std::size_t word_tail = 7;
  /// How far ahead of its start the get area is looked through for a CR.
  static constexpr std::size_t cr_look = 512;
  static constexpr std::size_t room_limit = 4096;
  /// Bytes read from a file at a time: the largest window.
  static constexpr std::size_t buf_size = std::size_t{64} * 1024;
  /// Writes out what is buffered and lets the descriptor or memory go;
  /// false when any write failed since the start.
  bool close();
  bool is_open() const { return kind_ != source::none; }
  /// True when a read failed since the open (an end of the input that was
  /// no end of the file).
  bool read_failed() const { return read_failed_; }

 protected:
  int_type underflow() override;
  int_type overflow(int_type c) override;
  int sync() override;
  std::streamsize xsputn(const char* s, std::streamsize n) override;
  pos_type seekoff(off_type off, std::ios_base::seekdir dir, std::ios_base::openmode which) override;
  pos_type seekpos(pos_type pos, std::ios_base::openmode which) override;

 private:
  enum class source { none, file, memory_in, memory_out };

  void start(source kind, bool text);
  bool ensure_out();
  char* make_room(std::size_t n);
  bool flush_out();
  bool write_all(const char* p, std::size_t n);
  /// Copies `n` bytes into the output buffer, writing it out as it fills.
  bool put_bytes(const char* p, std::size_t n);
  /// Reads the next bytes into the buffer; false at the end of the input.
  bool fill();
  /// The first CR at or after `p` within `cr_look` bytes of the window,
  /// else the end of those bytes: where the get area from `p` ends.
  char* cr_or_end(char* p) const;
  long long read_some(char* d, std::size_t n);

  source kind_ = source::none;
  int fd_ = -1;
  std::string_view mem_all_;  // memory_in: all the bytes; mem_in_ what is left
  std::string_view mem_in_;
  std::string* mem_out_ = nullptr;
  bool text_ = false;
  bool at_end_ = false;  // Ctrl-Z seen or end of file reached
  bool write_failed_ = false;
  bool read_failed_ = false;
  long long fd_pos_ = 0;  // the descriptor's own position
  // The end of the bytes read ahead; in text mode the get area ends before
  // it when a CR comes first, in binary mode always at it.
  char* raw_end_ = nullptr;
  // Allocated on first use, never zeroed: most streams only read or only
  // write, and a buffer is always filled before it is read.
  std::unique_ptr<char[]> in_;
  std::unique_ptr<char[]> out_;
  // The output buffer's free part. The stream's own put area stays empty,
  // so that every character written through the stream interface passes
  // `overflow` or `xsputn`, where text mode turns its line ends into CR LF.
  char* put_ = nullptr;
  char* put_end_ = nullptr;
};

}  // namespace vek
