/*
 * Moves a whole game between its tables and a plain value that can be edited and compared.
 * `take_state` copies the record bytes and passes the names to `set_names`, which packs them into
 * one block; `put_state` writes both back. Fields are read and changed in place in `blocks`, while
 * a changed name only has its view pointed at new bytes.
 */
#include "gamestate.h"

#include <algorithm>
#include <cassert>
#include <cstring>

#include "globdata.h"

namespace vek {

// Record `n` starts `n` record lengths into the block: with 10-byte records, record 3 starts at
// byte 30. `n` must be below the table's record count.
dword game_state::value(rec_t t, int n, int c) const {
  return value_in(blocks[at(t)].data() + at(n) * at(record_length(t)), column_of(t, c));
}

void game_state::set_value(rec_t t, int n, int c, dword v) {
  set_value_in(blocks[at(t)].data() + at(n) * at(record_length(t)), column_of(t, c), v);
}

void game_state::set_name(rec_t t, int n, std::string_view s) {
  // Names set anew go into blocks of their own that never move: a block is
  // only appended to within the room it was made with, so the views of a
  // copy that shares it stay valid.
  constexpr std::size_t block_size = std::size_t{64} * 1024;
  // The size taken never exceeds the room, so the subtraction cannot wrap. With 65530 of 65536
  // bytes taken, a 10-byte name starts a new block; the old one lives on in `texts_`.
  if (s.size() > added_room_ - added_size_) {
    added_room_ = std::max(block_size, s.size());
    added_ = std::make_shared_for_overwrite<char[]>(added_room_);
    added_size_ = 0;
    texts_.emplace_back(added_);
  }
  char* to = added_.get() + added_size_;
  if (!s.empty()) std::memcpy(to, s.data(), s.size());
  added_size_ += s.size();
  names_[at(t)][at(n)] = std::string_view(to, s.size());
}

void game_state::set_names(const std::array<std::vector<std::string_view>, rec_t_cnt>& lists) {
  // Every name's bytes in one block, rather than a string each.
  std::size_t size = 0;
  for (const auto& list : lists) {
    for (const std::string_view s : list) size += s.size();
  }
  auto text = std::make_shared_for_overwrite<char[]>(std::max<std::size_t>(size, 1));
  // This may free the old text before the copying below, so `lists` must not view this state's own
  // names.
  texts_.clear();
  added_.reset();
  added_size_ = 0;
  added_room_ = 0;
  char* to = text.get();
  for (rec_t t = 0; t < rec_t_cnt; ++t) {
    auto& views = names_[at(t)];
    views.clear();
    views.reserve(lists[at(t)].size());
    for (const std::string_view s : lists[at(t)]) {
      if (!s.empty()) std::memcpy(to, s.data(), s.size());
      views.emplace_back(to, s.size());
      to += s.size();
    }
  }
  texts_.emplace_back(std::move(text));
}

// Names compare by their characters, not by the block they lie in.
bool game_state::operator==(const game_state& o) const { return blocks == o.blocks && names_ == o.names_; }

game_state take_state(const game_tables& game, const name_lists* archive) {
  game_state s;
  name_lists lists;
  for (rec_t t = 0; t < rec_t_cnt; ++t) {
    const auto bytes = game.rdata(t).bytes();
    s.blocks[at(t)].assign(bytes.begin(), bytes.end());
    if (archive != nullptr && names_from_archive(t)) {
      lists[at(t)] = (*archive)[at(t)];
      continue;
    }
    lists[at(t)].reserve(at(rec_count[at(t)]));
    for (int n = 0; n < rec_count[at(t)]; ++n) lists[at(t)].push_back(game.names(t).get_name(n));
  }
  // The views in `lists` are only borrowed up to here, where their bytes are copied.
  s.set_names(lists);
  return s;
}

void put_state(const game_state& s, game_tables& game) {
  for (rec_t t = 0; t < rec_t_cnt; ++t) {
    const auto bytes = game.rdata(t).bytes();
    assert(bytes.size() == s.blocks[at(t)].size());
    std::copy(s.blocks[at(t)].begin(), s.blocks[at(t)].end(), bytes.begin());
    // `add_name` takes no record number, so the names must go in by record order.
    for (int n = 0; n < rec_count[at(t)]; ++n) game.names(t).add_name(s.name(t, n));
  }
}

}  // namespace vek
