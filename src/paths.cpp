#include "paths.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>

namespace vek::paths {

namespace {

constexpr std::size_t npos = std::string_view::npos;

/// Every name that Windows keeps for a device, in every directory.
constexpr std::array<std::string_view, 22> device_names{
    "CON",  "PRN",  "AUX",  "NUL",  "COM1", "COM2", "COM3", "COM4", "COM5", "COM6", "COM7",
    "COM8", "COM9", "LPT1", "LPT2", "LPT3", "LPT4", "LPT5", "LPT6", "LPT7", "LPT8", "LPT9"};

/// Names of standard descriptors, and the directories that name any descriptor by its number.
constexpr std::array<std::string_view, 3> standard_descriptor_names{"/dev/stdin", "/dev/stdout",
                                                                    "/dev/stderr"};
constexpr std::array<std::string_view, 2> descriptor_directories{"/dev/fd/", "/proc/self/fd/"};
/// More digits than any descriptor number a process gets.
constexpr std::size_t max_descriptor_digits = 6;

// The scans below test each character against the one or two separators
// in place: the string searches would call a search of the set for every
// character, and names are looked at many times a run.
bool is_separator(char c, const rules& r) {
  for (const char s : r.separators) {
    if (c == s) return true;
  }
  return false;
}

/// The first separator at or after `from`, else npos.
std::size_t first_separator(std::string_view name, std::size_t from, const rules& r) {
  for (std::size_t i = from; i < name.size(); ++i) {
    if (is_separator(name[i], r)) return i;
  }
  return npos;
}

/// The last separator, else npos.
std::size_t last_separator(std::string_view name, const rules& r) {
  for (std::size_t i = name.size(); i > 0; --i) {
    if (is_separator(name[i - 1], r)) return i - 1;
  }
  return npos;
}
bool is_ascii_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

/// Where the part that starts at `from` ends: at the next separator or the end.
std::size_t part_end(std::string_view name, std::size_t from, const rules& r) {
  return std::min(first_separator(name, from, r), name.size());
}

/// `pos`, moved past one separator if one stands there.
std::size_t past_separator(std::string_view name, std::size_t pos, const rules& r) {
  return pos < name.size() && is_separator(name[pos], r) ? pos + 1 : pos;
}

/// The length of a "\\server\share\" root; 0 when there is none. An
/// incomplete one ("\\server") is still a root: it names no file either.
std::size_t unc_root_size(std::string_view name, const rules& r) {
  if (!r.unc || name.size() < 2 || !is_separator(name[0], r) || !is_separator(name[1], r)) return 0;
  const std::size_t server_end = part_end(name, 2, r);
  return past_separator(name, part_end(name, past_separator(name, server_end, r), r), r);
}

/// The length of a "C:" or "C:\" root; 0 when there is none.
std::size_t drive_root_size(std::string_view name, const rules& r) {
  if (!r.drive_letters || name.size() < 2 || !is_ascii_letter(name[0]) || name[1] != ':') return 0;
  return past_separator(name, 2, r);
}

/// What follows the root.
std::string_view after_root(std::string_view name, const rules& r) {
  return name.substr(root_of(name, r).size());
}

std::string_view without_leading_separators(std::string_view part, const rules& r) {
  std::size_t first = 0;
  while (first < part.size() && is_separator(part[first], r)) ++first;
  return part.substr(first);
}

std::string_view without_trailing_separators(std::string_view name, const rules& r) {
  std::size_t end = name.size();
  while (end > 0 && is_separator(name[end - 1], r)) --end;
  return name.substr(0, end);
}

/// The number that 1 to `max_descriptor_digits` decimal digits spell; else -1.
int descriptor_number(std::string_view digits) {
  if (digits.empty() || digits.size() > max_descriptor_digits) return -1;
  if (!std::all_of(digits.begin(), digits.end(), is_digit)) return -1;
  int n = 0;
  for (const char c : digits) n = n * 10 + (c - '0');
  return n;
}

/// "~" and the 64-bit FNV-1a of `text` in 16 hexadecimal digits.
std::string checksum_tag(std::string_view text) {
  std::uint64_t h = 0xcbf29ce484222325ULL;
  for (const char c : text) h = (h ^ static_cast<unsigned char>(c)) * 0x100000001b3ULL;
  std::string tag = "~";
  for (int shift = 60; shift >= 0; shift -= 4) tag += "0123456789abcdef"[(h >> shift) & 0xF];
  return tag;
}

}  // namespace

std::string_view root_of(std::string_view name, const rules& r) {
  if (const std::size_t unc = unc_root_size(name, r); unc > 0) return name.substr(0, unc);
  if (const std::size_t drive = drive_root_size(name, r); drive > 0) return name.substr(0, drive);
  return name.substr(0, !name.empty() && is_separator(name[0], r) ? 1 : 0);
}

bool is_absolute(std::string_view name, const rules& r) {
  // Where there are drives, a lone separator is the root of the current
  // drive, and "C:" drive C's current directory: both still depend on
  // where the program stands.
  if (unc_root_size(name, r) > 0) return true;
  const std::string_view root = root_of(name, r);
  if (root.empty() || !is_separator(root.back(), r)) return false;
  return !r.drive_letters || drive_root_size(name, r) > 0;
}

std::string directory_of(std::string_view name, const rules& r) {
  const std::string_view root = root_of(name, r);
  const std::string_view rest = name.substr(root.size());
  const std::size_t at = last_separator(rest, r);
  if (at == npos) return root.empty() ? std::string(".") : std::string(root);
  std::string dir(root);
  dir += without_trailing_separators(rest.substr(0, at), r);
  return dir;
}

std::string_view last_part_of(std::string_view name, const rules& r) {
  const std::string_view rest = after_root(name, r);
  const std::size_t at = last_separator(rest, r);
  return at == npos ? rest : rest.substr(at + 1);
}

bool ends_in_separator(std::string_view name, const rules& r) {
  return !name.empty() && last_part_of(name, r).empty();
}

std::string joined(std::string_view dir, std::string_view part, const rules& r) {
  if (dir.empty() || dir == ".") return std::string(part);
  std::string whole(dir);
  // "C:x" is drive C's current directory's x; a separator would make it C's root's.
  const bool bare_drive = drive_root_size(dir, r) == dir.size();
  if (!is_separator(whole.back(), r) && !bare_drive) whole += r.separators.front();
  whole += is_separator(whole.back(), r) ? without_leading_separators(part, r) : part;
  return whole;
}

std::vector<std::string> parts_of(std::string_view name, const rules& r) {
  const std::string_view rest = after_root(name, r);
  std::vector<std::string> parts;
  for (std::size_t start = 0; start < rest.size();) {
    const std::size_t end = part_end(rest, start, r);
    const std::string_view part = rest.substr(start, end - start);
    if (!part.empty() && part != ".") parts.emplace_back(part);
    start = end + 1;
  }
  return parts;
}

bool equal_ignoring_case(std::string_view a, std::string_view b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return lower(x) == lower(y); });
}

