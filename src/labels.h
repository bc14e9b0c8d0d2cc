// The labels of one table's records. Entry k belongs to record k; an absent
// entry means the record has no label. A label is 1 to max_lbl_len
// characters and no two entries of one list are equal.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>
#include "arena.h"

#include "base.h"

namespace vek {

class Labels {
 public:
  /// An empty list of `sz` labels whose storage comes from `mem`.
  explicit Labels(int sz, arena::resource* mem = arena::heap());

  /// Gives record k the label `base_str` followed by k in decimal, or no
  /// label at all when `base_str` is null.
  void generate(const char* base_str);
  /// The smallest k below `limit` whose label equals `name`; `limit` when
  /// none does. A null `name` matches nothing.
  int find(const char* name, int limit) const;
  /// The same for a label given by its characters.
  int find(std::string_view name, int limit) const;
  /// Appends `name` (absent: a record without label). Returns 0, or 11 when
  /// an equal label is already set; the list is then unchanged.
  err_c add_label(std::optional<std::string> name);
  /// `add_label` of the label `name`, or of an absent one when `name` is
  /// empty.
  err_c add_label_text(std::string_view name);
  /// Label of record k, or null when k is out of range or has none. Valid
  /// until the list next changes.
  const char* get_label(int k) const;
  /// Length of the longest label, 0 when there is none.
  int max_len() const;

 private:
  /// Where an entry's text stands in `text`, NUL-terminated there.
  struct entry {
    std::uint32_t at = 0;
    std::uint32_t len = 0;
    bool present = false;
  };
  std::string_view text_of(const entry& e) const { return {text.data() + e.at, e.len}; }
  /// Sets entry `k` to `name`.
  void set(int k, std::string_view name);
  /// The slot where `name` is, or the empty slot where it would go.
  std::size_t slot_of(std::string_view name) const;
  void index_entry(int k) const;
  void build_index() const;

  // Every label's characters back to back in one block (room for labels of
  // the largest length is made at the start), rather than a string each.
  arena::vector<entry> lname;
  arena::vector<char> text;
  int a_size;
  int add_pos = 0;
  // Open addressing on the label text: each slot holds a record number or
  // no_slot; at most half the slots are taken. Built on the first lookup:
  // extraction never needs it.
  static constexpr int no_slot = -1;
  mutable arena::vector<int> index;
  mutable bool index_stale = true;
};

}  // namespace vek
