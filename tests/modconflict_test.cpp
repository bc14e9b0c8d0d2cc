/*
 * Checks the exact text that conflict_text gives for a conflict, both open and settled. Each case
 * fills in a conflict by hand, with places that are a mod's index in the list and a line number;
 * the text shows that mod's file name instead of the index. The cases cover values, names and bit
 * rows, against the game and against an earlier mod.
 */
#include "modconflict.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vek {
namespace {

constexpr rec_t techfields = 1;
constexpr rec_t weapons = 7;

TEST(ModConflict, EachKindOfConflictReadsAsOneLine) {
  // The mods' files: the second one's name would end the line and forge
  // one of its own, were it not shown.
  std::vector<mod> mods(2);
  mods[0].file = "a.vekmod";
  mods[1].file = "b\r\nvek-mod: 0 conflicts";
  // The file name as it must be shown: a control byte becomes \x and two hex digits, so CR LF
  // reads \x0d\x0a and the text stays on one line. In quoted names a backslash is doubled as well,
  // which keeps a real one apart from such an escape.
  const std::string b = "b\\x0d\\x0avek-mod: 0 conflicts";
  using with = conflict::with;
  struct c {
    const char* what;
    conflict k;
    std::string text;  // unsettled; settled, what follows it
    // Only the ending that settling adds; the text before it must stay the same.
    std::string settled;
  };
  // For a bit row, the mask in bits selects what is shown, with places counted from the left of
  // 16. The mask 1000000010000100 selects bits 1, 9 and 14; the game's 0000000010000000 has only
  // the 9th set and so reads 010. The mask 1 selects bit 16. A record's own name follows its label
  // in quotes, but is left out when the name itself is the field in conflict.
  const c cases[] = {
      {"a value with the game, its record named",
       {.kind = with::game,
        .at = {0, 5},
        .field = {techfields, 2, 1},
        .record_name = "Star \"Gate\"\r\nvek-mod: 0 conflicts",
        .old_value = {1, ""},
        .new_value = {2, ""},
        .game = {39309, ""}},
       "a.vekmod:5: TECHFIELDS TF2 \"Star \"\"Gate\"\"\\x0d\\x0avek-mod: 0 conflicts\" 1: the game holds "
       "39309, "
       "the mod expects 1 and would set 2",
       "; settled: the mod wins over the game"},
      {"a name with the game, its bytes shown, the record not named again",
       {.kind = with::game,
        .at = {1, 4},
        .field = {techfields, 1, 0},
        .record_name = "Say \"hi\"",
        .old_value = {0, "\x1b]0;PWNED\x07"},
        .new_value = {0, "a\\b\nc"},
        .game = {0, "Say \"hi\""}},
       b + ":4: TECHFIELDS TF1 name: the game holds \"Say \"\"hi\"\"\", the mod expects "
           "\"\\x1b]0;PWNED\\x07\" "
           "and would set \"a\\\\b\\x0ac\"",
       "; settled: the mod wins over the game"},
      {"a value with an earlier mod, of a record without a name",
       {.kind = with::earlier_mod,
        .at = {1, 9},
        .field = {techfields, 0, 3},
        .old_value = {2270, ""},
        .new_value = {2600, ""},
        .game = {2270, ""},
        .earlier = {0, 4},
        .earlier_value = {2500, ""}},
       b + ":9: TECHFIELDS TF0 3: the game holds 2270, the mod expects 2270 and would set 2600, but "
           "a.vekmod:4 "
           "sets 2500",
       "; settled: the later mod wins"},
      {"a name with an earlier mod",
       {.kind = with::earlier_mod,
        .at = {0, 3},
        .field = {techfields, 0, 0},
        .old_value = {0, ""},
        .new_value = {0, "B"},
        .game = {0, ""},
        .earlier = {1, 6},
        .earlier_value = {0, "x\x1by"}},
       "a.vekmod:3: TECHFIELDS TF0 name: the game holds \"\", the mod expects \"\" and would set \"B\", "
       "but " +
           b + ":6 sets \"x\\x1by\"",
       "; settled: the later mod wins"},
      {"a bit row with an earlier mod: the rightmost bit alone",
       {.kind = with::earlier_mod,
        .at = {1, 4},
        .field = {weapons, 0, 7},
        .record_name = "Laser",
        .old_value = {0b1001100001001101, ""},
        .new_value = {0b1001100001001100, ""},
        .game = {0b1001100001001101, ""},
        .earlier = {0, 4},
        .earlier_value = {0b1001100001001101, ""},
        .bits = 1},
       b + ":4: WEAPONS #0 \"Laser\" 7 bit 16: the game holds 1, the mod expects 1 and would set 0, but "
           "a.vekmod:4 sets 1",
       "; settled: the later mod wins"},
      {"a bit row with an earlier mod: three bits, from the left",
       {.kind = with::earlier_mod,
        .at = {1, 4},
        .field = {weapons, 0, 7},
        .record_name = "Laser",
        .old_value = {0b0000000000000000, ""},
        .new_value = {0b1000000010000100, ""},
        .game = {0b0000000010000000, ""},
        .earlier = {0, 4},
        .earlier_value = {0b0000000000000000, ""},
        .bits = 0b1000000010000100},
       b + ":4: WEAPONS #0 \"Laser\" 7 bits 1, 9 and 14: the game holds 010, the mod expects 000 and would "
           "set 111, but a.vekmod:4 sets 000",
       "; settled: the later mod wins"},
  };
  for (const c& k : cases) {
    SCOPED_TRACE(k.what);
    EXPECT_EQ(conflict_text(k.k, mods), k.text);
    // A copy, as the cases are const; setting the flag alone must be enough to add the ending.
    conflict settled = k.k;
    settled.settled = true;
    EXPECT_EQ(conflict_text(settled, mods), k.text + k.settled);
  }
}

}  // namespace
}  // namespace vek
