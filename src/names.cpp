#include "names.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "filebuf.h"

namespace vek {

namespace {
constexpr int name_column_cap = 40;
// Blocks grow to this size; what a block cannot take at its end is at most
// one name, a small share of a block this large.
constexpr std::size_t largest_block = std::size_t{256} * 1024;

/// One name as read: its length, and whether its NUL ended it.
struct name_read {
  std::size_t len;
  bool ended;
};

// Both readers stop after the NUL, at the end of the stream, or with
// max_name_len - 1 bytes in `buf` and no NUL next; the name is then too
// long and its next byte goes too.

/// On the program's own buffer: a search through the bytes read ahead.
name_read read_name(file_buf& fb, char* buf) {
  constexpr std::size_t cap = max_name_len - 1;
  std::size_t len = 0;
  for (;;) {
    const std::string_view w = fb.window();
    if (w.empty()) return {len, false};
    if (len == cap) {
      fb.advance(1);
      return {len, w[0] == '\0'};
    }
    const std::size_t span = std::min(cap - len, w.size());
    const auto* nul = static_cast<const char*>(std::memchr(w.data(), '\0', span));
    const std::size_t run = nul == nullptr ? span : static_cast<std::size_t>(nul - w.data());
    std::memcpy(buf + len, w.data(), run);
    len += run;
    fb.advance(nul == nullptr ? run : run + 1);
    if (nul != nullptr) return {len, true};
  }
}

/// On any other stream.
name_read read_name(std::istream& in, char* buf) {
  in.clear();
  in.getline(buf, max_name_len, '\0');
  const bool ended = !in.fail() && !in.eof();
  const auto got = static_cast<std::size_t>(in.gcount());
  if (!ended && !in.eof()) in.rdbuf()->sbumpc();
  return {ended ? got - 1 : got, ended};
}
}  // namespace

Names::Names(int sz, arena::resource* mem)
    : nstr(static_cast<std::size_t>(std::max(sz, 0)), std::string_view(""), mem), pool(mem), a_size(sz) {}

char* Names::reserve(std::size_t n) {
  if (n > left) {
    const std::size_t size = std::max(n, next_block);
    top = pool.emplace_back(pool.get_allocator().source(), size).data();
    left = size;
    next_block = std::min(next_block * 2, largest_block);
  }
  return top;
}

void Names::set_entry(int k, std::string_view str) {
  auto& entry = nstr[static_cast<std::size_t>(k)];
  // Replacing the newest name gives its place back first.
  if (!entry.empty() && entry.data() + entry.size() + 1 == top) {
    const std::size_t freed = entry.size() + 1;
    top -= freed;
    left += freed;
  }
  char* p = reserve(str.size() + 1);
  if (!str.empty()) std::memcpy(p, str.data(), str.size());
  p[str.size()] = '\0';
  entry = std::string_view(p, str.size());
  top += str.size() + 1;
  left -= str.size() + 1;
}

err_c Names::load_str(std::istream& in) {
  add_flag = 0;
  try {
    // One full-size working buffer for the whole list; each entry is then
    // a copy at the name's own length.
    const auto buf = std::make_unique_for_overwrite<char[]>(max_name_len);
    auto* own = dynamic_cast<file_buf*>(in.rdbuf());
    for (int k = 0; k < a_size; ++k) {
      const name_read r = own != nullptr ? read_name(*own, buf.get()) : read_name(in, buf.get());
      set_entry(k, std::string_view(buf.get(), r.len));
      if (!r.ended) return e_lbx_load;
    }
  } catch (const std::bad_alloc&) {
    return e_out_of_memory;
  }
  return no_error;
}

long Names::store_str(std::ostream& out) const {
  const auto before = out.tellp();
  // Entries that lie back to back in the pool go out in one write.
  for (std::size_t k = 0; k < nstr.size();) {
    const char* from = nstr[k].data();
    const char* end = from + nstr[k].size() + 1;
    for (++k; k < nstr.size() && nstr[k].data() == end; ++k) end += nstr[k].size() + 1;
    out.write(from, end - from);
  }
  return static_cast<long>(out.tellp() - before);
}

// Everything behind a NUL would be lost when the name is stored anyway:
// add_name stops there.
void Names::add_entry(std::string_view str) {
  if (a_size <= 0) return;
  set_entry(add_pos, str);
  add_flag = 1;
  if (add_pos < a_size - 1) ++add_pos;
}

int Names::max_len() const {
  std::size_t longest = 0;
  for (const std::string_view s : nstr) longest = std::max(longest, s.size());
  return static_cast<int>(std::min<std::size_t>(longest, name_column_cap));
}

}  // namespace vek
