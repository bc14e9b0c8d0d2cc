#include "gamewrite.h"

#include "gamedir.h"

namespace vek {

namespace {

/// Makes `out`, the new file of the game file held on `target`, a copy of
/// the file open on `kept`, finished but not yet renamed: false on failure.
bool copy_back(replacement& out, const held_file& target, int kept) {
  if (!out.remove_leftover() || !out.create()) return false;
  if (target.exists() && !out.attributes_from(target.fd(), !target.info().via_link)) return false;
  return copy_file(kept, out.fd()) && out.finish();
}

}  // namespace

game_write::game_write(game_files& game) : game_(game), exe_(game.exe_name), lbx_(game.lbx_name) {}

err_c game_write::remove_leftovers() const {
  return exe_.remove_leftover() && lbx_.remove_leftover() ? no_error : e_busy;
}

err_c game_write::make_from_tables(const game_tables& tables, const archive_rest& rest,
                                   const gamever_bytes& gamever, bool edition_checked) {
  // Under the lock no vek run replaces a game file, but another program
  // may have while it was read: the new files would mix two games, and
  // the renames would put them over a file this run never read.
  if (const err_c rc = game_file_replaced(game_); rc != no_error) return rc;
  if (gamever.rc != no_error) return gamever.rc;
  const gamever_area old_gamever = measure_gamever(gamever.view());
  if (const err_c rc = check_gamever_room(old_gamever, tables); rc != no_error) return rc;
  if (const err_c rc = keep_originals(game_, edition_checked); rc != no_error) return rc;
  if (const err_c rc = make_exe(game_, exe_, old_gamever, tables); rc != no_error) return rc;
  exe_made_ = true;
  if (const err_c rc = store_archive(game_, lbx_, tables, rest); rc != no_error) return rc;
  lbx_made_ = true;
  return no_error;
}

err_c game_write::copy_from_kept(int kept_exe, int kept_lbx) {
  // Each leftover is removed as its copy begins: one still being written
  // by another run fails that copy.
  if (kept_exe >= 0) {
    if (!copy_back(exe_, game_.exe, kept_exe)) return e_exe_write;
    exe_made_ = true;
  }
  if (kept_lbx >= 0) {
    if (!copy_back(lbx_, game_.lbx, kept_lbx)) return e_lbx_write;
    lbx_made_ = true;
  }
  return game_file_replaced(game_);
}

commit_outcome game_write::commit() {
  commit_outcome out;
  out.exe_replaced = exe_made_;
  out.lbx_replaced = lbx_made_;
  for (replacement* ahead : first_) {
    if (!ahead->commit()) {
      out.how = commit_outcome::end::first_failed;
      return out;
    }
  }
  if (exe_made_) {
    const bool done = exe_.commit_over(game_.exe);
    out.exe_new = exe_.renamed();
    // The one window: the executable is new, the archive not yet.
    if (!done) out.how = commit_outcome::end::exe_failed;
  }
  if (out.ok() && lbx_made_) {
    const bool done = lbx_.commit_over(game_.lbx);
    out.lbx_new = lbx_.renamed();
    if (!done) out.how = commit_outcome::end::lbx_failed;
  }
  for (replacement* beside : beside_) {
    if (!out.ok()) break;
    if (!beside->commit()) out.how = commit_outcome::end::beside_failed;
  }
  return out;
}

}  // namespace vek
