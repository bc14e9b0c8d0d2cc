// Memory for the per-table stores: one arena made for the run, from which
// every store takes its contents and gives nothing back until the arena
// goes. Its own small interface, as the standard's polymorphic resources
// are not in every C++ runtime the program is built with.
#pragma once

#include <cstddef>
#include <memory>
#include <new>
#include <vector>

namespace vek::arena {

/// Where a store's memory comes from.
class resource {
 public:
  resource() = default;
  resource(const resource&) = delete;
  resource& operator=(const resource&) = delete;
  virtual ~resource() = default;
  [[nodiscard]] void* allocate(std::size_t bytes, std::size_t align) { return do_allocate(bytes, align); }
  void deallocate(void* p, std::size_t bytes, std::size_t align) { do_deallocate(p, bytes, align); }

 private:
  virtual void* do_allocate(std::size_t bytes, std::size_t align) = 0;
  virtual void do_deallocate(void* p, std::size_t bytes, std::size_t align) = 0;
};

/// The heap, for stores made outside a run (the tests).
resource* heap();

/// Hands out a fixed block, front to back, then asks the heap; gives
/// nothing back before it goes, when all it took from the heap goes too.
class monotonic final : public resource {
 public:
  monotonic(void* block, std::size_t size) : next_(static_cast<std::byte*>(block)), left_(size) {}
  ~monotonic() override;

 private:
  void* do_allocate(std::size_t bytes, std::size_t align) override;
  void do_deallocate(void*, std::size_t, std::size_t) override {}

  std::byte* next_;
  std::size_t left_;
  std::vector<std::unique_ptr<std::byte[]>> spill_;  // what the heap gave
};

/// A standard allocator over a `resource`.
template <typename T>
class allocator {
 public:
  using value_type = T;
  allocator(resource* r = heap()) noexcept : r_(r) {}  // NOLINT(google-explicit-constructor)
  template <typename U>
  allocator(const allocator<U>& other) noexcept
      : r_(other.source()) {}  // NOLINT(google-explicit-constructor)
  T* allocate(std::size_t n) { return static_cast<T*>(r_->allocate(n * sizeof(T), alignof(T))); }
  void deallocate(T* p, std::size_t n) noexcept { r_->deallocate(p, n * sizeof(T), alignof(T)); }
  resource* source() const noexcept { return r_; }
  friend bool operator==(const allocator& a, const allocator& b) noexcept { return a.r_ == b.r_; }

 private:
  resource* r_;
};

template <typename T>
using vector = std::vector<T, allocator<T>>;

}  // namespace vek::arena
