#include "encoding.h"

#include <cstddef>
#include <cstring>

namespace vek::encoding {

namespace {

using high_half = std::array<char16_t, 128>;  // the characters of bytes 0x80 to 0xFF

// The text code page of the DOS game: accented letters, box drawing,
// Greek letters and mathematical signs.
constexpr high_half cp437 = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7, 0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE,
    0x00EC, 0x00C4, 0x00C5, 0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9, 0x00FF, 0x00D6,
    0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192, 0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA,
    0x00BA, 0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB, 0x2591, 0x2592, 0x2593, 0x2502,
    0x2524, 0x2561, 0x2562, 0x2556, 0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510, 0x2514,
    0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F, 0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550,
    0x256C, 0x2567, 0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B, 0x256A, 0x2518, 0x250C,
    0x2588, 0x2584, 0x258C, 0x2590, 0x2580, 0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4,
    0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229, 0x2261, 0x00B1, 0x2265, 0x2264, 0x2320,
    0x2321, 0x00F7, 0x2248, 0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,
};

// Latin-1 from 0xA0 on; typographic signs from 0x80 to 0x9F, where the
// five undefined bytes (0x81, 0x8D, 0x8F, 0x90, 0x9D) keep their values.
constexpr high_half windows_1252 = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160, 0x2039, 0x0152,
    0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014, 0x02DC, 0x2122,
    0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178, 0x00A0, 0x00A1, 0x00A2, 0x00A3, 0x00A4, 0x00A5, 0x00A6,
    0x00A7, 0x00A8, 0x00A9, 0x00AA, 0x00AB, 0x00AC, 0x00AD, 0x00AE, 0x00AF, 0x00B0, 0x00B1, 0x00B2, 0x00B3,
    0x00B4, 0x00B5, 0x00B6, 0x00B7, 0x00B8, 0x00B9, 0x00BA, 0x00BB, 0x00BC, 0x00BD, 0x00BE, 0x00BF, 0x00C0,
    0x00C1, 0x00C2, 0x00C3, 0x00C4, 0x00C5, 0x00C6, 0x00C7, 0x00C8, 0x00C9, 0x00CA, 0x00CB, 0x00CC, 0x00CD,
    0x00CE, 0x00CF, 0x00D0, 0x00D1, 0x00D2, 0x00D3, 0x00D4, 0x00D5, 0x00D6, 0x00D7, 0x00D8, 0x00D9, 0x00DA,
    0x00DB, 0x00DC, 0x00DD, 0x00DE, 0x00DF, 0x00E0, 0x00E1, 0x00E2, 0x00E3, 0x00E4, 0x00E5, 0x00E6, 0x00E7,
    0x00E8, 0x00E9, 0x00EA, 0x00EB, 0x00EC, 0x00ED, 0x00EE, 0x00EF, 0x00F0, 0x00F1, 0x00F2, 0x00F3, 0x00F4,
    0x00F5, 0x00F6, 0x00F7, 0x00F8, 0x00F9, 0x00FA, 0x00FB, 0x00FC, 0x00FD, 0x00FE, 0x00FF,
};

/// The UTF-8 bytes of `u` (below U+10000) into `out`; their count.
std::size_t utf8(char32_t u, std::array<char, 3>& out) {
  if (u < 0x80) {
    out[0] = static_cast<char>(u);
    return 1;
  }
  if (u < 0x800) {
    out[0] = static_cast<char>(0xC0 | (u >> 6));
    out[1] = static_cast<char>(0x80 | (u & 0x3F));
    return 2;
  }
  out[0] = static_cast<char>(0xE0 | (u >> 12));
  out[1] = static_cast<char>(0x80 | ((u >> 6) & 0x3F));
  out[2] = static_cast<char>(0x80 | (u & 0x3F));
  return 3;
}

/// The length of the run of bytes below 0x80 that `s` starts with; with
/// `stop_at_cr`, a CR ends it too.
std::size_t ascii_run(std::string_view s, bool stop_at_cr) {
  // Whole blocks first, each with a loop that has no branch in it, so that
  // the compiler can take many bytes at a time; then byte by byte from the
  // block that holds the end.
  constexpr std::size_t block = 128;  // the count below fits in a byte
  std::size_t i = 0;
  for (; s.size() - i >= block; i += block) {
    unsigned char bits = 0;
    unsigned char crs = 0;
    for (std::size_t j = 0; j < block; ++j) {
      const auto c = static_cast<unsigned char>(s[i + j]);
      bits = static_cast<unsigned char>(bits | c);
      crs = static_cast<unsigned char>(crs + (c == '\r'));
    }
    if ((bits & 0x80) != 0 || (stop_at_cr && crs != 0)) break;
  }
  while (i < s.size() && static_cast<unsigned char>(s[i]) < 0x80 && !(stop_at_cr && s[i] == '\r')) ++i;
  return i;
}

}  // namespace

char32_t to_unicode(unsigned char b, code_page cp) {
  if (b < 0x80) return b;
  switch (cp) {
    case code_page::cp437: return cp437[b - 0x80U];
    case code_page::windows_1252: return windows_1252[b - 0x80U];
    case code_page::latin_1: break;
  }
  return b;
}

bool holds_replacement_char(std::string_view name) {
  constexpr std::string_view fffd = "\xEF\xBF\xBD";
  return name.find(fffd) != std::string_view::npos;
}

bool is_reencoded(std::string_view name, std::string_view original, code_page cp) {
  bool high = false;
  std::size_t at = 0;
  std::array<char, 3> bytes{};
  for (std::size_t i = 0; i < original.size();) {
    // A run of bytes below 0x80 is the same in every code page and in
    // UTF-8: one comparison for all of it.
    const std::size_t run = ascii_run(original.substr(i), true);
    if (run != 0 && (name.size() - at < run || std::memcmp(name.data() + at, original.data() + i, run) != 0))
      return false;
    at += run;
    i += run;
    if (i == original.size()) break;
    const auto b = static_cast<unsigned char>(original[i++]);
    if (b == '\r') continue;
    high = true;
    const std::size_t n = utf8(to_unicode(b, cp), bytes);
    if (name.size() - at < n || std::memcmp(name.data() + at, bytes.data(), n) != 0) return false;
    at += n;
  }
  return high && at == name.size();
}

bool is_reencoded_any(std::string_view name, std::string_view original) {
  // Without a byte above 127 there is nothing to re-encode: most names
  // cost one scan here, whatever their length.
  if (ascii_run(original, false) == original.size()) return false;
  for (const code_page cp : code_pages) {
    if (is_reencoded(name, original, cp)) return true;
  }
  return false;
}

}  // namespace vek::encoding
