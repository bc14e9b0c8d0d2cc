/* The floor of the check a translation makes of the kept originals: both
 * executables read whole with read(2), one buffer each, and compared whole
 * with memcmp, 4 KiB at a time and on past each difference (a translated
 * executable differs from the kept one at least in its marks), which costs
 * at least what comparing them outside the writable ranges costs. Without
 * arguments it does nothing: that run's instructions are the start-up that
 * bench/callgrind.sh subtracts.
 *   edition-floor KEPT CURRENT */
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

static unsigned char *read_whole(const char *name, size_t *size) {
  struct stat st;
  const int fd = open(name, O_RDONLY);
  if (fd < 0 || fstat(fd, &st) != 0) exit(2);
  const size_t want = (size_t)st.st_size;
  unsigned char *buf = malloc(want + 1);
  if (buf == NULL) exit(2);
  size_t got = 0;
  ssize_t r;
  while ((r = read(fd, buf + got, want + 1 - got)) > 0) got += (size_t)r;
  close(fd);
  *size = got;
  return buf;
}

int main(int argc, char **argv) {
  if (argc != 3) return 0;
  size_t na = 0;
  size_t nb = 0;
  unsigned char *a = read_whole(argv[1], &na);
  unsigned char *b = read_whole(argv[2], &nb);
  if (na != nb) return 1;
  size_t differ = 0;
  for (size_t at = 0; at < na; at += 4096) {
    const size_t n = na - at < 4096 ? na - at : 4096;
    differ += memcmp(a + at, b + at, n) != 0;
  }
  free(a);
  free(b);
  return differ > na ? 3 : 0;
}
