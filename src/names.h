// The display names of one table's records. Entry k belongs to record k.
// Each name is held at its own length; a name has at most
// max_name_len - 1 characters and holds no NUL byte.
#pragma once

#include <cassert>
#include <istream>
#include <ostream>
#include <string_view>
#include <utility>
#include <vector>
#include "arena.h"

#include "base.h"

namespace vek {

class Names {
 public:
  /// An empty list of `sz` names whose storage comes from `mem`.
  explicit Names(int sz, arena::resource* mem = arena::heap());

  /// Reads `a_size` NUL-terminated names from the position of `in`; the
  /// stream is left just behind the last NUL. Returns 0; 41 when the stream
  /// ends early or a name runs past max_name_len - 1 characters without its
  /// NUL (entries read before stay); 30 when memory runs out.
  err_c load_str(std::istream& in);
  /// Writes every name followed by a NUL; returns the bytes written, as the
  /// stream's position after minus before. Tests no error itself.
  long store_str(std::ostream& out) const;
  /// Copies `str`, up to its first NUL, into entry `add_pos`; once the list
  /// is full, each further call replaces the last entry.
  void add_name(std::string_view str) { add_entry(str.substr(0, str.find('\0'))); }
  /// `add_name` of a name that holds no NUL, as the script reader's scan
  /// of a name has found.
  void add_name_without_nul(std::string_view str) {
    assert(str.find('\0') == std::string_view::npos);
    add_entry(str);
  }
  /// Name of record k, 0 <= k < size().
  std::string_view get_name(int k) const {
    assert(k >= 0 && static_cast<std::size_t>(k) < nstr.size());
    return nstr[static_cast<std::size_t>(k)];
  }
  /// Length of the longest name, at most 40.
  int max_len() const;
  int size() const { return a_size; }

 private:
  void add_entry(std::string_view str);
  /// Stores `str` and its NUL at the end of the pool as entry `k`.
  void set_entry(int k, std::string_view str);
  /// Room for `n` bytes at the end of the pool.
  char* reserve(std::size_t n);

  // Every entry views the pool (or a constant empty string), and each is
  // followed there by its NUL, so neighbours can be written out in one run.
  arena::vector<std::string_view> nstr;
  // Names packed back to back in a few blocks instead of one allocation
  // each. A block never moves once made: moving the vector of blocks moves
  // only their handles.
  class block {
   public:
    block(arena::resource* mem, std::size_t size)
        : mem_(mem), data_(static_cast<char*>(mem->allocate(size, 1))), size_(size) {}
    block(block&& b) noexcept
        : mem_(b.mem_), data_(std::exchange(b.data_, nullptr)), size_(std::exchange(b.size_, 0)) {}
    block(const block&) = delete;
    block& operator=(const block&) = delete;
    block& operator=(block&&) = delete;
    ~block() {
      if (data_ != nullptr) mem_->deallocate(data_, size_, 1);
    }
    char* data() const { return data_; }

   private:
    arena::resource* mem_;
    char* data_;
    std::size_t size_;
  };
  arena::vector<block> pool;
  char* top = nullptr;
  std::size_t left = 0;
  std::size_t next_block = 1024;
  int a_size;
  int add_pos = 0;
  int add_flag = 0;  // 0: filled by load_str, 1: filled by add_name
};

}  // namespace vek
