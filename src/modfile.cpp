#include "modfile.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <optional>

#include "columns.h"
#include "globdata.h"
#include "main.h"

namespace vek {

namespace {

std::size_t at(int i) { return static_cast<std::size_t>(i); }

/// The longest line a change can need: two names, each byte of them
/// possibly doubled, with room for the rest. Longer lines are refused
/// rather than held, comments aside, which are never held at all.
constexpr std::size_t longest_line = 4 * static_cast<std::size_t>(max_name_len) + 4096;

/// The mod's lines, read through a buffer of fixed size.
class line_source {
 public:
  explicit line_source(const byte_reader& in) : in_(in), buf_(std::size_t{64} * 1024) {}
  enum class got { line, end, failed, too_long };
  /// The next line into `line`, without its LF (nor a CR right before it);
  /// with `skip_comments`, lines that begin with "/" are passed over
  /// without being held. `number()` is then the line's number.
  got next(std::string& line, bool skip_comments) {
    for (;;) {
      line.clear();
      if (!have(1)) return failed_ ? got::failed : got::end;
      ++number_;
      if (skip_comments && buf_[pos_] == '/') {
        if (!skip_line()) return got::failed;
        continue;
      }
      return take_line(line);
    }
  }
  unsigned number() const { return number_; }

 private:
  /// True when at least one byte is buffered, reading more when needed.
  bool have(std::size_t) {
    if (pos_ < len_) return true;
    if (eof_ || failed_) return false;
    const long long n = in_(buf_.data(), buf_.size());
    pos_ = 0;
    len_ = n > 0 ? static_cast<std::size_t>(n) : 0;
    if (n < 0) failed_ = true;
    if (n <= 0) eof_ = true;
    return len_ > 0;
  }
  /// Passes over the rest of the line and its LF.
  bool skip_line() {
    while (have(1)) {
      const void* lf = std::memchr(buf_.data() + pos_, '\n', len_ - pos_);
      if (lf != nullptr) {
        pos_ = static_cast<std::size_t>(static_cast<const char*>(lf) - buf_.data()) + 1;
        return true;
      }
      pos_ = len_;
    }
    return !failed_;
  }
  got take_line(std::string& line) {
    while (have(1)) {
      const char* from = buf_.data() + pos_;
      const void* lf = std::memchr(from, '\n', len_ - pos_);
      const std::size_t n =
          lf != nullptr ? static_cast<std::size_t>(static_cast<const char*>(lf) - from) : len_ - pos_;
      if (line.size() + n > longest_line) return skip_line() ? got::too_long : got::failed;
      line.append(from, n);
      pos_ += n;
      if (lf != nullptr) {
        ++pos_;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        return got::line;
      }
    }
    if (failed_) return got::failed;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return got::line;
  }

  const byte_reader& in_;
  std::vector<char> buf_;
  std::size_t pos_ = 0;
  std::size_t len_ = 0;
  bool eof_ = false;
  bool failed_ = false;
  unsigned number_ = 0;
};

bool is_blank(char c) { return c == ' ' || c == '\t'; }

/// The text of a result, starting in lower case, for a line of a message.
std::string result_text(err_c code) {
  for (const result_message& m : result_messages()) {
    if (m.code != code) continue;
    std::string s(m.text);
    if (!s.empty() && s[0] >= 'A' && s[0] <= 'Z' && (s.size() < 2 || s[1] < 'A' || s[1] > 'Z'))
      s[0] = static_cast<char>(s[0] - 'A' + 'a');
    return s;
  }
  return "result " + std::to_string(code);
}

/// A reading failure: its message; the line is the reader's.
struct failure {
  std::string text;
};

/// One change line being read: its text, pulled line by line where a name
/// goes on past a line end.
class change_reader {
 public:
  change_reader(std::string text, line_source& lines) : s_(std::move(text)), lines_(lines) {}

