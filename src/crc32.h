// The CRC-32 of zlib, gzip and PNG: the reflected polynomial 0xEDB88320,
// started from and finished with all bits set, so that a running value can
// be carried from one call to the next exactly as zlib's `crc32` carries it.
#pragma once

#include <cstdint>
#include <span>

namespace vek {

/// The CRC of `bytes` continued from `crc` (0 for the first piece).
[[nodiscard]] std::uint32_t crc32(std::uint32_t crc, std::span<const std::uint8_t> bytes);

}  // namespace vek
