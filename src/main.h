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
/// Prints the one line for result `code` (results.h), after "Line N: "
/// where its row says so, N being `line` + 1 (`line` counts the script's
/// line ends before it); "Result code N" for a code of no row.
void error(err_c code, dword line, std::ostream& con);

/// Extraction: game files to script. 0 or the first failure's code; 55
/// when a translation holds the game files.
err_c extract(run& r);
/// Translation: script to game files. The script's version line is checked
/// before any game file is looked up. 0 or the first failure's code; 55
/// when another run holds the game files. The script's line that a result
/// is about goes into `r.error_line`.
err_c translate(run& r);

}  // namespace vek
