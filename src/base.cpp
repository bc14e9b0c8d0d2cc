#include "base.h"

#include "files.h"

namespace vek {

int seek_to(int handle, long pos) { return os::seek(handle, pos) == static_cast<long long>(pos) ? 0 : 1; }

int read_exact(int handle, void* dest, int len) {
  if (len <= 0) return 0;
  return os::read(handle, dest, static_cast<std::size_t>(len)) == len ? 0 : 1;
}

int write_exact(int handle, const void* src, int len) {
  if (len <= 0) return 0;
  // A short count is a failure too: on a full disk the system may accept
  // part of a block without reporting an error.
  return os::write(handle, src, static_cast<std::size_t>(len)) == len ? 0 : 1;
}

}  // namespace vek
