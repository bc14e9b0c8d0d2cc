// The fields and names that differ from one game to another, found in the
// order a script and a mod write them: what a diff writes, and what the
// log of applied mods calls the edits outside mods.
#pragma once

#include <cstring>
#include <string_view>

#include "catalogue.h"
#include "columns.h"
#include "gamestate.h"
#include "modfile.h"

namespace vek {

/// Every field and name that differs from `a` to `b`, handed to `out` as
/// found (`add_value`, `add_name`), in the order of the script.
template <typename Changes>
void changes_between(const game_state& a, const game_state& b, Changes& out) {
  for (rec_t t = 0; t < rec_t_cnt; ++t) {
    const auto shown = columns_of(t);
    const auto len = static_cast<std::size_t>(record_length(t));
    for (int n = 0; n < rec_count[at(t)]; ++n) {
      if (!names_built_in(t)) {
        const std::string_view old_name = a.name(t, n);
        const std::string_view new_name = b.name(t, n);
        if (old_name != new_name) out.add_name({t, n, 0}, old_name, new_name);
      }
      const byte* x = a.blocks[at(t)].data() + at(n) * len;
      const byte* y = b.blocks[at(t)].data() + at(n) * len;
      if (len == 0 || std::memcmp(x, y, len) == 0) continue;
      for (std::size_t k = 0; k < shown.size(); ++k) {
        const dword old_value = value_in(x, shown[k]);
        const dword new_value = value_in(y, shown[k]);
        if (old_value != new_value) out.add_value({t, n, static_cast<int>(k) + 1}, old_value, new_value);
      }
    }
  }
}

}  // namespace vek
