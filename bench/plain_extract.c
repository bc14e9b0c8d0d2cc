/* A plain C extraction: the floor that bench/callgrind.sh measures `vek -e`
 * against. Run in a game directory as `plain_extract FILE`: it reads the
 * record blocks, the version string and the archive as vek does (one lseek
 * and read per block), formats the script into one buffer with a pointer,
 * and writes it through FILE.vek-new renamed over FILE. No checks beyond
 * what keeps it from reading past its buffers: a measuring tool. */
#include <stdio.h>

#include "plain_common.h"

static char* put_text(char* p, const char* s) {
  size_t n = strlen(s);
  memcpy(p, s, n);
  return p + n;
}

static char* put_blanks(char* p, int n) {
  while (n-- > 0) *p++ = ' ';
  return p;
}

static int digit_count(uint32_t v) {
  int n = 1;
  while (v >= 10) v /= 10, ++n;
  return n;
}

/* `v` in decimal, right-aligned in `width` columns, never cut; two digits
 * per division. */
static char* put_decimal(char* p, uint32_t v, int width) {
  static const char pairs[] =
      "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
      "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
      "8081828384858687888990919293949596979899";
  char digits[10];
  char* d = digits + 10;
  while (v >= 100) {
    d -= 2;
    memcpy(d, pairs + 2 * (v % 100), 2);
    v /= 100;
  }
  if (v >= 10) {
    d -= 2;
    memcpy(d, pairs + 2 * v, 2);
  } else {
    *--d = (char)('0' + v);
  }
  p = put_blanks(p, width - (int)(digits + 10 - d));
  while (d < digits + 10) *p++ = *d++;
  return p;
}

static char* put_bits(char* p, uint32_t v, int bits) {
  for (int b = bits - 1; b >= 0; --b) *p++ = (char)('0' + ((v >> b) & 1));
  return p;
}

static uint32_t get_le(const unsigned char* b, int size) {
  switch (size) {
    case 1: return b[0];
    case 2: return (uint32_t)b[0] | (uint32_t)b[1] << 8;
    default: return (uint32_t)b[0] | (uint32_t)b[1] << 8 | (uint32_t)b[2] << 16 | (uint32_t)b[3] << 24;
  }
}

/* The generated labels: "TF" for table 1, "Tech" for table 2. */
static const char* label_prefix(int t) { return t == 1 ? "TF" : t == 2 ? "Tech" : NULL; }

static char* put_label(char* p, const char* prefix, int k) {
  p = put_text(p, prefix);
  return put_decimal(p, (uint32_t)k, 0);
}

static char* put_reference(char* p, int table, uint32_t v) {
  const char* prefix = label_prefix(table);
  if (prefix == NULL || v >= (uint32_t)rec_count[table]) return put_decimal(p, v, max_label);
  int len = (int)strlen(prefix) + digit_count(v);
  p = put_blanks(p, max_label - len);
  return put_label(p, prefix, (int)v);
}

/* A name between quotes, each quote doubled and each line end as CR LF,
 * padded to `cols` columns (a doubled quote counting two). */
static char* put_name(char* p, const char* name, size_t len, int cols) {
  int written = (int)len;
  *p++ = '"';
  for (size_t i = 0; i < len; ++i) {
    char c = name[i];
    if (c == '"') *p++ = '"', ++written;
    if (c == '\n') *p++ = '\r';
    *p++ = c;
  }
  *p++ = '"';
  return put_blanks(p, cols - written);
}

