#include "columns.h"

#include <gtest/gtest.h>

#include <string>

#include "globdata.h"

namespace vek {
namespace {

// These numbers also index directive, which the traces below use to print the table's keyword; 0
// is GAMEVER.
constexpr rec_t techfields = 1;
constexpr rec_t technologies = 2;
constexpr rec_t buildings = 3;
constexpr rec_t weapons = 7;

TEST(Columns, EachFieldHasAPlaceOfItsOwnInTheCataloguesIndex) {
  // The index is counted from the formats, the columns from the same
  // formats elsewhere: the places of every record's name and columns must
  // follow each other with neither a gap nor an overlap.
  std::size_t next = 0;
  for (rec_t t = 0; t < rec_t_cnt; ++t) {
    for (int k = 0; k < rec_count[static_cast<std::size_t>(t)]; ++k) {
      for (int c = 0; c <= static_cast<int>(columns_of(t).size()); ++c) {
        ASSERT_EQ(field_index({t, k, c}), next)
            << directive[static_cast<std::size_t>(t)] << ' ' << k << ' ' << c;
        ++next;
      }
    }
  }
  EXPECT_EQ(field_count(), next);
}

TEST(Columns, TheShownColumnsStandWhereTheCatalogueSays) {
  // TECHFIELDS: a hidden 4-byte field, then w w w d d d b.
  ASSERT_EQ(columns_of(techfields).size(), 7U);
  // Hidden fields count towards the length but get no column number: 4 + 3*2 + 3*4 + 1 = 23 bytes,
  // though there are 7 columns. Column 4, the first d, therefore stands at 4 + 3*2 = 10.
  EXPECT_EQ(record_length(techfields), 23);
  const column& c4 = column_of(techfields, 4);
  EXPECT_EQ(c4.at, 10);
  EXPECT_EQ(c4.size, 4);
  EXPECT_EQ(c4.kind, fdec);
  // WEAPONS: two hidden fields before column 1; column 7 a bit row at 18.
  EXPECT_EQ(column_of(weapons, 1).at, 8);
  EXPECT_EQ(column_of(weapons, 7).at, 18);
  EXPECT_EQ(column_of(weapons, 7).kind, fbin);
  EXPECT_EQ(column_of(buildings, 2).kind, flbl);
  // A value stays within its field, little-endian, the neighbours untouched.
  byte rec[23] = {};
  // The field takes bytes 10 to 13, lowest byte first, so 0x44 lands at 10 and 0x11 at 13. Bytes 9
  // and 14 belong to the neighbours and must stay 0.
  set_value_in(rec, c4, 0x11223344U);
  EXPECT_EQ(rec[9], 0);
  EXPECT_EQ(rec[10], 0x44);
  EXPECT_EQ(rec[13], 0x11);
  EXPECT_EQ(rec[14], 0);
  EXPECT_EQ(value_in(rec, c4), 0x11223344U);
}

// One text read into a column. When rc is an error, value and written are not looked at, so those
// rows hold 0 and nullptr there.
struct value_case {
  rec_t table;
  int column;
  const char* text;
  err_c rc;
  dword value;
  const char* written;  // as extraction writes the value, when read
};

TEST(Columns, ValuesAreReadAsTheScriptReaderJudgesThemAndWrittenAsExtractionDoes) {
  // A number may carry leading zeros but a label may not: "0007" reads as 7, while "TF07" is
  // unknown. TECHFIELDS has labels up to TF82, so 83 is accepted as a number and written back
  // bare, yet "TF83" is refused. The limit of a reference is its two-byte field, 65535, and not
  // the count of records.
  const value_case cases[] = {
      // Decimals of 1, 2 and 4 bytes: the largest, one more, leading zeros.
      {techfields, 7, "255", no_error, 255, "255"},
      {techfields, 7, "256", e_value_too_large, 0, nullptr},
      {techfields, 7, "000000000000000000000000255", no_error, 255, "255"},
      {techfields, 1, "65535", no_error, 65535, "65535"},
      {techfields, 1, "65536", e_value_too_large, 0, nullptr},
      {techfields, 4, "4294967295", no_error, 4294967295U, "4294967295"},
      {techfields, 4, "4294967296", e_value_too_large, 0, nullptr},
      {techfields, 4, "99999999999999999999999999999", e_value_too_large, 0, nullptr},
      {techfields, 4, "0", no_error, 0, "0"},
      {techfields, 4, "", e_decimal, 0, nullptr},
      {techfields, 4, "12a", e_decimal, 0, nullptr},
      {techfields, 4, "-1", e_decimal, 0, nullptr},
      {techfields, 4, "+1", e_decimal, 0, nullptr},
      {techfields, 4, "TF1", e_decimal, 0, nullptr},
      // Bit rows: 16 digits, the highest bit first; leading zeros count not.
      {weapons, 7, "1000000000000001", no_error, 0x8001, "1000000000000001"},
      {weapons, 7, "11", no_error, 3, "0000000000000011"},
      {weapons, 7, "00000000000000000001", no_error, 1, "0000000000000001"},
      {weapons, 7, "10000000000000000", e_value_too_large, 0, nullptr},
      {weapons, 7, "102", e_flags, 0, nullptr},
      {weapons, 7, "", e_flags, 0, nullptr},
      // References: a label extraction gives, or a number.
      {buildings, 2, "TF7", no_error, 7, "TF7"},
      {buildings, 2, "TF82", no_error, 82, "TF82"},
      {buildings, 2, "7", no_error, 7, "TF7"},
      {buildings, 2, "0007", no_error, 7, "TF7"},
      {buildings, 2, "83", no_error, 83, "83"},
      {buildings, 2, "65535", no_error, 65535, "65535"},
      {buildings, 2, "65536", e_value_too_large, 0, nullptr},
      {buildings, 2, "TF83", e_unknown_label, 0, nullptr},
      {buildings, 2, "TF07", e_unknown_label, 0, nullptr},
      {buildings, 2, "tf7", e_unknown_label, 0, nullptr},
      {buildings, 2, "TF", e_unknown_label, 0, nullptr},
      {buildings, 2, "Tech7", e_unknown_label, 0, nullptr},
      {buildings, 2, "7x", e_label_or_decimal, 0, nullptr},
      // GAMEVER's record has no label: its references are numbers only.
      {technologies, 2, "0", no_error, 0, "0"},
      {technologies, 2, "5", no_error, 5, "5"},
      {technologies, 2, "Ver", e_unknown_label, 0, nullptr},
  };
  for (const value_case& k : cases) {
    SCOPED_TRACE(testing::Message() << directive[static_cast<std::size_t>(k.table)] << " column " << k.column
                                    << " \"" << k.text << "\"");
    const column& c = column_of(k.table, k.column);
    // A start value that no row expects, so a reader that returns success without storing anything
    // is caught, also where the value is 0.
    dword v = 12345;
    EXPECT_EQ(read_value(c, k.text, v), k.rc);
    if (k.rc != no_error) continue;
    EXPECT_EQ(v, k.value);
    EXPECT_EQ(value_text(c, v), k.written);
    // What is written reads back as the same value.
    dword again = 0;
    // The text itself may change on the way, as "7" is written "TF7"; only the value has to
    // survive.
    EXPECT_EQ(read_value(c, value_text(c, v), again), no_error);
    EXPECT_EQ(again, v);
  }
}

TEST(Columns, RecordsAreNamedByTheirLabelOrNumber) {
  // A table whose records have labels names them so; others, like BUILDINGS here, fall back to #
  // and the record number, counted from 0.
  EXPECT_EQ(record_text(techfields, 12), "TF12");
  EXPECT_EQ(record_text(technologies, 211), "Tech211");
  EXPECT_EQ(record_text(buildings, 0), "#0");
  EXPECT_EQ(record_text(0, 0), "#0");
  struct c {
    rec_t table;
    const char* text;
    std::optional<int> record;
  };
  // The number after # must be below the table's record count: 82 is the last of TECHFIELDS and 48
  // the last of BUILDINGS. A label counts only in its own table and only as extraction spells it,
  // and a number too large for an int is refused rather than wrapped.
  const c cases[] = {
      {techfields, "TF0", 0},
      {techfields, "TF82", 82},
      {techfields, "TF83", std::nullopt},
      {techfields, "TF012", std::nullopt},
      {techfields, "#12", 12},
      {techfields, "#82", 82},
      {techfields, "#83", std::nullopt},
      {buildings, "#48", 48},
      {buildings, "#49", std::nullopt},
      {buildings, "#", std::nullopt},
      {buildings, "#-1", std::nullopt},
      {buildings, "#1x", std::nullopt},
      {buildings, "TF1", std::nullopt},
      {buildings, "#99999999999", std::nullopt},
      {technologies, "Tech211", 211},
      {technologies, "Tech212", std::nullopt},
      {technologies, "TF1", std::nullopt},
      {technologies, "", std::nullopt},
  };
  for (const c& k : cases) {
    SCOPED_TRACE(k.text);
    EXPECT_EQ(read_record(k.table, k.text), k.record);
  }
}

TEST(Columns, KeywordsAndQuotedNames) {
  EXPECT_EQ(table_of("GAMEVER"), 0);
  EXPECT_EQ(table_of("WEAPONS"), weapons);
  EXPECT_EQ(table_of("POPENV"), 21);
  // The match is exact, in case and in length, and END is no table although it is written like
  // one.
  EXPECT_EQ(table_of("END"), std::nullopt);
  EXPECT_EQ(table_of("weapons"), std::nullopt);
  EXPECT_EQ(table_of("WEAPONS "), std::nullopt);
  EXPECT_EQ(quoted(""), "\"\"");
  EXPECT_EQ(quoted("Say \"hi\""), "\"Say \"\"hi\"\"\"");
  // Each quote inside is doubled and a line break passes through unchanged.
  EXPECT_EQ(quoted("\"\n\""), "\"\"\"\n\"\"\"");
  EXPECT_EQ(quoted("\"\""), "\"\"\"\"\"\"");
  // Qualified because a std::string argument also brings namespace std into the lookup, where
  // std::quoted could compete. The quote in the middle of a longer text checks that the stretches
  // on both sides are copied whole.
  EXPECT_EQ(vek::quoted(std::string(40, 'a') + "\"" + std::string(20, 'b')),
            "\"" + std::string(40, 'a') + "\"\"" + std::string(20, 'b') + "\"");
  // The switch lies between tables 16 and 17.
  EXPECT_FALSE(names_built_in(16));
  EXPECT_TRUE(names_built_in(17));
  EXPECT_TRUE(names_built_in(21));
}

}  // namespace
}  // namespace vek
