// A mod: the changes one game's tables need to become another's, field by
// field, each with the value it expects and the value it sets, tied to the
// edition of the executable it was made from. As text (LF line ends; CR LF
// is read as well):
//
//   %vekmod=1
//   %edition=LENGTH:CRC
//   %title=TEXT                     optional, each at most once, in any
//   %author=TEXT                    order, before the first section: up
//   %version=TEXT                   to 200 bytes, none a control byte
//   [KEYWORD]                       a table, at most one section each
//   RECORD COLUMN: OLD -> NEW       a change line
//
// RECORD is the label extraction gives the record, or "#N"; COLUMN a column
// number (columns.h) or "name"; OLD and NEW values as extraction writes
// them, names quoted (a line end inside a name is the name's, as LF: the
// CR bytes right before it belong to the line end). After the first two
// lines, empty lines and lines that begin with "/" are ignored; a diff
// writes one such line, "// #N NAME", before the lines of each record that
// has no label, to say which record it is. Any other line that begins with
// "%" is refused.
//
// A mod saved by a text editor is read as it was meant where no name can
// change by it: a UTF-8 byte order mark before the first line, blanks at
// the end of a line (outside a quoted name), leading zeros in the format
// number and a Ctrl-Z as the very last byte are passed over. A name that
// an editor's encoding damaged is refused on its line, as a translation
// refuses it in a script.
//
// Invariants:
// - a mod that reads without error names each field once, changes no name
//   built into vek, and every NEW is one a translation would store (for
//   the game it was judged against) and differs from its OLD;
// - a mod's text as written is read back to the same changes, and two mods
//   of the same changes are written the same, as long as every name reads
//   back (`name_reads_back`), which every name of a mod read does.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstring>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base.h"
#include "columns.h"
#include "edition.h"

namespace vek {

inline constexpr std::string_view mod_magic = "%vekmod=";
inline constexpr int mod_format = 1;

/// One change line: the field, its OLD and NEW, and the line where it
/// starts. A name's OLD and NEW are kept by its mod, `old_value` and
/// `new_value` being their places there: a change is small and flat, so a
/// mod of every field is read and merged without a string per line.
struct change {
  field_id field;
  dword old_value = 0;
  dword new_value = 0;
  unsigned line = 0;
  bool is_name() const { return field.column == 0; }
};

/// Whether two names are the same. Most that differ do so in their length
/// or their first byte, told apart here without a call.
[[nodiscard]] inline bool same_name(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  return a.empty() || (a[0] == b[0] && std::memcmp(a.data(), b.data(), a.size()) == 0);
}

/// Bytes appended one piece after another, kept whole when copied. Appends
/// cost a copy of the piece and nothing else while they fit the room made
/// for them, and no byte is touched before it is written.
class byte_pool {
 public:
  byte_pool() = default;
  byte_pool(const byte_pool& o) : byte_pool() { append(o.view()); }
  byte_pool& operator=(const byte_pool& o) {
    if (this != &o) {
      size_ = 0;
      append(o.view());
    }
    return *this;
  }
  // What is moved from is left empty, with no room: an append there makes
  // room of its own.
  byte_pool(byte_pool&& o) noexcept
      : bytes_(std::move(o.bytes_)), size_(std::exchange(o.size_, 0)), room_(std::exchange(o.room_, 0)) {}
  byte_pool& operator=(byte_pool&& o) noexcept {
    bytes_ = std::move(o.bytes_);
    size_ = std::exchange(o.size_, 0);
    room_ = std::exchange(o.room_, 0);
    return *this;
  }
  ~byte_pool() = default;

  void reserve(std::size_t n) {
    if (n > room_) grow(n);
  }
  void append(std::string_view s) {
    if (s.size() > room_ - size_) grow(std::max(2 * room_, size_ + s.size()));
    char* to = bytes_.get() + size_;
    const std::size_t n = s.size();
    // Most names are short: copied in two pieces that may overlap, with no
    // call.
    if (n >= 16 && n <= 32) {
      std::memcpy(to, s.data(), 16);
      std::memcpy(to + n - 16, s.data() + n - 16, 16);
    } else if (n >= 8 && n <= 16) {
      std::memcpy(to, s.data(), 8);
      std::memcpy(to + n - 8, s.data() + n - 8, 8);
    } else if (n >= 4 && n <= 8) {
      std::memcpy(to, s.data(), 4);
      std::memcpy(to + n - 4, s.data() + n - 4, 4);
    } else if (n != 0) {
      std::memcpy(to, s.data(), n);
    }
    size_ += s.size();
  }
  [[nodiscard]] std::size_t size() const { return size_; }
  [[nodiscard]] std::string_view view() const { return {bytes_.get(), size_}; }
  void clear() { size_ = 0; }

