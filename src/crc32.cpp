#include "crc32.h"

#include <array>
#include <cstring>

namespace vek {

namespace {

// Sixteen tables: entry [k][b] is the CRC of byte b followed by k zero
// bytes, so sixteen bytes are folded in with sixteen lookups and no
// dependency between them but the final exclusive or.
constexpr int lanes = 16;
using crc_tables = std::array<std::array<std::uint32_t, 256>, lanes>;

constexpr crc_tables make_tables() {
  crc_tables t{};
  for (std::uint32_t b = 0; b < 256; ++b) {
    std::uint32_t c = b;
    for (int bit = 0; bit < 8; ++bit) c = (c & 1U) != 0 ? 0xEDB88320U ^ (c >> 1) : c >> 1;
    t[0][b] = c;
  }
  for (std::size_t k = 1; k < lanes; ++k) {
    for (std::size_t b = 0; b < 256; ++b) t[k][b] = (t[k - 1][b] >> 8) ^ t[0][t[k - 1][b] & 0xFFU];
  }
  return t;
}

constexpr crc_tables tables = make_tables();

/// The 32 bits at `p`, least significant byte first, whatever the host.
std::uint32_t le32(const std::uint8_t* p) {
  return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 |
         std::uint32_t{p[3]} << 24;
}

std::uint32_t at(const std::array<std::uint32_t, 256>& table, std::uint32_t byte) {
  return table[byte & 0xFFU];
}

}  // namespace

// Kept out of its callers, so that a profile shows what the CRC costs.
[[gnu::noinline]] std::uint32_t crc32(std::uint32_t crc, std::span<const std::uint8_t> bytes) {
  std::uint32_t c = ~crc;
  const std::uint8_t* p = bytes.data();
  std::size_t n = bytes.size();
  for (; n >= lanes; n -= lanes, p += lanes) {
    const std::uint32_t a = le32(p) ^ c;
    const std::uint32_t b = le32(p + 4);
    const std::uint32_t d = le32(p + 8);
    const std::uint32_t e = le32(p + 12);
    c = at(tables[15], a) ^ at(tables[14], a >> 8) ^ at(tables[13], a >> 16) ^ at(tables[12], a >> 24) ^
        at(tables[11], b) ^ at(tables[10], b >> 8) ^ at(tables[9], b >> 16) ^ at(tables[8], b >> 24) ^
        at(tables[7], d) ^ at(tables[6], d >> 8) ^ at(tables[5], d >> 16) ^ at(tables[4], d >> 24) ^
        at(tables[3], e) ^ at(tables[2], e >> 8) ^ at(tables[1], e >> 16) ^ at(tables[0], e >> 24);
  }
  for (; n > 0; --n, ++p) c = (c >> 8) ^ at(tables[0], c ^ *p);
  return ~c;
}

}  // namespace vek
