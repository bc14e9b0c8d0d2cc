// Basic types, field codes, digit functions and file access.
//
// Invariants kept by everything declared here:
// - every multi-byte value in the game files is little-endian;
// - the handle functions make exactly one system request per call and keep
//   no buffer of their own;
// - `file_buf` is the one place where the script's DOS text conventions live:
//   on writing every line end becomes CR LF, on reading every CR is dropped
//   and a Ctrl-Z ends the input. Binary files pass byte for byte.
#pragma once

#include <array>
#include <cassert>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <streambuf>
#include <string>
#include <string_view>
#include <vector>

namespace vek {

using byte = std::uint8_t;
using word = std::uint16_t;
using dword = std::uint32_t;
using rec_t = int;
using err_c = int;

inline constexpr int rec_t_cnt = 22;
inline constexpr int max_dir_len = 64;
inline constexpr int max_name_len = 16384;
inline constexpr int max_lbl_len = 8;

/// Result codes. Their messages live in the result table of the driver.
enum result_code : err_c {
  no_error = 0,
  e_label_or_name = 1,
  e_wrong_label = 2,
  e_colon = 3,
  e_quote = 4,
  e_decimal = 5,
  e_flags = 6,
  e_comma = 7,
  e_semicolon = 8,
  e_label_or_decimal = 9,
  e_unknown_label = 10,
  e_duplicate_label = 11,
  e_value_too_large = 12,
  e_directive = 20,
  e_wrong_directive = 21,
  e_end_expected = 22,
  e_out_of_memory = 30,
  e_exe_load = 40,
  e_lbx_load = 41,
  e_exe_write = 42,
  e_lbx_write = 43,
  e_gamever_too_long = 44,
  e_open_script = 50,
  e_open_exe = 51,
  e_open_lbx = 52,
  e_write_script = 53,
  e_script_is_game_file = 54,
  e_busy = 55,
  e_version = 99,
};

enum f_type { fdec = 0, fbin = 1, flbl = 2, fnone = 3 };

// The field-code and digit functions are defined here, inline: they sit in
// the inner loops of the script reader and writer.

namespace field_code {
struct info {
  f_type kind;
  int size;  // bytes
};
// Every byte value: the letters below, and any other code a reference of
// 2 bytes. Looked up once per field, so a table rather than a switch.
inline constexpr std::array<info, 256> table = [] {
  std::array<info, 256> t{};
  t.fill({flbl, 2});
  const auto at = [](char c) { return static_cast<unsigned char>(c); };
  t[at('b')] = {fdec, 1};
  t[at('w')] = {fdec, 2};
  t[at('d')] = {fdec, 4};
  t[at('f')] = {fbin, 1};
  t[at('g')] = {fbin, 2};
  t[at('n')] = {fnone, 4};
  return t;
}();
constexpr const info& of(char fchar) { return table[static_cast<unsigned char>(fchar)]; }
}  // namespace field_code

/// Kind of the field with code `fchar`.
constexpr f_type type_of(char fchar) { return field_code::of(fchar).kind; }

/// Width in bytes of the field with code `fchar`.
constexpr int size_of(char fchar) { return field_code::of(fchar).size; }

/// The largest value a field of `size` bytes holds (1, 2 or 4).
constexpr std::uint64_t max_value(int size) { return (std::uint64_t{1} << (8 * size)) - 1; }

/// Decimal columns needed for the largest value of `places` bytes; 0 for
/// widths other than 1, 2 and 4.
constexpr int dec_width(int places) {
  switch (places) {
    case 1: return 3;
    case 2: return 5;
    case 4: return 10;
    default: return 0;
  }
}

/// Record length in bytes of a format string.
constexpr int length(const char* f) {
  int len = 0;
  for (; *f != '\0'; ++f) len += size_of(*f);
  return len;
}

/// Value of a digit character; callers test with `is_digit` first.
constexpr int char_to_digit(char c) {
  const auto s = static_cast<signed char>(c);
  return s <= '9' ? s - '0' : s - 'A' + 10;
}

/// Character of a digit value: 0-9, then capital letters.
constexpr char digit_to_char(int i) { return static_cast<char>(i < 10 ? '0' + i : 'A' + i - 10); }

/// 1 when `c` is a digit of `base` (capital letters above 9), else 0. The
/// bytes 0x80 to 0xFF are never digits.
constexpr char is_digit(char c, int base) {
  const int s = static_cast<unsigned char>(c);
  if (s >= 0x80) return 0;
  if (base <= 10) return static_cast<char>(s >= '0' && s < '0' + base);
  return static_cast<char>((s >= '0' && s <= '9') || (s >= 'A' && s < 'A' + base - 10));
}

// ---- Handle-based access to the executable ---------------------------------
// Each returns 0 for success and 1 for failure, except `fclose`.

/// Opens an existing file: mode 0 read only, mode 1 write only. Never
/// creates or truncates. `handle` is set only on success.
int fopen(const char* name, int& handle, int mode);
/// Closes the handle; failures are ignored.
void fclose(int handle);
/// Sets the absolute file position.
int fseek(int handle, long pos);
/// 0 only when exactly `len` bytes were read.
int fread(int handle, void* dest, int len);
/// 0 only when all `len` bytes were written.
int fwrite(int handle, const void* src, int len);

/// True when both names designate one existing file (same device and file,
/// whatever links lead there).
bool same_file(const char* a, const char* b);

/// What a name designates, links followed.
enum class file_kind { missing, regular, directory, other };
file_kind kind_of(const char* name);

/// Copies the whole file open on `from` (from its start) to the end of `to`:
/// in the kernel where the system can, else through a buffer. False on any
/// failure.
bool copy_file(int from, int to);

/// The lock that keeps one run at a time on the game files of the current
/// directory: shared for readers, exclusive for a writer. It ends with the
/// object, and at the latest with the process, so nothing stale can stay.
/// On POSIX it is a lock on the directory itself, which leaves no file; on
/// Windows the file "vek.lock", held open with sharing denied.
class run_lock {
 public:
  run_lock() = default;
  run_lock(const run_lock&) = delete;
  run_lock& operator=(const run_lock&) = delete;
  ~run_lock();
  /// Takes the lock at once or not at all: false when another run holds it.
  /// A file system that has no locks at all does not stop the run.
  bool take(bool exclusive);

