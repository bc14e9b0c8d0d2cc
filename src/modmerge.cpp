#include "modmerge.h"

#include <array>
#include <bit>
#include <optional>
#include <span>
#include <utility>

#include "columns.h"

namespace vek {

namespace {

/// A field as the game holds it: its column (null for the name), and its
/// value or name.
struct value {
  const column* col = nullptr;
  dword v = 0;
  std::string_view name;
  bool bits() const { return col != nullptr && col->kind == fbin; }
};

/// Where record `n` of table `t` stands in a state's block.
std::size_t record_at(rec_t t, int n) { return at(n) * at(record_length(t)); }

value value_of(const game_state& s, const field_id& f) {
  if (f.column == 0) return {nullptr, 0, s.name(f.table, f.record)};
  const column& k = column_of(f.table, f.column);
  return {&k, value_in(s.blocks[at(f.table)].data() + record_at(f.table, f.record), k), {}};
}

/// A line of a mod, with the mod that holds its names.
struct mod_line {
  const mod* m = nullptr;
  const change* c = nullptr;
};

/// The bits of a bit row that lines `a` and `b` both change, and set
/// differently.
dword bits_apart(const change& a, const change& b) {
  const dword both = (a.old_value ^ a.new_value) & (b.old_value ^ b.new_value);
  return (a.new_value ^ b.new_value) & both;
}

/// True when two lines of a field as `g` shows it set it to different
/// values.
bool sets_apart(const value& g, const mod_line& x, const mod_line& y) {
  const change& a = *x.c;
  const change& b = *y.c;
  if (g.col == nullptr) return x.m->new_name(a) != y.m->new_name(b);
  if (!g.bits()) return a.new_value != b.new_value;
  return bits_apart(a, b) != 0;
}

/// The mod line's conflict with the game: none for a bit row, whose every
/// bit holds its OLD or its NEW.
bool against_game(const mod& m, const change& c, const value& g) {
  if (g.col == nullptr) return g.name != m.old_name(c) && g.name != m.new_name(c);
  if (g.bits()) return false;
  return g.v != c.old_value && g.v != c.new_value;
}

bool holds_new(const mod& m, const change& c, const value& g) {
  if (g.col == nullptr) return g.name == m.new_name(c);
  if (g.bits()) {
    const dword mask = c.old_value ^ c.new_value;
    return (g.v & mask) == (c.new_value & mask);
  }
  return g.v == c.new_value;
}

/// Sets the field in `s` as line `c` does.
void set_by(game_state& s, const mod& m, const change& c, const value& g) {
  const field_id& f = c.field;
  if (g.col == nullptr) {
    s.set_name(f.table, f.record, m.new_name(c));
    return;
  }
  byte* record = s.blocks[at(f.table)].data() + record_at(f.table, f.record);
  dword v = c.new_value;
  if (g.bits()) {
    const dword mask = c.old_value ^ c.new_value;
    v = (value_in(record, *g.col) & ~mask) | (c.new_value & mask);
  }
  set_value_in(record, *g.col, v);
}

/// The place of line `l` among `mods`, which hold its mod.
mod_place place_of(std::span<const mod> mods, const mod_line& l) {
  return {static_cast<std::size_t>(l.m - mods.data()), l.c->line};
}

/// The OLD (or NEW) of line `l`: a name's is its text, the place in its
/// mod that a change holds being of no use to anyone else.
field_value old_of(const mod_line& l) {
  return l.c->is_name() ? field_value{0, std::string(l.m->old_name(*l.c))} : field_value{l.c->old_value, {}};
}
field_value new_of(const mod_line& l) {
  return l.c->is_name() ? field_value{0, std::string(l.m->new_name(*l.c))} : field_value{l.c->new_value, {}};
}

/// Line `l`'s conflict with the game, which holds `g` in its field; an
/// earlier line is the caller's to add.
conflict conflict_of(std::span<const mod> mods, const game_state& game, const mod_line& l, const value& g,
                     bool settled) {
  const change& c = *l.c;
  conflict k;
  k.at = place_of(mods, l);
  k.field = c.field;
  k.record_name = game.name(c.field.table, c.field.record);
  k.old_value = old_of(l);
  k.new_value = new_of(l);
  k.game = {g.v, std::string(g.name)};
  k.settled = settled;
  return k;
}

/// True when two lines of a field as `g` shows it, neither a bit row's,
/// set it to the same value.
bool sets_alike(const value& g, const mod_line& x, const mod_line& y) { return !sets_apart(g, x, y); }

/// What the lines merged so far set each field to, each line numbered in
/// the order it came: for a value or a name, each value set with the first
/// line that set it, in the order they first came; for a bit row, each bit
/// with the first line that set it to 0 and the first that set it to 1. So
/// a line is judged against what was set before it, not against every line
/// before it: many mods that set one field cost no more per line than two.
class setters {
 public:
  explicit setters(bool needed)
      : head_(needed ? field_count() : 0, -1), tail_(head_.size(), -1), bit_rows_at_(head_.size(), -1) {}

