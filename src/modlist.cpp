#include "modlist.h"

#include <algorithm>
#include <array>
#include <tuple>
#include <utility>
#include <vector>

#include "catalogue.h"
#include "columns.h"
#include "gamedir.h"
#include "modreplay.h"
#include "shown.h"

namespace vek::mod_tool {

namespace {

/// Whether `g` holds, in the field of line `c`, the value that line `d` of
/// `m` sets: for a bit row, on the bits `c` changes.
bool holds_value_of(const game_state& g, const change& c, const mod& m, const change& d) {
  const field_id& f = c.field;
  if (c.is_name()) return same_name(g.name(f.table, f.record), m.new_name(d));
  const dword v = g.value(f.table, f.record, f.column);
  if (column_of(f.table, f.column).kind != fbin) return v == d.new_value;
  const dword mask = c.old_value ^ c.new_value;
  return (v & mask) == (d.new_value & mask);
}

/// Every logged mod in order, and, made when a line is found that the game
/// does not hold, their lines by field: most games hold every line, and
/// pay nothing for it.
class logged_lines {
 public:
  explicit logged_lines(const log_replay& log) {
    for (const replay_run& run : log.runs)
      for (const mod& m : run.mods) mods.push_back(&m);
  }
  /// Whether the game holds what line `c` of mod `i` sets, or what a later
  /// logged mod sets on its field.
  bool holds(const game_state& g, std::size_t i, const change& c) const {
    if (holds_value_of(g, c, *mods[i], c)) return true;
    if (by_field_.empty()) index();
    const std::size_t f = field_index(c.field);
    auto it = std::lower_bound(by_field_.begin(), by_field_.end(), line_at{f, i + 1, nullptr},
                               [](const line_at& x, const line_at& y) {
                                 return std::tie(x.field, x.mod) < std::tie(y.field, y.mod);
                               });
    for (; it != by_field_.end() && it->field == f; ++it)
      if (holds_value_of(g, c, *mods[it->mod], *it->c)) return true;
    return false;
  }
  std::vector<const mod*> mods;

 private:
  struct line_at {
    std::size_t field;
    std::size_t mod;
    const change* c;
  };
  void index() const {
    for (std::size_t k = 0; k < mods.size(); ++k)
      for (const change& c : mods[k]->changes) by_field_.push_back({field_index(c.field), k, &c});
    std::sort(by_field_.begin(), by_field_.end(), [](const line_at& x, const line_at& y) {
      return std::tie(x.field, x.mod) < std::tie(y.field, y.mod);
    });
  }
  mutable std::vector<line_at> by_field_;
};

std::string count_of(std::size_t n, std::string_view one, std::string_view many) {
  return std::to_string(n) + ' ' + std::string(n == 1 ? one : many);
}

/// The line of a field that holds another value than a mod sets.
std::string held_instead(const game_state& g, const mod& m, const change& c) {
  const field_id& f = c.field;
  const dword v = c.is_name() ? 0 : g.value(f.table, f.record, f.column);
  const std::string_view name = c.is_name() ? g.name(f.table, f.record) : std::string_view();
  const std::string_view new_name = c.is_name() ? m.new_name(c) : std::string_view();
  return "    " + field_text(f) + ": the game holds " + shown(field_value_text(f, v, name)) +
         ", the mod sets " + shown(field_value_text(f, c.new_value, new_name)) + "\n";
}

/// The lines of logged mod `i` as the game holds them.
void list_mod(const console& io, const logged_lines& lines, std::size_t i, unsigned number,
              const game_state& g, bool verbose) {
  const mod& m = *lines.mods[i];
  std::vector<const change*> off;
  for (const change& c : m.changes)
    if (!lines.holds(g, i, c)) off.push_back(&c);
  const std::string about = about_text(m.about);
  io.out << number << ' ' << shown(copied_file_name(m.file)) << ": " << (about.empty() ? "" : about + ": ")
         << count_of(m.changes.size(), "field", "fields") << ", ";
  if (off.empty()) {
    io.out << "applied\n";
  } else if (off.size() == m.changes.size()) {
    io.out << "not in the game\n";
  } else {
    io.out << "partly: " << off.size() << (off.size() == 1 ? " holds" : " hold") << " something else\n";
    if (verbose)
      for (const change* c : off) io.out << held_instead(g, m, *c);
  }
}

/// The edits outside mods, counted; with `verbose`, each as a change line.
void list_outside(const console& io, const mod& outside, bool verbose) {
  std::array<bool, rec_t_cnt> tables{};
  std::size_t names = 0;
  for (const change& c : outside.changes) {
    tables[at(c.field.table)] = true;
    names += c.is_name() ? 1 : 0;
  }
  if (outside.changes.empty()) {
    io.out << "Edited outside mods: nothing\n";
    return;
  }
  const auto n_tables = static_cast<std::size_t>(std::count(tables.begin(), tables.end(), true));
  io.out << "Edited outside mods: " << count_of(outside.changes.size() - names, "field", "fields") << " and "
         << count_of(names, "name", "names") << " in " << count_of(n_tables, "table", "tables") << '\n';
  if (!verbose) return;
  for (const change& c : outside.changes)
    io.out << "    " << directive[at(c.field.table)] << ' ' << shown(change_line(outside, c)) << '\n';
}

}  // namespace

int list(const console& io, bool verbose) {
  game_files game;
  run_lock lock;
  bool locked = false;
  if (const err_c rc = open_game_dir(game, lock, false, locked); rc != no_error)
    return io.fail(game_dir_problem(rc, game));
  game_read current;
  if (const err_c rc = read_game(game, current, false); rc != no_error) return io.fail(rc);
  log_held held;
  if (const auto refused = open_log(io, held)) return *refused;
  // Kept originals moved away from under a log are refused with it.
  if (held.log.runs.empty() && kind_of(originals_dir) == file_kind::missing) {
    io.out << "There is no vek-originals here: no translation or apply has changed the game.\n";
    return output_done(io, ok);
  }
  if (const auto refused = refuse_kept_originals(io, &current.exe, false, held.log.runs.empty()))
    return *refused;
  log_replay log;
  if (const auto failed = read_replay(io, held, log, "list")) return *failed;
  const replayed all = replay(log);
  io.out << "vek-originals: edition " << edition_text(log.originals.exe.bytes()) << '\n';
  if (log.runs.empty()) io.out << "No mods are logged in vek-mods.\n";
  const logged_lines lines(log);
  std::size_t i = 0;
  for (const replay_run& run : log.runs) {
    for (const unsigned number : run.numbers) list_mod(io, lines, i++, number, current.tables, verbose);
  }
  list_outside(io, edits_outside(all.game, current.tables), verbose);
  return output_done(io, ok);
}

}  // namespace vek::mod_tool
