// The one way a file is copied into a replacement: every kept original,
// every backup of a script and the new executable are made by it.
//
// Invariant: the copy is created, given the owner and mode of its source,
// filled with all of the source's bytes and flushed before it may be
// renamed over its target; a step that fails leaves the target as it was
// (the replacement removes its new file).
#pragma once

#include <functional>

#include "files.h"

namespace vek {

/// How `copy_into` ends.
struct copy_steps {
  bool set_id = true;             // the copy takes the source's set-id bits
  bool remove_leftover = true;    // what an interrupted run left is removed first
  bool commit = true;             // the copy is renamed over its target
  std::function<bool(int)> edit;  // changes the copy through its descriptor; false: failed
};

/// Makes `out` a whole copy of the file open on `from`, changed by
/// `how.edit`, finished and, with `how.commit`, renamed over its target.
/// False at the first step that fails.
[[nodiscard]] bool copy_into(replacement& out, int from, const copy_steps& how);

}  // namespace vek
