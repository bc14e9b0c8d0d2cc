/* A plain C translation: the floor that bench/callgrind.sh measures
 * `vek FILE` against. Run in a game directory that holds vek-originals as
 * `plain_translate FILE`: it reads the script into one buffer, both game
 * files and the kept executable whole, checks that the kept executable is
 * of the same edition (equal outside the bytes a translation may write),
 * parses the script with a pointer, writing each record's fields into the
 * executable's bytes and each archive name into the new archive's bytes,
 * and writes both through new files renamed over the old ones.
 *
 * It reads every script vek reads as vek does, with one exception: a CR is
 * taken as a blank, so one inside a number or label is an error here
 * (vek drops it there too). Any error ends it with status 2 and nothing
 * written; it says nothing about why: a measuring tool. */
#include "plain_common.h"

enum { ctrl_z = 0x1A, version_room = max_name + 3 };

/* ---- Edition check ---------------------------------------------------- */

/* The version string's room in `b` (the executable's bytes at its
 * offset): the string and the NULs after it, up to the next edit mark, as
 * vek's measure_gamever has it. Its length in `*length`. */
static int gamever_room(const unsigned char* b, size_t size, int* length) {
  const int enough = max_name + 1, to_mark = (int)(edit_mark_ofs[1] - rec_ofs[0]);
  size_t area = size < (size_t)enough + 1 ? size : (size_t)enough + 1;
  const unsigned char* nul = memchr(b, 0, area);
  if (nul == NULL) {
    *length = (int)(area < (size_t)enough ? area : (size_t)enough);
    return *length;
  }
  const int len = (int)(nul - b);
  size_t within = area < (size_t)enough ? area : (size_t)enough, after = (size_t)len;
  while (after < within && b[after] == 0) ++after;
  const int nuls = (int)after - len, grow = len + nuls < to_mark ? len + nuls : to_mark;
  *length = len;
  return grow > len + 1 ? grow : len + 1;
}

struct span {
  long from, to;
};

/* Every byte range a translation may write, in the executable's order:
 * the shown fields of every record, the version string's room and the
 * edit marks. */
static int writable_spans(struct span* out, int room) {
  struct span areas[n_tables + 4];
  int n_areas = 0, n = 0;
  for (int t = 1; t < n_tables; ++t) {
    if (rec_len(t) > 0) areas[n_areas++] = (struct span){rec_ofs[t], t};
  }
  areas[n_areas++] = (struct span){rec_ofs[0], -1};
  for (int m = 0; m < 3; ++m) areas[n_areas++] = (struct span){edit_mark_ofs[m], -2};
  for (int i = 1; i < n_areas; ++i) { /* by offset: a few entries */
    struct span a = areas[i];
    int j = i;
    for (; j > 0 && areas[j - 1].from > a.from; --j) areas[j] = areas[j - 1];
    areas[j] = a;
  }
  for (int i = 0; i < n_areas; ++i) {
    const long at = areas[i].from;
    const int t = (int)areas[i].to;
    if (t < 0) {
      out[n++] = (struct span){at, at + (t == -1 ? room : 9)};
      continue;
    }
    long ofs = at;
    for (int k = 0; k < rec_count[t]; ++k) {
      for (const char* f = format[t]; *f; ++f) {
        const int size = field_size(*f);
        if (*f != 'n') {
          if (n > 0 && out[n - 1].to == ofs) {
            out[n - 1].to += size;
          } else {
            out[n++] = (struct span){ofs, ofs + size};
          }
        }
        ofs += size;
      }
    }
  }
  return n;
}

/* The kept executable equals the current one outside the writable bytes. */
static void check_edition(const char* exe, size_t size, const char* kept, size_t kept_size, int room) {
  static struct span spans[8192];
  if (size != kept_size) fail();
  const int n = writable_spans(spans, room);
  long at = 0;
  for (int i = 0; i < n; ++i) {
    if (spans[i].from > at && memcmp(exe + at, kept + at, (size_t)(spans[i].from - at)) != 0) fail();
    if (spans[i].to > at) at = spans[i].to;
  }
  if ((size_t)at < size && memcmp(exe + at, kept + at, size - (size_t)at) != 0) fail();
}

/* ---- Script ------------------------------------------------------------ */

/* Byte classes: what skip_blank passes, and what ends a label or a
 * number (besides the script's end). */
enum { blank = 1, stop = 2 };
static unsigned char byte_class[256];
static void make_classes(void) {
  for (const char* c = " \t\n\r"; *c; ++c) byte_class[(unsigned char)*c] = blank | stop;
  for (const char* c = ",:;[]\"$"; *c; ++c) byte_class[(unsigned char)*c] = stop;
  byte_class[0] = stop;
}
static int is_stop(unsigned char c) { return byte_class[c] & stop; }

static const char* end; /* the script's end: a NUL stands there */

