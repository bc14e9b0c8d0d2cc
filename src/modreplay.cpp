/*
 * Rebuilds a game state by merging the logged runs again, in order, over the kept originals, and
 * finds what another game state holds beyond that. `open_log` must succeed before `read_replay`,
 * which loads originals and copies into a `log_replay`; both return an exit status only on
 * failure. `replay` leaves that data unchanged, so it can run first with every mod and again with
 * some left out, the first result passed as `full`. `edits_outside` then turns the differences
 * between two states into a mod.
 */
#include "modreplay.h"

#include <algorithm>

#include "modconflict.h"
#include "script.h"
#include "shown.h"
#include "statediff.h"

namespace vek::mod_tool {

std::optional<int> open_log(const console& io, log_held& held) {
  // A log that does not exist passes like one that is open; later steps then work on its list of
  // runs.
  switch (held.open()) {
    case log_held::state::none:
    case log_held::state::held: break;
    case log_held::state::refused: return io.fail(mods_refused);
    case log_held::state::unreadable: return io.fail(log_unreadable);
  }
  return std::nullopt;
}

namespace {

/// Reads the copy `name` of the log's folder into `out`, its names judged
/// against the kept originals.
bool read_copy(const log_held& held, const std::string& name, const game_read& originals, mod& out,
               std::vector<std::string>& errors) {
  held_file f;
  std::string entry;
  if (open_regular(held.dir, name, f, entry) != folder::lookup::found) return false;
  mod_checks checks;
  // The lambda holds a reference into `originals`, which must therefore outlive the `read_mod`
  // call below.
  checks.name_fit = [&now = *originals.now](rec_t t, int k, std::string_view s) {
    return now.check_name(t, k, s);
  };
  checks.gamever_room = static_cast<std::size_t>(measure_gamever(originals.gamever.view()).room);
  const int fd = f.fd();
  const byte_reader reader = [fd](char* dest, std::size_t n) { return os::read(fd, dest, n); };
  return read_mod(reader, name, checks, out, errors);
}

}  // namespace

std::optional<int> read_replay(const console& io, const log_held& held, log_replay& out,
                               std::string_view verb) {
  constexpr std::string_view unreadable = "the kept original game files in vek-originals cannot be read";
  switch (out.kept.open(false)) {
    case kept_originals::state::held: break;
    case kept_originals::state::refused: return io.fail(kept_refused);
    case kept_originals::state::none:
    case kept_originals::state::partial:
      if (!held.log.runs.empty()) return io.fail(log_over_other_for(verb));
      return io.fail("vek-originals does not hold both game files");
    case kept_originals::state::unreadable: return io.fail(unreadable);
  }
  // An empty log has no originals to match, so the comparison is made only when there are runs.
  if (!held.log.runs.empty()) {
    originals_print now;
    if (!print_of(out.kept, now)) return io.fail(unreadable);
    if (now != held.log.over) return io.fail(log_over_other_for(verb));
  }
  if (read_game(out.kept.files, out.originals, true) != no_error) return io.fail(unreadable);
  std::vector<std::string> errors;
  for (const logged_run& run : held.log.runs) {
    replay_run& r = out.runs.emplace_back();
    r.options = run;
    r.options.copies.clear();
    for (const std::string& copy : run.copies) {
      // The mod is added before it is read, so after a failure `out` holds an unfinished entry and
      // must not be replayed.
      if (!read_copy(held, copy, out.originals, r.mods.emplace_back(), errors)) {
        for (const std::string& e : errors) io.err << e << '\n';
        return io.fail(log_unreadable);
      }
      // Pushed once per mod, which keeps `numbers[i]` the number of `mods[i]`; `replay` relies on
      // this to name conflicting lines.
      r.numbers.push_back(copy_number(copy));
    }
  }
  return std::nullopt;
}

namespace {

/// The mods of `run` that `left_out` does not hold, or none when it holds
/// none of them: the run is then merged as it is.
bool kept_mods(const replay_run& run, std::span<const unsigned> left_out, std::vector<mod>& mods,
               std::vector<unsigned>& numbers) {
  const auto out = [left_out](unsigned n) {
    return std::find(left_out.begin(), left_out.end(), n) != left_out.end();
  };
  // Returning false leaves both output lists empty, and the caller uses the run's own lists
  // without copying any mod.
  if (std::none_of(run.numbers.begin(), run.numbers.end(), out)) return false;
  for (std::size_t i = 0; i < run.mods.size(); ++i) {
    if (out(run.numbers[i])) continue;
    mods.push_back(run.mods[i]);
    numbers.push_back(run.numbers[i]);
  }
  return true;
}

}  // namespace

replayed replay(const log_replay& log, std::span<const unsigned> left_out, const replayed* full,
                bool later_wins) {
  replayed out;
  out.game = log.originals.tables;
  for (std::size_t r = 0; r < log.runs.size(); ++r) {
    const replay_run& run = log.runs[r];
    std::vector<mod> kept;
    std::vector<unsigned> kept_numbers;
    const bool some_out = kept_mods(run, left_out, kept, kept_numbers);
    const std::vector<mod>& mods = some_out ? kept : run.mods;
    const std::vector<unsigned>& numbers = some_out ? kept_numbers : run.numbers;
    // A run whose mods are all left out changes nothing; `r` still counts it, so run indexes stay
    // those of the log.
    if (mods.empty()) continue;
    merge_result m = merge_mods(out.game, mods, run.options.later_wins);
    if (!m.conflicts.empty() && !run.options.later_wins) {
      for (conflict& c : m.conflicts) {
        // The merge gives a position in the list it was handed, which shifts when mods are left
        // out; the copy number does not. With copies 4, 5, 6 and 4 left out, copy 6 moves from
        // position 2 to 1 but is still found in `full` as 6.
        const std::pair<unsigned, unsigned> line{numbers[c.at.mod], c.at.line};
        // Recorded before the test against `full`, so `conflicting` also holds the lines that are
        // not reported.
        out.conflicting.insert(line);
        if (full != nullptr && full->conflicting.contains(line)) continue;
        c.settled = later_wins;
        out.conflicts.push_back({r, std::move(c)});
      }
      // The run went into the game: its mods won.
      m = merge_mods(out.game, mods, true);
    }
    // The game is replaced only here, so a second merge above starts from the same state as the
    // first, and the next run builds on this result.
    out.game = std::move(m.merged);
  }
  return out;
}

namespace {

/// The changes found, as lines of a mod numbered from 1.
struct edits_into {
  mod& m;
  unsigned line = 0;
  void add_value(const field_id& f, dword old_value, dword new_value) {
    m.add_value(f, old_value, new_value, ++line);
  }
  void add_name(const field_id& f, std::string_view old_name, std::string_view new_name) {
    m.add_name(f, old_name, new_name, ++line);
  }
};

}  // namespace

mod edits_outside(const game_state& replay, const game_state& game) {
  mod m;
  m.file = outside_edits_name;
  edits_into into{m};
  // The replay comes first because its values become the old ones of each edit and the game's the
  // new ones.
  changes_between(replay, game, into);
  return m;
}

std::string replay_conflict_text(const replay_conflict& c, const log_replay& log, const mod& outside) {
  // With two logged runs, indexes 0 and 1 are runs and 2 stands for the outside edits, passed as a
  // list of one mod.
  if (c.run >= log.runs.size()) return conflict_text(c.what, std::span<const mod>(&outside, 1));
  return conflict_text(c.what, log.runs[c.run].mods);
}

// Cuts after the first dash only: "3-a-b" gives "a-b". Without a dash, `npos + 1` wraps to 0 and
// the whole name is returned. The result views the caller's characters.
std::string_view copied_file_name(std::string_view copy) { return copy.substr(copy.find('-') + 1); }

}  // namespace vek::mod_tool
