/*
 * Drives a `replacement` through its steps in order, from leftover to rename.
 */
#include "filecopy.h"

namespace vek {

bool copy_into(replacement& out, int from, const copy_steps& how) {
  if (how.remove_leftover && !out.remove_leftover()) return false;
  if (!out.create() || !out.attributes_from(from, how.set_id) || !copy_file(from, out.fd())) return false;
  // Edited before `finish`, so that its flush covers these bytes too.
  if (how.edit && !how.edit(out.fd())) return false;
  return out.finish() && (!how.commit || out.commit());
}

}  // namespace vek
