#include "modapply.h"

#include <algorithm>
#include <array>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <utility>

#include "current.h"
#include "edition.h"
#include "gamedir.h"
#include "modconflict.h"
#include "modfile.h"
#include "modlog.h"
#include "modmerge.h"
#include "modreplay.h"
#include "script.h"
#include "shown.h"

namespace vek::mod_tool {

namespace {

/// A mod file as read: held open while the run lasts, so that the log
/// copies the very file that was read, or where it cannot be read again
/// (a pipe) its bytes as read. Only a mod the log may take is held: one
/// with change lines whose bytes no earlier mod of the run has, so that
/// many copies of one mod hold one file open.
struct mod_input {
  std::unique_ptr<script_source> src = std::make_unique<script_source>();
  int fd = -1;
  std::string bytes;
  long long size = 0;
  bool held = true;
  mod_bytes as_bytes() const { return {bytes.empty() && size > 0 ? fd : -1, bytes, size}; }
  void release() {
    src.reset();
    std::string().swap(bytes);
    held = false;
  }
};

/// Whether `in` has the bytes of a mod held before it in `inputs`.
bool read_before(const std::vector<std::unique_ptr<mod_input>>& inputs, const mod_input& in) {
  return std::any_of(inputs.begin(), inputs.end(), [&in](const std::unique_ptr<mod_input>& earlier) {
    return earlier.get() != &in && earlier->held && same_bytes(earlier->as_bytes(), in.as_bytes());
  });
}

/// Reads the mod file `name` into `out`, judged against the game read as
/// current, from `in`; its errors into `errors`.
bool read_mod_held(const std::string& name, const game_read& game, mod& out, mod_input& in,
                   std::vector<std::string>& errors) {
  in.fd = open_script(name.c_str(), *in.src);
  file_info fi{};
  if (in.fd < 0 || !os::info(in.fd, fi)) {
    errors.push_back(shown(name) + ": could not be opened");
    return false;
  }
  mod_checks checks;
  checks.name_fit = [&now = *game.now](rec_t t, int k, std::string_view s) {
    return now.check_name(t, k, s);
  };
  // An OLD is most often what the game holds: told so without asking what
  // a translation compares with, whose walk through the names in order a
  // question out of order would end.
  checks.old_name_fit = [&game](rec_t t, int k, std::string_view s) {
    return s == game.tables.name(t, k) ? no_error : game.now->check_name(t, k, s);
  };
  checks.gamever_room = static_cast<std::size_t>(measure_gamever(game.gamever.view()).room);
  // A file is read again to be copied: its bytes are not kept, however many.
  const bool again = fi.kind == file_kind::regular;
  const byte_reader reader = [&in, again](char* dest, std::size_t n) {
    const long long got = os::read(in.fd, dest, n);
    if (got > 0) {
      in.size += got;
      if (!again) in.bytes.append(dest, static_cast<std::size_t>(got));
    }
    return got;
  };
  return read_mod(reader, name, checks, out, errors);
}

/// Opens the log for an apply, as every command opens it, and refuses one
/// of runs made over other kept originals than those here (moved away or
/// replaced): it would describe another game.
std::optional<int> open_log_for_apply(const console& io, log_held& held) {
  if (const auto refused = open_log(io, held)) return refused;
  if (held.log.runs.empty()) return std::nullopt;
  kept_originals kept;
  originals_print now;
  if (kept.open(false) != kept_originals::state::held || !print_of(kept, now) || now != held.log.over)
    return io.fail(log_over_other_for("apply"));
  return std::nullopt;
}

/// The mods that the run logs, by their place, into `to_log`: each held
/// (with change lines, and bytes no earlier one's of this run) whose bytes
/// are no logged copy's. 0, or -1 when a logged copy cannot be read.
int mods_to_log(const std::vector<std::unique_ptr<mod_input>>& inputs, const log_held& held,
                std::vector<std::size_t>& to_log) {
  for (std::size_t i = 0; i < inputs.size(); ++i) {
    if (!inputs[i]->held) continue;
    const int logged = held.holds(inputs[i]->as_bytes());
    if (logged < 0) return -1;
    if (logged == 0) to_log.push_back(i);
  }
  return 0;
}

/// The print of the kept originals here: false when they cannot be read.
bool kept_print(originals_print& out) {
  kept_originals kept;
  return kept.open(false) == kept_originals::state::held && print_of(kept, out);
}

/// What one writing run is given.
struct run_write {
  game_files& game;
  const game_read& current;
  const merge_result& merged;
  bool changes_game;
  log_held& held;
  logged_run run;
  std::vector<std::pair<std::string, mod_bytes>> to_log;  // file name, bytes
};

/// The game files replaced with the merge and the run logged, in one
/// transaction: the log's entry stands before the executable is replaced,
/// and is taken back when the run fails before that.
int write_run(const console& io, run_write& w) {
  game_write write(w.game);
  err_c rc = no_error;
  if (w.changes_game) {
    game_tables tables;
    put_state(w.merged.merged, tables);
    game_now& now = *w.current.now;
    const archive_rest rest{now.archive_header(), now.archive_tail()};
    rc = write.remove_leftovers();
    if (rc == no_error) rc = write.make_from_tables(tables, rest, w.current.gamever, true);
  } else {
    // Logged only: the log needs the originals it is made over.
    rc = keep_originals(w.game, true);
  }
  if (rc != no_error) return io.fail(rc);
  log_entry entry;
  if (!w.to_log.empty()) {
    // What an interrupted run left goes first: its copies' numbers are
    // given again, no index having named them.
    if (w.held.dir.is_open()) w.held.remove_stray_copies(false);
    // A log of runs was weighed against the originals already.
    originals_print over = w.held.log.over.value_or(originals_print{});
    if ((!w.held.dir.is_open() && !w.held.dir.open_or_make(mods_dir)) ||
        (!w.held.log.over && !kept_print(over)) || !entry.prepare(w.held, w.run, w.to_log, over))
      return io.fail(log_not_written);
    entry.hand_to(write);
  }
  const commit_outcome done = write.commit();
  if (!w.to_log.empty() && !done.ok() && !done.exe_new && !done.lbx_new) {
    const bool back = entry.take_back();
    const int status = done.how == commit_outcome::end::first_failed ? io.fail(log_not_written)
                                                                     : tell_commit(io, w.game, done);
    if (!back) io.fail(log_not_taken_back);
    return status;
  }
  return tell_commit(io, w.game, done);
}

}  // namespace

std::optional<int> open_for_apply(const console& io, apply_game& g) {
  bool locked = false;
  // A dry run takes the game as the real run would, so that it ends as that
  // run would: under the writer's lock, with game files it may replace.
  if (const err_c rc = open_game_dir(g.game, g.lock, true, locked); rc != no_error)
    return io.fail(game_dir_problem(rc, g.game));
  if (const err_c rc = read_game(g.game, g.current, true); rc != no_error) return io.fail(rc);
  if (const auto refused = refuse_kept_originals(io, &g.current.exe, false, false)) return *refused;
  return open_log_for_apply(io, g.held);
}

namespace {

/// The mods read (or made) over the game held in `g`, merged and put in
/// place, the run logged; what each did told.
int apply_read(const console& io, const apply_options& o, apply_game& g, const std::vector<mod>& mods,
               const std::vector<std::unique_ptr<mod_input>>& inputs, std::span<const std::string> names) {
  const merge_result merged = merge_mods(g.current.tables, mods, o.later_wins);
  for (const conflict& c : merged.conflicts) io.err << conflict_text(c, mods) << '\n';
  io.err << std::flush;
  if (!merged.conflicts.empty() && !o.later_wins) {
    io.err << "vek-mod: " << merged.conflicts.size()
           << (merged.conflicts.size() == 1 ? " conflict" : " conflicts") << ": nothing changed\n"
           << std::flush;
    return differ;
  }
  const bool changes_game = !(merged.merged == g.current.tables);
  run_write w{g.game, g.current, merged, changes_game, g.held, {o.later_wins, o.any_edition, {}}, {}};
  std::vector<std::size_t> to_log;
  if (mods_to_log(inputs, g.held, to_log) < 0) return io.fail(log_unreadable);
  for (const std::size_t i : to_log) w.to_log.emplace_back(names[i], inputs[i]->as_bytes());
  const bool writes = (changes_game || !w.to_log.empty()) && !o.dry_run;
  if (writes) {
    if (const int status = write_run(io, w); status != ok) return status;
  } else if (changes_game) {
    if (const err_c rc = foresee_replacing(g.game); rc != no_error) return io.fail(rc);
  }
  for (std::size_t i = 0; i < mods.size(); ++i) {
    const std::string about = about_text(mods[i].about);
    io.out << shown(mods[i].file) << ": " << (about.empty() ? "" : about + ": ") << merged.counts[i].changed
           << " changed, " << merged.counts[i].applied << " already applied\n";
  }
  return output_done(io, ok, writes);
}

}  // namespace

int apply_made(const console& io, const apply_options& o, apply_game& g, mod made, std::string text) {
  std::vector<std::unique_ptr<mod_input>> inputs;
  mod_input& in = *inputs.emplace_back(std::make_unique<mod_input>());
  in.size = static_cast<long long>(text.size());
  in.bytes = std::move(text);
  // Logged as a mod read from a file is: only with changes to take out.
  if (made.changes.empty()) in.release();
  const std::array<std::string, 1> names{made.file};
  std::vector<mod> mods;
  mods.push_back(std::move(made));
  return apply_read(io, o, g, mods, inputs, names);
}

int apply(const console& io, const apply_options& o) {
  apply_game g;
  if (const auto refused = open_for_apply(io, g)) return *refused;
  const edition here = edition_of(g.current.exe.bytes());
  std::vector<mod> mods(o.mods.size());
  std::vector<std::unique_ptr<mod_input>> inputs;
  std::vector<std::string> errors;
  for (std::size_t i = 0; i < mods.size(); ++i) {
    mod_input& in = *inputs.emplace_back(std::make_unique<mod_input>());
    const bool read = read_mod_held(o.mods[i], g.current, mods[i], in, errors);
    if (!read || mods[i].changes.empty() || read_before(inputs, in)) in.release();
    if (!read) continue;
    if (mods[i].made_from != here && !o.any_edition) {
      errors.push_back(shown(o.mods[i]) + ":2: the mod is for edition " + to_string(mods[i].made_from) +
                       ", the game is of edition " + to_string(here) +
                       " (--any-edition applies it all the same)");
    }
  }
  for (const std::string& e : errors) io.err << e << '\n';
  if (!errors.empty()) return io.fail("nothing changed");
  return apply_read(io, o, g, mods, inputs, o.mods);
}

}  // namespace vek::mod_tool
