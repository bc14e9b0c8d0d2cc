#include "record.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "globdata.h"
#include "table.h"
#include "test_util.h"

namespace vek {
namespace {

/// A fresh game for each test.
class Stores : public testing::Test {
 protected:
  void SetUp() override {
    game = std::make_unique<game_tables>();
    game->labels(1).generate("TF");
  }
  void TearDown() override { game.reset(); }

  /// Sets the shown fields of record `n` of table `t` from `values`, in
  /// format order.
  void set_fields(int t, int n, const std::vector<dword>& values) {
    data_port p = game->rdata(t).request_port(n);
    std::size_t k = 0;
    for (const char* f = format[static_cast<std::size_t>(t)]; *f != '\0'; ++f) {
      if (type_of(*f) == fnone) {
        p.seek(size_of(*f));
      } else {
        p.upload(values.at(k++), size_of(*f));
      }
    }
    ASSERT_EQ(k, values.size());
  }

  /// The bytes that `write` puts into a script file.
  std::string written(const std::function<void(output&)>& write) const {
    const std::string name = dir.file("s.txt");
    {
      // The block ends the life of `out` first and then of `f`, so the file is closed before it is
      // read back.
      const test::open_file f(name, open_mode::write);
      output out(f.fd());
      write(out);
      EXPECT_TRUE(out.close());
    }
    return test::read_file(name);
  }