 private:
  void grow(std::size_t room) {
    auto more = std::make_unique_for_overwrite<char[]>(room);
    if (size_ != 0) std::memcpy(more.get(), bytes_.get(), size_);
    bytes_ = std::move(more);
    room_ = room;
  }
  std::unique_ptr<char[]> bytes_;
  std::size_t size_ = 0;
  std::size_t room_ = 0;
};

/// The longest text of a header line about a mod (%title= and the rest).
inline constexpr std::size_t about_room = 200;

/// What a mod says of itself in its optional header lines; empty texts for
/// those it does not have. None holds a control byte or ends in a blank.
struct mod_about {
  std::string title;
  std::string author;
  std::string version;
  bool operator==(const mod_about&) const = default;
};

/// The header lines about a mod, in the order a mod is written with them.
struct about_key {
  std::string_view key;  // "%title=" and so on
  std::string mod_about::*text;
};
inline constexpr std::array<about_key, 3> about_keys = {{
    {"%title=", &mod_about::title},
    {"%version=", &mod_about::version},
    {"%author=", &mod_about::author},
}};

/// Why `text` cannot be the text of a header line about a mod ("holds a
/// control byte", ...), or empty when it can. Blanks at its end are the
/// caller's to drop first: a mod read drops them.
[[nodiscard]] std::string about_refusal(std::string_view text);

/// `about` as a message shows it: `"TITLE" version V by AUTHOR`, each part
/// only when the mod has it; empty for a mod that says nothing of itself.
[[nodiscard]] std::string about_text(const mod_about& about);

struct mod {
  std::string file;  // as given: a message shows it through shown()
  edition made_from;
  mod_about about;
  std::vector<change> changes;  // in the order of their lines

  /// The OLD and NEW of a name change of this mod.
  [[nodiscard]] std::string_view old_name(const change& c) const { return name_at(c.old_value); }
  [[nodiscard]] std::string_view new_name(const change& c) const { return name_at(c.new_value); }
  void add_value(const field_id& f, dword old_value, dword new_value, unsigned line = 0) {
    changes.push_back({f, old_value, new_value, line});
  }
  [[gnu::always_inline]] void add_name(const field_id& f, std::string_view old_name,
                                       std::string_view new_name, unsigned line = 0) {
    name_bytes_.append(old_name);
    name_ends_.push_back(static_cast<dword>(name_bytes_.size()));
    name_bytes_.append(new_name);
    name_ends_.push_back(static_cast<dword>(name_bytes_.size()));
    const auto at = static_cast<dword>(name_ends_.size() - 2);
    changes.push_back({f, at, at + 1, line});
  }
  /// Makes room for `n` changes, `name_total` names of `bytes` bytes in all,
  /// so that they are kept without moving.
  void reserve(std::size_t n, std::size_t name_total, std::size_t bytes) {
    changes.reserve(n);
    name_ends_.reserve(name_total);
    name_bytes_.reserve(bytes);
  }
  /// Forgets every change and name.
  void clear() {
    about = {};
    changes.clear();
    name_bytes_.clear();
    name_ends_.clear();
  }

