// vek-mod export and import: the game's tables as spreadsheets (csv.h),
// one file per table, and such files read back as one mod applied over
// the game. The first row of a file names its table, the edition and a
// fingerprint of the table as exported; the second its headings; then a
// row per record.
#pragma once

#include <string>
#include <vector>

#include "modcommon.h"

namespace vek::mod_tool {

struct export_options {
  std::string dir;                    // empty: the current directory
  std::vector<std::string> keywords;  // none: every table
};

/// Writes the tables of the game here as KEYWORD.csv into `o.dir`: 0, or
/// 2 with its message, nothing written when a name cannot be carried.
int export_tables(const console& io, const export_options& o);

struct import_options {
  bool dry_run = false;
  std::string out_file;  // -o: the mod written there, no game file
  std::vector<std::string> files;
};

/// Reads the files of `o.files` over the game here and applies the changes
/// as one mod, as apply does: 0 done, 2 any trouble (nothing written). With
/// `o.out_file`, writes that mod instead: 0 no change, 1 changes.
int import_tables(const console& io, const import_options& o);

}  // namespace vek::mod_tool
