#include "results.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>

namespace vek {
namespace {

// Both programs print from the one table; each has its own words for a code
// that has no row, and vek-mod's must not lose the number.
struct text_case {
  err_c code;
  std::optional<std::string_view> text;
  std::string words;
};

TEST(ResultText, RowsAndCodesOfNoRow) {
  const text_case cases[] = {
      {no_error, "No error.", "No error."},
      {e_comma, "Comma expected", "Comma expected"},
      {e_version, "Unsupported VEK version specified in file.", "Unsupported VEK version specified in file."},
      {98, std::nullopt, "result 98"},
      {-1, std::nullopt, "result -1"},
  };
  for (const text_case& c : cases) {
    SCOPED_TRACE(testing::Message() << "result " << c.code);
    EXPECT_EQ(result_text(c.code), c.text);
    EXPECT_EQ(result_words(c.code), c.words);
  }
}

TEST(ResultText, TheRowOfACodeSaysWhetherItsLineHasTheLineNumber) {
  ASSERT_NE(find_result(e_comma), nullptr);
  EXPECT_TRUE(find_result(e_comma)->line_prefix);
  ASSERT_NE(find_result(e_open_exe), nullptr);
  EXPECT_FALSE(find_result(e_open_exe)->line_prefix);
  EXPECT_EQ(find_result(98), nullptr);
}

}  // namespace
}  // namespace vek
