// The tables of one game: for each table of the catalogue its record
// block (`RData`), its names (`Names`) and its labels (`Labels`), owned by
// whoever reads or writes that game.
//
// Why a value and not one store for the whole process: vek-mod works with
// several games at once (the kept originals, the game now, a mod's other
// side), and a store that holds one game makes each reader wipe what the
// last one left. So every reader and writer of the script or of the game
// files takes the game it works on, and a script's line travels with the
// stream that reads it and with the result it gives.
//
// Invariants:
// - table t has `rec_count[t]` names, labels and records of
//   `length(format[t])` bytes from the start;
// - every store draws from the game's own arena, which goes with it: a
//   game is neither copied nor moved (hold it where it is made, or behind a
//   pointer). `game_state` (gamestate.h) is the copyable form.
#pragma once

#include <array>
#include <cstddef>
#include <memory>
#include <optional>

#include "arena.h"
#include "base.h"
#include "catalogue.h"
#include "labels.h"
#include "names.h"
#include "rdata.h"

namespace vek {

class game_tables {
 public:
  /// One empty `Names`, `RData` and `Labels` per table, sized by the
  /// catalogue.
  game_tables();
  game_tables(const game_tables&) = delete;
  game_tables& operator=(const game_tables&) = delete;
  ~game_tables();

  Names& names(rec_t t) { return *names_[at(t)]; }
  const Names& names(rec_t t) const { return *names_[at(t)]; }
  RData& rdata(rec_t t) { return *rdata_[at(t)]; }
  const RData& rdata(rec_t t) const { return *rdata_[at(t)]; }
  Labels& labels(rec_t t) { return *labels_[at(t)]; }
  const Labels& labels(rec_t t) const { return *labels_[at(t)]; }

 private:
  // The stores of one game take about 60 KiB: one block made with the
  // game, and the heap beyond it, all given back when the game goes.
  std::unique_ptr<std::byte[]> room_;
  arena::monotonic arena_;
  std::array<std::optional<Names>, rec_t_cnt> names_;
  std::array<std::optional<RData>, rec_t_cnt> rdata_;
  std::array<std::optional<Labels>, rec_t_cnt> labels_;
};

}  // namespace vek
