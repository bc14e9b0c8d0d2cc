#include "edition.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "base.h"
#include "catalogue.h"
#include "crc32.h"
#include "gamefiles.h"

namespace vek {

namespace {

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

/// The fields of one record of table `t` that the script shows (or, with
/// `shown` false, those it does not), as runs from the record's start,
/// neighbours joined: one record's layout serves all of its table.
std::vector<byte_range> record_runs(rec_t t, bool shown) {
  std::vector<byte_range> runs;
  std::size_t pos = 0;
  for (const char* c = format[at(t)]; *c != '\0'; ++c) {
    const auto size = static_cast<std::size_t>(size_of(*c));
    if ((type_of(*c) != fnone) == shown) add_range(runs, pos, size, SIZE_MAX);
    pos += size;
  }
  return runs;
}

/// Every shown field of every record of table `t`, in order.
void add_fields(std::vector<byte_range>& out, rec_t t, std::size_t limit) {
  const auto record = static_cast<std::size_t>(length(format[at(t)]));
  const std::vector<byte_range> runs = record_runs(t, true);
  auto pos = static_cast<std::size_t>(rec_ofs[t]);
  for (int n = 0; n < rec_count[at(t)]; ++n, pos += record) {
    for (const byte_range& r : runs) add_range(out, pos + r.at, r.size, limit);
  }
}

/// The version string's room, as a translation measures it.
byte_range gamever_room(std::span<const std::uint8_t> exe) {
  const auto start = static_cast<std::size_t>(rec_ofs[version_table]);
  if (start >= exe.size()) return {start, 0};
  const std::string_view bytes(reinterpret_cast<const char*>(exe.data()) + start,
                               std::min(exe.size() - start, static_cast<std::size_t>(max_name_len) + 2));
  return {start, static_cast<std::size_t>(measure_gamever(bytes).room)};
}

/// A place that a translation writes into: a record block, the version
/// string's room or an edit mark, with the bytes it spans.
struct place {
  std::size_t at;
  std::size_t size;
  int table;  // the block's table, or -1 for the room and the marks
};

/// Every place of `exe`, by where it starts.
std::vector<place> places_of(std::span<const std::uint8_t> exe) {
  std::vector<place> places;
  for (rec_t t = 0; t < rec_t_cnt; ++t) {
    const auto record = static_cast<std::size_t>(length(format[at(t)]));
    if (record != 0)
      places.push_back({static_cast<std::size_t>(rec_ofs[t]), record * at(rec_count[at(t)]), t});
  }
  const byte_range room = gamever_room(exe);
  places.push_back({room.at, room.size, -1});
  for (const long mark : edit_mark_ofs)
    places.push_back({static_cast<std::size_t>(mark), sizeof edit_mark, -1});
  std::sort(places.begin(), places.end(), [](const place& a, const place& b) { return a.at < b.at; });
  return places;
}

/// True when the places lie apart and within `length`: each place's ranges
/// then follow the last one's.
bool apart_within(const std::vector<place>& places, std::size_t length) {
  std::size_t end = 0;
  for (const place& p : places) {
    if (p.at < end) return false;
    end = p.at + p.size;
  }
  return end <= length;
}

/// The `n` bytes at `x` and `y` are equal. Most runs compared are a field
/// or two of 4 bytes: compared a word at a time here, rather than each
/// through a call.
bool equal_bytes(const std::uint8_t* x, const std::uint8_t* y, std::size_t n) {
  if (n > 16) return std::memcmp(x, y, n) == 0;
  std::uint32_t diff = 0;
  for (; n >= 4; n -= 4, x += 4, y += 4) {
    std::uint32_t u = 0;
    std::uint32_t v = 0;
    std::memcpy(&u, x, 4);
    std::memcpy(&v, y, 4);
    diff |= u ^ v;
  }
  for (; n > 0; --n, ++x, ++y) diff |= static_cast<std::uint32_t>(*x ^ *y);
  return diff == 0;
}

/// Whether `a` and `b` agree in the fields that the script does not show
/// of the block `p`, which lies within both.
bool same_hidden_fields(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b, const place& p) {
  const std::vector<byte_range> hidden = record_runs(p.table, false);
  const auto record = static_cast<std::size_t>(length(format[at(p.table)]));
  for (std::size_t pos = p.at; pos < p.at + p.size; pos += record) {
    for (const byte_range& r : hidden) {
      if (!equal_bytes(a.data() + pos + r.at, b.data() + pos + r.at, r.size)) return false;
    }
  }
  return true;
}

/// `same_edition` by the ranges themselves, for places that overlap or
/// run past the end.
bool same_outside(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b) {
  std::size_t pos = 0;
  for (const byte_range& r : writable_ranges(a)) {
    if (std::memcmp(a.data() + pos, b.data() + pos, r.at - pos) != 0) return false;
    pos = r.at + r.size;
  }
  return std::memcmp(a.data() + pos, b.data() + pos, a.size() - pos) == 0;
}

}  // namespace

std::vector<byte_range> writable_ranges(std::span<const std::uint8_t> exe) {
  // Each place gives its ranges in order, and the places are taken by where
  // they start: the ranges come out sorted unless two places overlap.
  std::vector<byte_range> pieces;
  for (const place& p : places_of(exe)) {
    if (p.table >= 0) {
      add_fields(pieces, p.table, exe.size());
    } else {
      add_range(pieces, p.at, p.size, exe.size());
    }
  }
  const auto by_start = [](const byte_range& a, const byte_range& b) { return a.at < b.at; };
  if (!std::is_sorted(pieces.begin(), pieces.end(), by_start))
    std::sort(pieces.begin(), pieces.end(), by_start);
  // Joined where they meet or overlap.
  std::vector<byte_range> out;
  out.reserve(pieces.size());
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

namespace {

/// The CRC of a file's bytes with the ranges handed in counted as zeros;
/// the ranges come in order, apart or meeting.
class zeroed_crc {
 public:
  explicit zeroed_crc(std::span<const std::uint8_t> exe) : exe_(exe) {}
  void zero(std::size_t from, std::size_t size) {
    if (from == zeros_at_ + zeros_) {
      zeros_ += size;
      return;
    }
    flush();
    crc_ = crc32(crc_, exe_.subspan(pos_, from - pos_));
    zeros_at_ = from;
    zeros_ = size;
  }
  std::uint32_t finish() {
    flush();
    return crc32(crc_, exe_.subspan(pos_));
  }

 private:
  void flush() {
    static constexpr std::array<std::uint8_t, 4096> zeros{};
    for (std::size_t left = zeros_; left > 0;) {
      const std::size_t n = std::min(left, zeros.size());
      crc_ = crc32(crc_, std::span(zeros.data(), n));
      left -= n;
    }
    pos_ = zeros_at_ + zeros_;
  }
  std::span<const std::uint8_t> exe_;
  std::uint32_t crc_ = 0;
  std::size_t pos_ = 0;       // the first byte not yet counted
  std::size_t zeros_at_ = 0;  // the run of zeros not yet counted
  std::size_t zeros_ = 0;
};

}  // namespace

edition edition_of(std::span<const std::uint8_t> exe) {
  zeroed_crc crc(exe);
  const std::vector<place> places = places_of(exe);
  if (apart_within(places, exe.size())) {
    // As in the game: each place's ranges follow the last one's, and a
    // block's come from one record's layout, with no list of them made.
    for (const place& p : places) {
      if (p.table < 0) {
        if (p.size != 0) crc.zero(p.at, p.size);
        continue;
      }
      const std::vector<byte_range> runs = record_runs(p.table, true);
      const auto record = static_cast<std::size_t>(length(format[at(p.table)]));
      for (std::size_t pos = p.at; pos < p.at + p.size; pos += record) {
        for (const byte_range& r : runs) crc.zero(pos + r.at, r.size);
      }
    }
  } else {
    for (const byte_range& r : writable_ranges(exe)) crc.zero(r.at, r.size);
  }
  return {exe.size(), crc.finish()};
}

bool same_edition(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b) {
  if (a.size() != b.size()) return false;
  // The room is measured on each: another room is another edition.
  if (gamever_room(a) != gamever_room(b)) return false;
  // A translation pays for this on every run: where the places lie apart
  // within the file, as in the game, the bytes between them go to memcmp
  // whole and only the hidden fields inside the blocks one by one, with no
  // list of ranges made.
  const std::vector<place> places = places_of(a);
  if (!apart_within(places, a.size())) return same_outside(a, b);
  std::size_t pos = 0;
  for (const place& p : places) {
    if (std::memcmp(a.data() + pos, b.data() + pos, p.at - pos) != 0) return false;
    // A block that no translation changed (most are, in a mod) needs no
    // look at its fields.
    const bool whole_same = p.table < 0 || std::memcmp(a.data() + p.at, b.data() + p.at, p.size) == 0;
    if (!whole_same && !same_hidden_fields(a, b, p)) return false;
    pos = p.at + p.size;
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
    if (c >= '0' && c <= '9') {
      digit = c - '0';
    } else if (c >= 'a' && c <= 'f') {
      digit = c - 'a' + 10;
    } else if (c >= 'A' && c <= 'F') {
      digit = c - 'A' + 10;
    } else {
      return std::nullopt;
    }
    e.crc = e.crc << 4 | static_cast<std::uint32_t>(digit);
  }
  return e;
}

}  // namespace vek