  void skip_blanks() {
    while (p_ < s_.size() && is_blank(s_[p_])) ++p_;
  }
  bool at_end() const { return p_ >= s_.size(); }
  /// The item up to a blank, a ':' or the end.
  std::string_view item() {
    const std::size_t from = p_;
    while (p_ < s_.size() && !is_blank(s_[p_]) && s_[p_] != ':') ++p_;
    return std::string_view(s_).substr(from, p_ - from);
  }
  /// A value other than a name: up to a blank, "->" or the end.
  std::string_view value_item() {
    const std::size_t from = p_;
    while (p_ < s_.size() && !is_blank(s_[p_]) && s_.compare(p_, 2, "->") != 0) ++p_;
    return std::string_view(s_).substr(from, p_ - from);
  }
  bool take(std::string_view what) {
    if (s_.compare(p_, what.size(), what) != 0) return false;
    p_ += what.size();
    return true;
  }
  /// A quoted name, pulling lines while it goes on.
  std::optional<failure> name(std::string& out) {
    out.clear();
    if (!take("\"")) return failure{"quote expected"};
    for (;;) {
      const std::size_t q = s_.find('"', p_);
      if (q == std::string::npos) {
        out.append(s_, p_, std::string::npos);
        p_ = s_.size();
        if (out.size() >= static_cast<std::size_t>(max_name_len)) return too_long();
        std::string more;
        switch (lines_.next(more, false)) {
          case line_source::got::line: break;
          case line_source::got::too_long: return too_long();
          case line_source::got::end: return failure{"the name is not closed by a quote"};
          case line_source::got::failed: return failure{"could not be read"};
        }
        out.push_back('\n');
        s_ = std::move(more);
        p_ = 0;
        continue;
      }
      out.append(s_, p_, q - p_);
      p_ = q + 1;
      if (p_ < s_.size() && s_[p_] == '"') {
        out.push_back('"');
        ++p_;
      } else {
        break;
      }
      if (out.size() >= static_cast<std::size_t>(max_name_len)) return too_long();
    }
    if (out.size() >= static_cast<std::size_t>(max_name_len)) return too_long();
    return std::nullopt;
  }

 private:
  static failure too_long() {
    return failure{"a name has at most " + std::to_string(max_name_len - 1) + " bytes"};
  }
  std::string s_;
  std::size_t p_ = 0;
  line_source& lines_;
};

/// The column that `text` names in table `t`: 0 for "name".
std::optional<int> read_column(rec_t t, std::string_view text) {
  if (text == "name") return 0;
  if (text.empty() || text.size() > 4) return std::nullopt;
  int c = 0;
  for (const char ch : text) {
    if (ch < '0' || ch > '9') return std::nullopt;
    c = c * 10 + (ch - '0');
  }
  if (c < 1 || at(c) > columns_of(t).size()) return std::nullopt;
  return c;
}

/// Whether `name` may be the NEW of record `k` of table `t`.
std::optional<failure> judge_new_name(rec_t t, int k, const std::string& name, const mod_checks& checks) {
  if (t == 0 && name.size() + 1 > checks.gamever_room)
    return failure{"the version string's room holds " + std::to_string(checks.gamever_room - 1) +
                   " bytes, the new one has " + std::to_string(name.size())};
  const err_c rc = checks.name_fit ? checks.name_fit(t, k, name) : no_error;
  if (rc != no_error) return failure{"new name: " + result_text(rc)};
  return std::nullopt;
}

/// One value of change `c`: into the name or the value, judged.
std::optional<failure> read_one(change_reader& r, const change& c, const char* which, std::string& name,
                                dword& v) {
  r.skip_blanks();
  if (c.is_name()) {
    if (auto f = r.name(name)) return failure{std::string(which) + " name: " + f->text};
    if (name.find('\0') != std::string::npos)
      return failure{std::string(which) + " name: " + result_text(e_name_nul)};
    return std::nullopt;
  }
  const std::string_view text = r.value_item();
  const err_c rc = read_value(column_of(c.field.table, c.field.column), text, v);
  if (rc != no_error)
    return failure{std::string(which) + " value \"" + std::string(text) + "\": " + result_text(rc)};
  return std::nullopt;
}

}  // namespace

namespace {

/// Reads mods: the state between lines.
class mod_reader {
 public:
  mod_reader(const byte_reader& in, std::string_view file, const mod_checks& checks, mod& out,
             std::vector<std::string>& errors)
      : lines_(in), file_(file), checks_(checks), out_(out), errors_(errors) {}

