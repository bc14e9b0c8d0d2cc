// An executable's edition: which game it is, whatever any script made of
// its tables. Two executables are of one edition when they have one length
// and the same bytes outside those that a translation may write:
//   - every field of every record block that the script shows (the fields
//     it does not show count as they stand);
//   - the version string's room, as a translation measures it;
//   - the three edit marks.
// So translating any script never changes the edition, and any other
// change does. Written "LENGTH:CRC": the length in decimal and, in 8
// lower-case hexadecimal digits, the CRC-32 (crc32.h) of the bytes with
// every byte that a translation may write counted as zero.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vek {

struct edition {
  std::uint64_t length = 0;
  std::uint32_t crc = 0;
  bool operator==(const edition&) const = default;
};

/// A run of bytes of a file: from `at`, `size` bytes.
struct byte_range {
  std::size_t at = 0;
  std::size_t size = 0;
  bool operator==(const byte_range&) const = default;
};

/// The ranges of the executable `exe` that a translation may write, in
/// order, apart (neighbours joined) and within its length.
[[nodiscard]] std::vector<byte_range> writable_ranges(std::span<const std::uint8_t> exe);

/// The edition of the executable `exe`.
[[nodiscard]] edition edition_of(std::span<const std::uint8_t> exe);

/// True when `a` and `b` are of one edition: what `edition_of` would say,
/// found by comparing the bytes outside the ranges, without a CRC.
[[nodiscard]] bool same_edition(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b);

/// "LENGTH:crc", the CRC in lower case.
[[nodiscard]] std::string to_string(const edition& e);
/// The edition written as `text` ("LENGTH:CRC", the CRC in 8 hexadecimal
/// digits of either case, the length in decimal without sign); none when
/// it is malformed.
[[nodiscard]] std::optional<edition> parse_edition(std::string_view text);

}  // namespace vek
