// The layout of the two game files, and the reads and writes that follow
// it; nothing here knows where the files lie or how they are opened.
//
// "techname.lbx": a 2048-byte header (06 00 AD FE, 0, 2048, the end of the
// names region, then bytes vek does not model), the NUL-terminated names of
// the archive's tables (catalogue.h) back to back, then whatever the archive holds after them.
// "orion2~1.exe": the record blocks at the catalogue's offsets (rec_ofs),
// the version string (the version table's name) at that table's offset, and three edit
// marks.
//
// Invariants:
// - the fixed names are lower case; the game directory may hold them in
//   any case (gamedir.h finds them);
// - the version string read from the executable is at most max_name_len - 1
//   bytes followed by its NUL, or it is not known;
// - a new version string never grows past its room (`measure_gamever`), so
//   the bytes after it, the next edit mark among them, stay as they are.
#pragma once

#include <array>
#include <iosfwd>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base.h"
#include "catalogue.h"
#include "globdata.h"

namespace vek {

inline constexpr const char* exe_fname = "orion2~1.exe";
inline constexpr const char* str_fname = "techname.lbx";

inline constexpr std::array<long, 3> edit_mark_ofs = {0x1F69F8, 0x1F8784, 0x1F8810};
inline constexpr char edit_mark[] = "VEK edit";  // written with its NUL: 9 bytes
/// Where the names of the archive begin: the header's size.
inline constexpr long names_start = 2048;

/// Adds the names of the tables whose names are built in (catalogue.h) to
/// the name stores of `game`.
void add_builtin_names(game_tables& game);

/// Table 0's name into the name store of `game` from the position of `in`:
/// 0, 40 or 30.
err_c read_gamever(std::istream& in, game_tables& game);
/// The executable's bytes at the version table's offset, as many as the version
/// string and its room can take: read once per run.
struct gamever_bytes {
  err_c rc = no_error;  // 40 when they could not be read
  std::size_t size = 0;
  // Filled by the read, never zeroed: zeroing costs more than the read.
  std::array<char, max_name_len + 2> data;
  std::string_view view() const { return {data.data(), size}; }
};
/// Reads them from the executable open on `fd` into `out`.
void read_gamever_bytes(int fd, gamever_bytes& out);
/// The version string in `bytes`: up to a NUL within max_name_len bytes;
/// none without such a NUL.
std::optional<std::string_view> gamever_in(std::string_view bytes);

/// The version string's place in the executable.
struct gamever_area {
  int length;  // bytes of the current string, without its NUL
  int room;    // bytes a new string and its NUL may occupy
};
/// The area of the string that `bytes` (read at the version table's offset) begin
/// with. The room is the current string with the NUL bytes after it, but
/// those NULs only up to the next edit mark; the current string and its NUL
/// always fit.
gamever_area measure_gamever(std::string_view bytes);
/// 0 when the version table's name in `game` and its NUL fit into `area`'s
/// room; 44 when not.
err_c check_gamever_room(const gamever_area& area, const game_tables& game);

/// The names of the archive's tables into the name stores of `game` from an
/// archive stream at its start: 0, 41 or 30.
err_c read_archive(std::istream& in, game_tables& game);
/// Names by table, each list as long as its table.
using name_lists = std::array<std::vector<std::string_view>, rec_t_cnt>;
/// The names of the archive's tables in the archive whose bytes are `lbx`, as
/// `read_archive` reads them, into `out` as views of `lbx`: where the names
/// end, or none when the names run past the bytes (`read_archive` gives 41
/// then).
std::optional<std::size_t> archive_names(std::string_view lbx, name_lists& out);
/// What an archive holds that vek does not model, carried over from the
/// archive replaced: its header's bytes 16 to 2047 and the bytes after its
/// names (empty when none is kept: zeros and nothing are written).
struct archive_rest {
  std::string_view header;
  std::string_view tail;
};
/// Writes the whole archive from the archive's tables of `game` to a
/// positionable `out`, with `rest`; false when a write failed.
bool write_archive(std::ostream& out, const game_tables& game, const archive_rest& rest);

/// Writes the version table's name of `game` and the edit marks through the handle `fhand`; NUL
/// bytes cover what is left of the `old` string when it was longer, so its
/// room stays for later translations. 0 or 42.
err_c patch_exe(int fhand, const gamever_area& old, const game_tables& game);

}  // namespace vek
