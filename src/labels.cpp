#include "labels.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <string_view>

namespace vek {

Labels::Labels(int sz) : lname(static_cast<std::size_t>(std::max(sz, 0))), a_size(sz) {}

void Labels::generate(const char* base_str) {
  index.clear();
  index_stale = true;
  for (add_pos = 0; add_pos < a_size; ++add_pos) {
    auto& entry = lname[static_cast<std::size_t>(add_pos)];
    if (base_str == nullptr) {
      entry.reset();
    } else {
      std::array<char, 12> digits{};
      const auto end = std::to_chars(digits.data(), digits.data() + digits.size(), add_pos).ptr;
      entry.emplace(base_str);
      entry->append(digits.data(), end);
    }
  }
}

int Labels::find(const char* name, int limit) const {
  if (name == nullptr) return limit;
  if (index_stale) {
    for (int k = 0; k < add_pos; ++k) {
      if (const auto& entry = lname[static_cast<std::size_t>(k)]) index.emplace(*entry, k);
    }
    index_stale = false;
  }
  const auto it = index.find(std::string_view(name));
  // Labels are unique, so the one match is the first.
  return it != index.end() && it->second < limit ? it->second : limit;
}

err_c Labels::add_label(std::optional<std::string> name) {
  if (name && find(name->c_str(), add_pos) < add_pos) return e_duplicate_label;
  // Callers add one entry per record; anything beyond has no record.
  if (add_pos >= a_size) return no_error;
  auto& entry = lname[static_cast<std::size_t>(add_pos)];
  entry = std::move(name);
  if (entry) index.emplace(*entry, add_pos);
  ++add_pos;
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
