#include "modmerge.h"

#include <gtest/gtest.h>

#include <array>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "globdata.h"
#include "modconflict.h"

namespace vek {

// A conflict that differs is printed field by field.
void PrintTo(const conflict& k, std::ostream* os) {
  const auto value = [&](const field_value& v) { *os << v.value << " \"" << v.name << '"'; };
  *os << (k.kind == conflict::with::game ? "with the game" : "with an earlier mod") << ", mod " << k.at.mod
      << " line " << k.at.line << ", field " << int{k.field.table} << ' ' << k.field.record << ' '
      << k.field.column << ", record \"" << k.record_name << "\", old ";
  value(k.old_value);
  *os << ", new ";
  value(k.new_value);
  *os << ", game ";
  value(k.game);
  *os << ", earlier mod " << k.earlier.mod << " line " << k.earlier.line << " sets ";
  value(k.earlier_value);
  *os << ", bits " << k.bits << (k.settled ? ", settled" : "");
}

namespace {

// Block numbers as the game state counts them; block 1 appears as TECHFIELDS in the conflict texts
// below, and its record 0 as TF0.
constexpr rec_t techfields = 1;
constexpr rec_t weapons = 7;

/// A game of zeros and empty names, with a few fields set.
game_state sample_game() {
  game_state g;
  std::array<std::vector<std::string_view>, rec_t_cnt> empty_names;
  for (rec_t t = 0; t < rec_t_cnt; ++t) {
    // A block is one flat row of values, record count times record length. Both factors are
    // widened before they are multiplied.
    g.blocks[at(t)].assign(at(rec_count[at(t)]) * at(record_length(t)), 0);
    empty_names[at(t)].assign(at(rec_count[at(t)]), "");
  }
  // The full set of empty names goes in before the single name below, which it would otherwise
  // wipe out.
  g.set_names(empty_names);
  g.set_value(techfields, 0, 3, 2270);
  // The bit cases rely on bit 0 being set, bit 1 clear and bit 15 set here.
  g.set_value(weapons, 0, 7, 0b1001100001001101);
  // The quotes inside the name make the conflict texts show how they are escaped.
  g.set_name(techfields, 1, "Say \"hi\"");
  return g;
}

/// A line of a mod as a test writes it: a name's OLD and NEW with it.
struct line {
  field_id field;
  dword old_value = 0;
  dword new_value = 0;
  unsigned number = 0;
  std::string old_name;
  std::string new_name;
};

// The column must not be 0: mod_of takes that for a name and would pass on the empty names instead
// of the two values.
line set(int column, dword from, dword to, unsigned number, rec_t t = techfields, int record = 0) {
  return {{t, record, column}, from, to, number, {}, {}};
}
line bits(dword from, dword to, unsigned number) { return set(7, from, to, number, weapons, 0); }
// Always record 1, the one that sample_game names, so a matching OLD is that name exactly.
line rename(std::string from, std::string to, unsigned number) {
  return {{techfields, 1, 0}, 0, 0, number, std::move(from), std::move(to)};
}

/// The conflicts of `r`, merged from `mods`, as apply shows them.
std::vector<std::string> texts_of(const merge_result& r, const std::vector<mod>& mods) {
  std::vector<std::string> texts;
  for (const conflict& k : r.conflicts) texts.push_back(conflict_text(k, mods));
  return texts;
}

// Lines are added in the order given. Their numbers are what conflict texts cite, as in "a:5", and
// need not match their place in the list.
mod mod_of(const char* file, const std::vector<line>& lines) {
  mod m;
  m.file = file;
  for (const line& l : lines) {
    if (l.field.column == 0) {
      m.add_name(l.field, l.old_name, l.new_name, l.number);
    } else {
      m.add_value(l.field, l.old_value, l.new_value, l.number);
    }
  }
  return m;
}

TEST(ModMerge, ABitRowIsJudgedAndMergedBitByBit) {
  // The game holds 1001100001001101.
  struct c {
    const char* what;
    std::vector<line> x;
    std::vector<line> y;
    dword result;
    std::size_t conflicts;
    mod_counts x_counts;  // changed, already applied
    mod_counts y_counts;
  };
  const c cases[] = {
      {"two mods on different bits",
       {bits(0b1001100001001101, 0b1001100001001111, 4)},
       {bits(0b1001100001001101, 0b0001100001001101, 4)},
       0b0001100001001111,
       0,
       {1, 0},
       {1, 0}},
      {"the bits a mod does not change are not looked at",
       {bits(0b0000000000000000, 0b0000000000000010, 4)},
       {bits(0b1111111111111111, 0b0111111111111111, 4)},
       0b0001100001001111,
       0,
       {1, 0},
       {1, 0}},
      {"a bit that holds NEW already",
       {bits(0b0000000000000000, 0b0000000000000001, 4)},
       {bits(0b0000000000000000, 0b0000000000000010, 4)},
       0b1001100001001111,
       0,
       {0, 1},
       {1, 0}},
      {"the same bit set alike, and another",
       {bits(0b0000000000000001, 0b0000000000000000, 4)},
       {bits(0b1000000000000001, 0b1000000000000000, 4)},
       0b1001100001001100,
       0,
       {1, 0},
       {0, 0}},
      {"the same bit set alike: the first mod's",
       {bits(0b0000000000000001, 0b0000000000000000, 4)},
       {bits(0b0000000000000101, 0b0000000000000100, 4)},
       0b1001100001001100,
       0,
       {1, 0},
       {0, 0}},
      {"the same bit set differently: the later wins",
       {bits(0b0000000000000000, 0b0000000000000001, 4)},
       {bits(0b0000000000000001, 0b0000000000000000, 4)},
       0b1001100001001100,
       1,
       {0, 0},
       {1, 0}},
      {"a bit set and set back: nothing changed",
       {bits(0b0000000000000001, 0b0000000000000000, 4)},
       {bits(0b0000000000000000, 0b0000000000000001, 4)},
       0b1001100001001101,
       1,
       {0, 0},
       {0, 1}},
  };
  const game_state game = sample_game();
  for (const c& k : cases) {
    SCOPED_TRACE(k.what);
    const std::vector<mod> mods = {mod_of("x", k.x), mod_of("y", k.y)};
    const merge_result r = merge_mods(game, mods, true);
    EXPECT_EQ(r.merged.value(weapons, 0, 7), k.result);
    EXPECT_EQ(r.conflicts.size(), k.conflicts);
    EXPECT_EQ(r.counts[0].changed, k.x_counts.changed);
    EXPECT_EQ(r.counts[0].applied, k.x_counts.applied);
    EXPECT_EQ(r.counts[1].changed, k.y_counts.changed);
    EXPECT_EQ(r.counts[1].applied, k.y_counts.applied);
    // Without conflicts the order of the mods does not matter.
    if (k.conflicts == 0) {
      const merge_result back = merge_mods(game, {mods[1], mods[0]}, false);
      EXPECT_TRUE(back.conflicts.empty());
      EXPECT_TRUE(back.merged == r.merged);
    }
  }
}

TEST(ModMerge, EachModLineGetsOneConflictInTheOrderOfModsAndLines) {
  const game_state game = sample_game();
  const std::vector<mod> mods = {
      mod_of("a", {set(3, 2270, 2500, 4), set(1, 7, 8, 5), rename("Say \"hi\"", "A", 6)}),
      mod_of("b", {rename("Say \"hi\"", "B", 3), set(3, 2270, 2600, 9), set(1, 7, 9, 10)}),
      // Line 4: the game holds neither, and a and b set others: the game's.
      // Line 5: a sets 2500 as this does, b sets another: b's.
      mod_of("c", {set(1, 1, 2, 4), set(3, 2270, 2500, 5), bits(0, 1, 6)}),
      // Apart from a and from b: the first of them.
      mod_of("d", {set(3, 2270, 2700, 3)}),
  };
  const merge_result r = merge_mods(game, mods, false);
  const std::vector<std::string> texts = texts_of(r, mods);
  // Long lines are written in pieces on purpose: no comma is missing.
  // NOLINTBEGIN(bugprone-suspicious-missing-comma)
  EXPECT_EQ(texts, (std::vector<std::string>{
                       "a:5: TECHFIELDS TF0 1: the game holds 0, the mod expects 7 and would set 8",
                       "b:3: TECHFIELDS TF1 name: the game holds \"Say \"\"hi\"\"\", the mod expects \"Say "
                       "\"\"hi\"\"\" and would set \"B\", but a:6 sets \"A\"",
                       "b:9: TECHFIELDS TF0 3: the game holds 2270, the mod expects 2270 and would set 2600, "
                       "but a:4 sets 2500",
                       "b:10: TECHFIELDS TF0 1: the game holds 0, the mod expects 7 and would set 9",
                       "c:4: TECHFIELDS TF0 1: the game holds 0, the mod expects 1 and would set 2",
                       "c:5: TECHFIELDS TF0 3: the game holds 2270, the mod expects 2270 and would set 2500, "
                       "but b:9 sets 2600",
                       "d:3: TECHFIELDS TF0 3: the game holds 2270, the mod expects 2270 and would set 2700, "
                       "but a:4 sets 2500",
                   }));
  // NOLINTEND(bugprone-suspicious-missing-comma)
  ASSERT_EQ(r.counts.size(), 4U);
  // c's TF0 3 goes to d, which comes later: it counts only the other two.
  EXPECT_EQ(r.counts[2].changed, 1U);
  EXPECT_EQ(r.counts[2].applied, 1U);
  // Settled, the later mod wins, and a mod over the game.
  const merge_result settled = merge_mods(game, mods, true);
  const std::vector<std::string> settled_texts = texts_of(settled, mods);
  ASSERT_EQ(settled_texts.size(), texts.size());
  ASSERT_GE(texts.size(), 2U);
  EXPECT_EQ(settled_texts[0], texts[0] + "; settled: the mod wins over the game");
  EXPECT_EQ(settled_texts[1], texts[1] + "; settled: the later mod wins");
  EXPECT_EQ(settled.merged.value(techfields, 0, 3), 2700U);
  EXPECT_EQ(settled.merged.value(techfields, 0, 1), 2U);
  EXPECT_EQ(settled.merged.name(techfields, 1), "B");
  EXPECT_EQ(settled.merged.value(weapons, 0, 7), 0b1001100001001101U);
}

TEST(ModMerge, AConflictHoldsTheLinesAndValuesThatMeet) {
  // The game holds 2270 in TF0 3, 0 in TF1 2, "Say \"hi\"" as TF1's name
  // and 1001100001001101 in WEAPONS #0 7. The conflict is the last mod's;
  // a name's value is its text, not where its mod keeps it.
  using with = conflict::with;
  struct c {
    const char* what;
    std::vector<std::vector<line>> mods;
    conflict want;  // settled as the merge is asked
  };
  const c cases[] = {
      {"a value with the game",
       {{set(2, 7, 8, 5, techfields, 1)}},
       {.kind = with::game,
        .at = {0, 5},
        .field = {techfields, 1, 2},
        .record_name = "Say \"hi\"",
        .old_value = {7, ""},
        .new_value = {8, ""},
        .game = {0, ""}}},
      {"a name with the game",
       {{set(1, 0, 4, 3)}, {{{techfields, 2, 0}, 0, 0, 5, "", "z"}, rename("x", "y", 6)}},
       {.kind = with::game,
        .at = {1, 6},
        .field = {techfields, 1, 0},
        .record_name = "Say \"hi\"",
        .old_value = {0, "x"},
        .new_value = {0, "y"},
        .game = {0, "Say \"hi\""}}},
      {"a value with the first of the earlier mods that set another",
       {{set(3, 2270, 2500, 4)}, {set(3, 2270, 2500, 7)}, {set(3, 2270, 2600, 2)}},
       {.kind = with::earlier_mod,
        .at = {2, 2},
        .field = {techfields, 0, 3},
        .old_value = {2270, ""},
        .new_value = {2600, ""},
        .game = {2270, ""},
        .earlier = {0, 4},
        .earlier_value = {2500, ""}}},
      {"a name with an earlier mod",
       {{rename("Say \"hi\"", "A", 8)}, {rename("Say \"hi\"", "B", 3)}},
       {.kind = with::earlier_mod,
        .at = {1, 3},
        .field = {techfields, 1, 0},
        .record_name = "Say \"hi\"",
        .old_value = {0, "Say \"hi\""},
        .new_value = {0, "B"},
        .game = {0, "Say \"hi\""},
        .earlier = {0, 8},
        .earlier_value = {0, "A"}}},
      // Both change bits 0, 1 and 3; they set bit 3 alike.
      {"a bit row: the bits set apart",
       {{bits(0b1000, 0b0011, 4)}, {bits(0b1011, 0b0000, 6)}},
       {.kind = with::earlier_mod,
        .at = {1, 6},
        .field = {weapons, 0, 7},
        .old_value = {0b1011, ""},
        .new_value = {0b0000, ""},
        .game = {0b1001100001001101, ""},
        .earlier = {0, 4},
        .earlier_value = {0b0011, ""},
        .bits = 0b0011}},
  };
  const game_state game = sample_game();
  for (const c& k : cases) {
    for (const bool later_wins : {false, true}) {
      SCOPED_TRACE(std::string(k.what) + (later_wins ? ", settled" : ""));
      std::vector<mod> mods;
      for (const auto& lines : k.mods) mods.push_back(mod_of("m", lines));
      const merge_result r = merge_mods(game, mods, later_wins);
      conflict want = k.want;
      want.settled = later_wins;
      ASSERT_EQ(r.conflicts.size(), 1U);
      EXPECT_EQ(r.conflicts[0], want);
    }
  }
}

TEST(ModMerge, ALineCountsForWhatTheMergedGameHoldsOfIt) {
  // The game holds 2270 in TF0 3 and "Say \"hi\"" as TF1's name; the
  // later mod wins.
  struct c {
    const char* what;
    std::vector<std::vector<line>> mods;
    std::vector<mod_counts> counts;  // changed, already applied, per mod
  };
  const c cases[] = {
      {"set back by a later mod: nothing changed",
       {{set(3, 2270, 2400, 4)}, {set(3, 2400, 2270, 4)}},
       {{0, 0}, {0, 1}}},
      {"won by a later mod", {{set(3, 2270, 2400, 4)}, {set(3, 2270, 2500, 4)}}, {{0, 0}, {1, 0}}},
      {"set alike: the first mod's", {{set(3, 2270, 2400, 4)}, {set(3, 2270, 2400, 4)}}, {{1, 0}, {0, 0}}},
      {"held already, then won by a later mod",
       {{set(3, 1000, 2270, 4)}, {set(3, 2270, 2500, 4)}},
       {{0, 0}, {1, 0}}},
      {"won, then set back to the first mod's value",
       {{set(3, 2270, 2400, 4)}, {set(3, 2270, 2500, 4)}, {set(3, 2270, 2400, 4)}},
       {{1, 0}, {0, 0}, {0, 0}}},
      {"a name set back", {{rename("Say \"hi\"", "A", 4)}, {rename("A", "Say \"hi\"", 4)}}, {{0, 0}, {0, 1}}},
      {"a name won by a later mod",
       {{rename("Say \"hi\"", "A", 4), set(1, 0, 1, 5)}, {rename("Say \"hi\"", "B", 4)}},
       {{1, 0}, {1, 0}}},
  };
  const game_state game = sample_game();
  for (const c& k : cases) {
    SCOPED_TRACE(k.what);
    std::vector<mod> mods;
    for (const auto& lines : k.mods) mods.push_back(mod_of("m", lines));
    const merge_result r = merge_mods(game, mods, true);
    ASSERT_EQ(r.counts.size(), k.counts.size());
    for (std::size_t i = 0; i < k.counts.size(); ++i) {
      SCOPED_TRACE(i);
      EXPECT_EQ(r.counts[i].changed, k.counts[i].changed);
      EXPECT_EQ(r.counts[i].applied, k.counts[i].applied);
    }
  }
}

TEST(ModMerge, AConflictNamesTheFirstEarlierLineThatSetsTheFieldApart) {
  // Many mods on one field, one line each: each line's conflict is with
  // the first earlier line that sets another value (for a bit row: sets
  // one of its bits the other way), wherever that stands among the lines
  // that set the field alike. TF0 3 holds 2270; the weapon's bit row
  // 0b1001100001001101, its bit 1 clear.
  constexpr dword row = 0b1001100001001101;
  struct c {
    const char* what;
    std::vector<line> lines;                                 // one mod each
    std::vector<std::pair<std::size_t, std::size_t>> pairs;  // mod, and the earlier mod it meets
    dword bits = 0;                                          // of each pair, for a bit row
  };
  const c cases[] = {
      {"alike, alike, then apart: the first",
       {set(3, 2270, 1, 4), set(3, 2270, 1, 4), set(3, 2270, 2, 4)},
       {{2, 0}}},
      {"apart, then alike twice: the first apart each time",
       {set(3, 2270, 2, 4), set(3, 2270, 1, 4), set(3, 2270, 1, 4)},
       {{1, 0}, {2, 0}}},
      {"a value again after another: the first of another value",
       {set(3, 2270, 1, 4), set(3, 2270, 2, 4), set(3, 2270, 1, 4), set(3, 2270, 3, 4)},
       {{1, 0}, {2, 1}, {3, 0}}},
      {"names: alike, then apart",
       {rename("Say \"hi\"", "A", 4), rename("Say \"hi\"", "A", 4), rename("Say \"hi\"", "B", 4)},
       {{2, 0}}},
      {"bits: the same bit alike, another bit, then the first bit back",
       {bits(row, row | 0b10, 8), bits(row, row | 0b10, 8), bits(row, row | 0b10000, 8),
        bits(row | 0b10, row, 8)},
       {{3, 0}},
       0b10},
  };
  const game_state game = sample_game();
  for (const c& k : cases) {
    SCOPED_TRACE(k.what);
    std::vector<mod> mods;
    for (const line& l : k.lines) mods.push_back(mod_of("m", {l}));
    const merge_result r = merge_mods(game, mods, true);
    std::vector<std::pair<std::size_t, std::size_t>> pairs;
    for (const conflict& x : r.conflicts) {
      EXPECT_EQ(x.kind, conflict::with::earlier_mod);
      EXPECT_EQ(x.bits, k.bits);
      pairs.emplace_back(x.at.mod, x.earlier.mod);
    }
    EXPECT_EQ(pairs, k.pairs);
  }
}

// OLD no longer matches in the first two lines, for instance 2270 against the game's 2400, but
// holding NEW is enough to avoid a conflict. Only the third line changes anything.
TEST(ModMerge, AFieldThatHoldsNewIsAppliedAndNoConflict) {
  game_state game = sample_game();
  game.set_value(techfields, 0, 3, 2400);
  game.set_name(techfields, 1, "New");
  const std::vector<mod> mods = {
      mod_of("m", {set(3, 2270, 2400, 3), rename("Say \"hi\"", "New", 4), set(2, 0, 5, 5)})};
  const merge_result r = merge_mods(game, mods, false);
  EXPECT_TRUE(r.conflicts.empty());
  EXPECT_EQ(r.counts[0].applied, 2U);
  EXPECT_EQ(r.counts[0].changed, 1U);
  game_state want = game;
  want.set_value(techfields, 0, 2, 5);
  EXPECT_TRUE(r.merged == want);
}

TEST(ModMerge, NamesSetInACopyAndInItsOriginalStayApart) {
  // A copy shares its original's names: a name set anew in either must
  // not show in the other, whichever is set first.
  const std::string_view in_game = "from the game";
  const std::string_view merged_name = "from the mod";
  game_state game = sample_game();
  // The empty OLD equals the game's name for record 2, so the rename goes in without a conflict.
  const std::vector<mod> mods = {mod_of("m", {{{techfields, 2, 0}, 0, 0, 3, "", std::string(merged_name)}})};
  const merge_result r = merge_mods(game, mods, false);
  ASSERT_EQ(r.merged.name(techfields, 2), merged_name);
  // The merged game has its own new name by now; the original gets one afterwards, in another
  // record, and neither may show in the other.
  game.set_name(techfields, 3, in_game);
  EXPECT_EQ(r.merged.name(techfields, 2), merged_name);
  EXPECT_EQ(r.merged.name(techfields, 3), "");
  EXPECT_EQ(game.name(techfields, 3), in_game);
  EXPECT_EQ(game.name(techfields, 2), "");

  // Copies of one game, each set after the other.
  game_state first = sample_game();
  game_state second = first;
  first.set_name(techfields, 4, "first");
  second.set_name(techfields, 5, "second");
  EXPECT_EQ(first.name(techfields, 4), "first");
  EXPECT_EQ(second.name(techfields, 5), "second");
  // A name set before the copy was made must outlast the new names on both sides.
  EXPECT_EQ(first.name(techfields, 1), "Say \"hi\"");
}

}  // namespace
}  // namespace vek
