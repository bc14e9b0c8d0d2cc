/* What both plain C programs share: the catalogue of the 22 tables and
 * the places in the executable, as vek's src/catalogue.h and
 * src/gamefiles.h hold them. These programs are measuring tools for
 * bench/callgrind.sh, not part of vek: plain C, one buffer per file, a
 * pointer scan, nothing kept that the job does not need. callgrind.sh
 * compares their output with vek's byte for byte, which also guards this
 * copy of the catalogue. */
#ifndef VEK_PLAIN_COMMON_H
#define VEK_PLAIN_COMMON_H

#include <fcntl.h>
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

enum { n_tables = 22, names_start = 2048, max_name = 16383, max_label = 8 };

static const char* const directive[n_tables + 1] = {
    "GAMEVER",    "TECHFIELDS",  "TECHNOLOGIES", "BUILDINGS", "SPECIALS",    "ARMOUR",
    "SHIELDS",    "WEAPONS",     "COMPUTERS",    "DRIVES",    "UNITS",       "FUELCELLS",
    "MODS",       "MODSABBREV",  "WPLURAL",      "SHIPS",     "SHIPSPLURAL", "PLANETPROD",
    "PLANETFOOD", "PLANETMAINT", "POPSIZE",      "POPENV",    "END",
};
/* \001 refers to table 0, \002 to table 1. */
static const char* const format[n_tables] = {
    "",
    "nwwwdddb",
    "nw\001bww",
    "nw\002dwbd",
    "nw\002wwwwwwwwwwwwwwwwwwbw",
    "nw\002bbdb",
    "nw\002wwwwwwwwwwwwwddddddb",
    "nnw\002bbwwgwwbbg",
    "nw\002wwwwwww",
    "nw\002ddddddbbbbbbbbbbbbbb",
    "nwwww",
    "nw\002w",
    "nngwwb",
    "",
    "",
    "wwwwwwwwwwwwwwnn",
    "",
    "b",
    "b",
    "b",
    "b",
    "b",
};
static const int rec_count[n_tables] = {1, 83, 212, 49, 40, 7, 6, 46, 6,  7, 4,
                                        6, 15, 15,  46, 9,  9, 5, 10, 10, 5, 10};
static const long rec_ofs[n_tables] = {
    0x1F7D53, 0x1FBF98, 0x1FC70D, 0x1FD1D1, 0x1FD574, 0x1FDCCC, 0x1FDD35, 0x1FDE97,
    0x1FE480, 0x1FE504, 0x1FE646, 0x1FE676, 0x1FE39F, 0,        0,        0x1FE6B2,
    0,        0x162B49, 0x1FBEB0, 0x162B4E, 0x1FBE9A, 0x162B7F,
};
static const long edit_mark_ofs[3] = {0x1F69F8, 0x1F8784, 0x1F8810};
static const char* const builtin[5][10] = {
    {"Ultra Poor", "Poor", "Abundant", "Rich", "Ultra Rich"},
    {"Toxic", "Radiated", "Barren", "Desert", "Tundra", "Ocean", "Swamp", "Arid", "Terran", "Gaia"},
    {"Toxic", "Radiated", "Barren", "Desert", "Tundra", "Ocean", "Swamp", "Arid", "Terran", "Gaia"},
    {"Tiny", "Small", "Medium", "Large", "Huge"},
    {"Toxic", "Radiated", "Barren", "Desert", "Tundra", "Ocean", "Swamp", "Arid", "Terran", "Gaia"},
};

static int field_size(char c) {
  switch (c) {
    case 'b': return 1;
    case 'd':
    case 'n': return 4;
    default: return 2; /* w, g and references */
  }
}
static int rec_len(int t) {
  int n = 0;
  for (const char* f = format[t]; *f; ++f) n += field_size(*f);
  return n;
}

_Noreturn static void fail(void) { exit(2); }

/* All of `fd` from its position into one buffer with `pad` spare bytes
 * after it; its size in `*n`. */
static char* read_all(int fd, size_t* n, size_t pad) {
  struct stat st;
  if (fstat(fd, &st) != 0) fail();
  size_t room = (size_t)st.st_size + pad + 1, got = 0;
  char* b = malloc(room);
  if (!b) fail();
  for (;;) {
    ssize_t r = read(fd, b + got, room - pad - got);
    if (r < 0) fail();
    if (r == 0) break;
    got += (size_t)r;
    if (got == room - pad) {
      room *= 2;
      char* more = realloc(b, room);
      if (!more) fail();
      b = more;
    }
  }
  *n = got;
  return b;
}

static void write_all(int fd, const char* p, size_t n) {
  while (n > 0) {
    ssize_t w = write(fd, p, n);
    if (w <= 0) fail();
    p += w;
    n -= (size_t)w;
  }
}

/* A new file beside `name`, written whole and flushed, then renamed over
 * it; `mode` its permissions. */
static void replace_file(const char* name, const char* tmp, const char* p, size_t n, mode_t mode) {
  int fd = open(tmp, O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) fail();
  write_all(fd, p, n);
  if (fchmod(fd, mode) != 0 || fsync(fd) != 0) fail();
  if (rename(tmp, name) != 0) fail();
  close(fd);
}

static void sync_dir(void) {
  int d = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (d < 0 || fsync(d) != 0) fail();
  close(d);
}

#endif
