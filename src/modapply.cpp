#include "modapply.h"

#include <string_view>

#include "current.h"
#include "edition.h"
#include "gamedir.h"
#include "modconflict.h"
#include "modfile.h"
#include "modmerge.h"
#include "script.h"
#include "shown.h"

namespace vek::mod_tool {

namespace {

/// Reads the mod file `name` into `out`, judged against the game read as
/// current; its errors into `errors`.
bool read_mod_judged(const std::string& name, const game_read& game, mod& out,
                     std::vector<std::string>& errors) {
  mod_checks checks;
  checks.name_fit = [&now = *game.now](rec_t t, int k, std::string_view s) {
    return now.check_name(t, k, s);
  };
  checks.gamever_room = static_cast<std::size_t>(measure_gamever(game.gamever.view()).room);
  return read_mod_file(name, checks, out, errors);
}

}  // namespace

int apply(const console& io, const apply_options& o) {
  game_files game;
  run_lock lock;
  bool locked = false;
  // A dry run takes the game as the real run would, so that it ends as that
  // run would: under the writer's lock, with game files it may replace.
  if (const err_c rc = open_game_dir(game, lock, true, locked); rc != no_error)
    return io.fail(game_dir_problem(rc, game));
  game_read current_game;
  if (const err_c rc = read_game(game, current_game, true); rc != no_error) return io.fail(rc);
  if (const auto refused = refuse_kept_originals(io, &current_game.exe, false, false)) return *refused;
  const edition here = edition_of(current_game.exe.bytes());
  std::vector<mod> mods(o.mods.size());
  std::vector<std::string> errors;
  for (std::size_t i = 0; i < mods.size(); ++i) {
    if (!read_mod_judged(o.mods[i], current_game, mods[i], errors)) continue;
    if (mods[i].made_from != here && !o.any_edition) {
      errors.push_back(shown(o.mods[i]) + ":2: the mod is for edition " + to_string(mods[i].made_from) +
                       ", the game is of edition " + to_string(here) +
                       " (--any-edition applies it all the same)");
    }
  }
  for (const std::string& e : errors) io.err << e << '\n';
  if (!errors.empty()) return io.fail("nothing changed");
  const merge_result merged = merge_mods(current_game.tables, mods, o.later_wins);
  for (const conflict& c : merged.conflicts) io.err << conflict_text(c, mods) << '\n';
  io.err << std::flush;
  if (!merged.conflicts.empty() && !o.later_wins) {
    io.err << "vek-mod: " << merged.conflicts.size()
           << (merged.conflicts.size() == 1 ? " conflict" : " conflicts") << ": nothing changed\n"
           << std::flush;
    return differ;
  }
  const bool writes = !(merged.merged == current_game.tables) && !o.dry_run;
  if (!(merged.merged == current_game.tables)) {
    if (o.dry_run) {
      if (const err_c rc = foresee_replacing(game); rc != no_error) return io.fail(rc);
    } else {
      game_tables tables;
      put_state(merged.merged, tables);
      game_now& now = *current_game.now;
      const archive_rest rest{now.archive_header(), now.archive_tail()};
      game_write write(game);
      err_c rc = write.remove_leftovers();
      if (rc == no_error) rc = write.make_from_tables(tables, rest, current_game.gamever, true);
      if (rc != no_error) return io.fail(rc);
      if (const int status = commit_game(io, game, write); status != ok) return status;
    }
  }
  for (std::size_t i = 0; i < mods.size(); ++i) {
    io.out << shown(mods[i].file) << ": " << merged.counts[i].changed << " changed, "
           << merged.counts[i].applied << " already applied\n";
  }
  return output_done(io, ok, writes);
}

}  // namespace vek::mod_tool
