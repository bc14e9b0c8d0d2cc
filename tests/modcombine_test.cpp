/*
 * Tests the folding of several mods into one, first on written cases and then on random ones. In
 * the written cases, short line records become mods through mod_of, go through combine_mods and
 * come back as combined_line values to compare, together with the conflicts. The random test takes
 * merge_mods as its measure: merging the mods one after another must succeed exactly when
 * combining them gives no conflict, and the combined mod alone must then lead to the same game.
 */
#include "modcombine.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <iterator>
#include <ostream>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "globdata.h"
#include "modmerge.h"

namespace vek {
namespace {

constexpr rec_t techfields = 1;
constexpr rec_t weapons = 7;

/// A line of a mod as a test writes it: a name's OLD and NEW with it.
struct line {
  // Column 0 means a name: then old_name and new_name count and the two numbers are ignored. For
  // other columns it is the reverse.
  field_id field;
  dword old_value = 0;
  dword new_value = 0;
  unsigned number = 0;
  std::string old_name;
  std::string new_name;
};

// Lines made with the default column all meet on one field; another column gives a field that
// folds on its own.
line set(dword from, dword to, unsigned number, int column = 3) {
  return {{techfields, 0, column}, from, to, number, {}, {}};
}
// A bit row folds by the bits a line changes, those where OLD and NEW differ. A bit has two
// values, so a later change either starts from what is there or finds its NEW already set, and no
// conflict can arise. With 1001 -> 1011, 1001 -> 0001 and 0000 -> 0100, the changed bits are 0010,
// 1000 and 0100, which gives 1001 -> 0111; the zeros the third line has in other places do not
// count.
line bits(dword from, dword to, unsigned number) { return {{weapons, 0, 7}, from, to, number, {}, {}}; }
line rename(std::string from, std::string to, unsigned number) {
  return {{techfields, 1, 0}, 0, 0, number, std::move(from), std::move(to)};
}

mod mod_of(const std::vector<line>& lines) {
  mod m;
  for (const line& l : lines) {
    if (l.field.column == 0) {
      m.add_name(l.field, l.old_name, l.new_name, l.number);
    } else {
      m.add_value(l.field, l.old_value, l.new_value, l.number);
    }
  }
  return m;
}

/// A line of the combined mod as the test compares it: the field, OLD and
/// NEW (a name's text for column 0), and the lines it is made of.
struct combined_line {
  field_id field;
  std::string old_value;
  std::string new_value;
  std::vector<mod_place> from;
  // Compares the origins too, so their order matters.
  bool operator==(const combined_line&) const = default;
};

std::vector<combined_line> lines_of(const combined_mods& c) {
  std::vector<combined_line> out;
  for (std::size_t i = 0; i < c.combined.changes.size(); ++i) {
    const change& k = c.combined.changes[i];
    // Origins are looked up by the position of the change in combined.changes, hence the loop by
    // index.
    const auto origins = c.origins(i);
    out.push_back({k.field,
                   k.is_name() ? std::string(c.combined.old_name(k)) : std::to_string(k.old_value),
                   k.is_name() ? std::string(c.combined.new_name(k)) : std::to_string(k.new_value),
                   {origins.begin(), origins.end()}});
  }
  return out;
}

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// combined_line; a failed comparison then shows readable lines.
void PrintTo(const combined_line& l, std::ostream* os) {
  *os << int{l.field.table} << ' ' << l.field.record << ' ' << l.field.column << ": " << l.old_value << " -> "
      << l.new_value << " from";
  for (const mod_place& p : l.from) *os << ' ' << p.mod << ':' << p.line;
}

combined_line value_line(dword from, dword to, std::vector<mod_place> origins, int column = 3) {
  return {{techfields, 0, column}, std::to_string(from), std::to_string(to), std::move(origins)};
}
combined_line bits_line(dword from, dword to, std::vector<mod_place> origins) {
  return {{weapons, 0, 7}, std::to_string(from), std::to_string(to), std::move(origins)};
}
combined_line name_line(std::string from, std::string to, std::vector<mod_place> origins) {
  return {{techfields, 1, 0}, std::move(from), std::move(to), std::move(origins)};
}

TEST(ModCombine, EachFieldFoldsAsTheRunsOfItsModsWouldSetIt) {
  struct c {
    const char* what;
    std::vector<std::vector<line>> mods;
    std::vector<combined_line> want;
    // Pairs of positions in the combined lines, not of mods: where the first two of three mods
    // stack and the third disagrees, the pair is {0, 1}.
    std::vector<combine_conflict> conflicts;
  };
  const c cases[] = {
      {"fields apart, each as it is",
       {{set(1, 2, 4)}, {set(5, 6, 4, 7)}},
       {value_line(1, 2, {{0, 4}}), value_line(5, 6, {{1, 4}}, 7)},
       {}},
      {"one value set by several, once", {{set(1, 2, 4)}, {set(1, 2, 9)}}, {value_line(1, 2, {{0, 4}})}, {}},
      {"a later mod from another OLD to the same NEW: its run finds its NEW",
       {{set(1, 2, 4)}, {set(7, 2, 5)}},
       {value_line(1, 2, {{0, 4}})},
       {}},
      {"stacked: from the first OLD to the last NEW",
       {{set(1, 2, 4)}, {set(2, 3, 5)}, {set(3, 4, 6)}},
       {value_line(1, 4, {{0, 4}, {1, 5}, {2, 6}})},
       {}},
      {"stacked back to the first OLD: no change", {{set(1, 2, 4)}, {set(2, 1, 5)}}, {}, {}},
      {"back to the first OLD, then on again",
       {{set(1, 2, 4)}, {set(2, 1, 5)}, {set(1, 3, 6)}},
       {value_line(1, 3, {{0, 4}, {1, 5}, {2, 6}})},
       {}},
      {"names stack as values do",
       {{rename("Say \"hi\"", "A", 4)}, {rename("A", "B", 4)}},
       {name_line("Say \"hi\"", "B", {{0, 4}, {1, 4}})},
       {}},
      {"a later OLD that is neither the earlier OLD nor its NEW",
       {{set(1, 2, 4)}, {set(5, 6, 4)}},
       {value_line(1, 2, {{0, 4}}), value_line(5, 6, {{1, 4}})},
       {{0, 1}}},
      {"one OLD, two NEWs",
       {{rename("x", "A", 4)}, {rename("x", "B", 6)}},
       {name_line("x", "A", {{0, 4}}), name_line("x", "B", {{1, 6}})},
       {{0, 1}}},
      {"the OLD of a stacked line, with another NEW",
       {{set(1, 2, 4)}, {set(2, 3, 5)}, {set(1, 9, 6)}},
       {value_line(1, 3, {{0, 4}, {1, 5}}), value_line(1, 9, {{2, 6}})},
       {{0, 1}}},
      {"after a conflict the later line goes on",
       {{set(1, 2, 4)}, {set(1, 3, 4)}, {set(3, 4, 4)}, {set(2, 5, 4)}},
       {value_line(1, 2, {{0, 4}}), value_line(1, 4, {{1, 4}, {2, 4}}), value_line(2, 5, {{3, 4}})},
       {{0, 1}, {1, 2}}},
      {"a side that comes back to its OLD is written as its lines",
       {{set(1, 2, 4)}, {set(2, 1, 5)}, {set(7, 8, 6)}},
       {value_line(1, 2, {{0, 4}}), value_line(2, 1, {{1, 5}}), value_line(7, 8, {{2, 6}})},
       {{1, 2}}},
      {"bit rows bit by bit, never in conflict",
       {{bits(0b1001, 0b1011, 4)}, {bits(0b1001, 0b0001, 4)}, {bits(0b0000, 0b0100, 5)}},
       {bits_line(0b1001, 0b0111, {{0, 4}, {1, 4}, {2, 5}})},
       {}},
      {"a bit set back is no change; one set the same again adds nothing",
       {{bits(0b1001, 0b1011, 4)},
        {bits(0b1011, 0b1001, 4)},
        {bits(0b1001, 0b1011, 5)},
        {bits(0b0000, 0b0010, 6)}},
       {bits_line(0b1001, 0b1011, {{0, 4}, {1, 4}, {2, 5}})},
       {}},
      {"a bit row set back whole", {{bits(0b1001, 0b1011, 4)}, {bits(0b1011, 0b1001, 4)}}, {}, {}},
  };
  for (const c& k : cases) {
    SCOPED_TRACE(k.what);
    std::vector<mod> mods;
    for (const auto& lines : k.mods) mods.push_back(mod_of(lines));
    const combined_mods r = combine_mods(mods);
    EXPECT_EQ(lines_of(r), k.want);
    EXPECT_EQ(r.conflicts, k.conflicts);
  }
}

/// A game of zeros and empty names.
game_state empty_game() {
  game_state g;
  std::array<std::vector<std::string_view>, rec_t_cnt> empty_names;
  for (rec_t t = 0; t < rec_t_cnt; ++t) {
    // Room for every record of the table, all bytes zero.
    g.blocks[at(t)].assign(at(rec_count[at(t)]) * at(record_length(t)), 0);
    empty_names[at(t)].assign(at(rec_count[at(t)]), "");
  }
  g.set_names(empty_names);
  return g;
}

// Mods of random lines on a few fields, values from a few so that they meet
// often: from a game that holds each field's first OLD (a bit row, each
// bit's), the mods applied
// one run each succeed just when the combined mod has no conflict, and then
// give what the combined mod applied alone gives.
TEST(ModCombine, TheCombinedModDoesWhatTheRunsOfItsModsDo) {
  // The fixed seed repeats the same rounds on each run of a build, so the round number in a
  // failure message can be found again.
  std::mt19937 random(31);
  const auto pick = [&](int n) { return static_cast<int>(random() % static_cast<unsigned>(n)); };
  const std::array<std::string, 3> names{"", "A", "B"};
  // Two plain values, a bit row and a name: few enough that the mods of a round often change the
  // same field.
  const field_id fields[] = {{techfields, 0, 3}, {techfields, 0, 4}, {weapons, 0, 7}, {techfields, 2, 0}};
  int without_conflict = 0;
  for (int round = 0; round < 3000; ++round) {
    std::vector<mod> mods(static_cast<std::size_t>(1 + pick(4)));
    for (mod& m : mods) {
      for (const field_id& f : fields) {
        if (pick(3) == 0) continue;
        const int from = pick(3);
        // Adds 1 or 2 modulo 3, so NEW is never OLD: from 2 it gives 0 or 1.
        const int to = (from + 1 + pick(2)) % 3;
        if (f.column == 0) {
          m.add_name(f, names[at(from)], names[at(to)], 4);
        } else if (f.table == weapons) {
          m.add_value(f, static_cast<dword>(pick(8)), static_cast<dword>(pick(8)), 4);
          // The two bit rows are drawn independently and can be equal; such a line changes nothing
          // and is taken out again.
          if (m.changes.back().old_value == m.changes.back().new_value) m.changes.pop_back();
        } else {
          m.add_value(f, static_cast<dword>(from), static_cast<dword>(to), 4);
        }
      }
    }
    // Each field holds its first OLD; a bit row, each bit its first.
    game_state game = empty_game();
    std::vector<bool> seen(std::size(fields));
    dword bits_seen = 0;
    dword first_bits = 0;
    for (const mod& m : mods) {
      for (const change& c : m.changes) {
        if (c.field.table == weapons) {
          // The bits this line changes and no earlier line did. After 001 -> 011, bits_seen is
          // 010; a later 110 -> 100 changes only that bit, so fresh is 0 and its OLD is not taken.
          const dword fresh = (c.old_value ^ c.new_value) & ~bits_seen;
          first_bits |= c.old_value & fresh;
          bits_seen |= fresh;
          continue;
        }
        const auto i =
            static_cast<std::size_t>(std::find_if(std::begin(fields), std::end(fields),
                                                  [&](const field_id& f) { return f == c.field; }) -
                                     std::begin(fields));
        // Only the first mod to change a field decides what the game holds there; later ones must
        // stack on it or conflict.
        if (seen[i]) continue;
        seen[i] = true;
        if (c.is_name()) {
          game.set_name(c.field.table, c.field.record, m.old_name(c));
        } else {
          game.set_value(c.field.table, c.field.record, c.field.column, c.old_value);
        }
      }
    }
    // Set only after all mods are read, since the first OLD of the row may be gathered from
    // several of them. Bits that no mod changes stay 0 even where a line's OLD has 1, which must
    // not count as a conflict.
    game.set_value(weapons, 0, 7, first_bits);
    // The runs work on a copy, because game must still be in its first state when the combined mod
    // is applied to it below.
    game_state runs = game;
    bool runs_conflict = false;
    for (const mod& m : mods) {
      const merge_result r = merge_mods(runs, {m}, false);
      if (!r.conflicts.empty()) {
        runs_conflict = true;
        break;
      }
      runs = r.merged;
    }
    const combined_mods combined = combine_mods(mods);
    ASSERT_EQ(combined.conflicts.empty(), !runs_conflict) << "round " << round;
    // The runs stopped at the conflict, so there is no final game to compare with.
    if (runs_conflict) continue;
    ++without_conflict;
    const merge_result alone = merge_mods(game, {combined.combined}, false);
    EXPECT_TRUE(alone.conflicts.empty()) << "round " << round;
    EXPECT_TRUE(alone.merged == runs) << "round " << round;
  }
  // Both ends are met often enough to mean something.
  EXPECT_GT(without_conflict, 500);
  EXPECT_LT(without_conflict, 2500);
}

}  // namespace
}  // namespace vek
