// The driver: the command line, the result messages, and the two recipes
// that a run follows (extraction, translation). What the steps do lives in
// the modules: the game files' layout (gamefiles.h), the game directory
// (gamedir.h), the script (script.h).
//
// Invariants:
// - one result code ends every run, and one line tells it;
// - until the executable's rename, every failure of a translation leaves
//   both game files byte-identical.
#pragma once

#include <iosfwd>
#include <span>
#include <string_view>

#include "base.h"
#include "run.h"

namespace vek {

/// The program: banner, command line, one run, one result line. Returns
/// the exit status: 0 for "No error.", 1 for a rejected command line, 2 for
/// every other result.
int main(int argc, char** argv, std::ostream& con);
/// Prints the banner and reads the command line into `r`: 0 to go on, 1
/// when it was rejected (the usage line has then been printed).
int init(int argc, char** argv, std::ostream& con, run& r);
/// One result and the line it prints: its text, after "Line N: " where
/// `line_prefix` says so.
struct result_message {
  err_c code;
  bool line_prefix;
  std::string_view text;
};
/// Every result the program can end with (results.h), one row per code.
std::span<const result_message> result_messages();
/// Prints the one line for result `code`.
void error(err_c code, std::ostream& con);

/// Extraction: game files to script. 0 or the first failure's code; 55
/// when a translation holds the game files.
err_c extract(run& r);
/// Translation: script to game files. The script's version line is checked
/// before any game file is looked up. 0 or the first failure's code; 55
/// when another run holds the game files.
err_c translate(run& r);

}  // namespace vek
