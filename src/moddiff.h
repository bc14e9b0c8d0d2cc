// vek-mod diff: the changes from one game to another (a directory of game
// files or a script) written as a mod, or counted.
#pragma once

#include <string>

#include "modcommon.h"
#include "modfile.h"
#include "originals.h"

namespace vek::mod_tool {

/// What a diff compares, and how it says what it found.
struct diff_options {
  std::string base = originals_dir;
  bool base_given = false;
  std::string next = ".";
  std::string out_file;
  bool stat = false;
  bool any_edition = false;
  mod_about about;  // written as the mod's header lines
};

/// Writes the mod from `o.base` to `o.next` (or the counts, with
/// `o.stat`) onto standard output or into `o.out_file`: 0 for no change,
/// 1 for changes, 2 for any trouble, its message given.
int diff(const console& io, const diff_options& o);

}  // namespace vek::mod_tool
