// The tables of one game as plain values: every record block's bytes and
// every record's name, table by table. Where the tables of globdata.h are
// what the readers and writers of the script and the game files fill, this
// is what a comparison of several games holds: copied at will, and written
// back into tables to be stored.
//
// Invariants:
// - `blocks[t]` holds `rec_count[t]` records of `record_length(t)` bytes,
//   and each table `rec_count[t]` names;
// - a field is addressed by table, record and column, the name as column 0;
// - a copy is cheap: the names' bytes are shared, never changed in place
//   (a name set anew gets bytes of its own).
#pragma once

#include <array>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base.h"
#include "columns.h"
#include "gamefiles.h"
#include "globdata.h"

namespace vek {

class game_state {
 public:
  std::array<std::vector<byte>, rec_t_cnt> blocks;

  game_state() = default;
  // A copy shares the names' bytes but not the block that names set anew
  // go into: each appends to a block of its own.
  game_state(const game_state& o) : blocks(o.blocks), names_(o.names_), texts_(o.texts_) {}
  game_state& operator=(const game_state& o) {
    if (this != &o) *this = game_state(o);
    return *this;
  }
  // What is moved from keeps no room for names set anew.
  game_state(game_state&& o) noexcept
      : blocks(std::move(o.blocks)),
        names_(std::move(o.names_)),
        texts_(std::move(o.texts_)),
        added_(std::move(o.added_)),
        added_size_(std::exchange(o.added_size_, 0)),
        added_room_(std::exchange(o.added_room_, 0)) {}
  game_state& operator=(game_state&& o) noexcept {
    blocks = std::move(o.blocks);
    names_ = std::move(o.names_);
    texts_ = std::move(o.texts_);
    added_ = std::move(o.added_);
    added_size_ = std::exchange(o.added_size_, 0);
    added_room_ = std::exchange(o.added_room_, 0);
    return *this;
  }
  ~game_state() = default;

  /// The value of column `c` (from 1) of record `n` of table `t`.
  [[nodiscard]] dword value(rec_t t, int n, int c) const;
  void set_value(rec_t t, int n, int c, dword v);
  /// The name of record `n` of table `t`.
  [[nodiscard]] std::string_view name(rec_t t, int n) const {
    return names_[static_cast<std::size_t>(t)][static_cast<std::size_t>(n)];
  }
  void set_name(rec_t t, int n, std::string_view s);
  /// Makes the names of every table those of `lists`, each as long as its
  /// table.
  void set_names(const std::array<std::vector<std::string_view>, rec_t_cnt>& lists);
  /// Equal blocks and equal names.
  bool operator==(const game_state& o) const;

 private:
  std::array<std::vector<std::string_view>, rec_t_cnt> names_;
  // What the names' views look into, shared with the copies; the last
  // block of names set anew, appended to while it has room, and how much
  // of it is taken.
  std::vector<std::shared_ptr<const char[]>> texts_;
  std::shared_ptr<char[]> added_;
  std::size_t added_size_ = 0;
  std::size_t added_room_ = 0;
};

/// What `game` holds, every table; with `archive`, the names of the
/// archive's tables from there (`game` need not hold those).
[[nodiscard]] game_state take_state(const game_tables& game, const name_lists* archive = nullptr);
/// Fills `game`, made anew, with `s`.
void put_state(const game_state& s, game_tables& game);

}  // namespace vek