 private:
  std::string_view name_at(dword i) const {
    const std::size_t from = i == 0 ? 0 : name_ends_[i - 1];
    return {name_bytes_.view().data() + from, name_ends_[i] - from};
  }
  byte_pool name_bytes_;          // every name, one after another
  std::vector<dword> name_ends_;  // where each ends in them
};

/// What the new values of a mod are judged against: the game it is to go
/// into. Without a judge, names are judged on their own bytes only.
struct mod_checks {
  /// 0 when a name may be stored as record `k` of table `t`; 13 or 14 as
  /// the script reader would say.
  std::function<err_c(rec_t t, int k, std::string_view name)> name_fit;
  /// 0 when a name may be what record `k` of table `t` holds, as the
  /// OLD of a change: 14 when an editor's encoding damaged it. Where it is
  /// not given, `name_fit` is asked instead.
  std::function<err_c(rec_t t, int k, std::string_view name)> old_name_fit;
  /// Bytes the version string and its NUL may take.
  std::size_t gamever_room = max_name_len;
};

/// Where a mod's bytes come from: `read` fills up to `n` bytes and returns
/// how many (0 at the end), or -1 when reading fails.
using byte_reader = std::function<long long(char* dest, std::size_t n)>;

/// Reads a mod from `in` into `out`. Each error is appended to `errors` as
/// one line "FILE:LINE: what is wrong" (`file` and the mod's text as
/// shown() shows them); reading stops at the first. True when there was
/// none. Memory does not grow with comment lines, however long.
bool read_mod(const byte_reader& in, std::string_view file, const mod_checks& checks, mod& out,
              std::vector<std::string>& errors);

/// The text of mod `m`: its header lines, its changes sorted by table,
/// record and column (the name first), a section per table, one space
/// between the items, and no comments.
[[nodiscard]] std::string mod_text(const mod& m);

/// Whether a mod's text carries `name` as it is. A CR right before a line
/// end is read as part of that line end (a mod saved with CR LF line ends
/// keeps its names), so a name that holds CR LF reads back without the CR.
[[nodiscard]] inline bool name_reads_back(std::string_view name) {
  return name.find("\r\n") == std::string_view::npos;
}

/// A text in memory of its own, to be written out without a copy.
struct text_bytes {
  std::unique_ptr<char[]> data;
  std::size_t size = 0;
  [[nodiscard]] std::string_view view() const { return {data.get(), size}; }
};

/// Writes the text of a mod change by change, as `mod_text` does, into
/// memory of its own sized up front: a diff writes each change as it finds
/// it, with no list of them and no copy of their names. Given in the
/// order of their fields, the changes of a table make one section. Names
/// are written as they are: one that does not read back is the caller's
/// to keep out.
class mod_writer {
 public:
  /// Room is made for `lines` change lines of values at once; more, or
  /// long names, make it grow. The header lines of `about` are written as
  /// they are: a text that `about_refusal` refuses is the caller's to keep
  /// out.
  mod_writer(const edition& made_from, std::size_t lines, const mod_about& about = {});
  /// Names each record without a label in a comment line before its first
  /// change line, as `record_name(table, record)` gives its name: a diff's
  /// reader then knows which record "#17" is.
  void name_records(std::function<std::string_view(rec_t, int)> record_name) {
    record_name_ = std::move(record_name);
  }
  void add_value(const field_id& f, dword old_value, dword new_value);
  void add_name(const field_id& f, std::string_view old_name, std::string_view new_name);
  /// The change lines written.
  [[nodiscard]] std::size_t lines() const { return lines_; }
  /// The whole text; nothing may be added after it.
  [[nodiscard]] text_bytes finish() &&;

 private:
  char* room(std::size_t n) {
    if (static_cast<std::size_t>(end_ - p_) < n) grow(n);
    return p_;
  }
  void grow(std::size_t n);
  /// Room for a line of `n` bytes after its record's label, and the label
  /// written: where the rest goes.
  char* start_line(const field_id& f, std::size_t n) {
    if (f.record != label_record_ || f.table != table_) start_record(f);
    ++lines_;
    // Copied whole: a fixed size costs less than the label's own.
    char* p = room(label_.size() + n);
    std::memcpy(p, label_.data(), label_.size());
    return p + label_size_;
  }
  /// Makes the label of the record of `f`, after the start of its section
  /// if it is the first of its table.
  void start_record(const field_id& f);
  /// The comment line that names the record of `f`, which has no label.
  void name_record(const field_id& f);
  /// The comment line for a name that is not shown as it is.
  [[gnu::cold, gnu::noinline]] void name_record_shown(std::string_view held);
  /// Writes the comment's start and the record's label at `p`: where the
  /// rest goes.
  [[gnu::always_inline]] char* start_comment(char* p) const {
    std::memcpy(p, comment_opening.data(), comment_opening.size());
    p += comment_opening.size();
    // Copied whole, as a change line copies it.
    std::memcpy(p, label_.data(), label_.size());
    return p + label_size_;
  }
  static constexpr std::string_view comment_opening = "// ";

  std::unique_ptr<char[]> bytes_;
  char* p_ = nullptr;
  char* end_ = nullptr;
  std::size_t lines_ = 0;
  int table_ = -1;                 // of the last line
  std::span<const column> shown_;  // its columns
  // The label of the record of the last line, made once for the lines of
  // one record, which follow each other.
  std::array<char, longest_value> label_{};
  std::size_t label_size_ = 0;
  int label_record_ = -1;
  std::function<std::string_view(rec_t, int)> record_name_;
};

/// The change line of `c` of mod `m`, as `mod_text` writes it, without its
/// line end.
[[nodiscard]] std::string change_line(const mod& m, const change& c);
/// "TABLE RECORD COLUMN", as messages name a field.
[[nodiscard]] std::string field_text(const field_id& f);
/// `v`, the value of field `f`, as a mod writes it: a name quoted.
[[nodiscard]] std::string field_value_text(const field_id& f, dword v, std::string_view name);

}  // namespace vek