 private:
  int fd_ = -1;
};

/// A new file that replaces `target` only once it is complete. It is made
/// beside the target under one fixed name (the target's with ".vek-new"),
/// created exclusively, written, flushed to stable storage, given the
/// target's permission bits and owner through its descriptor, closed, and
/// only then renamed over the target. Until `commit` the target stays as it
/// was; a replacement that is not committed removes its new file.
class replacement {
 public:
  explicit replacement(std::string target);
  replacement(const replacement&) = delete;
  replacement& operator=(const replacement&) = delete;
  ~replacement();

  /// Removes what an interrupted run left under the new file's name, unless
  /// another run is still writing it.
  void remove_leftover() const;
  /// Creates the new file; false when it cannot be created.
  bool create();
  /// The new file's descriptor while it is being written.
  int fd() const { return fd_; }
  /// Flushes the new file to stable storage, gives it the target's mode and
  /// (where the process may) its owner, and closes it; false on failure.
  bool finish();
  /// Renames the finished file over the target and flushes the directory;
  /// false when the rename fails (the target is then as it was).
  bool commit();
  const std::string& new_name() const { return new_name_; }

 private:
  std::string target_;
  std::string new_name_;
  int fd_ = -1;
  bool created_ = false;
};

/// The fixed name of the new file that replaces `target`.
std::string new_file_name(std::string_view target);

#ifdef VEK_FAULT_INJECTION
/// Test builds only: every request to the file system counts as one
/// operation, and the N-th one fails as if the system had refused it.
namespace fault_seam {
/// Restarts the count; operation `n` (1-based) fails, none when n is 0.
/// With `crash`, the process ends at once instead, before operation `n`,
/// with status `crash_status` and no clean-up, as a kill would end it.
void arm(int n, bool crash = false);
inline constexpr int crash_status = 86;
/// Operations counted since the last `arm`.
int operations();
}  // namespace fault_seam
#endif

// ---- Buffered file streams -------------------------------------------------

/// How `file_buf::open` opens its file.
enum class open_mode {
  read,        // existing file, read only
  write,       // write only; created when missing, emptied when present
  create_new,  // write only; must not exist yet (created exclusively)
  update,      // existing file, read and write, never truncated
};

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

