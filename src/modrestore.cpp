#include "modrestore.h"

#include "gamedir.h"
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
  const bool exe_same = game.exe.exists() && same_contents(k.files.exe.fd(), game.exe.fd());
  const bool lbx_same = game.lbx.exists() && same_contents(k.files.lbx.fd(), game.lbx.fd());
  if (exe_same && lbx_same) {
    io.out << "The game files are the kept originals already: nothing to restore.\n";
    return output_done(io, ok);
  }
  if (!game.exe.exists()) game.exe_name = k.files.exe_name;
  if (!game.lbx.exists()) game.lbx_name = k.files.lbx_name;
  game_write write(game);
  if (const err_c rc =
          write.copy_from_kept(exe_same ? -1 : k.files.exe.fd(), lbx_same ? -1 : k.files.lbx.fd());
      rc != no_error)
    return io.fail(rc);
  if (const int status = commit_game(io, game, write); status != ok) return status;
  io.out << "Restored " << shown(game.exe_name) << " and " << shown(game.lbx_name) << " from "
         << originals_dir << ".\n";
  return output_done(io, ok, true);
}

}  // namespace vek::mod_tool
