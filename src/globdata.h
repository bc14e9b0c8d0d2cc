// The per-table stores, sized by the catalogue (catalogue.h).
#pragma once

#include <array>
#include <cstdint>
#include <optional>

#include "base.h"
#include "catalogue.h"
#include "labels.h"
#include "names.h"
#include "rdata.h"

namespace vek {

/// The per-table stores, alive from `init_glob` to `deinit_glob`. Held in
/// place, and their contents taken from one block made for the run, rather
/// than each in allocations of its own: a run builds all 66.
extern std::array<std::optional<Names>, rec_t_cnt> names;
extern std::array<std::optional<RData>, rec_t_cnt> rdata;
extern std::array<std::optional<Labels>, rec_t_cnt> labels;

/// Builds one empty `Names`, `RData` and `Labels` per table, sized by the
/// catalogue.
void init_glob();
/// Destroys the stores built by `init_glob`.
void deinit_glob();
/// True when table `t`'s three stores stand, between `init_glob` and
/// `deinit_glob`.
inline bool stores_built(int t) {
  const auto i = static_cast<std::size_t>(t);
  return names[i] && rdata[i] && labels[i];
}

}  // namespace vek