  /// The first earlier line that sets the field `f` of `l` apart from it;
  /// the game holds `g` there.
  const mod_line* apart(const value& g, const mod_line& l, std::size_t f) const {
    if (head_.empty()) return nullptr;
    if (g.bits()) {
      const int first = first_bit_apart(l, f);
      return first == none ? nullptr : &lines_[at(first)];
    }
    // The values come in the order of their first lines: the first value
    // that is another is the first line apart.
    for (int v = head_[f]; v != none; v = values_[at(v)].next) {
      const mod_line& e = lines_[at(values_[at(v)].line)];
      if (!sets_alike(g, e, l)) return &e;
    }
    return nullptr;
  }
  /// Adds `l`, the next line, of field `f`, where the game holds `g`.
  void add(const value& g, const mod_line& l, std::size_t f) {
    if (head_.empty()) return;
    const int n = static_cast<int>(lines_.size());
    lines_.push_back(l);
    if (g.bits()) {
      add_bits(l, f, n);
      return;
    }
    for (int v = head_[f]; v != none; v = values_[at(v)].next) {
      if (sets_alike(g, lines_[at(values_[at(v)].line)], l)) return;
    }
    const int added = static_cast<int>(values_.size());
    values_.push_back({n, none});
    if (tail_[f] != none) {
      values_[at(tail_[f])].next = added;
    } else {
      head_[f] = added;
    }
    tail_[f] = added;
  }
  /// Whether a line before line `n`, which is `l`, sets field `f` (not a
  /// bit row) as `l` does.
  bool set_alike_before(const value& g, const mod_line& l, std::size_t f, int n) const {
    for (int v = head_[f]; v != none; v = values_[at(v)].next) {
      const int first = values_[at(v)].line;
      if (sets_alike(g, lines_[at(first)], l)) return first < n;
    }
    return false;
  }
  /// The bits of the bit row `f` that `l`, line `n`, changes and that a
  /// line before it sets as `l` does.
  dword bits_alike_before(const mod_line& l, std::size_t f, int n) const {
    const auto& firsts = bit_rows_[at(bit_rows_at_[f])];
    dword alike = 0;
    for (dword mask = l.c->old_value ^ l.c->new_value; mask != 0; mask &= mask - 1) {
      const int b = std::countr_zero(mask);
      const int first = firsts[slot(b, (l.c->new_value >> b) & 1U)];
      if (first != none && first < n) alike |= dword{1} << b;
    }
    return alike;
  }

 private:
  static constexpr int none = -1;
  static std::size_t slot(int bit, dword to) { return at(2 * bit) + to; }
  using bit_firsts = std::array<int, 64>;  // per bit: the first line that set it to 0, then to 1

