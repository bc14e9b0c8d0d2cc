#include "modlog.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <limits>
#include <span>

#include "crc32.h"

namespace vek::mod_tool {

namespace {

constexpr std::string_view log_magic = "%vekmods=1";
constexpr std::string_view originals_key = "%originals=";
constexpr std::string_view next_key = "%next=";
constexpr std::string_view run_word = "run";
// A run's options, as the command line gives them.
constexpr std::string_view later_wins_word = "--later-wins";
constexpr std::string_view any_edition_word = "--any-edition";
// The index is small: a line per copy. A larger one was not written here.
constexpr long long largest_index = 16LL << 20;
// Enough of a file's name to know it by; the rest is left out.
constexpr std::size_t name_kept = 64;

/// A character that a copy's name keeps from its file's name: one every
/// system takes as it is, in any place of a name.
bool kept_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
         c == '-' || c == '+';
}

std::string print_text(long long size, std::uint32_t crc) {
  char hex[9];
  std::snprintf(hex, sizeof hex, "%08x", static_cast<unsigned>(crc));
  return std::to_string(size) + ":" + hex;
}

template <typename T>
bool read_number(std::string_view s, T& out, int base = 10) {
  if (s.empty()) return false;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), out, base);
  return ec == std::errc() && end == s.data() + s.size();
}

bool read_print(std::string_view s, long long& size, std::uint32_t& crc) {
  const std::size_t colon = s.find(':');
  if (colon == std::string_view::npos || s.size() - colon - 1 != 8) return false;
  return read_number(s.substr(0, colon), size) && size >= 0 && read_number(s.substr(colon + 1), crc, 16);
}

bool read_originals(std::string_view s, originals_print& p) {
  const std::size_t space = s.find(' ');
  return space != std::string_view::npos && read_print(s.substr(0, space), p.exe_size, p.exe_crc) &&
         read_print(s.substr(space + 1), p.lbx_size, p.lbx_crc);
}

bool read_run_line(std::string_view s, logged_run& run) {
  if (s.substr(0, run_word.size()) != run_word) return false;
  s.remove_prefix(run_word.size());
  const auto option = [&s](std::string_view word, bool& set) {
    if (s.size() <= word.size() || s[0] != ' ' || s.substr(1, word.size()) != word) return;
    set = true;
    s.remove_prefix(word.size() + 1);
  };
  option(later_wins_word, run.later_wins);
  option(any_edition_word, run.any_edition);
  return s.empty();
}

/// The CRC and length of the whole file open on `f`.
bool print_file(const held_file& f, long long& size, std::uint32_t& crc) {
  file_image image;
  if (!read_image(f.fd(), f.info().size, image)) return false;
  size = f.info().size;
  crc = crc32(0, image.bytes());
  return true;
}

/// Reads a mod's bytes piece by piece.
class bytes_reader {
 public:
  explicit bytes_reader(const mod_bytes& m) : m_(m) {}
  bool start() const { return m_.fd < 0 || os::seek(m_.fd, 0) == 0; }
  /// Fills `to` as far as the bytes go: the count, or -1.
  long long fill(std::span<char> to) {
    if (m_.fd < 0) {
      const std::size_t n = std::min(to.size(), m_.bytes.size() - at_);
      std::copy_n(m_.bytes.data() + at_, n, to.data());
      at_ += n;
      return static_cast<long long>(n);
    }
    std::size_t got = 0;
    while (got < to.size()) {
      const long long r = os::read(m_.fd, to.data() + got, to.size() - got);
      if (r < 0) return -1;
      if (r == 0) break;
      got += static_cast<std::size_t>(r);
    }
    return static_cast<long long>(got);
  }

 private:
  const mod_bytes& m_;
  std::size_t at_ = 0;
};

/// Whether two copies of `log` share a number: never written so, since a
/// number is never given twice, and where names ignore case two such
/// names could be one file.
bool numbers_repeat(const mod_log& log) {
  std::vector<unsigned> numbers;
  for (const logged_run& run : log.runs) {
    for (const std::string& c : run.copies) numbers.push_back(copy_number(c));
  }
  std::sort(numbers.begin(), numbers.end());
  return std::adjacent_find(numbers.begin(), numbers.end()) != numbers.end();
}

