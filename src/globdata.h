// The catalogue of the 22 game tables and the per-table stores.
//
// The catalogue is constant. Tables are processed in index order; index 22
// of `directive` is the closing keyword "END". A reference field code with
// the value k designates table k - 1.
#pragma once

#include <array>
#include <cstdint>
#include <optional>

#include "base.h"
#include "labels.h"
#include "names.h"
#include "rdata.h"

namespace vek {

extern const std::array<const char*, rec_t_cnt + 1> directive;
extern const std::array<const char*, rec_t_cnt> format;
extern const std::array<std::int16_t, rec_t_cnt> rec_count;
extern const std::array<std::int32_t, rec_t_cnt> rec_ofs_dos;
extern const std::array<const char*, rec_t_cnt> std_label;

/// The block offsets in use; start-up points it at `rec_ofs_dos`.
extern const std::int32_t* rec_ofs;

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