/* Past blanks, line ends and comments. */
static const char* skip_blank(const char* p) {
  for (;;) {
    while (byte_class[(unsigned char)*p] & blank) ++p;
    if (*p != '/') return p;
    const char* nl = memchr(p, '\n', (size_t)(end - p));
    p = nl ? nl + 1 : end;
  }
}

/* The labels of one table: an open-addressing table of record numbers by
 * the label's bytes as one word. */
struct labels {
  uint64_t key[512];
  short rec[512];
};
static struct labels labels[n_tables];

static uint64_t label_key(const char* p, size_t n) {
  uint64_t k = 0;
  memcpy(&k, p, n);
  return k;
}
static unsigned slot_of(uint64_t k) { return (unsigned)((k * 0x9E3779B97F4A7C15ULL) >> 55); }

static void add_label(int t, uint64_t k, int rec) {
  struct labels* l = &labels[t];
  unsigned s = slot_of(k);
  for (; l->rec[s] != 0; s = (s + 1) & 511) {
    if (l->key[s] == k) fail(); /* a label twice in a section */
  }
  l->key[s] = k;
  l->rec[s] = (short)(rec + 1);
}

static int find_label(int t, uint64_t k) {
  const struct labels* l = &labels[t];
  for (unsigned s = slot_of(k); l->rec[s] != 0; s = (s + 1) & 511) {
    if (l->key[s] == k) return l->rec[s] - 1;
  }
  fail();
  return -1;
}

/* The label at `p` (1 to 8 bytes, no digit first), its end in `*q`. */
static uint64_t get_label(const char* p, const char** q) {
  const char* e = p;
  while (!is_stop((unsigned char)*e) && e - p <= max_label) ++e;
  if (e == p || e - p > max_label || (*p >= '0' && *p <= '9')) fail();
  *q = e;
  return label_key(p, (size_t)(e - p));
}

/* The digits of `base` at `p`, ended by a stop byte or the script's end;
 * at most 32 bits. */
static const char* get_number(const char* p, int base, uint64_t* v) {
  const char* from = p;
  while (*p == '0') ++p; /* leading zeros count for nothing */
  const char* digits = p;
  uint64_t x = 0;
  for (unsigned d; (d = (unsigned)(unsigned char)*p - '0') < (unsigned)base; ++p) x = x * (unsigned)base + d;
  if (p == from || p - digits > (base == 10 ? 10 : 32) || x > 0xFFFFFFFFu) fail();
  if (!is_stop((unsigned char)*p) || (*p == 0 && p != end)) fail();
  *v = x;
  return p;
}

/* The name whose opening quote is at `p` into `out` (quotes undoubled,
 * CRs dropped); its length in `*len`, the byte past its closing quote
 * returned. */
static const char* get_name(const char* p, char* out, size_t* len) {
  size_t n = 0;
  for (++p;; ++p) {
    while (*p != '"' && *p != '\r' && *p != 0 && n < max_name) out[n++] = *p++;
    const char c = *p;
    if (c == '"') {
      if (p[1] != '"') break;
      ++p;
    } else if (c == '\r') {
      continue;
    } else {
      fail(); /* a NUL, the script's end, or too long */
    }
    if (n == max_name) fail();
    out[n++] = c;
  }
  *len = n;
  return p + 1;
}

static const char* expect(const char* p, char c) {
  p = skip_blank(p);
  if (*p != c) fail();
  return p + 1;
}

/* `[keyword]` after anything without a `[`. */
static const char* section(const char* p, const char* keyword) {
  const char* open = memchr(p, '[', (size_t)(end - p));
  if (open == NULL) fail();
  const size_t n = strlen(keyword);
  if ((size_t)(end - open) < n + 2 || memcmp(open + 1, keyword, n) != 0 || open[n + 1] != ']') fail();
  return open + n + 2;
}

/* One record of table `t` at `p`: its fields into `rec`, its name into
 * `name`. */
static const char* record(const char* p, int t, int k, unsigned char* rec, char* name, size_t* name_len) {
  p = skip_blank(p);
  if (*p != '"') {
    const char* q;
    add_label(t, get_label(p, &q), k);
    p = expect(q, ':');
    p = skip_blank(p);
    if (*p != '"') fail();
  }
  p = get_name(p, name, name_len);
  for (const char* f = format[t]; *f; ++f) {
    const int size = field_size(*f);
    if (*f == 'n') {
      rec += size;
      continue;
    }
    p = expect(p, ',');
    p = skip_blank(p);
    uint64_t v;
    if (*f == 'g') {
      p = get_number(p, 2, &v);
    } else if (*f == 'b' || *f == 'w' || *f == 'd' || (*p >= '0' && *p <= '9')) {
      p = get_number(p, 10, &v);
    } else {
      const char* q;
      v = (uint64_t)find_label(*f - 1, get_label(p, &q));
      p = q;
    }
    if (size < 4 && v >> (8 * size) != 0) fail();
    switch (size) {                                                                 /* little-endian */
      case 4: rec[3] = (unsigned char)(v >> 24), rec[2] = (unsigned char)(v >> 16); /* fall through */
      case 2: rec[1] = (unsigned char)(v >> 8);                                     /* fall through */
      default: rec[0] = (unsigned char)v;
    }
    rec += size;
  }
  return expect(p, ';');
}

