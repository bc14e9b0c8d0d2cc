#include "table.h"

#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "filebuf.h"
#include "globdata.h"
#include "input.h"
#include "output.h"
#include "script.h"
#include "test_util.h"

namespace vek {
namespace {

struct snapshot {
  std::vector<std::vector<byte>> blocks;
  std::vector<std::vector<std::string>> names;
  bool operator==(const snapshot&) const = default;
};

snapshot take(const game_tables& game) {
  snapshot s;
  for (int t = 0; t < rec_t_cnt; ++t) {
    const auto b = game.rdata(t).bytes();
    s.blocks.emplace_back(b.begin(), b.end());
    std::vector<std::string> n;
    n.reserve(static_cast<std::size_t>(rec_count[at(t)]));
    for (int k = 0; k < rec_count[at(t)]; ++k) n.emplace_back(game.names(t).get_name(k));
    s.names.push_back(n);
  }
  return s;
}

/// Fills every store with pseudo-random content, as extraction would have.
void fill_stores(game_tables& game, unsigned seed) {
  std::mt19937 rng(seed);
  for (int t = 0; t < rec_t_cnt; ++t) {
    for (auto& b : game.rdata(t).bytes()) b = static_cast<byte>(rng());
    for (int k = 0; k < rec_count[at(t)]; ++k) {
      std::string name = "N" + std::to_string(rng() % 1000);
      if (k % 7 == 1) name += "\"q\"\n/ [END] ;,:\xFF";
      if (k % 11 == 2) name.clear();
      game.names(t).add_name(name);
    }
    game.labels(t).generate(std_label[at(t)]);
  }
}

TEST(TableRoundTrip, EverySectionReadsBackToTheSameStores) {
  test::temp_dir dir;
  const std::string script = dir.file("s.txt");
  auto written_game = std::make_unique<game_tables>();
  fill_stores(*written_game, 7);
  const snapshot before = take(*written_game);
  {
    const test::open_file f(script, open_mode::write);
    output out(f.fd());
    out.put_text("%version=0.3\n/x");
    for (int t = 0; t < rec_t_cnt; ++t) Table(*written_game, t).store(out);
    ASSERT_TRUE(out.close());
  }
  written_game.reset();

  game_tables game;
  constexpr byte untouched = 0xA5;
  for (int t = 0; t < rec_t_cnt; ++t)
    for (auto& b : game.rdata(t).bytes()) b = untouched;
  {
    const test::open_file f(script, open_mode::read);
    input in(f.fd());
    for (int t = 0; t < rec_t_cnt; ++t) ASSERT_EQ(Table(game, t).load(in), no_error) << directive[at(t)];
  }
  const snapshot after = take(game);
  for (int t = 0; t < rec_t_cnt; ++t) {
    SCOPED_TRACE(directive[at(t)]);
    EXPECT_EQ(after.names[at(t)], before.names[at(t)]);
    // Shown fields come back; bytes the script does not carry keep theirs.
    const int len = length(format[at(t)]);
    for (int k = 0; k < rec_count[at(t)]; ++k) {
      int ofs = 0;
      for (const char* f = format[at(t)]; *f != '\0'; ++f) {
        for (int i = 0; i < size_of(*f); ++i) {
          const auto pos = at(k * len + ofs + i);
          EXPECT_EQ(after.blocks[at(t)][pos], type_of(*f) == fnone ? untouched : before.blocks[at(t)][pos]);
        }
        ofs += size_of(*f);
      }
    }
    if (std_label[at(t)] != nullptr) {
      for (int k = 0; k < rec_count[at(t)]; ++k) {
        const std::string label = std_label[at(t)] + std::to_string(k);
        EXPECT_EQ(game.labels(t).find(label.c_str(), rec_count[at(t)]), k);
      }
    }
  }
}

TEST(TableRoundTrip, RecordsWithoutLabelBesideLabelledOnes) {
  // A label token whose first byte is NUL gives a record without label; such
  // records beside labelled ones are written so that they read back the same.
  using namespace std::string_literals;
  std::string section =
      "[UNITS]\n\0x : \"a\",1,2,3,4;\nab\0c: \"b\",5,6,7,8;\n\"c\",0,0,0,0;\n\"d\",0,0,0,0;\n[END]\n"s;
  auto game = std::make_unique<game_tables>();
  {
    input in(section);
    ASSERT_EQ(Table(*game, 10).load(in), no_error);
  }
  EXPECT_EQ(game->labels(10).get_label(0), nullptr);
  EXPECT_STREQ(game->labels(10).get_label(1), "ab");
  std::string written;
  {
    output out(written);
    Table(*game, 10).store(out);
    ASSERT_TRUE(out.close());
  }
  EXPECT_EQ(written.substr(0, written.find("[END]")),
            "\r\n[UNITS]\r\n"
            "     \"a\",    1,    2,    3,    4;\r\n"
            "ab : \"b\",    5,    6,    7,    8;\r\n"
            "     \"c\",    0,    0,    0,    0;\r\n"
            "     \"d\",    0,    0,    0,    0;\r\n");
  game = std::make_unique<game_tables>();
  input again(written);
  ASSERT_EQ(Table(*game, 10).load(again), no_error);
  EXPECT_EQ(game->labels(10).get_label(0), nullptr);
  EXPECT_STREQ(game->labels(10).get_label(1), "ab");
}

TEST(TableRead, ANameNoGameCanStoreIsRefusedWithNoGameToCompareWith) {
  // Read with no game now beside it (a test, a fuzzer, a script compared
  // with nothing), a name still may not hold what the game files cannot:
  // refused on the line where its record starts, the whole record's fault.
  using namespace std::string_literals;
  struct example {
    const char* what;
    std::string name;
    err_c rc;
  };
  const example cases[] = {
      {"a NUL byte", "Ultra\0Poor"s, e_name_nul},
      {"U+FFFD in UTF-8", "Ultra \xEF\xBF\xBD", e_name_damaged},
      {"plain bytes of a code page", "Ultra \x82", no_error},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string section =
        "[PLANETPROD]\n\"A\", 0;\n\n\"" + c.name + "\",\n 1;\n\"C\", 2;\n\"D\", 3;\n\"E\", 4;\n[END]\n";
    game_tables game;
    input in(section);
    Table table(game, 17);
    EXPECT_EQ(table.load(in), c.rc);
    if (c.rc != no_error) {
      EXPECT_EQ(table.error_line(), 3U);
    }
  }
}

// ---- The reader's fast path against its general path -----------------------
// A record line is read in one pass over the bytes read ahead whenever it
// can be; a fill of the buffer that ends inside it, or a CR anywhere in it,
// sends it the general way. Either way the result must be the same.

struct script_read {
  err_c rc;
  dword line;
  snapshot stores;
  std::vector<std::string> labels;  // "\x01" for none
  bool operator==(const script_read&) const = default;
};

script_read parse_script(const std::string& text) {
  game_tables game;
  script_read r{};
  {
    input in(text);
    r.rc = check_version(in);
    r.line = in.line_num;
    if (r.rc == no_error) {
      const parse_result read = parse_tables(in, game, nullptr);
      r.rc = read.rc;
      r.line = read.line;
    }
  }
  r.stores = take(game);
  for (int t = 0; t < rec_t_cnt; ++t) {
    for (int k = 0; k < rec_count[at(t)]; ++k) {
      const char* l = game.labels(t).get_label(k);
      r.labels.emplace_back(l == nullptr ? "\x01" : l);
    }
  }
  return r;
}

/// A whole script of pseudo-random stores, with CR LF line ends.
std::string sample_script(unsigned seed) {
  game_tables game;
  fill_stores(game, seed);
  std::string text;
  {
    output out(text);
    out.put_text("%version=0.3\n/x");
    for (int t = 0; t < rec_t_cnt; ++t) Table(game, t).store(out);
    out.close();
  }
  return text;
}

/// `text` with a comment line after its first line that moves byte `at`
/// of it to the last place of the first fill of the buffer.
std::string with_fill_ending_at(const std::string& text, std::size_t at) {
  const std::size_t first = text.find('\n') + 1;
  const std::size_t pad = file_buf::buf_size - 1 - at + first - 3;  // "/", the pad, CR LF
  return text.substr(0, first) + "/" + std::string(pad - 1, 'p') + "\r\n" + text.substr(first);
}

TEST(ReaderPaths, EveryFillBoundaryInsideRecordsGivesTheSameStores) {
  const std::string text = sample_script(11);
  ASSERT_LT(text.size(), file_buf::buf_size - 200);
  // Some damaged scripts too: the error and its line must not move either.
  const std::size_t weapons = text.find("[WEAPONS]");
  std::string bad_digit = text;
  bad_digit[text.find(',', weapons + 40) + 3] = 'x';
  std::string long_label = text;
  long_label.insert(text.find("TF3 "), "ABCDEFGH");
  std::string too_large = text;  // the last field of TECHFIELDS is a byte
  too_large.insert(text.find(";\r\n", text.find("[TECHFIELDS]")), "9999");
  // The third field of BUILDINGS' first record (its name is plain) names
  // a label that TECHFIELDS lacks.
  std::string unknown_label = text;
  const std::size_t ref = text.find(',', text.find("\",", text.find("[BUILDINGS]")) + 2);
  unknown_label.replace(ref + 1, text.find(',', ref + 1) - ref - 1, "Nope");
  const std::string scripts[] = {text, bad_digit, long_label, too_large, unknown_label};
  const err_c expected[] = {no_error, e_decimal, e_colon, e_value_too_large, e_unknown_label};
  for (std::size_t i = 0; i < std::size(scripts); ++i) {
    const std::string& script = scripts[i];
    const script_read whole = parse_script(script);
    ASSERT_EQ(whole.rc, expected[i]);
    // The records at the start of sections with labels, references, bit
    // rows, long names and doubled quotes, every byte of them in turn.
    for (const char* section : {"[TECHFIELDS]", "[BUILDINGS]", "[WEAPONS]", "[SHIPS]"}) {
      const std::size_t from = script.find(section);
      for (std::size_t at = from; at < from + 400 && at < script.size(); ++at) {
        SCOPED_TRACE(std::string(section) + " +" + std::to_string(at - from));
        const script_read shifted = parse_script(with_fill_ending_at(script, at));
        ASSERT_EQ(shifted.rc, whole.rc);
        ASSERT_EQ(shifted.line, whole.line + 1);  // the comment line added
        ASSERT_TRUE(shifted.stores == whole.stores && shifted.labels == whole.labels);
      }
    }
  }
}

TEST(ReaderPaths, CrBytesAnywhereCountAsNotThere) {
  const std::string text = sample_script(5);
  std::string lf_only;
  for (const char c : text) {
    if (c != '\r') lf_only += c;
  }
  // Damaged too: a byte gone at a pseudo-random place gives some error,
  // which must stay the same error on the same line.
  std::mt19937 rng(3);
  std::vector<std::string> scripts = {lf_only};
  for (int i = 0; i < 6; ++i) {
    std::string damaged = lf_only;
    damaged.erase(1000 + rng() % (damaged.size() - 1000), 1);
    scripts.push_back(damaged);
  }
  for (const std::string& script : scripts) {
    const script_read plain = parse_script(script);
    for (const unsigned every : {1U, 2U, 7U, 40U}) {
      SCOPED_TRACE("a CR after about every " + std::to_string(every) + " bytes");
      std::string with_cr;
      for (const char c : script) {
        with_cr += c;
        if (rng() % every == 0) with_cr += (rng() % 4 == 0) ? "\r\r" : "\r";
      }
      const script_read got = parse_script(with_cr);
      EXPECT_EQ(got.rc, plain.rc);
      EXPECT_EQ(got.line, plain.line);
      EXPECT_TRUE(got.stores == plain.stores && got.labels == plain.labels);
    }
  }
}

}  // namespace
}  // namespace vek
