#include "dataport.h"

#include <algorithm>

namespace vek {

namespace {
bool is_field_width(int sz) { return sz == 1 || sz == 2 || sz == 4; }
}  // namespace

dword data_port::request(int sz) {
  dword v = 0;
  if (is_field_width(sz)) {
    for (int i = sz - 1; i >= 0; --i) v = (v << 8) | data_buf[pos + i];
  }
  pos += sz;
  return v;
}

void data_port::upload(dword src, int sz) {
  if (is_field_width(sz)) {
    for (int i = 0; i < sz; ++i) data_buf[pos + i] = static_cast<byte>(src >> (8 * i));
  }
  pos += sz;
}

std::span<byte> data_port::request(std::span<byte> dest) {
  std::copy_n(data_buf + pos, dest.size(), dest.begin());
  pos += static_cast<int>(dest.size());
  return dest;
}

byte* data_port::request_addr(int len) {
  byte* at = data_buf + pos;
  pos += len;
  return at;
}

void data_port::upload(std::span<const byte> src) {
  std::copy(src.begin(), src.end(), data_buf + pos);
  pos += static_cast<int>(src.size());
}

}  // namespace vek