/* ---- The run ----------------------------------------------------------- */

static char* read_file(const char* name, size_t* n, int* fd_out) {
  int fd = open(name, O_RDONLY | O_CLOEXEC);
  if (fd < 0) fail();
  char* b = read_all(fd, n, 8);
  memset(b + *n, 0, 8);
  if (fd_out) {
    *fd_out = fd;
  } else {
    close(fd);
  }
  return b;
}

int main(int argc, char** argv) {
  if (argc != 2) return 1;
  make_classes();
  size_t script_size, exe_size, kept_size, lbx_size;
  char* script = read_file(argv[1], &script_size, NULL);
  const char* z = memchr(script, ctrl_z, script_size);
  end = z ? z : script + script_size;
  script[end - script] = '\0';
  const char* nl = memchr(script, '\n', (size_t)(end - script));
  const size_t first = (size_t)((nl ? nl : end) - script);
  char line[1000];
  memcpy(line, script, first < 999 ? first : 999);
  line[first < 999 ? first : 999] = '\0';
  if (strstr(line, "%version=0.3") == NULL) fail();
  const char* p = script + first;

  int exe_fd, lbx_fd;
  char* exe = read_file("orion2~1.exe", &exe_size, &exe_fd);
  char* lbx = read_file("techname.lbx", &lbx_size, &lbx_fd);
  char* kept = read_file("vek-originals/orion2~1.exe", &kept_size, NULL);
  if (exe_size < (size_t)rec_ofs[0] || lbx_size < names_start) fail();
  int old_len;
  const size_t ver_bytes = exe_size - (size_t)rec_ofs[0];
  const int room = gamever_room((const unsigned char*)exe + rec_ofs[0],
                                ver_bytes < version_room ? ver_bytes : version_room, &old_len);
  check_edition(exe, exe_size, kept, kept_size, room);

  /* The archive's names end after its 560th NUL; what follows is kept. */
  const char* tail = lbx + names_start;
  for (int i = 0; i < 560; ++i) {
    const char* nul = memchr(tail, 0, (size_t)(lbx + lbx_size - tail));
    if (nul == NULL) fail();
    tail = nul + 1;
  }
  const size_t tail_size = (size_t)(lbx + lbx_size - tail);
  char* out = malloc(names_start + script_size + tail_size + 560);
  if (!out) fail();
  memcpy(out, lbx, names_start);
  char* o = out + names_start;

  static char name[max_name + 1];
  for (int t = 0; t < n_tables; ++t) {
    p = section(p, directive[t]);
    unsigned char* rec = (unsigned char*)exe + rec_ofs[t];
    const int len = rec_len(t);
    for (int k = 0; k < rec_count[t]; ++k, rec += len) {
      size_t n;
      if (t >= 1 && t <= 16) {
        p = record(p, t, k, rec, o, &n);
        o[n] = '\0';
        o += n + 1;
      } else {
        p = record(p, t, k, rec, name, &n);
        if (t == 0) {
          if (n + 1 > (size_t)room) fail();
          char* v = exe + rec_ofs[0];
          memcpy(v, name, n);
          memset(v + n, 0, (size_t)(n > (size_t)old_len ? 1 : old_len + 1 - (int)n));
        }
      }
    }
    p = skip_blank(p);
    if (*p != '[') fail(); /* nothing but blanks and comments after the last record */
    p = section(p, "END");
  }
  for (int m = 0; m < 3; ++m) memcpy(exe + edit_mark_ofs[m], "VEK edit", 9);
  const uint32_t names_end = (uint32_t)(o - out);
  const uint32_t head[4] = {0xFEAD0006u, 0, names_start, names_end};
  memcpy(out, head, sizeof head); /* little-endian, as the machines it runs on */
  memcpy(o, tail, tail_size);
  o += tail_size;

  struct stat exe_st, lbx_st;
  if (fstat(exe_fd, &exe_st) != 0 || fstat(lbx_fd, &lbx_st) != 0) fail();
  replace_file("orion2~1.exe", "orion2~1.exe.vek-new", exe, exe_size, exe_st.st_mode & 07777);
  sync_dir();
  replace_file("techname.lbx", "techname.lbx.vek-new", out, (size_t)(o - out), lbx_st.st_mode & 07777);
  sync_dir();
  return 0;
}
