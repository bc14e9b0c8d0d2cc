#include "labels.h"

#include <algorithm>
#include <string_view>

namespace vek {

Labels::Labels(int sz) : lname(static_cast<std::size_t>(std::max(sz, 0))), a_size(sz) {}

void Labels::generate(const char* base_str) {
  for (add_pos = 0; add_pos < a_size; ++add_pos) {
    auto& entry = lname[static_cast<std::size_t>(add_pos)];
    if (base_str == nullptr) {
      entry.reset();
    } else {
      entry = std::string(base_str) + std::to_string(add_pos);
    }
  }
}

int Labels::find(const char* name, int limit) const {
  if (name == nullptr) return limit;
  const std::string_view wanted(name);
  const int end = std::min(limit, a_size);
  for (int k = 0; k < end; ++k) {
    const auto& entry = lname[static_cast<std::size_t>(k)];
    if (entry && *entry == wanted) return k;
  }
  return limit;
}

err_c Labels::add_label(std::optional<std::string> name) {
  if (name && find(name->c_str(), add_pos) < add_pos) return e_duplicate_label;
  // Callers add one entry per record; anything beyond has no record.
  if (add_pos >= a_size) return no_error;
  lname[static_cast<std::size_t>(add_pos++)] = std::move(name);
  return no_error;
}

const char* Labels::get_label(int k) const {
  if (k < 0 || k >= add_pos) return nullptr;
  const auto& entry = lname[static_cast<std::size_t>(k)];
  return entry ? entry->c_str() : nullptr;
}

int Labels::max_len() const {
  std::size_t longest = 0;
  for (const auto& entry : lname) {
    if (entry) longest = std::max(longest, entry->size());
  }
  return static_cast<int>(longest);
}

}  // namespace vek
