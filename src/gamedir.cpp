#include "gamedir.h"

#include <istream>
#include <vector>

#include "current.h"
#include "filebuf.h"
#include "filecopy.h"
#include "globdata.h"

namespace vek {

namespace {

/// Takes the run lock: 0, 55 when another run holds it, 56 when it cannot
/// be taken. A reader goes on without it (`locked` then false) where the
/// lock is not the user's to hold (only the game directory's owner may
/// open its file), or cannot be had in a directory that the user cannot
/// write; what it read is then checked with `game_file_replaced`, since
/// the owner may translate there meanwhile.
err_c take_lock(run_lock& lock, bool exclusive, bool& locked) {
  locked = false;
  switch (lock.take(exclusive)) {
    case lock_result::taken: locked = true; return no_error;
    case lock_result::busy: return e_busy;
    case lock_result::denied: return exclusive ? e_lock : no_error;
    case lock_result::unavailable: break;
  }
  return exclusive || directory_writable() ? e_lock : no_error;
}

/// A game file that is there but is no regular file (a FIFO, a device, a
/// directory) is refused at once: reading one could hang or mean nothing.
/// So is one that cannot be opened, and for a translation one that the
/// user may not write: a player who made it read-only meant to protect it.
/// The executable must be there; an archive that is missing is made anew.
/// A game file reached through another user's link is refused too.
err_c open_game_file(held_file& f, const std::string& name, err_c code, bool writing, bool must_exist) {
  if (!f.open(name.c_str())) return code;
  if (!f.exists()) return must_exist ? code : no_error;
  if (f.info().kind != file_kind::regular) return code;
  return writing && !f.info().writable ? code : no_error;
}

/// Writes every record block of `tables` through the open handle `fhand`:
/// 0 or 42.
err_c store_blocks(int fhand, const game_tables& tables) {
  err_c rc = no_error;
  for (rec_t t = 0; t < rec_t_cnt && rc == no_error; ++t) rc = tables.rdata(t).store_bin(fhand, rec_ofs[t]);
  return rc;
}

}  // namespace

void find_game_files(game_files& game) {
  folder here;
  const bool readable = here.open_existing(".");
  std::string exe;
  std::string lbx;
  game.exe_lookup = readable ? here.find(exe_fname, exe) : folder::lookup::unreadable;
  game.lbx_lookup = readable ? here.find(str_fname, lbx) : folder::lookup::unreadable;
  game.exe_name = game.exe_lookup == folder::lookup::found ? exe : exe_fname;
  game.lbx_name = game.lbx_lookup == folder::lookup::found ? lbx : str_fname;
}

err_c open_game_dir(game_files& game, run_lock& lock, bool writing, bool& locked, bool exe_optional) {
  locked = false;
  if (in_kept_originals()) return e_in_kept_originals;
  // The lock is taken only where a game is: on Windows the lock is a file.
  find_game_files(game);
  const bool exe_found = game.exe_lookup == folder::lookup::found;
  const bool may_lack_exe = exe_optional && game.exe_lookup == folder::lookup::missing && originals_there();
  if (!exe_found && !may_lack_exe) return e_open_exe;
  if (const err_c rc = take_lock(lock, writing, locked); rc != no_error) return rc;
  // As for the archive below: missing is missing, whatever else the system
  // would open under another spelling.
  if (exe_found) {
    if (const err_c rc = open_game_file(game.exe, game.exe_name, e_open_exe, writing, true); rc != no_error)
      return rc;
  }
  // An archive that the lookup did not find is missing, also where the
  // system would open some other spelling of its name.
  // One that could not be looked for may be there all the same: replaced
  // as missing, its bytes that vek does not model would be lost.
  if (game.lbx_lookup == folder::lookup::unreadable) return e_open_lbx;
  if (game.lbx_lookup == folder::lookup::missing) return no_error;
  return open_game_file(game.lbx, game.lbx_name, e_open_lbx, writing, false);
}

err_c game_file_replaced(const game_files& game) {
  if (game.exe.exists() && !game.exe.named_by(game.exe_name.c_str())) return e_exe_load;
  return !game.lbx.exists() || game.lbx.named_by(game.lbx_name.c_str()) ? no_error : e_lbx_load;
}

err_c load_blocks(const game_files& game, game_tables& tables) {
  const int fhand = game.exe.fd();
  err_c rc = no_error;
  for (rec_t t = 0; t < rec_t_cnt && rc == no_error; ++t) rc = tables.rdata(t).load_bin(fhand, rec_ofs[t]);
  return rc;
}

err_c load_gamever(const game_files& game, game_tables& tables) {
  file_buf fb;
  if (!fb.attach(game.exe.fd())) return e_open_exe;
  std::istream in(&fb);
  if (!in.seekg(rec_ofs[version_table])) return e_exe_load;
  return read_gamever(in, tables);
}

err_c load_archive(const game_files& game, game_tables& tables) {
  file_buf fb;
  if (!game.lbx.exists() || !fb.attach(game.lbx.fd())) return e_open_lbx;
  std::istream in(&fb);
  return read_archive(in, tables);
}

err_c load_current(const game_files& game, const gamever_bytes& gamever, game_now& now) {
  now.clear();
  for (rec_t t = first_built_in_table; t < rec_t_cnt; ++t) {
    const auto list = builtin_names(t);
    now.keep_names(t, std::vector<std::string_view>(list.begin(), list.end()));
  }
  if (const auto version = gamever_in(gamever.view())) now.keep_gamever(std::string(*version));
  return now.load_files(game.exe.fd(), game.lbx.exists() ? game.lbx.fd() : -1);
}

err_c make_exe(const game_files& game, replacement& out, const gamever_area& old, const game_tables& tables) {
  // The bytes, the owner and the mode all come from the one descriptor
  // that every read of the run used. A file reached through a link lends
  // no set-id bits.
  copy_steps how;
  how.set_id = !game.exe.info().via_link;
  how.remove_leftover = false;  // removed before the script was read
  how.commit = false;           // renamed only once the archive is ready too
  how.edit = [&old, &tables](int fd) {
    return store_blocks(fd, tables) == no_error && patch_exe(fd, old, tables) == no_error;
  };
  return copy_into(out, game.exe.fd(), how) ? no_error : e_exe_write;
}

err_c store_archive(const game_files& game, replacement& out, const game_tables& tables,
                    const archive_rest& rest) {
  // The archive being replaced, held open, gives the new one its owner and
  // mode; a new archive gets those of any new file.
  if (!out.create()) return e_open_lbx;
  if (game.lbx.exists() && !out.attributes_from(game.lbx.fd(), !game.lbx.info().via_link)) return e_lbx_write;
  file_buf fb;
  fb.attach(out.fd());
  std::ostream lbx(&fb);
  const bool written = write_archive(lbx, tables, rest) && fb.close();
  return written && out.finish() ? no_error : e_lbx_write;
}

}  // namespace vek