  /// The first line that changes a bit that `l` changes to the other
  /// value; `none` when there is none.
  int first_bit_apart(const mod_line& l, std::size_t f) const {
    if (bit_rows_at_[f] == none) return none;
    const auto& firsts = bit_rows_[at(bit_rows_at_[f])];
    int first = none;
    for (dword mask = l.c->old_value ^ l.c->new_value; mask != 0; mask &= mask - 1) {
      const int b = std::countr_zero(mask);
      const int other = firsts[slot(b, ((l.c->new_value >> b) & 1U) ^ 1U)];
      if (other != none && (first == none || other < first)) first = other;
    }
    return first;
  }
  void add_bits(const mod_line& l, std::size_t f, int n) {
    if (bit_rows_at_[f] == none) {
      bit_rows_at_[f] = static_cast<int>(bit_rows_.size());
      bit_rows_.emplace_back().fill(none);
    }
    auto& firsts = bit_rows_[at(bit_rows_at_[f])];
    for (dword mask = l.c->old_value ^ l.c->new_value; mask != 0; mask &= mask - 1) {
      const int b = std::countr_zero(mask);
      int& first = firsts[slot(b, (l.c->new_value >> b) & 1U)];
      if (first == none) first = n;
    }
  }

  struct first_setter {
    int line;  // the first line that set the value
    int next;  // the field's next value
  };
  std::vector<mod_line> lines_;
  std::vector<first_setter> values_;
  std::vector<int> head_;  // per field: its first value, its last
  std::vector<int> tail_;
  std::vector<bit_firsts> bit_rows_;
  std::vector<int> bit_rows_at_;  // per field: where its bits are in bit_rows_
};

/// How line `l`, line `n` of those merged, counts, the field holding `g`
/// in the game and `v` once merged, the lines that set it in `lines`. It
/// changed the field when the run changed it to the line's value (for a
/// bit row: a bit it sets) and no earlier line set that value first; it
/// was applied already when the field holds its value before and after. A
/// line that lost its field to a later one is neither.
void count_line(const mod_line& l, const value& g, const value& v, const setters& lines, std::size_t f, int n,
                mod_counts& counts) {
  const mod& m = *l.m;
  const change& c = *l.c;
  bool changed = false;
  bool applied = false;
  if (g.col == nullptr) {
    const std::string_view mine = m.new_name(c);
    const bool first = !lines.set_alike_before(g, l, f, n);
    changed = same_name(v.name, mine) && !same_name(v.name, g.name) && first;
    applied = same_name(v.name, mine) && same_name(g.name, mine);
  } else if (!g.bits()) {
    const bool first = !lines.set_alike_before(g, l, f, n);
    changed = v.v == c.new_value && v.v != g.v && first;
    applied = v.v == c.new_value && g.v == c.new_value;
  } else {
    // Bit by bit: the bits that an earlier line sets as this one does are
    // that line's.
    const dword mask = c.old_value ^ c.new_value;
    const dword set_before = lines.bits_alike_before(l, f, n);
    const dword held = mask & ~(v.v ^ c.new_value);
    changed = (held & (v.v ^ g.v) & ~set_before) != 0;
    applied = held == mask && ((g.v ^ c.new_value) & mask) == 0;
  }
  if (changed) ++counts.changed;
  if (applied) ++counts.applied;
}

/// Where each table's records are, in the game and in the merged copy.
struct table_at {
  const column* columns = nullptr;
  std::size_t length = 0;
  const byte* game = nullptr;
  byte* merged = nullptr;
};

/// The value line `c` of a mod alone in table `t`, merged at once when the
/// game holds its OLD or its NEW (a bit row always holds one of them, bit
/// by bit), as most do: true then, its count taken.
[[gnu::always_inline]] inline bool value_at_once(const table_at& t, const change& c, mod_counts& counts) {
  const column& k = t.columns[at(c.field.column - 1)];
  const std::size_t record = at(c.field.record) * t.length;
  const dword held = value_in(t.game + record, k);
  const dword mask = k.kind == fbin ? c.old_value ^ c.new_value : ~dword{0};
  if ((held & mask) == (c.new_value & mask)) {
    ++counts.applied;
    return true;
  }
  if (k.kind != fbin && held != c.old_value) return false;
  ++counts.changed;
  set_value_in(t.merged + record, k, (held & ~mask) | (c.new_value & mask));
  return true;
}

/// The name line `c` of a mod alone, merged at once as a value line is.
bool name_at_once(const mod& m, const change& c, game_state& merged, mod_counts& counts) {
  const field_id& f = c.field;
  const std::string_view held = merged.name(f.table, f.record);
  const std::string_view new_name = m.new_name(c);
  if (same_name(held, new_name)) {
    ++counts.applied;
    return true;
  }
  if (!same_name(held, m.old_name(c))) return false;
  ++counts.changed;
  merged.set_name(f.table, f.record, new_name);
  return true;
}

/// The lines of a mod alone that merge at once, merged into `merged`; the
/// others, in their order, into `rest`. A mod alone sets each field once,
/// so the order between the two kinds does not matter.
void merge_at_once(const std::array<table_at, rec_t_cnt>& tables, const mod& m, game_state& merged,
                   mod_counts& counts, std::vector<const change*>& rest) {
  const change* c = m.changes.data();
  const change* const end = c + m.changes.size();
  // A table's lines come together: what is known of the table is looked
  // up once for them all.
  while (c != end) {
    const rec_t table = c->field.table;
    const table_at t = tables[at(table)];
    for (; c != end && c->field.table == table; ++c) {
      const bool done = c->is_name() ? name_at_once(m, *c, merged, counts) : value_at_once(t, *c, counts);
      if (!done) rest.push_back(c);
    }
  }
}

}  // namespace

merge_result merge_mods(const game_state& game, const std::vector<mod>& mods, bool later_wins) {
  merge_result r;
  r.merged = game;
  r.counts.resize(mods.size());
  const bool alone = mods.size() == 1;
  setters before(!alone);
  std::array<table_at, rec_t_cnt> tables;
  for (rec_t t = 0; t < rec_t_cnt; ++t) {
    tables[at(t)] = {columns_of(t).data(), at(record_length(t)), game.blocks[at(t)].data(),
                     r.merged.blocks[at(t)].data()};
  }
  // In the order of the mods, so that the later one wins where settled.
  std::vector<const change*> lines;
  for (std::size_t i = 0; i < mods.size(); ++i) {
    const mod& m = mods[i];
    mod_counts& counts = r.counts[i];
    lines.clear();
    if (alone) {
      merge_at_once(tables, m, r.merged, counts, lines);
    } else {
      lines.reserve(m.changes.size());
      for (const change& c : m.changes) lines.push_back(&c);
    }
    for (const change* line_of : lines) {
      const change& c = *line_of;
      const value g = value_of(game, c.field);
      const std::size_t f = field_index(c.field);
      const mod_line line{&m, &c};
      if (against_game(m, c, g)) {
        r.conflicts.push_back(conflict_of(mods, game, line, g, later_wins));
      } else if (const mod_line* e = before.apart(g, line, f)) {
        conflict& k = r.conflicts.emplace_back(conflict_of(mods, game, line, g, later_wins));
        k.kind = conflict::with::earlier_mod;
        k.earlier = place_of(mods, *e);
        k.earlier_value = new_of(*e);
        if (g.bits()) k.bits = bits_apart(c, *e->c);
      }
      // A mod alone is the first and the last to set its fields: what the
      // game held tells how it counts. Else the merged game tells it.
      if (alone) ++(holds_new(m, c, g) ? counts.applied : counts.changed);
      before.add(g, line, f);
      set_by(r.merged, m, c, g);
    }
  }
  if (!alone) {
    // The lines in the order they were merged, numbered as they came.
    int n = 0;
    for (std::size_t i = 0; i < mods.size(); ++i) {
      for (const change& c : mods[i].changes) {
        const std::size_t f = field_index(c.field);
        count_line({&mods[i], &c}, value_of(game, c.field), value_of(r.merged, c.field), before, f, n++,
                   r.counts[i]);
      }
    }
  }
  return r;
}

}  // namespace vek