std::string_view entry_name(std::string_view last, const rules& r) {
  if (!r.trims_dots_and_spaces || last == "." || last == "..") return last;
  const std::size_t kept = last.find_last_not_of(". ");
  return last.substr(0, kept == npos ? 0 : kept + 1);
}

bool names_no_file(std::string_view name, const rules& r) {
  const std::string_view last = last_part_of(name, r);
  return last.empty() || last == "." || last == ".." || entry_name(last, r).empty();
}

std::string with_suffix(std::string_view name, std::string_view suffix, const rules& r) {
  const std::string_view given = last_part_of(name, r);
  const std::string_view last = entry_name(given, r);
  std::string with(name.substr(0, name.size() - given.size()));
  if (last.size() + suffix.size() <= max_entry_name) {
    with += last;
  } else {
    // Too long: shortened, and told apart from every other long name (and
    // from itself) by a checksum of the whole.
    const std::string tag = checksum_tag(last);
    with += last.substr(0, max_entry_name - suffix.size() - tag.size());
    with += tag;
  }
  with += suffix;
  return with;
}

bool same_entry(std::string_view a, std::string_view b, const rules& r) {
  const std::string_view x = entry_name(a, r);
  const std::string_view y = entry_name(b, r);
  return r.ignores_case ? equal_ignoring_case(x, y) : x == y;
}

bool is_device_name(std::string_view last, const rules& r) {
  if (!r.device_names) return false;
  // The device is named by what stands before an extension or a stream
  // (":"), without the spaces that end it: "nul .txt" and "COM1:" too.
  std::string_view stem = last.substr(0, last.find_first_of(".:"));
  stem = stem.substr(0, stem.find_last_not_of(' ') + 1);
  return std::any_of(device_names.begin(), device_names.end(),
                     [stem](std::string_view device) { return equal_ignoring_case(stem, device); });
}

int descriptor_named(std::string_view name, const rules& r) {
  if (!r.descriptor_names) return -1;
  for (std::size_t fd = 0; fd < standard_descriptor_names.size(); ++fd)
    if (name == standard_descriptor_names[fd]) return static_cast<int>(fd);
  for (const std::string_view dir : descriptor_directories)
    if (name.starts_with(dir)) return descriptor_number(name.substr(dir.size()));
  return -1;
}

}  // namespace vek::paths
