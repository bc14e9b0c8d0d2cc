// Mods combined into one with no game at hand: the mod that does what
// applying them one after another, one run each, does. A run of its own
// leaves a field that holds a line's NEW as it is and sets one that holds
// its OLD, so on each field the mods fold, in their order, into one line:
//
// - a line that sets the NEW the field has so far changes nothing (several
//   mods that set one value give it once);
// - a line whose OLD is the NEW so far stacks on it: the field goes from
//   the first OLD to this NEW, and a field that comes back to its first
//   OLD is no change at all;
// - any other line would meet, in its own run, a value it does not expect:
//   a conflict. The field keeps both lines, the later going on from there
//   for the mods after it.
// - A bit row folds bit by bit, and a bit holds its OLD or its NEW
//   whatever was set before it: a bit row never conflicts.
#pragma once

#include <cstddef>
#include <span>
#include <vector>

#include "modfile.h"
#include "modmerge.h"

namespace vek {

/// Two lines of the combined mod on one field, which the runs of their
/// mods one after the other could not both apply: places in
/// `combined_mods::combined.changes`.
struct combine_conflict {
  std::size_t earlier = 0;
  std::size_t later = 0;
  bool operator==(const combine_conflict&) const = default;
};

struct combined_mods {
  /// Each field once, in the order of the fields, but for a conflict's
  /// lines, which stand one after the other. Its lines have no number.
  mod combined;
  std::vector<combine_conflict> conflicts;  // in the order of the fields

  /// The lines of the mods that line `i` of `combined` is made of, in
  /// their order.
  [[nodiscard]] std::span<const mod_place> origins(std::size_t i) const {
    const std::size_t from = i == 0 ? 0 : origin_ends[i - 1];
    return std::span(origin_places).subspan(from, origin_ends[i] - from);
  }
  std::vector<mod_place> origin_places;  // every line's, one after another
  std::vector<std::size_t> origin_ends;  // where each line's end in them
};

/// `mods`, all of one edition (the combined mod's), combined in their
/// order.
[[nodiscard]] combined_mods combine_mods(std::span<const mod> mods);

}  // namespace vek