  bool read() {
    out_.file = file_;
    out_.changes.clear();
    if (!header()) return false;
    std::string line;
    for (;;) {
      switch (lines_.next(line, true)) {
        case line_source::got::end: return true;
        case line_source::got::failed: return fail_unread();
        case line_source::got::too_long: return fail("the line is too long");
        case line_source::got::line: break;
      }
      const unsigned number = lines_.number();
      const std::size_t first = line.find_first_not_of(" \t");
      if (first == std::string::npos) continue;
      if (line[first] == '[') {
        if (!section(line.substr(first))) return false;
        continue;
      }
      if (auto f = change_line(std::move(line), number)) {
        errors_.push_back(file_ + ':' + std::to_string(number) + ": " + f->text);
        return false;
      }
    }
  }

 private:
  bool fail(const std::string& what) { return fail_at(lines_.number(), what); }
  bool fail_at(unsigned line, const std::string& what) {
    errors_.push_back(file_ + ':' + std::to_string(line) + ": " + what);
    return false;
  }
  bool fail_unread() {
    errors_.push_back(file_ + ": could not be read");
    return false;
  }

  bool header() {
    std::string line;
    const auto got = lines_.next(line, false);
    if (got == line_source::got::failed) return fail_unread();
    if (got != line_source::got::line || line.compare(0, mod_magic.size(), mod_magic) != 0)
      return fail_at(1, "not a mod: the first line must be %vekmod=1");
    const std::string_view number = std::string_view(line).substr(mod_magic.size());
    if (number != "1") {
      const bool newer =
          !number.empty() && number.size() < 10 &&
          std::all_of(number.begin(), number.end(), [](char c) { return c >= '0' && c <= '9'; }) &&
          std::stoul(std::string(number)) > static_cast<unsigned long>(mod_format);
      return fail(newer ? "this mod is of format " + std::string(number) + " and needs a newer vek-mod"
                        : "not a mod: the first line must be %vekmod=1");
    }
    constexpr std::string_view edition_key = "%edition=";
    switch (lines_.next(line, false)) {
      case line_source::got::failed: return fail_unread();
      case line_source::got::line: break;
      default: return fail_at(2, "the second line must be %edition=LENGTH:CRC");
    }
    if (line.compare(0, edition_key.size(), edition_key) != 0)
      return fail("the second line must be %edition=LENGTH:CRC");
    const auto e = parse_edition(std::string_view(line).substr(edition_key.size()));
    if (!e) return fail("malformed edition \"" + line.substr(edition_key.size()) + "\": LENGTH:CRC expected");
    out_.made_from = *e;
    return true;
  }

  bool section(const std::string& text) {
    std::string_view s(text);
    while (!s.empty() && is_blank(s.back())) s.remove_suffix(1);
    if (s.size() < 2 || s.back() != ']') return fail("a section is \"[KEYWORD]\" alone on its line");
    const std::string keyword(s.substr(1, s.size() - 2));
    const auto t = table_of(keyword);
    if (!t) return fail("unknown table \"" + keyword + "\"");
    if (seen_[at(*t)] != 0)
      return fail("the section [" + keyword + "] again: it is on line " + std::to_string(seen_[at(*t)]));
    seen_[at(*t)] = lines_.number();
    table_ = *t;
    return true;
  }

