// The driver: command line, result messages, the two runs, and the layout
// of the two game files.
//
// "techname.lbx": a 2048-byte header (06 00 AD FE, 0, 2048, the end of the
// names region, then bytes vek does not model), the NUL-terminated names of
// tables 1 to 16 back to back, then whatever the archive holds after them.
// "orion2~1.exe": the record blocks at the catalogue's offsets, the version
// string (table 0's name) at table 0's offset, and three edit marks.
#pragma once

#include <array>
#include <iosfwd>

#include "base.h"
#include "input.h"
#include "files.h"
#include "output.h"

namespace vek {

enum Op_Mode { translating = 0, extracting = 1 };
enum OS_Target { DOS = 0 };

inline constexpr std::array<const char*, 1> exe_fname = {"orion2~1.exe"};
inline constexpr const char* str_fname = "techname.lbx";
inline constexpr const char* ver_info = "%version=0.3";
inline constexpr const char* ver_warning = "/Don't edit the above line!";

inline constexpr std::array<long, 3> edit_mark_ofs = {0x1F69F8, 0x1F8784, 0x1F8810};
inline constexpr char edit_mark[] = "VEK edit";  // written with its NUL: 9 bytes
inline constexpr long names_start = 2048;
/// The folder in the game directory where the first translation keeps the
/// game files as they were.
inline constexpr const char* originals_dir = "vek-originals";
/// What an extraction appends to an edited script's name to keep it.
inline constexpr const char* backup_suffix = ".bak";

extern Op_Mode op_mode;
extern OS_Target target;
extern const char* txt_fname;

/// The program: banner, command line, one run, one result line. Returns
/// the exit status: 0 for "No error.", 1 for a rejected command line, 2 for
/// every other result.
int main(int argc, char** argv, std::ostream& con);
/// Prints the banner and reads the command line: 0 to go on, 1 when it was
/// rejected (the usage line has then been printed).
int init(int argc, char** argv, std::ostream& con);
/// Prints the one line for result `code`.
void error(err_c code, std::ostream& con);

/// Extraction: game files to script. 0 or the first failure's code; 55
/// when a translation holds the game files.
err_c extract();
/// Translation: script to game files. 0 or the first failure's code; 55
/// when another run holds the game files. Until the executable's rename,
/// every failure leaves both game files byte-identical.
err_c translate();

/// Checks that the script's first line holds `ver_info`; reads at most 999
/// characters and leaves the line end. 0 or 99.
err_c check_version(input& txt);
/// Reads the 22 sections in order into the stores: 0 or the first failure.
err_c parse_tables(input& txt);
/// Table 0's name from the position of `in`: 0, 40 or 30.
err_c read_gamever(std::istream& in);
/// The names of tables 1 to 16 from an archive stream at its start: 0, 41
/// or 30.
err_c read_archive(std::istream& in);
/// Writes the whole archive from tables 1 to 16 to a positionable `out`,
/// with the header bytes 16 to 2047 and the bytes after the names of the
/// archive kept by current.h (zeros and nothing when none is kept); false
/// when a write failed.
bool write_archive(std::ostream& out);
/// The version string's place in the executable, measured from the
/// position of `in` (table 0's offset).
struct gamever_area {
  int length;  // bytes of the current string, without its NUL
  int room;    // bytes a new string and its NUL may occupy
};
/// The room is the current string with the NUL bytes after it, but those
/// NULs only up to the next edit mark; the current string and its NUL
/// always fit.
gamever_area measure_gamever(std::istream& in);

/// The names of the game files as found in the current directory: the
/// exact name, else the one entry equal to it ignoring ASCII case, else the
/// exact name again (whose open then fails).
void find_game_files();
/// The executable's and the archive's names as `find_game_files` found
/// them.
const char* exe_name();
const char* lbx_name();

/// Table 0's name from the executable: 0, 51, 40 or 30.
err_c load_gamever();
/// The names of tables 1 to 16 from the archive: 0, 52, 41 or 30.
err_c load_archive();
/// Writes the archive from tables 1 to 16 into the new file `out`,
/// finished but not yet renamed: 0, 52 (it cannot be created) or 43.
err_c store_archive(replacement& out);
/// Writes table 0's name and the edit marks through the handle `fhand`; NUL
/// bytes cover what is left of the `old` string when it was longer, so its
/// room stays for later translations. 0 or 42.
err_c patch_exe(int fhand, const gamever_area& old);
/// The new executable in `out`: a copy of the current one with the record
/// blocks, the version string and the marks written into it, finished but
/// not yet renamed. 0, 51 or 42.
err_c make_exe(replacement& out, const gamever_area& old);
/// Writes the script into `txt`.
void write_script(output& txt);
/// Writes the script file: a regular file (or a new one) through a
/// replacement, a descriptor named by the shell or a device directly. 0,
/// 50, 53, or 55 when another run is replacing the same script.
err_c store_script();
/// Keeps the script open on `old`, the entry `name` of `dir` that is about
/// to be replaced, as `name` with ".bak", replacing an older copy; false
/// when it cannot.
bool keep_backup(const folder& dir, const std::string& name, int old);
/// Keeps each game file that is there and not kept yet in the folder
/// "vek-originals", which is made when it is missing: 0 or 57. A file is
/// kept once; a kept file counts whatever the case of its name.
err_c keep_originals();
/// Writes the script through the open descriptor `fd`: 0 or 53.
err_c write_script_to(int fd);
/// Writes the script into the device or FIFO `name` of `dir`, held on
/// `held` (which it closes), opened as it is when it is still that one: 0,
/// 50 or 53.
err_c write_device(const folder& dir, const std::string& name, held_file& held);
/// 0 when table 0's name and its NUL fit into the room of the executable's
/// current version string, which is measured into `area`; 44 when not; 51
/// or 40 when the executable cannot be read.
err_c check_gamever_room(gamever_area& area);

}  // namespace vek
