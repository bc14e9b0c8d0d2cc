#include "labels.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vek {
namespace {

TEST(LabelsGenerate, PrefixAndRecordNumber) {
  Labels l(212);
  l.generate("Tech");
  EXPECT_STREQ(l.get_label(0), "Tech0");
  EXPECT_STREQ(l.get_label(211), "Tech211");
  EXPECT_EQ(l.find("Tech12", 212), 12);
  EXPECT_EQ(l.find("tech12", 212), 212);
  EXPECT_EQ(l.find("Tech12", 12), 12);  // entries from the limit on are not looked at
  EXPECT_EQ(l.find(nullptr, 212), 212);
  EXPECT_EQ(l.max_len(), 7);
}

TEST(LabelsGenerate, NullPrefixGivesNoLabels) {
  Labels l(4);
  l.generate(nullptr);
  for (int k = 0; k < 4; ++k) EXPECT_EQ(l.get_label(k), nullptr);
  EXPECT_EQ(l.find("x", 4), 4);
  EXPECT_EQ(l.max_len(), 0);
}

TEST(LabelsAdd, DuplicatesAreRefusedAndAbsentEntriesAlwaysAccepted) {
  Labels l(5);
  EXPECT_EQ(l.add_label("TF7"), no_error);
  EXPECT_EQ(l.add_label(std::nullopt), no_error);
  EXPECT_EQ(l.add_label("TF7"), e_duplicate_label);
  EXPECT_EQ(l.add_label(std::nullopt), no_error);
  EXPECT_EQ(l.add_label("tf7"), no_error);
  EXPECT_STREQ(l.get_label(0), "TF7");
  EXPECT_EQ(l.get_label(1), nullptr);
  EXPECT_EQ(l.get_label(2), nullptr);  // the refused duplicate took no place
  EXPECT_STREQ(l.get_label(3), "tf7");
  EXPECT_EQ(l.get_label(4), nullptr);  // not yet set
  EXPECT_EQ(l.get_label(-1), nullptr);
  EXPECT_EQ(l.find("tf7", 5), 3);
}

TEST(LabelsFind, EveryLabelOfAFullTableAndNothingElse) {
  // Many short labels that differ in one character: neighbours in any
  // hashing, so a lookup must compare and go on rather than stop early.
  constexpr int count = 212;
  Labels l(count);
  std::vector<std::string> added;
  for (int k = 0; k < count; ++k) {
    added.push_back(std::string(static_cast<std::size_t>(1 + k % 8), 'a') + static_cast<char>('A' + k / 8));
    ASSERT_EQ(l.add_label(added.back()), no_error);
  }
  for (int k = 0; k < count; ++k) {
    const char* label = added[static_cast<std::size_t>(k)].c_str();
    EXPECT_EQ(l.find(label, count), k) << label;
    EXPECT_EQ(l.find(label, k), k) << label;  // not below the limit: not found
    EXPECT_EQ(l.add_label(added[static_cast<std::size_t>(k)]), e_duplicate_label);
  }
  for (const char* missing : {"", "a", "aA0", "aaaaaaaaaA", "b"})
    EXPECT_EQ(l.find(missing, count), count) << missing;
}

TEST(LabelsMaxLen, NotCapped) {
  Labels l(2);
  EXPECT_EQ(l.add_label("ABCDEFGH"), no_error);
  EXPECT_EQ(l.add_label("A"), no_error);
  EXPECT_EQ(l.max_len(), 8);
}

TEST(LabelsAdd, MoreThanTheRecordsIsHarmless) {
  Labels l(1);
  EXPECT_EQ(l.add_label("A"), no_error);
  EXPECT_EQ(l.add_label("B"), no_error);
  EXPECT_STREQ(l.get_label(0), "A");
  EXPECT_EQ(l.get_label(1), nullptr);
}

}  // namespace
}  // namespace vek
