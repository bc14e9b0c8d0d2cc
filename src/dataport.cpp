/*
 * Bulk copies and in-place access share one cursor, so calls must follow the record's field order.
 */
#include "dataport.h"

#include <algorithm>

namespace vek {

std::span<byte> data_port::request(std::span<byte> dest) {
  assert(pos <= len_ - static_cast<int>(dest.size()));
  std::copy_n(data_buf + pos, dest.size(), dest.begin());
  pos += static_cast<int>(dest.size());
  return dest;
}

byte* data_port::request_addr(int len) {
  assert(len >= 0 && pos <= len_ - len);
  // Points into the record itself, so writes through it change the record.
  byte* at = data_buf + pos;
  pos += len;
  return at;
}

void data_port::upload(std::span<const byte> src) {
  // Subtracting avoids overflow when len_ is the default INT_MAX.
  assert(pos <= len_ - static_cast<int>(src.size()));
  std::copy(src.begin(), src.end(), data_buf + pos);
  pos += static_cast<int>(src.size());
}

}  // namespace vek
