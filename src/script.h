// The script: its text (the version line, then the 22 sections in order)
// and its place (the file a name given on the command line designates).
//
// Invariants:
// - a regular script is replaced whole by the writer of a file the user
//   names (userfile.h), never written in place, and an edited one is kept
//   as ".bak" first;
// - a descriptor that the shell set up (/dev/stdout, /dev/fd/N) is read or
//   written as it stands, and a device or FIFO is written as it is;
// - a script is never one of the game files or of the kept originals,
//   whatever name leads to it.
#pragma once

#include <string>

#include "base.h"
#include "current.h"
#include "files.h"
#include "globdata.h"
#include "input.h"
#include "output.h"
#include "run.h"

namespace vek {

inline constexpr const char* ver_info = "%version=0.3";
inline constexpr const char* ver_warning = "/Don't edit the above line!";
/// What an extraction appends to an edited script's name to keep it.
inline constexpr const char* backup_suffix = ".bak";

/// Checks that the script's first line holds `ver_info`; reads at most 999
/// characters and leaves the line end. 0 or 99.
err_c check_version(input& txt);
/// What reading the script ended with, and the line it is about (as the
/// stream counts: the line ends before it).
struct parse_result {
  err_c rc = no_error;
  dword line = 0;
};
/// Reads the 22 sections in order into `game`, each checked against the
/// game `now` it replaces when there is one: 0 or the first failure.
parse_result parse_tables(input& txt, game_tables& game, game_now* now);
/// Writes the script of `game` into `txt`.
void write_script(output& txt, game_tables& game);

/// Writes the script of `game` as the file `txt_fname` (userfile.h): a regular file (or a
/// new one) through a replacement, an edited one kept as ".bak" first; a
/// descriptor named by the shell or a device directly. 0, 50, 53, or 55
/// when another run is replacing the same script.
err_c store_script(const char* txt_fname, game_tables& game);
/// Writes the script of `game` through the open descriptor `fd`: 0 or 53.
err_c write_script_to(int fd, game_tables& game);

/// The script opened to read: the directory it lies in and the file, held
/// for as long as it is read.
struct script_source {
  folder dir;
  held_file held;
};
/// Opens the script `txt_fname` to read into `src`, links judged as for
/// writing; a descriptor named by the shell is read as it stands. The
/// descriptor, or -1 when it cannot be opened.
int open_script(const char* txt_fname, script_source& src);

/// True when `name` could name a game file or a kept original, on its
/// text alone and in any directory: its last part is a game file's name,
/// its new file's, the folder of the originals' ("vek-originals"), the log
/// of applied mods' ("vek-mods") or the run lock's file's ("vek.lock"), or
/// it lies in a directory named as one of those folders; ignoring case.
bool names_game_file(const std::string& name);
/// True when the name `txt_fname`, as given or where its links lead, names
/// a game file (`names_game_file`): judged on the name alone.
bool script_named_as_game_file(const char* txt_fname);
/// Judges the script's name before anything is opened: 0; 50 for a name
/// that names no file (`paths::names_no_file`: "tables/", "."); 54 for one
/// named as a game file (`script_named_as_game_file`).
err_c check_script_name(const char* txt_fname);
/// True when the script is one of the game files held in `game` or of the
/// kept originals, the same file whatever names lead to it. (Its name alone
/// is judged by `check_script_name`, before the run opens anything.)
bool script_is_game_file(const char* txt_fname, const game_files& game);

}  // namespace vek
