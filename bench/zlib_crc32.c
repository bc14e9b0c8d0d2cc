/* The CRC-32 of a file by zlib's crc32, in one call over the whole file, as
   the yardstick of vek's own (bench/callgrind-mod.sh counts the
   instructions of that call):
     zlib_crc32 FILE     prints the CRC in 8 lower-case hex digits */
#include <stdio.h>
#include <stdlib.h>
#include <zlib.h>

int main(int argc, char** argv) {
  if (argc != 2) {
    fputs("usage: zlib_crc32 FILE\n", stderr);
    return 2;
  }
  FILE* f = fopen(argv[1], "rb");
  if (f == NULL) {
    perror(argv[1]);
    return 2;
  }
  size_t size = 0;
  size_t room = 1 << 16;
  unsigned char* bytes = malloc(room);
  for (;;) {
    if (bytes == NULL) {
      fputs("out of memory\n", stderr);
      return 2;
    }
    size += fread(bytes + size, 1, room - size, f);
    if (size < room) break;
    room *= 2;
    unsigned char* more = realloc(bytes, room);
    if (more == NULL) free(bytes);
    bytes = more;
  }
  const int failed = ferror(f);
  fclose(f);
  if (failed || size > 0xFFFFFFFFu) {
    fprintf(stderr, "%s: could not be read whole\n", argv[1]);
    return 2;
  }
  printf("%08lx\n", crc32(0L, bytes, (uInt)size));
  free(bytes);
  return 0;
}
