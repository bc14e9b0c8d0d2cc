#include "modmerge.h"

#include <map>
#include <optional>

#include "columns.h"

namespace vek {

namespace {

std::size_t at(int i) { return static_cast<std::size_t>(i); }

/// A mod line that sets a field, and which mod it is in.
struct setter {
  const mod* from;
  const change* line;
};

bool is_bits(const field_id& f) { return f.column != 0 && column_of(f.table, f.column).kind == fbin; }

/// The field's value in `s`: a name or a number, one of them used.
struct value {
  dword v = 0;
  std::string_view name;
};
value value_of(const game_state& s, const field_id& f) {
  if (f.column == 0) return {0, s.names[at(f.table)][at(f.record)]};
  return {s.value(f.table, f.record, f.column), {}};
}

std::string text_of(const field_id& f, dword v, std::string_view name) {
  return field_value_text(f, v, name);
}

/// True when two lines set one field to different values.
bool sets_apart(const change& a, const change& b) {
  if (a.is_name()) return a.new_name != b.new_name;
  if (!is_bits(a.field)) return a.new_value != b.new_value;
  const dword both = (a.old_value ^ a.new_value) & (b.old_value ^ b.new_value);
  return ((a.new_value ^ b.new_value) & both) != 0;
}

/// The mod line's conflict with the game: none for a bit row, whose every
/// bit holds its OLD or its NEW.
bool against_game(const change& c, const value& g) {
  if (c.is_name()) return g.name != c.old_name && g.name != c.new_name;
  if (is_bits(c.field)) return false;
  return g.v != c.old_value && g.v != c.new_value;
}

bool holds_new(const change& c, const value& g) {
  if (c.is_name()) return g.name == c.new_name;
  if (is_bits(c.field)) {
    const dword mask = c.old_value ^ c.new_value;
    return (g.v & mask) == (c.new_value & mask);
  }
  return g.v == c.new_value;
}

/// Sets the field in `s` as line `c` does.
void set_by(game_state& s, const change& c) {
  const field_id& f = c.field;
  if (f.column == 0) {
    s.names[at(f.table)][at(f.record)] = c.new_name;
    return;
  }
  dword v = c.new_value;
  if (is_bits(f)) {
    const dword mask = c.old_value ^ c.new_value;
    v = (s.value(f.table, f.record, f.column) & ~mask) | (c.new_value & mask);
  }
  s.set_value(f.table, f.record, f.column, v);
}

std::string where(const mod& m, const change& c) { return m.file + ':' + std::to_string(c.line); }

std::string conflict_text(const mod& m, const change& c, const value& g) {
  const field_id& f = c.field;
  return where(m, c) + ": " + field_text(f) + ": the game holds " + text_of(f, g.v, g.name) +
         ", the mod expects " + text_of(f, c.old_value, c.old_name) + " and would set " +
         text_of(f, c.new_value, c.new_name);
}

}  // namespace

merge_result merge_mods(const game_state& game, const std::vector<mod>& mods, bool later_wins) {
  merge_result r;
  r.merged = game;
  r.counts.resize(mods.size());
  std::map<field_id, std::vector<setter>> set_before;
  for (std::size_t i = 0; i < mods.size(); ++i) {
    const mod& m = mods[i];
    for (const change& c : m.changes) {
      const value g = value_of(game, c.field);
      auto& earlier = set_before[c.field];
      std::optional<std::string> conflict;
      if (against_game(c, g)) {
        conflict = conflict_text(m, c, g);
        if (later_wins) *conflict += "; settled: the mod wins over the game";
      } else {
        for (const setter& e : earlier) {
          if (!sets_apart(*e.line, c)) continue;
          conflict = conflict_text(m, c, g) + ", but " + where(*e.from, *e.line) + " sets " +
                     text_of(c.field, e.line->new_value, e.line->new_name);
          if (later_wins) *conflict += "; settled: the later mod wins";
          break;
        }
      }
      if (conflict) r.conflicts.push_back(std::move(*conflict));
      ++(holds_new(c, g) ? r.counts[i].applied : r.counts[i].changed);
      earlier.push_back({&m, &c});
    }
  }
  // In the order of the mods, so that the later one wins where settled.
  for (const mod& m : mods) {
    for (const change& c : m.changes) set_by(r.merged, c);
  }
  return r;
}

}  // namespace vek