  std::unique_ptr<game_tables> game;
  test::temp_dir dir;
};

struct example {
  const char* what;
  int table;
  int record;
  // Record 7 can get a name only after seven others, hence the empty strings in front of it.
  std::vector<std::string> names;  // names of records 0, 1, ... of the table
  std::vector<dword> values;
  int name_width;
  int label_width;
  std::string line;  // the whole line the writer must produce, spelt out by hand
};

TEST_F(Stores, LinesOfSampleRecordsSpeltOutByHand) {
  const example cases[] = {
      {"TECHFIELDS record 7",
       1,
       7,
       {"", "", "", "", "", "", "", "Example field"},
       {1, 250, 3, 0, 70000, 4294967295U, 12},
       16,
       4,
       "TF7  : \"Example field\"   ,    1,  250,    3,         0,     70000,4294967295, 12;"},
      {"TECHNOLOGIES record 5",
       2,
       5,
       {"", "", "", "", "", "Example tech"},
       {250, 12, 3, 0, 1500},
       16,
       7,
       "Tech5   : \"Example tech\"    ,  250,      12,  3,    0, 1500;"},
      {"BUILDINGS with a label reference",
       3,
       0,
       {"Example building"},
       {2, 7, 100000, 25, 1, 0},
       16,
       0,
       "\"Example building\",    2,     TF7,    100000,   25,  1,         0;"},
      {"BUILDINGS with quotes and a numeric reference",
       3,
       1,
       {"", "Say \"hi\""},
       {2, 200, 100000, 25, 1, 0},
       16,
       0,
       "\"Say \"\"hi\"\"\"      ,    2,     200,    100000,   25,  1,         0;"},
      {"WEAPONS with bit rows",
       7,
       0,
       {"Example weapon"},
       {10, 7, 1, 2, 300, 40, 5, 0, 0, 3, 4, 65535},
       16,
       0,
       "\"Example weapon\"  ,   10,     TF7,  1,  2,  300,   40,0000000000000101,    0,    0,  3,  "
       "4,1111111111111111;"},
      {"empty name", 13, 0, {""}, {}, 5, 0, "\"\"     ;"},
      {"name longer than the column",
       14,
       0,
       {std::string(45, 'x')},
       {},
       40,
       0,
       "\"" + std::string(45, 'x') + "\";"},
      {"SHIPS ends after its last shown field",
       15,
       0,
       {"S"},
       {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 65535},
       1,
       0,
       "\"S\",    1,    2,    3,    4,    5,    6,    7,    8,    9,   10,   11,   12,   13,65535;"},
      // The column counts a doubled quote as two characters and a line end
      // as one, though it is written as CR LF.
      {"name column counts characters, not bytes", 14, 0, {"a\nb\"c"}, {}, 10, 0, "\"a\r\nb\"\"c\"    ;"},
      {"quote and line end after a plain word and in the last bytes",
       14,
       0,
       {"abcdefghijklmno\"p\nq\""},
       {},
       0,
       0,
       "\"abcdefghijklmno\"\"p\r\nq\"\"\";"},
      {"name too long to write in one piece",
       14,
       0,
       {std::string(2100, '"') + "x\n"},
       {},
       0,
       0,
       "\"" + std::string(4200, '"') + "x\r\n\";"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TearDown();
    SetUp();
    if (c.table == 2) game->labels(2).generate("Tech");
    for (const auto& n : c.names) game->names(c.table).add_name(n);
    set_fields(c.table, c.record, c.values);
    EXPECT_EQ(
        written([&](output& o) { Record(*game, c.table, c.record).store(o, c.name_width, c.label_width); }),
        c.line + "\r\n");
  }
}

TEST_F(Stores, LabelColumnWithAbsentAndWideLabels) {
  game->labels(14) = Labels(rec_count[14]);
  ASSERT_EQ(game->labels(14).add_label(std::nullopt), no_error);
  ASSERT_EQ(game->labels(14).add_label("Wide1234"), no_error);
  game->names(14).add_name("a");
  game->names(14).add_name("b");
  EXPECT_EQ(written([this](output& o) {
              for (int n = 0; n < 2; ++n) Record(*game, 14, n).store(o, 3, 4);
            }),
            "       \"a\"  ;\r\n"
            "Wide1234 : \"b\"  ;\r\n");
}

TEST_F(Stores, ReferenceToALabelTooLongForOnePiece) {
  const std::string prefix(3000, 'L');
  game->labels(1).generate(prefix.c_str());
  game->names(11).add_name("F");
  set_fields(11, 0, {7, 9, 5});
  EXPECT_EQ(written([this](output& o) { Record(*game, 11, 0).store(o, 1, 0); }),
            "\"F\",    7," + prefix + "9,    5;\r\n");
}

TEST_F(Stores, LinesAcrossTheBuffersEndComeOutWhole) {
  // One record written so many times that the buffer is written out in the
  // middle of lines at many different places in them.
  game->names(7).add_name("A \"weapon\" name\nof two lines");
  set_fields(7, 0, {10, 7, 1, 2, 300, 40, 5, 0, 0, 3, 4, 65535});
  const std::string one = written([this](output& o) { Record(*game, 7, 0).store(o, 30, 0); });
  const std::size_t times = 3 * file_buf::buf_size / one.size();
  std::string want;
  for (std::size_t k = 0; k < times; ++k) want += one;
  EXPECT_EQ(written([&](output& o) {
              for (std::size_t k = 0; k < times; ++k) Record(*game, 7, 0).store(o, 30, 0);
            }),
            want);
}

TEST_F(Stores, PlanetProdSection) {
  for (const char* n : {"Ultra Poor", "Poor", "Abundant", "Rich", "Ultra Rich"}) game->names(17).add_name(n);
  for (int k = 0; k < 5; ++k) set_fields(17, k, {static_cast<dword>(k)});
  EXPECT_EQ(written([this](output& o) { Table(*game, 17).store(o); }),
            "\r\n"
            "[PLANETPROD]\r\n"
            "\"Ultra Poor\",  0;\r\n"
            "\"Poor\"      ,  1;\r\n"
            "\"Abundant\"  ,  2;\r\n"
            "\"Rich\"      ,  3;\r\n"
            "\"Ultra Rich\",  4;\r\n"
            "[END]\r\n");
}

TEST_F(Stores, ReferencesWithoutLabelAreNumbers) {
  game->names(1).add_name("x");
  game->labels(1) = Labels(rec_count[1]);
  ASSERT_EQ(game->labels(1).add_label(std::nullopt), no_error);
  ASSERT_EQ(game->labels(1).add_label("Two"), no_error);
  game->names(3).add_name("B");
  set_fields(3, 0, {0, 0, 0, 0, 0, 0});
  set_fields(3, 1, {0, 1, 0, 0, 0, 0});
  set_fields(3, 2, {0, 83, 0, 0, 0, 0});
  std::string got = written([this](output& o) {
    for (int n = 0; n < 3; ++n) Record(*game, 3, n).store(o, 1, 0);
  });
  EXPECT_EQ(got,
            "\"B\",    0,       0,         0,    0,  0,         0;\r\n"
            "\"\" ,    0,     Two,         0,    0,  0,         0;\r\n"
            "\"\" ,    0,      83,         0,    0,  0,         0;\r\n");
}

}  // namespace
}  // namespace vek
