#include "names.h"

#include <algorithm>
#include <memory>
#include <new>

namespace vek {

namespace {
constexpr int name_column_cap = 40;
}  // namespace

Names::Names(int sz) : nstr(static_cast<std::size_t>(std::max(sz, 0))), a_size(sz) {}

err_c Names::load_str(std::istream& in) {
  add_flag = 0;
  try {
    // One full-size working buffer for the whole list; each entry is then
    // a copy at the name's own length.
    const auto buf = std::make_unique_for_overwrite<char[]>(max_name_len);
    for (int k = 0; k < a_size; ++k) {
      in.clear();
      // Stops after the NUL, at the end of the stream, or with the buffer
      // full and no NUL next (the name is too long: its next byte goes too).
      in.getline(buf.get(), max_name_len, '\0');
      const bool ended = !in.fail() && !in.eof();
      const auto got = static_cast<std::size_t>(in.gcount());
      nstr[static_cast<std::size_t>(k)].assign(buf.get(), ended ? got - 1 : got);
      if (!ended) {
        if (!in.eof()) in.rdbuf()->sbumpc();
        return e_lbx_load;
      }
    }
  } catch (const std::bad_alloc&) {
    return e_out_of_memory;
  }
  return no_error;
}

long Names::store_str(std::ostream& out) const {
  const auto before = out.tellp();
  for (const std::string& s : nstr) out.write(s.c_str(), static_cast<std::streamsize>(s.size() + 1));
  return static_cast<long>(out.tellp() - before);
}

void Names::add_name(std::string str) {
  if (a_size <= 0) return;
  // Everything behind a NUL would be lost when the name is stored anyway.
  if (const auto nul = str.find('\0'); nul != std::string::npos) str.resize(nul);
  nstr[static_cast<std::size_t>(add_pos)] = std::move(str);
  add_flag = 1;
  if (add_pos < a_size - 1) ++add_pos;
}

int Names::max_len() const {
  std::size_t longest = 0;
  for (const std::string& s : nstr) longest = std::max(longest, s.size());
  return static_cast<int>(std::min<std::size_t>(longest, name_column_cap));
}

}  // namespace vek