static char* put_table(char* p, int t, const char** names, const size_t* lens, const unsigned char* block) {
  p = put_text(p, "\r\n[");
  p = put_text(p, directive[t]);
  p = put_text(p, "]\r\n");
  int cols = 0;
  for (int k = 0; k < rec_count[t]; ++k) cols = lens[k] > (size_t)cols ? (int)lens[k] : cols;
  if (cols > 40) cols = 40;
  const char* prefix = label_prefix(t);
  int label_cols = prefix ? (int)strlen(prefix) + digit_count((uint32_t)rec_count[t] - 1) : 0;
  const int len = rec_len(t);
  for (int k = 0; k < rec_count[t]; ++k) {
    if (prefix) {
      char* from = p;
      p = put_label(p, prefix, k);
      p = put_blanks(p, label_cols - (int)(p - from));
      p = put_text(p, " : ");
    }
    p = put_name(p, names[k], lens[k], cols);
    const unsigned char* rec = block + (size_t)k * (size_t)len;
    for (const char* f = format[t]; *f; ++f) {
      const int size = field_size(*f);
      const uint32_t v = get_le(rec, size);
      rec += size;
      switch (*f) {
        case 'n': continue;
        case 'b':
        case 'w':
        case 'd':
          *p++ = ',';
          p = put_decimal(p, v, size == 1 ? 3 : size == 2 ? 5 : 10);
          break;
        case 'g':
          *p++ = ',';
          p = put_bits(p, v, 16);
          break;
        default:
          *p++ = ',';
          p = put_reference(p, *f - 1, v);
          break;
      }
    }
    p = put_text(p, ";\r\n");
  }
  return put_text(p, "[END]\r\n");
}

int main(int argc, char** argv) {
  if (argc != 2) return 1;
  static unsigned char blocks[n_tables][8192];
  int exe = open("orion2~1.exe", O_RDONLY | O_CLOEXEC);
  if (exe < 0) fail();
  for (int t = 0; t < n_tables; ++t) {
    const size_t n = (size_t)rec_count[t] * (size_t)rec_len(t);
    if (n == 0) continue;
    if (lseek(exe, rec_ofs[t], SEEK_SET) != rec_ofs[t] || read(exe, blocks[t], n) != (ssize_t)n) fail();
  }
  static char gamever[max_name + 3];
  if (lseek(exe, rec_ofs[0], SEEK_SET) != rec_ofs[0]) fail();
  ssize_t got = read(exe, gamever, sizeof gamever - 1);
  if (got < 0) fail();
  gamever[got] = '\0';
  close(exe);

  int lbx = open("techname.lbx", O_RDONLY | O_CLOEXEC);
  if (lbx < 0 || lseek(lbx, names_start, SEEK_SET) != names_start) fail();
  size_t archive_size = 0;
  char* archive = read_all(lbx, &archive_size, 1);
  archive[archive_size] = '\0';
  close(lbx);

  /* Every name by table: the version string, the archive's 560, the
   * built-in ones. */
  static const char* names[n_tables][212];
  static size_t lens[n_tables][212];
  names[0][0] = gamever;
  lens[0][0] = strlen(gamever);
  const char *at = archive, *end = archive + archive_size;
  for (int t = 1; t <= 16; ++t) {
    for (int k = 0; k < rec_count[t]; ++k) {
      const char* nul = memchr(at, '\0', (size_t)(end - at));
      if (nul == NULL) fail();
      names[t][k] = at;
      lens[t][k] = (size_t)(nul - at);
      at = nul + 1;
    }
  }
  for (int t = 17; t < n_tables; ++t) {
    for (int k = 0; k < rec_count[t]; ++k) {
      names[t][k] = builtin[t - 17][k];
      lens[t][k] = strlen(names[t][k]);
    }
  }

  /* At most two bytes per name byte, and every record's frame and fields
   * within 64 + 33 bytes each. */
  size_t room = 4096 + 2 * (archive_size + lens[0][0]);
  for (int t = 0; t < n_tables; ++t) room += (size_t)rec_count[t] * (64 + 33 * strlen(format[t]));
  char* script = malloc(room);
  if (!script) fail();
  char* p = put_text(script, "%version=0.3\r\n/Don't edit the above line!");
  for (int t = 0; t < n_tables; ++t) p = put_table(p, t, names[t], lens[t], blocks[t]);

  char tmp[4096];
  if (snprintf(tmp, sizeof tmp, "%s.vek-new", argv[1]) >= (int)sizeof tmp) fail();
  const mode_t mask = umask(0);
  umask(mask);
  replace_file(argv[1], tmp, script, (size_t)(p - script), 0666 & ~mask);
  sync_dir();
  return 0;
}
