#include "modcombine.h"

#include <cassert>

#include "columns.h"

namespace vek {

namespace {

/// A line of one of the mods, with the mod that holds its names.
struct mod_line {
  const mod* m = nullptr;
  const change* c = nullptr;
};

/// One line that a field folds into. Most fields have one; each conflict
/// starts another after it.
struct side {
  field_id field;
  bool bits = false;
  // Values: the first OLD and the NEW so far. For a bit row, the bits not
  // changed yet hold the first line's OLD in both.
  dword old_value = 0;
  dword new_value = 0;
  dword touched = 0;  // a bit row's bits that some line changes
  // Names: the lines that hold the first OLD and the NEW so far.
  mod_line old_from;
  mod_line new_from;
  // The lines folded into it, threaded through `folding::origins_`.
  int first_origin = -1;
  int last_origin = -1;
  int next = -1;  // the side after it on its field, in conflict with it

  bool no_change() const {
    if (field.column == 0)
      return same_name(old_from.m->old_name(*old_from.c), new_from.m->new_name(*new_from.c));
    return old_value == new_value;
  }
};

bool is_bit_row(const field_id& f) { return f.column != 0 && column_of(f.table, f.column).kind == fbin; }

/// The mods' lines folded field by field, each field's sides found through
/// the field index: a line costs the same however many came before it.
class folding {
 public:
  explicit folding(std::span<const mod> mods)
      : mods_(mods), first_(field_count(), -1), last_(first_.size(), -1) {}

  void fold(const mod_line& l) {
    const std::size_t f = field_index(l.c->field);
    if (last_[f] == -1) {
      first_[f] = last_[f] = start_side(l);
      return;
    }
    const auto s = static_cast<std::size_t>(last_[f]);
    if (sides_[s].bits) {
      fold_bits(sides_[s], l);
    } else if (sets_the_same(sides_[s], l)) {
      // Its run finds its NEW in place: nothing to add.
    } else if (stacks_on(sides_[s], l)) {
      sides_[s].new_value = l.c->new_value;
      sides_[s].new_from = l;
      add_origin(sides_[s], l);
    } else {
      const int later = start_side(l);
      sides_[s].next = later;
      last_[f] = later;
    }
  }

  /// The folded lines, in the order of their fields, into `out`.
  void finish(combined_mods& out) const {
    for (std::size_t f = 0; f < first_.size(); ++f) {
      if (first_[f] == -1) continue;
      const side& only = sides_[static_cast<std::size_t>(first_[f])];
      if (only.next == -1) {
        if (!only.no_change()) add_side(out, only);
        continue;
      }
      // In conflict, every side is written, each paired with the one
      // before it.
      std::size_t before = 0;
      for (int s = first_[f]; s != -1; s = sides_[static_cast<std::size_t>(s)].next) {
        const std::size_t starts = out.combined.changes.size();
        add_conflicting_side(out, sides_[static_cast<std::size_t>(s)]);
        if (s != first_[f]) out.conflicts.push_back({before, starts});
        before = out.combined.changes.size() - 1;
      }
    }
  }

 private:
  static std::string_view new_name(const mod_line& l) { return l.m->new_name(*l.c); }
  static std::string_view old_name(const mod_line& l) { return l.m->old_name(*l.c); }

  int start_side(const mod_line& l) {
    side s;
    s.field = l.c->field;
    s.bits = is_bit_row(s.field);
    s.old_value = l.c->old_value;
    s.new_value = l.c->new_value;
    s.touched = l.c->old_value ^ l.c->new_value;
    s.old_from = l;
    s.new_from = l;
    add_origin(s, l);
    sides_.push_back(s);
    return static_cast<int>(sides_.size() - 1);
  }

  static bool sets_the_same(const side& s, const mod_line& l) {
    if (l.c->is_name()) return same_name(new_name(s.new_from), new_name(l));
    return s.new_value == l.c->new_value;
  }
  static bool stacks_on(const side& s, const mod_line& l) {
    if (l.c->is_name()) return same_name(new_name(s.new_from), old_name(l));
    return s.new_value == l.c->old_value;
  }

  /// A bit that the line changes holds, in its run, its OLD or its NEW
  /// already: it takes the line's NEW. One it is the first to change
  /// takes the line's OLD as its first.
  void fold_bits(side& s, const mod_line& l) {
    const change& c = *l.c;
    const dword mask = c.old_value ^ c.new_value;
    const dword fresh = mask & ~s.touched;
    const dword next = (s.new_value & ~mask) | (c.new_value & mask);
    if (next == s.new_value && fresh == 0) return;
    s.old_value = (s.old_value & ~fresh) | (c.old_value & fresh);
    s.new_value = next;
    s.touched |= mask;
    add_origin(s, l);
  }

  void add_origin(side& s, const mod_line& l) {
    const int added = static_cast<int>(origins_.size());
    origins_.push_back({l, -1});
    if (s.last_origin != -1) {
      origins_[static_cast<std::size_t>(s.last_origin)].next = added;
    } else {
      s.first_origin = added;
    }
    s.last_origin = added;
  }

  mod_place place_of(const mod_line& l) const {
    return {static_cast<std::size_t>(l.m - mods_.data()), l.c->line};
  }

  /// Side `s` as one line, made of every line folded into it.
  void add_side(combined_mods& out, const side& s) const {
    if (s.field.column == 0) {
      out.combined.add_name(s.field, old_name(s.old_from), new_name(s.new_from));
    } else {
      out.combined.add_value(s.field, s.old_value, s.new_value);
    }
    for (int o = s.first_origin; o != -1; o = origins_[static_cast<std::size_t>(o)].next)
      out.origin_places.push_back(place_of(origins_[static_cast<std::size_t>(o)].line));
    out.origin_ends.push_back(out.origin_places.size());
  }

  /// A side in conflict: one line, or where its lines come back to the
  /// first OLD (a line that changes nothing cannot be written) each of
  /// them as it is, so that the conflict stays in the text.
  void add_conflicting_side(combined_mods& out, const side& s) const {
    if (!s.no_change()) {
      add_side(out, s);
      return;
    }
    for (int o = s.first_origin; o != -1; o = origins_[static_cast<std::size_t>(o)].next) {
      const mod_line& l = origins_[static_cast<std::size_t>(o)].line;
      if (l.c->is_name()) {
        out.combined.add_name(l.c->field, old_name(l), new_name(l));
      } else {
        out.combined.add_value(l.c->field, l.c->old_value, l.c->new_value);
      }
      out.origin_places.push_back(place_of(l));
      out.origin_ends.push_back(out.origin_places.size());
    }
  }

  struct origin {
    mod_line line;
    int next = -1;
  };

  std::span<const mod> mods_;
  std::vector<int> first_;  // by field index: its first side, or -1
  std::vector<int> last_;   // and its last
  std::vector<side> sides_;
  std::vector<origin> origins_;
};

}  // namespace

combined_mods combine_mods(std::span<const mod> mods) {
  combined_mods out;
  if (mods.empty()) return out;
  out.combined.made_from = mods.front().made_from;
  folding folded(mods);
  for (const mod& m : mods) {
    assert(m.made_from == out.combined.made_from);
    for (const change& c : m.changes) folded.fold({&m, &c});
  }
  folded.finish(out);
  return out;
}

}  // namespace vek
