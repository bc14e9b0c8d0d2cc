/*
 * Serves memory from the aligned heap, or from one block whose cursor only moves forward until a
 * request no longer fits.
 */
#include "arena.h"

#include <cstdint>

namespace vek::arena {

namespace {
class heap_resource final : public resource {
  void* do_allocate(std::size_t bytes, std::size_t align) override {
    return ::operator new (bytes, std::align_val_t{align});
  }
  void do_deallocate(void* p, std::size_t, std::size_t align) override {
    ::operator delete (p, std::align_val_t{align});
  }
};
}  // namespace

resource* heap() {
  static heap_resource the_heap;
  return &the_heap;
}

monotonic::~monotonic() = default;

void* monotonic::do_allocate(std::size_t bytes, std::size_t align) {
  const auto at = reinterpret_cast<std::uintptr_t>(next_);
  // The outer modulo turns a full step into none: address 13 with align 8 pads 3, address 16 pads
  // 0.
  const std::size_t pad = (align - at % align) % align;
  // A request that does not fit leaves the cursor alone, so a smaller one can still use the rest.
  if (pad + bytes <= left_) {
    std::byte* p = next_ + pad;
    next_ = p + bytes;
    left_ -= pad + bytes;
    return p;
  }
  // Beyond the block: a piece of the heap of its own, kept to the end.
  spill_.push_back(std::make_unique_for_overwrite<std::byte[]>(bytes + align));
  // The extra `align` bytes leave room for this shift of at most align - 1.
  const auto base = reinterpret_cast<std::uintptr_t>(spill_.back().get());
  return spill_.back().get() + (align - base % align) % align;
}

}  // namespace vek::arena
