// The labels of one table's records. Entry k belongs to record k; an absent
// entry means the record has no label. A label is 1 to max_lbl_len
// characters and no two entries of one list are equal.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base.h"

namespace vek {

class Labels {
 public:
  explicit Labels(int sz);

  /// Gives record k the label `base_str` followed by k in decimal, or no
  /// label at all when `base_str` is null.
  void generate(const char* base_str);
  /// The smallest k below `limit` whose label equals `name`; `limit` when
  /// none does. A null `name` matches nothing.
  int find(const char* name, int limit) const;
  /// Appends `name` (absent: a record without label). Returns 0, or 11 when
  /// an equal label is already set; the list is then unchanged.
  err_c add_label(std::optional<std::string> name);
  /// Label of record k, or null when k is out of range or has none.
  const char* get_label(int k) const;
  /// Length of the longest label, 0 when there is none.
  int max_len() const;

 private:
  std::vector<std::optional<std::string>> lname;
  int a_size;
  int add_pos = 0;
  // Label text to its record, viewing into `lname`, whose entries stay in
  // place once set. Built on the first lookup: extraction never needs it.
  mutable std::unordered_map<std::string_view, int> index;
  mutable bool index_stale = false;
};

}  // namespace vek
