#include "edition.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "base.h"
#include "crc32.h"
#include "gamefiles.h"
#include "globdata.h"

namespace vek {

namespace {

std::size_t at(int i) { return static_cast<std::size_t>(i); }

/// Appends [from, from + size) clipped to `limit`, joined to the last range
/// when it follows it directly.
void add_range(std::vector<byte_range>& out, std::size_t from, std::size_t size, std::size_t limit) {
  if (from >= limit || size == 0) return;
  size = std::min(size, limit - from);
  if (!out.empty() && out.back().at + out.back().size == from) {
    out.back().size += size;
    return;
  }
  out.push_back({from, size});
}

/// Every shown field of every record block, in the order of the blocks.
void add_fields(std::vector<byte_range>& out, std::size_t limit) {
  for (rec_t t = 0; t < rec_t_cnt; ++t) {
    const char* f = format[at(t)];
    const int len = length(f);
    if (len == 0) continue;
    auto pos = static_cast<std::size_t>(rec_ofs[t]);
    for (int n = 0; n < rec_count[at(t)]; ++n) {
      for (const char* c = f; *c != '\0'; ++c) {
        const auto size = static_cast<std::size_t>(size_of(*c));
        if (type_of(*c) != fnone) add_range(out, pos, size, limit);
        pos += size;
      }
    }
  }
}

/// The version string's room, as a translation measures it.
byte_range gamever_room(std::span<const std::uint8_t> exe) {
  const auto start = static_cast<std::size_t>(rec_ofs[0]);
  if (start >= exe.size()) return {start, 0};
  const std::string_view bytes(reinterpret_cast<const char*>(exe.data()) + start,
                               std::min(exe.size() - start, static_cast<std::size_t>(max_name_len) + 2));
  return {start, static_cast<std::size_t>(measure_gamever(bytes).room)};
}

}  // namespace

std::vector<byte_range> writable_ranges(std::span<const std::uint8_t> exe) {
  std::vector<byte_range> pieces;
  add_fields(pieces, exe.size());
  pieces.push_back(gamever_room(exe));
  for (const long mark : edit_mark_ofs) pieces.push_back({static_cast<std::size_t>(mark), sizeof edit_mark});
  // The blocks lie in no particular order among the other two: sorted, then
  // joined where they meet or overlap.
  std::sort(pieces.begin(), pieces.end(),
            [](const byte_range& a, const byte_range& b) { return a.at < b.at; });
  std::vector<byte_range> out;
  for (const byte_range& r : pieces) {
    if (!out.empty() && r.at <= out.back().at + out.back().size) {
      const std::size_t end = std::max(out.back().at + out.back().size, std::min(r.at + r.size, exe.size()));
      out.back().size = end - out.back().at;
    } else {
      add_range(out, r.at, r.size, exe.size());
    }
  }
  return out;
}

edition edition_of(std::span<const std::uint8_t> exe) {
  static constexpr std::array<std::uint8_t, 4096> zeros{};
  std::uint32_t crc = 0;
  std::size_t pos = 0;
  for (const byte_range& r : writable_ranges(exe)) {
    crc = crc32(crc, exe.subspan(pos, r.at - pos));
    for (std::size_t left = r.size; left > 0;) {
      const std::size_t n = std::min(left, zeros.size());
      crc = crc32(crc, std::span(zeros.data(), n));
      left -= n;
    }
    pos = r.at + r.size;
  }
  crc = crc32(crc, exe.subspan(pos));
  return {exe.size(), crc};
}

bool same_edition(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b) {
  if (a.size() != b.size()) return false;
  const std::vector<byte_range> ranges = writable_ranges(a);
  // The room is measured on each: another room is another edition.
  if (gamever_room(a) != gamever_room(b)) return false;
  std::size_t pos = 0;
  for (const byte_range& r : ranges) {
    if (std::memcmp(a.data() + pos, b.data() + pos, r.at - pos) != 0) return false;
    pos = r.at + r.size;
  }
  return std::memcmp(a.data() + pos, b.data() + pos, a.size() - pos) == 0;
}

std::string to_string(const edition& e) {
  std::array<char, 9> hex{};
  for (int i = 7; i >= 0; --i) hex[at(7 - i)] = "0123456789abcdef"[(e.crc >> (4 * i)) & 0xFU];
  return std::to_string(e.length) + ':' + std::string(hex.data(), 8);
}

std::optional<edition> parse_edition(std::string_view text) {
  const std::size_t colon = text.find(':');
  if (colon == std::string_view::npos || colon == 0 || text.size() - colon - 1 != 8) return std::nullopt;
  edition e;
  for (const char c : text.substr(0, colon)) {
    if (c < '0' || c > '9') return std::nullopt;
    // Every length that to_string writes reads back, the largest too.
    const auto digit = static_cast<std::uint64_t>(c - '0');
    if (e.length > (UINT64_MAX - digit) / 10) return std::nullopt;
    e.length = e.length * 10 + digit;
  }
  for (const char c : text.substr(colon + 1)) {
    int digit = 0;
    if (c >= '0' && c <= '9')
      digit = c - '0';
    else if (c >= 'a' && c <= 'f')
      digit = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F')
      digit = c - 'A' + 10;
    else
      return std::nullopt;
    e.crc = e.crc << 4 | static_cast<std::uint32_t>(digit);
  }
  return e;
}

}  // namespace vek
