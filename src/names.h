// The display names of one table's records. Entry k belongs to record k.
// Each name is held at its own length; a name has at most
// max_name_len - 1 characters and holds no NUL byte.
#pragma once

#include <istream>
#include <ostream>
#include <string>
#include <vector>

#include "base.h"

namespace vek {

class Names {
 public:
  explicit Names(int sz);

  /// Reads `a_size` NUL-terminated names from the position of `in`; the
  /// stream is left just behind the last NUL. Returns 0; 41 when the stream
  /// ends early or a name runs past max_name_len - 1 characters without its
  /// NUL (entries read before stay); 30 when memory runs out.
  err_c load_str(std::istream& in);
  /// Writes every name followed by a NUL; returns the bytes written, as the
  /// stream's position after minus before. Tests no error itself.
  long store_str(std::ostream& out) const;
  /// Takes `str` as entry `add_pos`; once the list is full, each further
  /// call replaces the last entry.
  void add_name(std::string str);
  /// Name of record k, 0 <= k < size().
  const std::string& get_name(int k) const { return nstr[static_cast<std::size_t>(k)]; }
  /// Length of the longest name, at most 40.
  int max_len() const;
  int size() const { return a_size; }

 private:
  std::vector<std::string> nstr;
  int a_size;
  int add_pos = 0;
  int add_flag = 0;  // 0: filled by load_str, 1: filled by add_name
};

}  // namespace vek
