#include "table.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "globdata.h"
#include "main.h"
#include "test_util.h"

namespace vek {
namespace {

std::size_t at(int i) { return static_cast<std::size_t>(i); }

struct snapshot {
  std::vector<std::vector<byte>> blocks;
  std::vector<std::vector<std::string>> names;
};

snapshot take() {
  snapshot s;
  for (int t = 0; t < rec_t_cnt; ++t) {
    const auto b = rdata[at(t)]->bytes();
    s.blocks.emplace_back(b.begin(), b.end());
    std::vector<std::string> n;
    n.reserve(static_cast<std::size_t>(rec_count[at(t)]));
    for (int k = 0; k < rec_count[at(t)]; ++k) n.emplace_back(names[at(t)]->get_name(k));
    s.names.push_back(n);
  }
  return s;
}

/// Fills every store with pseudo-random content, as extraction would have.
void fill_stores(unsigned seed) {
  std::mt19937 rng(seed);
  for (int t = 0; t < rec_t_cnt; ++t) {
    for (auto& b : rdata[at(t)]->bytes()) b = static_cast<byte>(rng());
    for (int k = 0; k < rec_count[at(t)]; ++k) {
      std::string name = "N" + std::to_string(rng() % 1000);
      if (k % 7 == 1) name += "\"q\"\n/ [END] ;,:\xFF";
      if (k % 11 == 2) name.clear();
      names[at(t)]->add_name(name);
    }
    labels[at(t)]->generate(std_label[at(t)]);
  }
}

TEST(TableRoundTrip, EverySectionReadsBackToTheSameStores) {
  test::temp_dir dir;
  const std::string script = dir.file("s.txt");
  init_glob();
  fill_stores(7);
  const snapshot before = take();
  {
    output out(script.c_str());
    out.put_text("%version=0.3\n/x");
    for (int t = 0; t < rec_t_cnt; ++t) Table(t).store(out);
    ASSERT_TRUE(out.close());
  }
  deinit_glob();

  init_glob();
  constexpr byte untouched = 0xA5;
  for (int t = 0; t < rec_t_cnt; ++t)
    for (auto& b : rdata[at(t)]->bytes()) b = untouched;
  {
    input in(script.c_str());
    line_num = 0;
    for (int t = 0; t < rec_t_cnt; ++t) ASSERT_EQ(Table(t).load(in), no_error) << directive[at(t)];
  }
  const snapshot after = take();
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
        EXPECT_EQ(labels[at(t)]->find(label.c_str(), rec_count[at(t)]), k);
      }
    }
  }
  deinit_glob();
}

TEST(TableRoundTrip, RecordsWithoutLabelBesideLabelledOnes) {
  // A label token whose first byte is NUL gives a record without label; such
  // records beside labelled ones are written so that they read back the same.
  using namespace std::string_literals;
  std::string section =
      "[UNITS]\n\0x : \"a\",1,2,3,4;\nab\0c: \"b\",5,6,7,8;\n\"c\",0,0,0,0;\n\"d\",0,0,0,0;\n[END]\n"s;
  init_glob();
  {
    input in(section);
    ASSERT_EQ(Table(10).load(in), no_error);
  }
  EXPECT_EQ(labels[10]->get_label(0), nullptr);
  EXPECT_STREQ(labels[10]->get_label(1), "ab");
  std::string written;
  {
    output out(written);
    Table(10).store(out);
    ASSERT_TRUE(out.close());
  }
  EXPECT_EQ(written.substr(0, written.find("[END]")),
            "\r\n[UNITS]\r\n"
            "     \"a\",    1,    2,    3,    4;\r\n"
            "ab : \"b\",    5,    6,    7,    8;\r\n"
            "     \"c\",    0,    0,    0,    0;\r\n"
            "     \"d\",    0,    0,    0,    0;\r\n");
  deinit_glob();
  init_glob();
  input again(written);
  ASSERT_EQ(Table(10).load(again), no_error);
  EXPECT_EQ(labels[10]->get_label(0), nullptr);
  EXPECT_STREQ(labels[10]->get_label(1), "ab");
  deinit_glob();
}

}  // namespace
}  // namespace vek