  /// Opens `name`; false when the system refuses. `perm` are the permission
  /// bits for a file that is created.
  bool open(const char* name, open_mode mode, bool text, unsigned perm = 0666);
  /// Reads from `bytes`, which must outlive the buffer, as from a file (in
  /// binary mode with positioning too).
  bool open_memory(std::string_view bytes, bool text);
  /// Appends everything written to `sink`, which must outlive the buffer.
  bool open_memory(std::string& sink, bool text);
  /// Works on an open descriptor the buffer does not own (the console, a
  /// file being replaced).
  bool attach(int fd, bool text = false);
  /// Room for `n` (at most `room_limit`) bytes in the put area, written out
  /// first if need be; null when writing has failed. The caller fills them
  /// and passes the count to `commit`.
  char* room(std::size_t n) {
    if (pptr() != nullptr && static_cast<std::size_t>(epptr() - pptr()) >= n) return pptr();
    return make_room(n);
  }
  void commit(std::size_t n) {
    assert(n <= static_cast<std::size_t>(epptr() - pptr()));
    pbump(static_cast<int>(n));
  }
  /// The bytes read ahead and not yet taken, reading more when there are
  /// none; empty at the end of the input.
  std::string_view window() {
    if (gptr() == egptr() && traits_type::eq_int_type(underflow(), traits_type::eof())) return {};
    return {gptr(), static_cast<std::size_t>(egptr() - gptr())};
  }
  /// Takes `n` bytes of the window.
  void advance(std::size_t n) {
    assert(n <= static_cast<std::size_t>(egptr() - gptr()));
    gbump(static_cast<int>(n));
  }
  /// The window as it stands, without reading more: [next(), window_end()).
  /// A window that is not empty is followed by a NUL byte, so that a scan
  /// for anything else stops at its end without a bound test.
  const char* next() const { return gptr(); }
  const char* window_end() const { return egptr(); }
  static constexpr std::size_t room_limit = 4096;
  /// Bytes read from a file at a time: the largest window.
  static constexpr std::size_t buf_size = std::size_t{64} * 1024;
  /// Writes out what is buffered and closes; false when any write or the
  /// close itself failed since the open.
  bool close();
  /// Forces written data to stable storage; false on failure.
  bool sync_to_disk();
  bool is_open() const { return kind_ != source::none; }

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
  /// Applies the text conventions to bytes just read; returns their new end.
  char* apply_text_mode(char* begin, char* end);
  long long read_some(char* d, std::size_t n);

  source kind_ = source::none;
  int fd_ = -1;
  std::string_view mem_all_;  // memory_in: all the bytes; mem_in_ what is left
  std::string_view mem_in_;
  std::string* mem_out_ = nullptr;
  bool text_ = false;
  bool at_end_ = false;  // Ctrl-Z seen or end of file reached
  bool write_failed_ = false;
  long long fd_pos_ = 0;  // the descriptor's own position
  bool owns_fd_ = true;
  // Allocated on first use, never zeroed: most streams only read or only
  // write, and a buffer is always filled before it is read.
  std::unique_ptr<char[]> in_;
  std::unique_ptr<char[]> out_;
  std::unique_ptr<char[]> staged_;  // text mode: the converted bytes of one flush
};

}  // namespace vek
