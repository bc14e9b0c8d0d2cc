#include "gamestate.h"

#include <cassert>

#include "globdata.h"

namespace vek {

namespace {
std::size_t at(int i) { return static_cast<std::size_t>(i); }
}  // namespace

dword game_state::value(rec_t t, int n, int c) const {
  return value_in(blocks[at(t)].data() + at(n) * at(record_length(t)), column_of(t, c));
}

void game_state::set_value(rec_t t, int n, int c, dword v) {
  set_value_in(blocks[at(t)].data() + at(n) * at(record_length(t)), column_of(t, c), v);
}

game_state take_state() {
  game_state s;
  for (rec_t t = 0; t < rec_t_cnt; ++t) {
    const auto bytes = rdata[at(t)]->bytes();
    s.blocks[at(t)].assign(bytes.begin(), bytes.end());
    auto& list = s.names[at(t)];
    list.reserve(at(rec_count[at(t)]));
    for (int n = 0; n < rec_count[at(t)]; ++n) list.emplace_back(names[at(t)]->get_name(n));
  }
  return s;
}

void put_state(const game_state& s) {
  init_glob();
  for (rec_t t = 0; t < rec_t_cnt; ++t) {
    const auto bytes = rdata[at(t)]->bytes();
    assert(bytes.size() == s.blocks[at(t)].size());
    std::copy(s.blocks[at(t)].begin(), s.blocks[at(t)].end(), bytes.begin());
    for (const std::string& name : s.names[at(t)]) names[at(t)]->add_name(name);
  }
}

}  // namespace vek
