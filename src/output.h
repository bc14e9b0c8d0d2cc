// The script writer: an output stream on the script file with the script's
// spelling of numbers, bit rows, padded strings and directive lines. Every
// line end reaches the file as CR LF (the stream buffer's text mode).
#pragma once

#include <ostream>
#include <string>
#include <string_view>

#include "base.h"

namespace vek {

class output : public std::ostream {
 public:
  /// Opens `fname` for writing, created or emptied; a failed open leaves the
  /// stream failed.
  explicit output(const char* fname);
  /// Appends the script to `sink`, which must outlive the stream, with the
  /// same conventions as in a file.
  explicit output(std::string& sink);
  ~output() override;

  void set_align(int a) { align = static_cast<short>(a); }
  /// `val` in base `base` (2 to 36), padded with spaces to `wd` on the side
  /// `align` gives (0 left, 1 right, else none). Never cut.
  void put_num(dword val, int wd, int base);
  /// Bits `wd` - 1 down to 0 of `val` as the characters 0 and 1.
  void put_flags(dword val, int wd);
  /// `str` (null counts as empty) padded like `put_num`; returns its length.
  int put_str(const char* str, int wd);
  /// `c` written `wd` times; nothing for `wd` <= 0.
  void put_char(char c, int wd);
  /// The line "[keyword]" of directive `type` (22: "[END]"), then a flush.
  void put_dir(int type);
  /// Writes `text` as it stands.
  void put_text(std::string_view text) {
    char* p = text.size() <= short_text ? buf.room(text.size()) : nullptr;
    if (p == nullptr) {
      put_long_text(text);
      return;
    }
    for (const char c : text) *p++ = c;
    buf.commit(text.size());
  }

  /// Flushes and closes; false when any write or the close failed.
  bool close();

 private:
  static constexpr std::size_t short_text = 16;
  void pad_to(int wd, int n) { put_char(' ', wd - n); }
  void put_long_text(std::string_view text);
  void put_num_any_base(dword val, int wd, int base);

  file_buf buf;
  short align = 0;
};

}  // namespace vek
