#include "base.h"

#include "files.h"

namespace vek {

int fopen(const char* name, int& handle, int mode) {
  const int fd = os::open(name, mode == 0 ? open_mode::read : open_mode::write_existing);
  if (fd < 0) return 1;
  handle = fd;
  return 0;
}

void fclose(int handle) { static_cast<void>(os::close(handle)); }

int fseek(int handle, long pos) { return os::seek(handle, pos) == static_cast<long long>(pos) ? 0 : 1; }

int fread(int handle, void* dest, int len) {
  if (len <= 0) return 0;
  return os::read(handle, dest, static_cast<std::size_t>(len)) == len ? 0 : 1;
}

int fwrite(int handle, const void* src, int len) {
  if (len <= 0) return 0;
  // A short count is a failure too: on a full disk the system may accept
  // part of a block without reporting an error.
  return os::write(handle, src, static_cast<std::size_t>(len)) == len ? 0 : 1;
}

}  // namespace vek