  std::optional<failure> change_line(std::string text, unsigned number) {
    if (!table_) return failure{"a change line before any section"};
    const rec_t t = *table_;
    change c;
    c.line = number;
    c.field.table = t;
    change_reader r(std::move(text), lines_);
    r.skip_blanks();
    const std::string record(r.item());
    const auto n = read_record(t, record);
    if (record.empty() || r.at_end()) return failure{"RECORD COLUMN: OLD -> NEW expected"};
    if (!n) return failure{"unknown record \"" + record + "\" in " + directive[at(t)]};
    c.field.record = *n;
    r.skip_blanks();
    const std::string col(r.item());
    if (col.empty()) return failure{"RECORD COLUMN: OLD -> NEW expected"};
    const auto column = read_column(t, col);
    if (!column) return failure{"unknown column \"" + col + "\" in " + directive[at(t)]};
    c.field.column = *column;
    if (c.is_name() && names_built_in(t))
      return failure{std::string("the names of ") + directive[at(t)] +
                     " are built into vek and cannot be changed"};
    r.skip_blanks();
    if (!r.take(":")) return failure{"':' expected after the column"};
    if (auto f = read_one(r, c, "old", c.old_name, c.old_value)) return f;
    r.skip_blanks();
    if (!r.take("->")) return failure{"'->' expected after the old value"};
    if (auto f = read_one(r, c, "new", c.new_name, c.new_value)) return f;
    r.skip_blanks();
    if (!r.at_end()) return failure{"unexpected text after the new value"};
    if (c.is_name() ? c.old_name == c.new_name : c.old_value == c.new_value)
      return failure{"the new value is the old one"};
    if (c.is_name()) {
      if (auto f = judge_new_name(t, c.field.record, c.new_name, checks_)) return f;
    }
    const auto [it, fresh] = fields_.emplace(c.field, number);
    if (!fresh)
      return failure{field_text(c.field) + " is changed twice: also on line " + std::to_string(it->second)};
    out_.changes.push_back(std::move(c));
    return std::nullopt;
  }

  line_source lines_;
  std::string file_;
  const mod_checks& checks_;
  mod& out_;
  std::vector<std::string>& errors_;
  std::optional<rec_t> table_;
  std::array<unsigned, rec_t_cnt> seen_{};
  std::map<field_id, unsigned> fields_;
};

}  // namespace

bool read_mod(const byte_reader& in, std::string_view file, const mod_checks& checks, mod& out,
              std::vector<std::string>& errors) {
  return mod_reader(in, file, checks, out, errors).read();
}

std::string field_text(const field_id& f) {
  return std::string(directive[at(f.table)]) + ' ' + record_text(f.table, f.record) + ' ' +
         (f.column == 0 ? std::string("name") : std::to_string(f.column));
}

std::string field_value_text(const field_id& f, dword v, std::string_view name) {
  return f.column == 0 ? quoted(name) : value_text(column_of(f.table, f.column), v);
}

std::string change_line(const change& c) {
  return record_text(c.field.table, c.field.record) + ' ' +
         (c.is_name() ? std::string("name") : std::to_string(c.field.column)) + ": " +
         field_value_text(c.field, c.old_value, c.old_name) + " -> " +
         field_value_text(c.field, c.new_value, c.new_name);
}

std::string mod_text(const edition& from, std::vector<change> changes) {
  // A diff hands them over in order already: sorting them again would move
  // every change and its names once more.
  const auto by_field = [](const change& a, const change& b) { return a.field < b.field; };
  if (!std::is_sorted(changes.begin(), changes.end(), by_field))
    std::sort(changes.begin(), changes.end(), by_field);
  std::string text =
      std::string(mod_magic) + std::to_string(mod_format) + "\n%edition=" + to_string(from) + '\n';
  std::optional<rec_t> table;
  for (const change& c : changes) {
    if (table != c.field.table) {
      table = c.field.table;
      text += "\n[";
      text += directive[at(*table)];
      text += "]\n";
    }
    text += change_line(c);
    text += '\n';
  }
  return text;
}

}  // namespace vek