bool ends_with(std::string_view s, std::string_view end) {
  return s.size() >= end.size() && s.substr(s.size() - end.size()) == end;
}

}  // namespace

std::string log_text(const mod_log& log) {
  std::string text(log_magic);
  text += '\n';
  if (log.over) {
    text += std::string(originals_key) + print_text(log.over->exe_size, log.over->exe_crc) + " " +
            print_text(log.over->lbx_size, log.over->lbx_crc) + "\n";
  }
  text += std::string(next_key) + std::to_string(log.next) + "\n";
  for (const logged_run& run : log.runs) {
    text += run_word;
    if (run.later_wins) text += " " + std::string(later_wins_word);
    if (run.any_edition) text += " " + std::string(any_edition_word);
    text += '\n';
    for (const std::string& c : run.copies) text += c + "\n";
  }
  return text;
}

bool read_log_text(std::string_view text, mod_log& out) {
  out = {};
  if (text.empty() || text.back() != '\n') return false;
  std::vector<std::string_view> lines;
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t end = text.find('\n', at);
    lines.push_back(text.substr(at, end - at));
    at = end + 1;
  }
  std::size_t i = 0;
  const auto keyed = [&lines, &i](std::string_view key) {
    if (i >= lines.size() || lines[i].substr(0, key.size()) != key) return std::string_view();
    return lines[i++].substr(key.size());
  };
  if (lines.empty() || lines[i++] != log_magic) return false;
  if (const std::string_view o = keyed(originals_key); !o.empty()) {
    out.over.emplace();
    if (!read_originals(o, *out.over)) return false;
  }
  if (!read_number(keyed(next_key), out.next) || out.next == 0) return false;
  for (; i < lines.size(); ++i) {
    if (copy_number(lines[i]) != 0) {
      if (out.runs.empty() || copy_number(lines[i]) >= out.next) return false;
      out.runs.back().copies.emplace_back(lines[i]);
    } else {
      if (!out.runs.empty() && out.runs.back().copies.empty()) return false;
      if (!read_run_line(lines[i], out.runs.emplace_back())) return false;
    }
  }
  if (!out.runs.empty() && out.runs.back().copies.empty()) return false;
  return (out.runs.empty() || out.over.has_value()) && !numbers_repeat(out);
}

std::string copy_name(unsigned number, std::string_view file) {
  char digits[16];
  std::snprintf(digits, sizeof digits, "%04u-", number);
  std::string name(digits);
  std::string_view own = last_part_of(file);
  if (own.empty()) own = "mod";
  for (const char c : own.substr(0, name_kept)) name += kept_char(c) ? c : '_';
  // A last dot or blank is dropped by Windows from a name it is given.
  if (name.back() == '.') name.back() = '_';
  return name;
}

unsigned copy_number(std::string_view name) {
  const std::size_t dash = name.find('-');
  if (dash == std::string_view::npos || dash < 4 || dash + 1 == name.size()) return 0;
  if (!std::all_of(name.begin() + static_cast<long>(dash) + 1, name.end(), kept_char)) return 0;
  unsigned n = 0;
  return read_number(name.substr(0, dash), n) ? n : 0;
}

bool same_bytes(const mod_bytes& a, const mod_bytes& b) {
  if (a.size != b.size) return false;
  bytes_reader x(a);
  bytes_reader y(b);
  if (!x.start() || !y.start()) return false;
  constexpr std::size_t piece = std::size_t{64} * 1024;
  const auto p = std::make_unique_for_overwrite<char[]>(piece);
  const auto q = std::make_unique_for_overwrite<char[]>(piece);
  for (;;) {
    const long long n = x.fill({p.get(), piece});
    const long long m = y.fill({q.get(), piece});
    if (n < 0 || n != m) return false;
    if (n == 0) return true;
    if (!std::equal(p.get(), p.get() + n, q.get())) return false;
  }
}

bool print_of(const kept_originals& k, originals_print& out) {
  return print_file(k.files.exe, out.exe_size, out.exe_crc) &&
         print_file(k.files.lbx, out.lbx_size, out.lbx_crc);
}

