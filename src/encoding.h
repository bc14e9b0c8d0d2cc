// What a text editor does to a name when it re-saves the script in an
// encoding of its own. The script holds the game's bytes as they are, in
// the DOS code page of the game's text. An editor that reads the file in a
// single-byte code page and saves it as UTF-8 turns each byte above 127
// into the two or three bytes of its character; one that reads it as UTF-8
// puts U+FFFD (the bytes EF BF BD) where a byte did not decode, and the
// byte is gone.
#pragma once

#include <array>
#include <string_view>

namespace vek::encoding {

/// The code pages an editor is likely to read the script in.
enum class code_page { cp437, windows_1252, latin_1 };
inline constexpr std::array<code_page, 3> code_pages = {code_page::cp437, code_page::windows_1252,
                                                        code_page::latin_1};

/// The character that byte `b` stands for in `cp`. The five bytes that
/// Windows-1252 leaves undefined stand for the control characters of the
/// same value, as Windows itself reads them.
char32_t to_unicode(unsigned char b, code_page cp);

/// True when `name` holds U+FFFD in UTF-8 (EF BF BD).
bool holds_replacement_char(std::string_view name);

/// True when `original` holds a byte above 127 and `name` is `original`
/// with each such byte written as its character of `cp` in UTF-8. CR bytes
/// of `original` do not count: the script cannot carry them.
bool is_reencoded(std::string_view name, std::string_view original, code_page cp);

/// `is_reencoded` for any of `code_pages`.
bool is_reencoded_any(std::string_view name, std::string_view original);

}  // namespace vek::encoding
