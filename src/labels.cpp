#include "labels.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cassert>
#include <charconv>
#include <cstdint>
#include <string_view>

namespace vek {

namespace {
// FNV-1a: labels are a few characters, so a simple byte hash spreads well.
std::size_t hash_of(std::string_view s) {
  std::uint32_t h = 2166136261U;
  for (const char c : s) h = (h ^ static_cast<unsigned char>(c)) * 16777619U;
  return h;
}
/// `a == b`, compared in place: a call to compare a few characters costs
/// more than the comparison.
bool same(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (a[i] != b[i]) return false;
  }
  return true;
}
}  // namespace

Labels::Labels(int sz, arena::resource* mem)
    : lname(static_cast<std::size_t>(std::max(sz, 0)), mem), text(mem), a_size(sz), index(mem) {
  text.reserve(lname.size() * (max_lbl_len + 1));
}

void Labels::set(int k, std::string_view name) {
  entry& e = lname[static_cast<std::size_t>(k)];
  e.at = static_cast<std::uint32_t>(text.size());
  e.len = static_cast<std::uint32_t>(name.size());
  e.present = true;
  text.insert(text.end(), name.begin(), name.end());
  text.push_back('\0');
}

void Labels::generate(const char* base_str) {
  index_stale = true;
  text.clear();
  if (base_str == nullptr) {
    for (auto& e : lname) e = entry{};
    add_pos = std::max(a_size, 0);
    return;
  }
  // Each label is the prefix, then the record number written after it.
  std::string label(base_str);
  const std::size_t prefix = label.size();
  label.resize(prefix + 12);  // room for any int
  for (add_pos = 0; add_pos < a_size; ++add_pos) {
    const auto end = std::to_chars(label.data() + prefix, label.data() + label.size(), add_pos).ptr;
    set(add_pos, std::string_view(label.data(), static_cast<std::size_t>(end - label.data())));
  }
}

std::size_t Labels::slot_of(std::string_view name) const {
  const std::size_t mask = index.size() - 1;
  for (std::size_t i = hash_of(name) & mask;; i = (i + 1) & mask) {
    const int k = index[i];
    if (k == no_slot || same(text_of(lname[static_cast<std::size_t>(k)]), name)) return i;
  }
}

void Labels::index_entry(int k) const {
  // Entries go in by rising record number, so an equal label already in
  // place is the first one and stays.
  if (const entry& e = lname[static_cast<std::size_t>(k)]; e.present) {
    int& slot = index[slot_of(text_of(e))];
    if (slot == no_slot) slot = k;
  }
}

void Labels::build_index() const {
  // Twice the entries, so that a free slot always ends a search.
  index.assign(std::bit_ceil(2 * static_cast<std::size_t>(std::max(a_size, 1))), no_slot);
  for (int k = 0; k < add_pos; ++k) index_entry(k);
  index_stale = false;
}

int Labels::find(const char* name, int limit) const {
  if (name == nullptr) return limit;
  return find(std::string_view(name), limit);
}

int Labels::find(std::string_view name, int limit) const {
  if (index_stale) build_index();
  const int k = index[slot_of(name)];
  // Labels are unique, so the one match is the first.
  return k != no_slot && k < limit ? k : limit;
}

err_c Labels::add_label(std::optional<std::string> name) {
  if (!name) return add_label_text({});
  // An empty label cannot be told from an absent one here; callers never
  // give one.
  assert(!name->empty());
  return add_label_text(*name);
}

err_c Labels::add_label_text(std::string_view name) {
  int* slot = nullptr;
  if (!name.empty()) {
    if (index_stale) build_index();
    // Only entries before add_pos are indexed: a taken slot is a duplicate.
    slot = &index[slot_of(name)];
    if (*slot != no_slot) return e_duplicate_label;
  }
  // Callers add one entry per record; anything beyond has no record.
  if (add_pos >= a_size) return no_error;
  if (slot != nullptr) {
    set(add_pos, name);
    *slot = add_pos;
  } else {
    lname[static_cast<std::size_t>(add_pos)] = entry{};
  }
  ++add_pos;
  return no_error;
}

const char* Labels::get_label(int k) const {
  if (k < 0 || k >= add_pos) return nullptr;
  const entry& e = lname[static_cast<std::size_t>(k)];
  return e.present ? text.data() + e.at : nullptr;
}

int Labels::max_len() const {
  std::uint32_t longest = 0;
  for (const entry& e : lname) {
    if (e.present) longest = std::max(longest, e.len);
  }
  return static_cast<int>(longest);
}

}  // namespace vek