log_held::state log_held::open() {
  if (kind_of(mods_dir) == file_kind::missing) return state::none;
  if (!dir.open_trusted(mods_dir)) return state::refused;
  if (!os::list(dir.dir(), entries)) return state::unreadable;
  held_file index;
  switch (open_regular(dir, log_index, index, index_entry)) {
    case folder::lookup::missing: break;  // made, and no run logged yet
    case folder::lookup::unreadable: return state::unreadable;
    case folder::lookup::found: {
      file_image text;
      if (index.info().size > largest_index || !read_image(index.fd(), index.info().size, text) ||
          !read_log_text(text.chars(), log))
        return state::unreadable;
      index_there = true;
      index_bytes = text.chars();
    }
  }
  return state::held;
}

int log_held::holds(const mod_bytes& m) const {
  for (const logged_run& run : log.runs) {
    for (const std::string& c : run.copies) {
      held_file f;
      std::string entry;
      if (open_regular(dir, c, f, entry) != folder::lookup::found) return -1;
      if (same_bytes({f.fd(), {}, f.info().size}, m)) return 1;
    }
  }
  return 0;
}

void log_held::remove_stray_copies(bool all) const {
  for (const std::string& e : entries) {
    // A new file is a replacement's to remove, under its lock.
    if (copy_number(e) == 0 || ends_with(e, new_file_suffix)) continue;
    const auto named = [&e](const logged_run& r) {
      return std::find(r.copies.begin(), r.copies.end(), e) != r.copies.end();
    };
    if (all || std::none_of(log.runs.begin(), log.runs.end(), named))
      static_cast<void>(os::remove(dir.dir(), e.c_str()));
  }
}

bool write_whole(replacement& r, std::string_view text) {
  if (!r.remove_leftover() || !r.create()) return false;
  for (std::size_t done = 0; done < text.size();) {
    const long long n = os::write(r.fd(), text.data() + done, text.size() - done);
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return r.finish();
}

namespace {

/// Writes `m` as the file of `r`, created, finished, not yet renamed.
bool write_copy(replacement& r, const mod_bytes& m) {
  if (m.fd < 0) return write_whole(r, m.bytes);
  return r.remove_leftover() && r.create() && copy_file(m.fd, r.fd()) && r.finish();
}

}  // namespace

bool log_entry::prepare(const log_held& held, const logged_run& run,
                        const std::vector<std::pair<std::string, mod_bytes>>& mods,
                        const originals_print& over) {
  held_ = &held;
  mod_log next = held.log;
  if (!next.over) next.over = over;
  logged_run& added = next.runs.emplace_back(run);
  added.copies.clear();
  for (const auto& [file, bytes] : mods) {
    // The largest number is the one no copy can take: the index after it
    // would need a %next= that does not read.
    if (next.next == std::numeric_limits<unsigned>::max()) return false;
    const std::string name = copy_name(next.next++, file);
    added.copies.push_back(name);
    names_.push_back(name);
    // Never over a file: the number is new, and whatever stands under its
    // name is no copy of the log's.
    auto& copy = copies_.emplace_back(std::make_unique<replacement>(name, held.dir, false));
    if (!write_copy(*copy, bytes)) return false;
  }
  index_ = std::make_unique<replacement>(held.index_there ? held.index_entry : log_index, held.dir);
  return write_whole(*index_, log_text(next));
}

void log_entry::hand_to(game_write& write) {
  for (auto& c : copies_) write.replace_first(*c);
  write.replace_first(*index_);
}

bool log_entry::take_back() {
  bool back = true;
  if (index_ && index_->renamed()) {
    if (held_->index_there) {
      replacement old(held_->index_entry, held_->dir);
      back = write_whole(old, held_->index_bytes) && old.commit();
    } else {
      back = os::remove(held_->dir.dir(), log_index);
    }
  }
  // A copy the index does not name is a leftover: removed here or by the
  // next run that writes the log.
  for (std::size_t i = 0; i < copies_.size(); ++i) {
    if (copies_[i]->renamed()) static_cast<void>(os::remove(held_->dir.dir(), names_[i].c_str()));
  }
  return back;
}

}  // namespace vek::mod_tool
