#include "globdata.h"

namespace vek {

namespace {
// What the stores of the sample game take, with room to spare: beyond it,
// the arena asks the heap.
constexpr std::size_t store_room = std::size_t{128} * 1024;
}  // namespace

game_tables::game_tables()
    : room_(std::make_unique_for_overwrite<std::byte[]>(store_room)), arena_(room_.get(), store_room) {
  for (rec_t t = 0; t < rec_t_cnt; ++t) {
    const auto i = at(t);
    names_[i].emplace(rec_count[i], &arena_);
    rdata_[i].emplace(rec_count[i], length(format[i]), &arena_);
    labels_[i].emplace(rec_count[i], &arena_);
  }
}

// The stores go before the arena they draw from, as members go in reverse.
game_tables::~game_tables() = default;

}  // namespace vek
