#include "modremove.h"

#include <algorithm>
#include <charconv>
#include <optional>

#include "gamedir.h"
#include "modlog.h"
#include "modreplay.h"
#include "script.h"
#include "shown.h"

namespace vek::mod_tool {

namespace {

constexpr std::string_view log_not_shortened =
    "the game files are without the mods removed, but the log in vek-mods could not be shortened: run the "
    "same "
    "command again";

/// Every logged copy's number and name, in order.
std::vector<std::pair<unsigned, std::string_view>> logged_copies(const mod_log& log) {
  std::vector<std::pair<unsigned, std::string_view>> copies;
  for (const logged_run& run : log.runs)
    for (const std::string& c : run.copies) copies.emplace_back(copy_number(c), c);
  return copies;
}

/// The number of the logged mod that `given` names: its number, its file's
/// name as the log keeps it, or a mod file of a logged copy's bytes. None,
/// its message given, when no logged mod is named or several are.
std::optional<unsigned> logged_number(const console& io, const log_held& held, const std::string& given) {
  const auto copies = logged_copies(held.log);
  unsigned n = 0;
  const auto [end, ec] = std::from_chars(given.data(), given.data() + given.size(), n);
  if (ec == std::errc() && end == given.data() + given.size()) {
    for (const auto& [number, copy] : copies)
      if (number == n) return number;
  }
  std::optional<unsigned> named;
  for (const auto& [number, copy] : copies) {
    if (copied_file_name(copy) != given) continue;
    if (named) {
      io.fail(shown(given) + ": several logged mods have that name: give the number vek-mod list shows");
      return std::nullopt;
    }
    named = number;
  }
  if (named) return named;
  script_source src;
  held_file f;
  file_info fi{};
  const int fd = open_script(given.c_str(), src);
  if (fd >= 0 && os::info(fd, fi) && fi.kind == file_kind::regular) {
    const mod_bytes m{fd, {}, fi.size};
    for (const logged_run& run : held.log.runs) {
      for (const std::string& c : run.copies) {
        std::string entry;
        if (open_regular(held.dir, c, f, entry) == folder::lookup::found &&
            same_bytes({f.fd(), {}, f.info().size}, m))
          return copy_number(c);
      }
    }
  }
  io.fail(shown(given) + ": no mod of the log of applied mods (vek-mod list shows them)");
  return std::nullopt;
}

/// The log without the copies numbered in `out`, and without runs left
/// empty; with no run left, over no originals.
mod_log log_without(const mod_log& log, const std::vector<unsigned>& out) {
  mod_log next;
  next.next = log.next;
  for (const logged_run& run : log.runs) {
    logged_run kept = run;
    std::erase_if(kept.copies, [&out](const std::string& c) {
      return std::find(out.begin(), out.end(), copy_number(c)) != out.end();
    });
    if (!kept.copies.empty()) next.runs.push_back(std::move(kept));
  }
  if (!next.runs.empty()) next.over = log.over;
  return next;
}

/// The copy names of the mods numbered in `numbers`, as messages say them.
std::string names_of(const mod_log& log, const std::vector<unsigned>& numbers) {
  std::string text;
  for (const auto& [number, copy] : logged_copies(log)) {
    if (std::find(numbers.begin(), numbers.end(), number) == numbers.end()) continue;
    if (!text.empty()) text += ", ";
    text += shown(copy);
  }
  return text;
}

/// What one removal writes.
struct removal {
  game_files& game;
  const game_read& current;
  const game_state& result;
  bool changes_game;
  // The kept originals, when the result is what they hold: put back as
  // restore puts them back, byte for byte.
  const kept_originals* back;
  log_held& held;
  mod_log next;
};

/// The game files replaced with the result, then the log shortened, in
/// one transaction. The log is renamed after the archive: it names every
/// mod the game files may hold, so that a run that stops anywhere is
/// completed by the same command run again.
int write_removal(const console& io, removal& w) {
  game_write write(w.game);
  if (w.changes_game && w.back != nullptr) {
    err_c rc = write.remove_leftovers();
    if (rc == no_error) rc = write.copy_from_kept(w.back->files.exe.fd(), w.back->files.lbx.fd());
    if (rc != no_error) return io.fail(rc);
  } else if (w.changes_game) {
    game_tables tables;
    put_state(w.result, tables);
    game_now& now = *w.current.now;
    const archive_rest rest{now.archive_header(), now.archive_tail()};
    err_c rc = write.remove_leftovers();
    if (rc == no_error) rc = write.make_from_tables(tables, rest, w.current.gamever, true);
    if (rc != no_error) return io.fail(rc);
  }
  replacement index(w.held.index_there ? w.held.index_entry : log_index, w.held.dir);
  if (!write_whole(index, log_text(w.next))) return io.fail(log_not_written);
  write.also_replace(index);
  const commit_outcome done = write.commit();
  if (done.how == commit_outcome::end::beside_failed) return io.fail(log_not_shortened);
  if (const int status = tell_commit(io, w.game, done); status != ok) return status;
  // The copies of the mods taken out are named no more: removed now, or
  // as leftovers by the next run that writes the log.
  w.held.log = w.next;
  w.held.remove_stray_copies(false);
  return ok;
}

}  // namespace

int remove(const console& io, const remove_options& o) {
  game_files game;
  run_lock lock;
  bool locked = false;
  if (const err_c rc = open_game_dir(game, lock, true, locked); rc != no_error)
    return io.fail(game_dir_problem(rc, game));
  game_read current;
  if (const err_c rc = read_game(game, current, true); rc != no_error) return io.fail(rc);
  log_held held;
  if (const auto refused = open_log(io, held)) return *refused;
  // Kept originals moved away from under a log are refused with it.
  if (const auto refused = refuse_kept_originals(io, &current.exe, false, held.log.runs.empty()))
    return *refused;
  log_replay log;
  if (const auto failed = read_replay(io, held, log, "remove")) return *failed;
  std::vector<unsigned> out;
  for (const std::string& given : o.mods) {
    const auto n = logged_number(io, held, given);
    if (!n) return trouble;
    if (std::find(out.begin(), out.end(), *n) == out.end()) out.push_back(*n);
  }
  const replayed all = replay(log);
  const replayed without = replay(log, out, &all, o.later_wins);
  std::vector<mod> outside(1);
  outside[0] = edits_outside(all.game, current.tables);
  merge_result kept = merge_mods(without.game, outside, o.later_wins);
  std::vector<replay_conflict> conflicts = without.conflicts;
  for (conflict& c : kept.conflicts) conflicts.push_back({log.runs.size(), std::move(c)});
  for (const replay_conflict& c : conflicts) io.err << replay_conflict_text(c, log, outside[0]) << '\n';
  io.err << std::flush;
  const std::string removed = names_of(held.log, out);
  if (!conflicts.empty() && !o.later_wins) {
    io.err << "vek-mod: " << conflicts.size() << (conflicts.size() == 1 ? " conflict" : " conflicts")
           << " removing " << removed << ": nothing changed\n"
           << std::flush;
    return differ;
  }
  const bool changes_game = !(kept.merged == current.tables);
  const kept_originals* back = kept.merged == log.originals.tables ? &log.kept : nullptr;
  removal w{game, current, kept.merged, changes_game, back, held, log_without(held.log, out)};
  if (!o.dry_run) {
    if (const int status = write_removal(io, w); status != ok) return status;
  } else if (changes_game) {
    if (const err_c rc = foresee_replacing(game); rc != no_error) return io.fail(rc);
  }
  io.out << (o.dry_run ? "Would remove " : "Removed ") << removed
         << (changes_game ? "" : "; the game files stay as they are") << ".\n";
  return output_done(io, ok, !o.dry_run);
}

}  // namespace vek::mod_tool
