#include "arena.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <vector>

namespace vek {
namespace {

TEST(Arena, HandsOutItsBlockAlignedThenTheHeap) {
  alignas(64) std::array<std::byte, 256> block{};
  const auto in_block = [&](const void* p) {
    const auto* b = static_cast<const std::byte*>(p);
    return b >= block.data() && b < block.data() + block.size();
  };
  arena::monotonic m(block.data(), block.size());
  struct c {
    std::size_t bytes, align;
    bool from_block;
  };
  std::vector<void*> given;
  // 3 at 0, 8 at 8, 1 at 16, 16 at 32, 100 at 48 (to 148); 200 more do not
  // fit; 64 aligned to 64 still fit at 192, to the block's end.
  const c cases[] = {{3, 1, true},   {8, 8, true},    {1, 1, true},   {16, 16, true},
                     {100, 4, true}, {200, 8, false}, {64, 64, true}, {1, 1, false}};
  for (const c k : cases) {
    SCOPED_TRACE(testing::Message() << k.bytes << " bytes aligned to " << k.align);
    void* p = m.allocate(k.bytes, k.align);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(p) % k.align, 0U);
    EXPECT_EQ(in_block(p), k.from_block);
    std::memset(p, 0x5A, k.bytes);  // the whole piece is there to be written
    for (const void* q : given) EXPECT_NE(p, q);
    given.push_back(p);
  }
  // A vector over it grows as over the heap.
  arena::vector<int> v{arena::allocator<int>(&m)};
  for (int i = 0; i < 1000; ++i) v.push_back(i);
  EXPECT_EQ(v[999], 999);
}

}  // namespace
}  // namespace vek
