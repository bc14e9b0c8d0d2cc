#include "globdata.h"

#include <cstddef>
#include "arena.h"

namespace vek {

namespace {
// What the stores of the sample game take, with room to spare (their block
// sizes add up to about 60 KiB): beyond it, the arena asks the heap. Nothing
// is given back before the run's end, when the whole arena goes at once.
constexpr std::size_t store_room = std::size_t{128} * 1024;
alignas(std::max_align_t) std::array<std::byte, store_room> store_bytes;
// Defined before the stores, so that at the program's end it outlives them.
std::optional<arena::monotonic> store_arena;
}  // namespace

std::array<std::optional<Names>, rec_t_cnt> names;
std::array<std::optional<RData>, rec_t_cnt> rdata;
std::array<std::optional<Labels>, rec_t_cnt> labels;

void init_glob() {
  deinit_glob();
  store_arena.emplace(store_bytes.data(), store_bytes.size());
  auto* mem = &*store_arena;
  for (rec_t t = 0; t < rec_t_cnt; ++t) {
    const auto i = static_cast<std::size_t>(t);
    names[i].emplace(rec_count[i], mem);
    rdata[i].emplace(rec_count[i], length(format[i]), mem);
    labels[i].emplace(rec_count[i], mem);
  }
}

void deinit_glob() {
  for (rec_t t = 0; t < rec_t_cnt; ++t) {
    const auto i = static_cast<std::size_t>(t);
    names[i].reset();
    rdata[i].reset();
    labels[i].reset();
  }
  store_arena.reset();
}

}  // namespace vek
