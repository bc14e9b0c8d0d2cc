#include "modrestore.h"

#include "gamedir.h"
#include "modlog.h"
#include "originals.h"
#include "shown.h"

namespace vek::mod_tool {

int restore(const console& io, bool any_edition) {
  game_files game;
  run_lock lock;
  bool locked = false;
  // The way back must not need the file it may be for: a missing game
  // file is put back, under the name it is kept under.
  if (const err_c rc = open_game_dir(game, lock, true, locked, true); rc != no_error)
    return io.fail(game_dir_problem(rc, game));
  file_image exe;
  if (game.exe.exists() && !read_image(game.exe.fd(), game.exe.info().size, exe)) return io.fail(e_exe_load);
  if (const auto refused = refuse_kept_originals(io, game.exe.exists() ? &exe : nullptr, any_edition, true))
    return *refused;
  kept_originals k;
  if (k.open(false) != kept_originals::state::held) return io.fail(e_keep_originals);
  log_held held;
  switch (held.open()) {
    case log_held::state::none:
    case log_held::state::held: break;
    case log_held::state::refused: return io.fail(mods_refused);
    case log_held::state::unreadable: return io.fail(log_unreadable);
  }
  const bool exe_same = game.exe.exists() && same_contents(k.files.exe.fd(), game.exe.fd());
  const bool lbx_same = game.lbx.exists() && same_contents(k.files.lbx.fd(), game.lbx.fd());
  if (!game.exe.exists()) game.exe_name = k.files.exe_name;
  if (!game.lbx.exists()) game.lbx_name = k.files.lbx_name;
  game_write write(game);
  if (!(exe_same && lbx_same)) {
    if (const err_c rc =
            write.copy_from_kept(exe_same ? -1 : k.files.exe.fd(), lbx_same ? -1 : k.files.lbx.fd());
        rc != no_error)
      return io.fail(rc);
  }
  // The log is emptied once the game files are back, whatever it held: its
  // mods are in the game no more. Its numbers go on.
  replacement index(held.index_there ? held.index_entry : log_index, held.dir);
  const bool empties = held.dir.is_open() && !held.log.runs.empty();
  if (empties) {
    mod_log emptied;
    emptied.next = held.log.next;
    if (!write_whole(index, log_text(emptied))) return io.fail(log_not_written);
    write.also_replace(index);
  }
  const commit_outcome done = write.commit();
  if (done.how == commit_outcome::end::beside_failed) return io.fail(log_not_emptied);
  if (const int status = tell_commit(io, game, done); status != ok) return status;
  if (held.dir.is_open()) held.remove_stray_copies(true);
  if (exe_same && lbx_same) {
    io.out << "The game files are the kept originals already: nothing to restore.\n";
    return output_done(io, ok, empties);
  }
  io.out << "Restored " << shown(game.exe_name) << " and " << shown(game.lbx_name) << " from "
         << originals_dir << ".\n";
  return output_done(io, ok, true);
}

}  // namespace vek::mod_tool
