// Every result a run can end with: its code, whether its line starts with
// the script's line number ("Line 7: "), and its text. This is the one
// list of them and the one place a result's text is looked up: the result
// codes and the table of texts below are both made from it, so that no code
// can be without its line. Both programs print from here, each with its
// own words for a code of no row.
//
// Invariants:
// - each code stands once (checked when compiled, below);
// - a text is what players and their batch files see: changing one
//   changes the program's interface.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

// clang-format off
#define VEK_RESULTS(row) \
  row(no_error, 0, false, "No error.")                                                               \
  row(e_label_or_name, 1, true, "Label or name expected")                                            \
  row(e_wrong_label, 2, true, "Wrong label")                                                         \
  row(e_colon, 3, true, "Colon expected")                                                            \
  row(e_quote, 4, true, "Quote expected")                                                            \
  row(e_decimal, 5, true, "Decimal number expected")                                                 \
  row(e_flags, 6, true, "Flags expected")                                                            \
  row(e_comma, 7, true, "Comma expected")                                                            \
  row(e_semicolon, 8, true, "Semicolon expected")                                                    \
  row(e_label_or_decimal, 9, true, "A label or a decimal number expected")                           \
  row(e_unknown_label, 10, true, "Unknown label")                                                    \
  row(e_duplicate_label, 11, true, "Duplicate label")                                                \
  row(e_value_too_large, 12, true, "Value too large for its field")                                  \
  row(e_name_nul, 13, true, "NUL byte in a name")                                                    \
  row(e_name_damaged, 14, true, "Name damaged by a text editor's encoding")                          \
  row(e_directive, 20, true, "Directive expected")                                                   \
  row(e_wrong_directive, 21, true, "Wrong directive")                                                \
  row(e_end_expected, 22, true, "[END] expected")                                                    \
  row(e_record_too_many, 23, true, "Record line too many: each table has a fixed number of records") \
  row(e_record_missing, 24, true, "Record line missing before this line")                            \
  row(e_out_of_memory, 30, false, "Out of memory")                                                   \
  row(e_exe_load, 40, false, "Executable load failed")                                               \
  row(e_lbx_load, 41, false, "techname.lbx load failed")                                             \
  row(e_exe_write, 42, false, "Executable write failed")                                             \
  row(e_lbx_write, 43, false, "techname.lbx write failed")                                           \
  row(e_gamever_too_long, 44, false, "Version string too long")                                      \
  row(e_open_script, 50, false, "Could not open the file you specified")                             \
  row(e_open_exe, 51, false, "Could not open the executable")                                        \
  row(e_open_lbx, 52, false, "Could not open techname.lbx")                                          \
  row(e_write_script, 53, false, "Could not write the file you specified")                           \
  row(e_script_is_game_file, 54, false, "The file you specified is one of the game files")           \
  row(e_busy, 55, false, "Another vek run is using these game files")                                \
  row(e_lock, 56, false, "Could not lock the game directory")                                        \
  row(e_keep_originals, 57, false, "Could not keep the original game files")                         \
  row(e_other_edition, 58, false, "The kept original game files are of another edition")             \
  row(e_in_kept_originals, 59, false, "This is a folder of kept original game files: run in the game directory") \
  row(e_version, 99, false, "Unsupported VEK version specified in file.")
// clang-format on

namespace vek {

using err_c = int;

/// Result codes, each named in the list above.
enum result_code : err_c {
#define VEK_RESULT_CODE(name, code, line_prefix, text) name = (code),
  VEK_RESULTS(VEK_RESULT_CODE)
#undef VEK_RESULT_CODE
};

/// One result and the line it prints: its text, after "Line N: " where
/// `line_prefix` says so.
struct result_message {
  err_c code;
  bool line_prefix;
  std::string_view text;
};

/// Every result, one row per code, in the order of the list.
#define VEK_RESULT_ROW(name, code, line_prefix, text) result_message{name, line_prefix, text},
inline constexpr std::array results{VEK_RESULTS(VEK_RESULT_ROW)};
#undef VEK_RESULT_ROW

namespace detail {
/// Codes in the list are made by hand: a code written twice would leave
/// one of its rows never found.
constexpr bool each_code_once() {
  for (std::size_t i = 0; i < results.size(); ++i) {
    for (std::size_t j = i + 1; j < results.size(); ++j) {
      if (results[i].code == results[j].code) return false;
    }
  }
  return true;
}
static_assert(each_code_once(), "results.h: two results with one code");
}  // namespace detail

/// The row of result `code`; nullptr for a code of no row. Looked up only
/// when a result is told, so a plain search.
constexpr const result_message* find_result(err_c code) {
  for (const result_message& m : results) {
    if (m.code == code) return &m;
  }
  return nullptr;
}

/// The text of result `code`, without its line; nothing for a code of no row.
constexpr std::optional<std::string_view> result_text(err_c code) {
  const result_message* m = find_result(code);
  if (m == nullptr) return std::nullopt;
  return m->text;
}

/// The text of result `code`, or "result N" for a code of no row: the
/// words vek-mod's messages use.
std::string result_words(err_c code);

}  // namespace vek
