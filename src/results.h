// Every result a run can end with: its code, whether its line starts with
// the script's line number ("Line 7: "), and its text. This is the one
// list of them: the result codes of base.h and the driver's table of
// messages are both made from it, so that no code can be without its line.
//
// Invariants:
// - each code stands once (the driver checks this when it is compiled);
// - a text is what players and their batch files see: changing one
//   changes the program's interface.
#pragma once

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
