// The script reader: an input stream on the script file with the script's
// lexical layer. Every operation answers 0 for success and 1 for failure and
// prints nothing. Characters are handled as their byte values 0 to 255; the
// end of the input (the real end of the file or a Ctrl-Z) is the only end.
//
// `line_num` counts the line ends consumed so far, so a message for the
// element being read names line `line_num` + 1.
#pragma once

#include <istream>
#include <string>
#include <string_view>

#include "base.h"

namespace vek {

extern dword line_num;

class input : public std::istream {
 public:
  /// Opens `filename` for reading; a failed open leaves the stream failed.
  explicit input(const char* filename);
  /// Reads the script from `bytes`, which must outlive the stream, with the
  /// same conventions as from a file.
  explicit input(std::string_view bytes);

  /// The characters that end tokens and numbers and frame the syntax:
  /// , : ; [ ] " $ and the end of the input (`c` is a byte value or EOF).
  static int is_special(int c);
  /// `is_special`, or a space, tab or line end.
  static int is_stop(int c);

  /// Discards everything through the next `delim`: 0; 1 at the end.
  int skip_until(char delim);
  /// Discards blanks, line ends and "/" comments (through their line end,
  /// at most 32767 characters); stops before anything else.
  void skip_ws() {
    // Blanks within the current line and window are the common case.
    const char* p = fbuf.next();
    const char* e = fbuf.window_end();
    while (p != e && (*p == ' ' || *p == '\t')) ++p;
    fbuf.advance(static_cast<std::size_t>(p - fbuf.next()));
    if (p != e && *p != '\n' && *p != '/') return;
    skip_ws_rest();
  }
  /// Reads raw characters into `buf` up to the closing `delim`, which is
  /// consumed; with `accept_dbl_delim`, a doubled `delim` stands for one.
  /// At most `max` characters are stored. 0 when the string ended at
  /// `delim`; 1 at the end of the input or when it is too long.
  int get_string(std::string& buf, int max, char delim, int accept_dbl_delim);
  /// After `skip_ws`, 1 to `max` characters up to a stop character, not
  /// starting with a decimal digit. The character after the token is left.
  /// 1 (nothing consumed but blanks) when there is no such token.
  int get_token(std::string& buf, int max);
  /// After `skip_ws`, digits of `base` up to a stop character, which is
  /// left; unsigned 32-bit, wrapping. 1 when no digit comes first (nothing
  /// consumed) or a non-digit ends it (that character consumed).
  int get_num(dword& buf, int base);
  /// After `skip_ws`, consumes one character: 0 when it is `c`.
  int get_char(char c);
  /// Finds the next "[name]": `buf` becomes the name's index in
  /// `directive`, or 23 when it names none (answer 1). `buf` stays as it
  /// was when no complete bracketed name was found (answer 1).
  int get_dir(int& buf);
  /// The next character's byte value, not consumed; EOF at the end.
  int next_char() { return sb().sgetc(); }

 private:
  std::streambuf& sb() { return fbuf; }
  void skip_ws_rest();
  void skip_comment();

  file_buf fbuf;
};

}  // namespace vek
