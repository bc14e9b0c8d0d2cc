/*
 * Holds the catalogue arrays and the game_tables registry to figures typed in by hand. The table
 * index ties everything together: row t of the expected rows is compared with entry t of the
 * keyword, format, count and offset arrays, so the rows must stay in catalogue order. Further
 * tests derive properties from the arrays themselves, such as references pointing backwards and
 * blocks not overlapping. The registry tests then build game_tables objects and compare their
 * stores with the same rows.
 */
#include "globdata.h"
#include "catalogue.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace vek {
namespace {

// The numbers of a row depend on each other: block_len is count times rec_len, as in SHIPS with 9
// records of 36 bytes making 324. A table without a format has zero for codes, shown, rec_len and
// block_len, yet still has a count, because it holds names.
struct table_row {
  const char* keyword;
  int codes;
  // Codes of the format other than 'n'; TECHFIELDS has 8 codes, of which 7 are shown.
  int shown;
  int rec_len;
  int count;
  std::int32_t ofs;
  int block_len;
};

// Every table's keyword, format, record count, offset and block size,
// written out by hand, independently of the catalogue arrays they check.
const table_row expected[rec_t_cnt] = {
    {"GAMEVER", 0, 0, 0, 1, 0x1F7D53, 0},
    {"TECHFIELDS", 8, 7, 23, 83, 0x1FBF98, 1909},
    {"TECHNOLOGIES", 6, 5, 13, 212, 0x1FC70D, 2756},
    {"BUILDINGS", 7, 6, 19, 49, 0x1FD1D1, 931},
    {"SPECIALS", 23, 22, 47, 40, 0x1FD574, 1880},
    {"ARMOUR", 7, 6, 15, 7, 0x1FDCCC, 105},
    {"SHIELDS", 23, 22, 59, 6, 0x1FDD35, 354},
    {"WEAPONS", 14, 12, 28, 46, 0x1FDE97, 1288},
    {"COMPUTERS", 10, 9, 22, 6, 0x1FE480, 132},
    {"DRIVES", 23, 22, 46, 7, 0x1FE504, 322},
    {"UNITS", 5, 4, 12, 4, 0x1FE646, 48},
    {"FUELCELLS", 4, 3, 10, 6, 0x1FE676, 60},
    {"MODS", 6, 4, 15, 15, 0x1FE39F, 225},
    {"MODSABBREV", 0, 0, 0, 15, 0, 0},
    {"WPLURAL", 0, 0, 0, 46, 0, 0},
    {"SHIPS", 16, 14, 36, 9, 0x1FE6B2, 324},
    {"SHIPSPLURAL", 0, 0, 0, 9, 0, 0},
    {"PLANETPROD", 1, 1, 1, 5, 0x162B49, 5},
    {"PLANETFOOD", 1, 1, 1, 10, 0x1FBEB0, 10},
    {"PLANETMAINT", 1, 1, 1, 10, 0x162B4E, 10},
    {"POPSIZE", 1, 1, 1, 5, 0x1FBE9A, 5},
    {"POPENV", 1, 1, 1, 10, 0x162B7F, 10},
};

TEST(Catalogue, EveryRowMatchesTheLayout) {
  int total = 0;
  for (int t = 0; t < rec_t_cnt; ++t) {
    const auto i = static_cast<std::size_t>(t);
    const table_row& row = expected[i];
    SCOPED_TRACE(row.keyword);
    const std::string f = format[i];
    EXPECT_STREQ(directive[i], row.keyword);
    EXPECT_EQ(static_cast<int>(f.size()), row.codes);
    EXPECT_EQ(std::count_if(f.begin(), f.end(), [](char c) { return c != 'n'; }), row.shown);
    EXPECT_EQ(length(format[i]), row.rec_len);
    EXPECT_EQ(rec_count[i], row.count);
    EXPECT_EQ(rec_ofs_dos[i], row.ofs);
    EXPECT_EQ(rec_count[i] * length(format[i]), row.block_len);
    total += row.block_len;
  }
  EXPECT_EQ(total, 10374);
  // The keyword list runs one entry past the 22 tables, so index 22 is a directive but not a table
  // index.
  EXPECT_STREQ(directive[22], "END");
}

TEST(Catalogue, ReferenceCodesDesignateEarlierTables) {
  for (int t = 0; t < rec_t_cnt; ++t) {
    for (const char* f = format[static_cast<std::size_t>(t)]; *f != '\0'; ++f) {
      if (type_of(*f) != flbl) continue;
      // A reference code is the table index plus one, since a zero byte would end the format
      // string: code 4 designates table 3. The cast keeps a high byte from turning negative and
      // passing the comparison below.
      const int target = static_cast<unsigned char>(*f) - 1;
      EXPECT_LT(target, t) << directive[static_cast<std::size_t>(t)];
    }
  }
}

TEST(Catalogue, MainBlocksLieBackToBackWithoutOverlap) {
  struct span {
    std::int32_t begin, end;
  };
  std::vector<span> blocks;
  for (int t = 0; t < rec_t_cnt; ++t) {
    const auto i = static_cast<std::size_t>(t);
    const int len = rec_count[i] * length(format[i]);
    // Tables without records of their own are left out; the zero offset of some of them is no
    // position in the executable.
    if (len > 0) blocks.push_back({rec_ofs_dos[i], rec_ofs_dos[i] + len});
  }
  // Catalogue order is not file order: MODS, table 12, lies between WEAPONS and COMPUTERS, at
  // 0x1FE39F.
  std::sort(blocks.begin(), blocks.end(), [](span a, span b) { return a.begin < b.begin; });
  for (std::size_t k = 1; k < blocks.size(); ++k) EXPECT_LE(blocks[k - 1].end, blocks[k].begin);
  // Tables 1 to 12 and 15 fill 0x1FBF98 up to 0x1FE7F6 with no gap.
  std::int32_t at = 0x1FBF98;
  for (const auto& b : blocks) {
    // The five planet and population blocks lie lower and need not touch, so the gapless chain
    // starts after them.
    if (b.begin < 0x1FBF98) continue;
    EXPECT_EQ(b.begin, at);
    at = b.end;
  }
  EXPECT_EQ(at, 0x1FE7F6);
}

TEST(Catalogue, EveryTableSaysWhereItsNamesComeFrom) {
  using enum name_source;
  struct source_row {
    name_source from;
    const char* first_built_in;  // null: none built in
    const char* last_built_in;
  };
  // Written out by hand, in the order of `expected`.
  const source_row sources[rec_t_cnt] = {
      {executable, nullptr, nullptr},  // GAMEVER
      {archive, nullptr, nullptr},
      {archive, nullptr, nullptr},
      {archive, nullptr, nullptr},
      {archive, nullptr, nullptr},
      {archive, nullptr, nullptr},
      {archive, nullptr, nullptr},
      {archive, nullptr, nullptr},
      {archive, nullptr, nullptr},
      {archive, nullptr, nullptr},
      {archive, nullptr, nullptr},
      {archive, nullptr, nullptr},
      {archive, nullptr, nullptr},
      {archive, nullptr, nullptr},
      {archive, nullptr, nullptr},
      {archive, nullptr, nullptr},
      {archive, nullptr, nullptr},             // SHIPSPLURAL
      {built_in, "Ultra Poor", "Ultra Rich"},  // PLANETPROD
      {built_in, "Toxic", "Gaia"},             // PLANETFOOD
      {built_in, "Toxic", "Gaia"},             // PLANETMAINT
      {built_in, "Tiny", "Huge"},              // POPSIZE
      {built_in, "Toxic", "Gaia"},             // POPENV
  };
  for (int t = 0; t < rec_t_cnt; ++t) {
    const auto i = static_cast<std::size_t>(t);
    const source_row& row = sources[i];
    SCOPED_TRACE(expected[i].keyword);
    EXPECT_EQ(names_source(t), row.from);
    EXPECT_EQ(names_from_executable(t), row.from == executable);
    EXPECT_EQ(names_from_archive(t), row.from == archive);
    EXPECT_EQ(names_built_in(t), row.from == built_in);
    const auto list = builtin_names(t);
    if (row.first_built_in == nullptr) {
      EXPECT_TRUE(list.empty());
      continue;
    }
    // Stops the test on a wrong size, because front and back below need a list that is not empty.
    ASSERT_EQ(static_cast<int>(list.size()), expected[i].count);
    EXPECT_STREQ(list.front(), row.first_built_in);
    EXPECT_STREQ(list.back(), row.last_built_in);
  }
  EXPECT_EQ(version_table, 0);
  EXPECT_EQ(first_archive_table, 1);
  EXPECT_EQ(last_archive_table, 16);
  EXPECT_EQ(first_built_in_table, 17);
}

TEST(Registry, BuildsStoresSizedByTheCatalogue) {
  const game_tables game;
  for (int t = 0; t < rec_t_cnt; ++t) {
    const auto i = static_cast<std::size_t>(t);
    EXPECT_EQ(game.names(t).size(), expected[i].count);
    EXPECT_EQ(game.rdata(t).record_count(), expected[i].count);
    EXPECT_EQ(static_cast<int>(game.rdata(t).bytes().size()), expected[i].block_len);
    // Labels start out empty, whatever the table's record count, until generate is called.
    EXPECT_EQ(game.labels(t).max_len(), 0);
  }
}

TEST(Registry, TwoGamesHoldTheirOwnTables) {
  // What one reader writes into its game is not seen in another's.
  game_tables a;
  game_tables b;
  a.names(3).add_name("Laser");
  // Table 3 has a block of 931 bytes, so byte 0 exists; a table without a format would have none
  // to write.
  a.rdata(3).bytes()[0] = 7;
  a.labels(3).generate("W");
  EXPECT_EQ(a.names(3).get_name(0), "Laser");
  EXPECT_EQ(b.names(3).get_name(0), "");
  EXPECT_EQ(b.rdata(3).bytes()[0], 0);
  EXPECT_EQ(b.labels(3).get_label(0), nullptr);
  EXPECT_STREQ(a.labels(3).get_label(0), "W0");
}

}  // namespace
}  // namespace vek
