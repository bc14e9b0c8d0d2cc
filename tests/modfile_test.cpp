#include "modfile.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace vek {
namespace {

constexpr rec_t gamever = 0;
constexpr rec_t techfields = 1;
constexpr rec_t buildings = 3;
constexpr rec_t weapons = 7;
constexpr rec_t planetprod = 17;

/// A reader over `text` that hands out at most `chunk` bytes a call.
byte_reader reader_of(const std::string& text, std::size_t chunk) {
  // The position is a copy held in the closure, so a new reader starts at the beginning, while the
  // text is held by reference and must outlive the reader. At the end of the text k is 0, which
  // means the end of input; a failure would be negative.
  return [&text, chunk, at = std::size_t{0}](char* dest, std::size_t n) mutable -> long long {
    const std::size_t k = std::min({n, chunk, text.size() - at});
    std::copy_n(text.data() + at, k, dest);
    at += k;
    return static_cast<long long>(k);
  };
}

/// A change as a test writes it: its names with it.
struct entry {
  // Column 0 means the record's name, with both values left at 0; columns from 1 up are values,
  // with both names left empty. mod_of chooses by the column alone.
  field_id field;
  dword old_value = 0;
  dword new_value = 0;
  std::string old_name;
  std::string new_name;
};

entry name_change(rec_t t, int record, std::string from, std::string to) {
  return {{t, record, 0}, 0, 0, std::move(from), std::move(to)};
}

entry value_change(rec_t t, int record, int column, dword from, dword to) {
  return {{t, record, column}, from, to, {}, {}};
}

mod mod_of(const edition& from, const std::vector<entry>& entries) {
  mod m;
  m.made_from = from;
  for (const entry& e : entries) {
    if (e.field.column == 0) {
      m.add_name(e.field, e.old_name, e.new_name);
    } else {
      m.add_value(e.field, e.old_value, e.new_value);
    }
  }
  return m;
}

std::string text_of(const edition& from, const std::vector<entry>& entries) {
  return mod_text(mod_of(from, entries));
}

// Appears in the header as %edition=2097152:038678f7, the first number in decimal and the second
// in hexadecimal with its leading zero kept.
const edition some_edition{2097152, 0x038678f7};

/// Changes of every kind, names that look like the syntax around them
/// among them, in no particular order.
std::vector<entry> tricky_changes() {
  // Several records are the last of their tables, such as 45 of the 46 WEAPONS and 82 of the 83
  // TECHFIELDS, and 4294967295 is the largest 32-bit value. Among the names are an empty one, one
  // of quotes alone and one of 16383 bytes, which crosses a great many small reads.
  return {
      value_change(weapons, 45, 12, 0xFFFF, 0),
      name_change(techfields, 1, "Say \"hi\"", "\"\"\""),
      name_change(techfields, 0, "", "a -> b: c"),
      value_change(techfields, 0, 7, 63, 255),
      name_change(techfields, 2, "two\nlines", "\n/ not a comment\n[WEAPONS]\n\n\"end\"\n"),
      value_change(buildings, 48, 2, 65535, 7),
      value_change(buildings, 0, 2, 83, 82),
      name_change(gamever, 0, "Orion2 sample 1.40", " \t spaced \t "),
      value_change(techfields, 82, 4, 0, 4294967295U),
      value_change(planetprod, 4, 1, 0, 1),
      name_change(weapons, 0, std::string(16383, 'w'), "x:"),
      value_change(weapons, 0, 7, 0x8001, 0x7FFE),
  };
}

bool same_change(const mod& m, const change& a, const entry& b) {
  if (a.field != b.field) return false;
  if (a.is_name()) return m.old_name(a) == b.old_name && m.new_name(a) == b.new_name;
  return a.old_value == b.old_value && a.new_value == b.new_value;
}

TEST(ModFile, WhatIsWrittenIsReadBackAsTheSameChanges) {
  const std::vector<entry> changes = tricky_changes();
  const std::string text = text_of(some_edition, changes);
  std::vector<entry> sorted = changes;
  // The text lists changes by field whatever order they came in, so the sorted order is the one to
  // expect on reading.
  std::sort(sorted.begin(), sorted.end(), [](const entry& a, const entry& b) { return a.field < b.field; });
  const mod written = mod_of(some_edition, sorted);
  // Through buffers of every size: lines and names cut anywhere.
  for (const std::size_t chunk : {std::size_t{1}, std::size_t{7}, std::size_t{4096}, text.size()}) {
    SCOPED_TRACE(testing::Message() << chunk << " bytes a read");
    mod m;
    std::vector<std::string> errors;
    ASSERT_TRUE(read_mod(reader_of(text, chunk), "t.vekmod", {}, m, errors)) << errors.front();
    EXPECT_TRUE(errors.empty());
    EXPECT_EQ(m.file, "t.vekmod");
    EXPECT_EQ(m.made_from, some_edition);
    ASSERT_EQ(m.changes.size(), sorted.size());
    for (std::size_t i = 0; i < sorted.size(); ++i) {
      SCOPED_TRACE(field_text(sorted[i].field));
      EXPECT_TRUE(same_change(m, m.changes[i], sorted[i]));
      // Its line: where its text starts, counting the line ends in names.
      const std::size_t at = text.find(change_line(written, written.changes[i]) + "\n");
      ASSERT_NE(at, std::string::npos);
      // A name with line ends inside makes its change take several lines, so the number expected
      // is found by counting the LFs before the change, not by counting changes.
      EXPECT_EQ(m.changes[i].line, 1 + std::count(text.begin(), text.begin() + static_cast<long>(at), '\n'));
    }
  }
}

/// What reading `text` gave: its changes, or its first error.
std::string outcome_of(const std::string& text, std::size_t chunk) {
  mod m;
  std::vector<std::string> errors;
  if (!read_mod(reader_of(text, chunk), "t.vekmod", {}, m, errors)) return errors.front();
  std::string got = "read:";
  for (const change& c : m.changes) {
    got += ' ' + field_text(c.field) + '=';
    got += c.is_name() ? std::string(m.old_name(c)) + '>' + std::string(m.new_name(c))
                       : std::to_string(c.old_value) + '>' + std::to_string(c.new_value);
    got += '@' + std::to_string(c.line);
  }
  return got;
}

TEST(ModFile, AChangeLineReadsAlikeWhereverItStands) {
  // A line that begins with its record is read where it lies in the
  // buffer; one after a blank is read alone, as is a line that the
  // buffer's end cuts. Both must read alike, wherever the buffer cuts it.
  const std::string head = "%vekmod=1\n%edition=2097152:038678f7\n";
  const char* const lines[] = {
      "[TECHFIELDS]\nTF12 3: 2270 -> 2400",
      "[TECHFIELDS]\nTF12 00003: 41156 -> 2400",
      "[TECHFIELDS]\nTF12 0000000003: 41156 -> 2400",
      "[TECHFIELDS]\nTF12 03: 2270 -> 2400",
      "[TECHFIELDS]\nTF12 3: 2270-> 2400",
      "[TECHFIELDS]\nTF12 3:2270 -> 2400",
      "[TECHFIELDS]\nTF12  3 : 2270  ->  2400 \t",
      "[TECHFIELDS]\nTF12\t3: 2270 -> 2400",
      "[TECHFIELDS]\nTF12 3: 2270x -> 2400",
      "[TECHFIELDS]\nTF12 3: 2270 -> 2400x",
      "[TECHFIELDS]\nTF12 3: 22/0 -> 2400",
      "[TECHFIELDS]\nTF12 3: 2270 -> 24\26000",  // 0xB0 between the digits
      "[TECHFIELDS]\nTF12 3: 2\xff -> 2400",
      "[TECHFIELDS]\nTF12 3: 2270 -> 2\xff",
      "[TECHFIELDS]\nTF12 3: 2270 -> 2400\r",
      "[TECHFIELDS]\nTF12 3: 2270 -> 2400\r\r",
      "[TECHFIELDS]\nTF12 3: 2270 -> 2270",
      "[TECHFIELDS]\nTF12 3: 65536 -> 1",
      "[TECHFIELDS]\nTF12 4: 12345678 -> 123456789",
      "[TECHFIELDS]\nTF12 4: 4294967295 -> 0",
      "[TECHFIELDS]\nTF12 4: 4294967296 -> 0",
      "[TECHFIELDS]\nTF12 4: 00000000004294967295 -> 1",
      "[TECHFIELDS]\nTF12 7: 256 -> 1",
      "[TECHFIELDS]\nTF012 3: 2270 -> 2400",
      "[TECHFIELDS]\nTF82 3: 2270 -> 2400",
      "[TECHFIELDS]\nTF83 3: 2270 -> 2400",
      "[TECHFIELDS]\n#12 3: 2270 -> 2400",
      "[TECHFIELDS]\nTF12x 3: 2270 -> 2400",
      "[TECHFIELDS]\nTF12 0: 1 -> 2",
      "[TECHFIELDS]\nTF12 8: 1 -> 2",
      "[TECHFIELDS]\nTF12 3: 1 -> 2\nTF12 3: 2 -> 3",
      "[TECHFIELDS]\nTF12 3: 1 -> 2\nTF12 4: 2 -> 3\nTF1 4: 2 -> 3\nTF12 5: 2 -> 3",
      "[TECHFIELDS]\nTF12 name: \"a\" -> \"b\"",
      "[TECHFIELDS]\nTF12 name: \"\" -> \"a b -> c\"",
      "[TECHFIELDS]\nTF12 name: \"a\" -> \"a\"",
      "[TECHFIELDS]\nTF12 name: \"a\"\"b\" -> \"c\"",
      "[TECHFIELDS]\nTF12 name: \"a\nb\" -> \"c\"",
      "[TECHFIELDS]\nTF12 name:\"a\" -> \"b\"",
      "[TECHFIELDS]\nTF12 name: \"a\" -> \"b\" ",
      "[TECHFIELDS]\nTF12 name: \"a\" -> \"b",
      "[BUILDINGS]\n#0 2: 83 -> TF7",
      "[BUILDINGS]\n#0 2: TF82 -> 7",
      "[BUILDINGS]\n#0 2: TF83 -> TF7",
      "[BUILDINGS]\n#0 2: TF07 -> TF7",
      "[BUILDINGS]\n#0 2: TF7x -> TF8",
      "[BUILDINGS]\n#01 2: 1 -> 2",
      "[WEAPONS]\n#0 7: 1001100001001101 -> 1001100001001110",
      "[WEAPONS]\n#0 7: 2 -> 1",
      "[WEAPONS]\n#0 7: 100110000100110111111111111111111 -> 1",
      "[PLANETPROD]\n#4 name: \"a\" -> \"b\"",
  };
  for (const char* line : lines) {
    SCOPED_TRACE(line);
    const std::string body(line);
    // The blank goes before the section's first line.
    const std::size_t first = body.find('\n') + 1;
    const std::string at_start = head + body + "\n";
    const std::string after_blank = head + body.substr(0, first) + " " + body.substr(first) + "\n";
    const std::string whole = outcome_of(after_blank, after_blank.size());
    for (const std::size_t chunk : {std::size_t{1}, std::size_t{5}, at_start.size()})
      EXPECT_EQ(outcome_of(at_start, chunk), whole) << chunk << " bytes a read";
    // The last line of the input, without its LF: a CR there is no line
    // end, read where the line lies or alone.
    const std::string last = head + body;
    const std::string last_after_blank = after_blank.substr(0, after_blank.size() - 1);
    for (const std::size_t chunk : {std::size_t{1}, std::size_t{5}, last.size()}) {
      EXPECT_EQ(outcome_of(last, chunk), outcome_of(last_after_blank, last_after_blank.size()))
          << chunk << " bytes a read, no LF at the end";
    }
  }
}

/// `outcome`, as `outcome_of` gives it, with every line number in it one
/// more: the outcome of the same lines after one more before them.
std::string one_line_later(const std::string& outcome) {
  std::string out;
  for (std::size_t i = 0; i < outcome.size();) {
    // Line numbers follow '@', the file's name and "line ".
    const bool number =
        (outcome[i] == '@' || outcome[i] == ':' || (i >= 4 && outcome.compare(i - 4, 5, "line ") == 0)) &&
        i + 1 < outcome.size() && outcome[i + 1] >= '0' && outcome[i + 1] <= '9';
    out += outcome[i++];
    if (!number) continue;
    std::size_t n = 0;
    for (; i < outcome.size() && outcome[i] >= '0' && outcome[i] <= '9'; ++i)
      n = n * 10 + static_cast<std::size_t>(outcome[i] - '0');
    out += std::to_string(n + 1);
  }
  return out;
}

TEST(ModFile, EveryFormOfAChangeLineIsReadAsTheOneGrammarSays) {
  // The common line and its near misses, each with what reading it must
  // give: every form is read by the same functions, wherever the line lies
  // in the reader's buffer and wherever the buffer's end cuts it.
  using namespace std::string_literals;
  struct c {
    std::string body;     // a section and its lines
    std::string outcome;  // as outcome_of says, the first line being line 4
  };
  const c cases[] = {
      // Columns of 1 to 11 digits, leading zeros not counting.
      {"[TECHFIELDS]\nTF12 3: 2270 -> 2400", "read: TECHFIELDS TF12 3=2270>2400@4"},
      {"[TECHFIELDS]\nTF12 03: 2270 -> 2400", "read: TECHFIELDS TF12 3=2270>2400@4"},
      {"[TECHFIELDS]\nTF12 00003: 2270 -> 2400", "read: TECHFIELDS TF12 3=2270>2400@4"},
      {"[TECHFIELDS]\nTF12 0000000003: 2270 -> 2400", "read: TECHFIELDS TF12 3=2270>2400@4"},
      {"[TECHFIELDS]\nTF12 00000000007: 1 -> 2", "read: TECHFIELDS TF12 7=1>2@4"},
      {"[TECHFIELDS]\nTF12 00000000000: 1 -> 2", "t.vekmod:4: unknown column \"00000000000\" in TECHFIELDS"},
      {"[TECHFIELDS]\nTF12 10000000003: 1 -> 2", "t.vekmod:4: unknown column \"10000000003\" in TECHFIELDS"},
      {"[TECHFIELDS]\nTF12 8: 1 -> 2", "t.vekmod:4: unknown column \"8\" in TECHFIELDS"},
      {"[TECHFIELDS]\nTF12 0: 1 -> 2", "t.vekmod:4: unknown column \"0\" in TECHFIELDS"},
      {"[TECHFIELDS]\nTF12 3x: 1 -> 2", "t.vekmod:4: unknown column \"3x\" in TECHFIELDS"},
      {"[TECHFIELDS]\nTF12 names: \"a\" -> \"b\"", "t.vekmod:4: unknown column \"names\" in TECHFIELDS"},
      {"[TECHFIELDS]\nTF12 3 2270 -> 2400", "t.vekmod:4: ':' expected after the column"},
      {"[TECHFIELDS]\nTF12 \t3\t:\t2270\t->\t2400\t", "read: TECHFIELDS TF12 3=2270>2400@4"},
      {"[TECHFIELDS]\nTF12 3:2270->2400", "read: TECHFIELDS TF12 3=2270>2400@4"},
      // Values of 1 to 11 digits, in a column of 4 bytes.
      {"[TECHFIELDS]\nTF12 4: 1 -> 12", "read: TECHFIELDS TF12 4=1>12@4"},
      {"[TECHFIELDS]\nTF12 4: 12345678 -> 123456789", "read: TECHFIELDS TF12 4=12345678>123456789@4"},
      {"[TECHFIELDS]\nTF12 4: 4294967295 -> 0000000000000000000001",
       "read: TECHFIELDS TF12 4=4294967295>1@4"},
      {"[TECHFIELDS]\nTF12 4: 12345678901 -> 1",
       "t.vekmod:4: old value \"12345678901\": value too large for its field"},
      {"[TECHFIELDS]\nTF12 4: 1 -> 4294967296",
       "t.vekmod:4: new value \"4294967296\": value too large for its field"},
      {"[TECHFIELDS]\nTF12 4: 1 -> 2-3", "t.vekmod:4: new value \"2-3\": decimal number expected"},
      {"[TECHFIELDS]\nTF12 4: 1 - > 2", "t.vekmod:4: '->' expected after the old value"},
      {"[TECHFIELDS]\nTF12 4: 1 ->2 x", "t.vekmod:4: unexpected text after the new value"},
      {"[TECHFIELDS]\nTF12 4: 1 -> ", "t.vekmod:4: new value \"\": decimal number expected"},
      {"[TECHFIELDS]\nTF12 4: 1", "t.vekmod:4: '->' expected after the old value"},
      {"[TECHFIELDS]\nTF12", "t.vekmod:4: RECORD COLUMN: OLD -> NEW expected"},
      {"[TECHFIELDS]\nTF12 ", "t.vekmod:4: RECORD COLUMN: OLD -> NEW expected"},
      {"[TECHFIELDS]\n: 1 -> 2", "t.vekmod:4: RECORD COLUMN: OLD -> NEW expected"},
      // A NUL or a CR inside a line is a byte of it.
      {"[TECHFIELDS]\nTF12 4: 1\0 -> 2"s, "t.vekmod:4: old value \"1\\x00\": decimal number expected"},
      {"[TECHFIELDS]\nTF12 4: 1\r -> 2", "t.vekmod:4: old value \"1\\x0d\": decimal number expected"},
      {"[TECHFIELDS]\nTF12 name: \"a\0\" -> \"b\""s, "t.vekmod:4: old name: NUL byte in a name"},
      // Labels, those of the longest among them, and the records of the
      // lines before them.
      {"[TECHNOLOGIES]\nTech211 1: 1 -> 2\nTech211 4: 1 -> 2\nTech21 4: 1 -> 2",
       "read: TECHNOLOGIES Tech211 1=1>2@4 TECHNOLOGIES Tech211 4=1>2@5 TECHNOLOGIES Tech21 4=1>2@6"},
      {"[TECHNOLOGIES]\nTech211 1: 1 -> 2\nTech2110 1: 1 -> 2",
       "t.vekmod:5: unknown record \"Tech2110\" in TECHNOLOGIES"},
      {"[TECHNOLOGIES]\nTech211 1: 1 -> 2\nTech211: 1 -> 2",
       "t.vekmod:5: RECORD COLUMN: OLD -> NEW expected"},
      {"[TECHNOLOGIES]\nTech211 1: 1 -> 2\nTech211\t4: 1 -> 2\n#0000211 5: 1 -> 2",
       "read: TECHNOLOGIES Tech211 1=1>2@4 TECHNOLOGIES Tech211 4=1>2@5 TECHNOLOGIES Tech211 5=1>2@6"},
      {"[TECHNOLOGIES]\nTech212 1: 1 -> 2", "t.vekmod:4: unknown record \"Tech212\" in TECHNOLOGIES"},
      {"[TECHNOLOGIES]\nTech0211 1: 1 -> 2", "t.vekmod:4: unknown record \"Tech0211\" in TECHNOLOGIES"},
      {"[TECHNOLOGIES]\nTech211 1: 1 -> 2\nTech211 1: 2 -> 3",
       "t.vekmod:5: TECHNOLOGIES Tech211 1 is changed twice: also on line 4"},
      {"[BUILDINGS]\n#0 2: TF82 -> 83", "read: BUILDINGS #0 2=82>83@4"},
      {"[BUILDINGS]\n#0 2: TF820 -> 83", "t.vekmod:4: old value \"TF820\": unknown label"},
      {"[BUILDINGS]\n#0 2: -> TF7", "t.vekmod:4: old value \"\": a label or a decimal number expected"},
      {"[BUILDINGS]\n#0 2:  ->  TF7", "t.vekmod:4: old value \"\": a label or a decimal number expected"},
      {"[BUILDINGS]\n#0 2: 7 -> ", "t.vekmod:4: new value \"\": a label or a decimal number expected"},
      // Bit rows.
      {"[WEAPONS]\n#0 7: 1 -> 1111111111111111", "read: WEAPONS #0 7=1>65535@4"},
      {"[WEAPONS]\n#0 7: 00000000000000000000000000000000001 -> 10", "read: WEAPONS #0 7=1>2@4"},
      {"[WEAPONS]\n#0 7: 1 -> 11111111111111111",
       "t.vekmod:4: new value \"11111111111111111\": value too large for its field"},
      {"[WEAPONS]\n#0 7: 1 -> 12", "t.vekmod:4: new value \"12\": flags expected"},
      // Names: doubled quotes, the longest, line ends inside.
      {"[TECHFIELDS]\nTF12 name: \"a\"\"b\" -> \"\"\"\"", "read: TECHFIELDS TF12 name=a\"b>\"@4"},
      {"[TECHFIELDS]\nTF12 name: \"\" -> \"a -> b\"\nTF12 1: 1 -> 2",
       "read: TECHFIELDS TF12 name=>a -> b@4 TECHFIELDS TF12 1=1>2@5"},
      {"[TECHFIELDS]\nTF12 name: \"a\" -> \"" + std::string(16383, 'n') + "\"",
       "read: TECHFIELDS TF12 name=a>" + std::string(16383, 'n') + "@4"},
      {"[TECHFIELDS]\nTF12 name: \"a\" -> \"" + std::string(16384, 'n') + "\"",
       "t.vekmod:4: new name: a name has at most 16383 bytes"},
      {"[TECHFIELDS]\nTF12 name: \"a\nb\" -> \"c\"\nTF12 1: 1 -> 2",
       "read: TECHFIELDS TF12 name=a\nb>c@4 TECHFIELDS TF12 1=1>2@6"},
      {"[TECHFIELDS]\nTF12 name: \"a\" -> \"b", "t.vekmod:4: new name: the name is not closed by a quote"},
      {"[TECHFIELDS]\nTF12 name: \"a\"\" -> \"b\"", "t.vekmod:4: '->' expected after the old value"},
      {"[TECHFIELDS]\nTF12 name: a -> \"b\"", "t.vekmod:4: old name: quote expected"},
      {"[TECHFIELDS]\nTF12 name: \"a\" -> \"a\"", "t.vekmod:4: the new value is the old one"},
      {"[PLANETPROD]\n#4 name: \"a\" -> \"b\"",
       "t.vekmod:4: the names of PLANETPROD are built into vek and cannot be changed"},
      // CR LF, and CR bytes that are not a line end's.
      {"[TECHFIELDS]\r\nTF12 3: 2270 -> 2400\r\nTF12 name: \"a\r\nb\" -> \"c\"\r",
       "read: TECHFIELDS TF12 3=2270>2400@4 TECHFIELDS TF12 name=a\nb>c@5"},
      {"[TECHFIELDS]\nTF12 3: 2270 -> 2400\r\r",
       "t.vekmod:4: new value \"2400\\x0d\": decimal number expected"},
      {"[TECHFIELDS]\nTF12 3\r: 2270 -> 2400", "t.vekmod:4: unknown column \"3\\x0d\" in TECHFIELDS"},
  };
  const std::string head = "%vekmod=1\n%edition=2097152:038678f7\n";
  for (const c& k : cases) {
    SCOPED_TRACE(k.body);
    const std::string text = head + k.body + "\n";
    for (const std::size_t chunk : {std::size_t{1}, std::size_t{5}, text.size()})
      EXPECT_EQ(outcome_of(text, chunk), k.outcome) << chunk << " bytes a read";
    // After a line of the same section before it, of every length that
    // makes the buffer's end cut the first line of the case anywhere: read
    // a byte at a time, the reader holds a little more than 256 bytes.
    const std::size_t first = k.body.find('\n') + 1;
    const std::size_t line_size = k.body.find('\n', first) == std::string::npos
                                      ? k.body.size() - first
                                      : k.body.find('\n', first) - first;
    const std::string section = k.body.substr(0, first);
    const std::string lines = k.body.substr(first);
    // The line before: a change of a field no case changes.
    struct filler {
      const char* section;
      const char* line;  // its start
      const char* read;  // its field, as outcome_of names it
    };
    static const filler fillers[] = {
        {"[TECHFIELDS]", "#82 1: ", "TECHFIELDS TF82 1"},
        {"[TECHNOLOGIES]", "#0 5: ", "TECHNOLOGIES Tech0 5"},
        {"[BUILDINGS]", "#48 1: ", "BUILDINGS #48 1"},
        {"[WEAPONS]", "#45 1: ", "WEAPONS #45 1"},
        {"[PLANETPROD]", "#0 1: ", "PLANETPROD #0 1"},
    };
    const filler* f = std::find_if(std::begin(fillers), std::end(fillers),
                                   [&](const filler& x) { return section.rfind(x.section, 0) == 0; });
    ASSERT_NE(f, std::end(fillers));
    const std::string before = f->line;
    const std::string after = " -> 1\n";
    for (std::size_t cut = 0; cut <= line_size + 2 && cut + before.size() + after.size() < 256; ++cut) {
      const std::string zeros(256 - cut - before.size() - after.size(), '0');
      std::string with = head;
      with += section;
      with += before;
      with += zeros;
      with += after;
      with += lines;
      with += "\n";
      const std::string outcome = one_line_later(k.outcome);
      const std::string expected = outcome.rfind("read:", 0) == 0
                                       ? "read: " + std::string(f->read) + "=0>1@4" + outcome.substr(5)
                                       : outcome;
      EXPECT_EQ(outcome_of(with, 1), expected) << "cut after " << cut << " bytes";
    }
  }
}

TEST(ModFile, WhatAnEditorPutsAroundTheTextIsPassedOver) {
  const std::string body = "[TECHFIELDS]\nTF0 3: 2270 -> 2400\nTF1 name: \"a\" -> \"b\"\n";
  const std::string plain = "%vekmod=1\n%edition=1:00000000\n" + body;
  const std::string read = "read: TECHFIELDS TF0 3=2270>2400@4 TECHFIELDS TF1 name=a>b@5";
  ASSERT_EQ(outcome_of(plain, plain.size()), read);
  struct c {
    const char* what;
    std::string text;
    std::string outcome;  // what reading it gives
  };
  const std::string edition_line = "%edition=1:00000000\n";
  const c cases[] = {
      {"a byte order mark", "\xEF\xBB\xBF" + plain, read},
      {"blanks after the first two lines' text", "%vekmod=1 \t\n%edition=1:00000000  \n" + body, read},
      {"leading zeros in the format", "%vekmod=0001\n" + edition_line + body, read},
      {"a Ctrl-Z after the last line", plain + "\x1a", read},
      {"a Ctrl-Z right after the last name", plain.substr(0, plain.size() - 1) + "\x1a", read},
      {"a Ctrl-Z right after the last value",
       "%vekmod=1\n" + edition_line + "[TECHFIELDS]\nTF0 3: 2270 -> 2400\x1a",
       "read: TECHFIELDS TF0 3=2270>2400@4"},
      {"all of them", "\xEF\xBB\xBF%vekmod=01 \r\n%edition=1:00000000\t\r\n" + body + "\x1a", read},
      // Where no editor puts them, they are the text's.
      {"a Ctrl-Z before the last byte", plain + "\x1a\x1a", "t.vekmod:6: RECORD COLUMN: OLD -> NEW expected"},
      {"a Ctrl-Z inside a line", "%vekmod=1\n" + edition_line + "[TECHFIELDS]\nTF0 3: 2270 -> 2400\x1a\n",
       "t.vekmod:4: new value \"2400\\x1a\": decimal number expected"},
      {"a byte order mark after the start", "\n\xEF\xBB\xBF" + plain,
       "t.vekmod:1: not a mod: the first line must be %vekmod=1"},
      {"no format number", "%vekmod=\n" + edition_line,
       "t.vekmod:1: not a mod: the first line must be %vekmod=1"},
      {"format 0", "%vekmod=00\n" + edition_line, "t.vekmod:1: not a mod: the first line must be %vekmod=1"},
      {"a newer format with leading zeros", "%vekmod=002\n" + edition_line,
       "t.vekmod:1: this mod is of format 002 and needs a newer vek-mod"},
      {"a blank inside the format", "%vekmod= 1\n" + edition_line,
       "t.vekmod:1: not a mod: the first line must be %vekmod=1"},
  };
  for (const c& k : cases) {
    SCOPED_TRACE(k.what);
    for (const std::size_t chunk : {std::size_t{1}, std::size_t{7}, k.text.size()}) {
      EXPECT_EQ(outcome_of(k.text, chunk), k.outcome) << chunk << " bytes a read";
    }
  }
}

TEST(ModFile, HeaderLinesAboutTheModAreWrittenReadBackAndShown) {
  mod m = mod_of(some_edition, {value_change(techfields, 0, 3, 2270, 2400)});
  m.about = {"Rival \"weapons\" \xC3\xA9", "Ann", "1.2"};
  const std::string text = mod_text(m);
  EXPECT_EQ(text,
            "%vekmod=1\n%edition=" + to_string(some_edition) +
                "\n%title=Rival \"weapons\" \xC3\xA9\n%version=1.2\n%author=Ann\n\n[TECHFIELDS]\nTF0 3: 2270 "
                "-> 2400\n");
  mod back;
  std::vector<std::string> errors;
  ASSERT_TRUE(read_mod(reader_of(text, 3), "t.vekmod", {}, back, errors));
  EXPECT_EQ(back.about, m.about);
  EXPECT_EQ(back.changes.size(), 1U);
  // In any order, after comments, blanks at their ends dropped; read into
  // again, a mod keeps nothing of what it said of itself before.
  const std::string hand = "%vekmod=1\n%edition=1:00000000\n/ mine\n\n%author=Bo  \n%title=\n";
  ASSERT_TRUE(read_mod(reader_of(hand, hand.size()), "t.vekmod", {}, back, errors));
  EXPECT_EQ(back.about, (mod_about{"", "Bo", ""}));
  struct shown_as {
    mod_about about;
    std::string text;
  };
  const shown_as forms[] = {
      {{}, ""},
      {{"T", "", ""}, "\"T\""},
      {{"", "", "2"}, "version 2"},
      {{"", "A", ""}, "by A"},
      {{"T", "A", "2"}, "\"T\" version 2 by A"},
  };
  for (const shown_as& f : forms) EXPECT_EQ(about_text(f.about), f.text);
  EXPECT_EQ(about_refusal(std::string(about_room, 'x')), "");
  EXPECT_EQ(about_refusal(std::string(about_room + 1, 'x')), "has 201 bytes, at most 200");
  EXPECT_EQ(about_refusal("a\x7f"), "holds a control byte");
}

TEST(ModFile, TheTextIsTheSameForTheSameChangesInAnyOrder) {
  std::vector<entry> changes = tricky_changes();
  const std::string text = text_of(some_edition, changes);
  std::reverse(changes.begin(), changes.end());
  EXPECT_EQ(text_of(some_edition, changes), text);
  // Its form: the header, an empty line before each section, a table's
  // lines in the order of records and columns, the name first.
  EXPECT_EQ(text_of(some_edition, {value_change(techfields, 3, 2, 1, 2), value_change(buildings, 0, 2, 83, 7),
                                   name_change(techfields, 3, "a", "b"), value_change(techfields, 3, 1, 5, 6),
                                   value_change(techfields, 0, 7, 1, 2)}),
            "%vekmod=1\n%edition=2097152:038678f7\n"
            "\n[TECHFIELDS]\nTF0 7: 1 -> 2\nTF3 name: \"a\" -> \"b\"\nTF3 1: 5 -> 6\nTF3 2: 1 -> 2\n"
            "\n[BUILDINGS]\n#0 2: 83 -> TF7\n");
  // A mod without changes is the header alone, with no empty line after it.
  EXPECT_EQ(text_of({0, 0xABCDEF01}, {}), "%vekmod=1\n%edition=0:abcdef01\n");
}

TEST(ModFile, AWriterGivenTheChangesInOrderWritesWhatModTextWrites) {
  // Room for no line at first: every line makes it grow, the longest
  // names most, and it must keep what was written before.
  std::vector<entry> changes = tricky_changes();
  changes.push_back(name_change(buildings, 3, std::string(16383, '"'), "\""));
  std::sort(changes.begin(), changes.end(), [](const entry& a, const entry& b) { return a.field < b.field; });
  mod_writer out(some_edition, 0);
  for (const entry& e : changes) {
    if (e.field.column == 0) {
      out.add_name(e.field, e.old_name, e.new_name);
    } else {
      out.add_value(e.field, e.old_value, e.new_value);
    }
  }
  // This counts changes, not lines of text: the header, the section lines and line ends inside
  // names do not add to it.
  EXPECT_EQ(out.lines(), changes.size());
  const text_bytes written = std::move(out).finish();
  const std::string text = text_of(some_edition, changes);
  EXPECT_EQ(written.view(), text);
  // Each quote inside a name is written twice: 16383 of them become 32766, and a new name of one
  // quote becomes four, two for itself and two around it.
  const std::string quotes_line = "#3 name: \"" + std::string(32766, '"') + "\" -> \"\"\"\"\n";
  // The values 83 and 65535 stay numbers because TECHFIELDS has only records 0 to 82, while 82 and
  // 7 are written as labels.
  EXPECT_NE(text.find("\n[BUILDINGS]\n#0 2: 83 -> TF82\n" + quotes_line + "#48 2: 65535 -> TF7\n"),
            std::string::npos);
}

TEST(ModFile, ANameWithCrLfInsideReadsAsTheLineEndOfTheScript) {
  // CR LF is read as LF, in names too, as the script reader reads it.
  const std::string text =
      "%vekmod=1\r\n%edition=2097152:038678f7\r\n[TECHFIELDS]\r\nTF1 name: \"a\r\nb\" -> "
      "\"c\r\n\r\nd\"\r\nTF1 1: 1 "
      "-> 2\r\n";
  mod m;
  std::vector<std::string> errors;
  // Reads of three bytes can put a CR and its LF into different reads.
  ASSERT_TRUE(read_mod(reader_of(text, 3), "crlf.vekmod", {}, m, errors)) << errors.front();
  ASSERT_EQ(m.changes.size(), 2U);
  EXPECT_EQ(m.old_name(m.changes[0]), "a\nb");
  EXPECT_EQ(m.new_name(m.changes[0]), "c\n\nd");
  EXPECT_EQ(m.changes[0].line, 4U);
  EXPECT_EQ(m.changes[1].line, 8U);
}

TEST(ModFile, ANameKeepsEveryCrButThoseBeforeALineEnd) {
  // The CR bytes right before a line end are the line end's, however many:
  // no name read holds CR LF, so each is written back as it was read.
  struct c {
    const char* what;
    std::string written;  // the name in the mod, quoted
    std::string read;
  };
  const c cases[] = {
      {"a lone CR", "\"a\rb\"", "a\rb"},
      {"a CR before the closing quote", "\"a\r\"", "a\r"},
      {"a CR after a line end", "\"a\n\rb\"", "a\n\rb"},
      {"CR LF", "\"a\r\nb\"", "a\nb"},
      {"two CRs before a line end", "\"a\r\r\nb\"", "a\nb"},
      {"CRs alone on their line", "\"\r\r\r\n\r\n\"", "\n\n"},
      {"a doubled quote before CR CR LF", "\"a\"\"\r\r\nb\"", "a\"\nb"},
  };
  for (const c& k : cases) {
    SCOPED_TRACE(k.what);
    const std::string text =
        "%vekmod=1\n%edition=2097152:038678f7\n[TECHFIELDS]\nTF1 name: \"x\" -> " + k.written + "\n";
    for (const std::size_t chunk : {std::size_t{1}, text.size()}) {
      mod m;
      std::vector<std::string> errors;
      ASSERT_TRUE(read_mod(reader_of(text, chunk), "cr.vekmod", {}, m, errors)) << errors.front();
      ASSERT_EQ(m.changes.size(), 1U);
      EXPECT_EQ(m.new_name(m.changes[0]), k.read);
      EXPECT_TRUE(name_reads_back(m.new_name(m.changes[0])));
      // Written and read again: the same name.
      const std::string again = mod_text(m);
      mod n;
      ASSERT_TRUE(read_mod(reader_of(again, again.size()), "again.vekmod", {}, n, errors));
      EXPECT_EQ(n.new_name(n.changes[0]), k.read);
    }
  }
  EXPECT_FALSE(name_reads_back("a\r\nb"));
  EXPECT_TRUE(name_reads_back("a\n\rb\r"));
}

TEST(ModFile, NamesAreJudgedByTheGameTheyGoInto) {
  mod_checks checks;
  checks.gamever_room = 6;
  checks.name_fit = [](rec_t t, int k, std::string_view name) {
    return t == techfields && k == 2 && (name == "bad" || name == "b\xC3\xA9") ? e_name_damaged : no_error;
  };
  struct c {
    std::string body;
    std::string error;  // none: read
  };
  const c cases[] = {
      {"[GAMEVER]\n#0 name: \"a\" -> \"12345\"\n", ""},
      {"[GAMEVER]\n#0 name: \"a\" -> \"123456\"\n",
       "m:4: the version string's room holds 5 bytes, the new one has 6"},
      {"[TECHFIELDS]\nTF2 name: \"a\" -> \"bad\"\n",
       "m:4: new name: name damaged by a text editor's encoding"},
      {"[TECHFIELDS]\nTF3 name: \"a\" -> \"bad\"\n", ""},
      // An old name is judged too: damaged, it would be a conflict that a
      // mod winning over the game writes. An encoding changes only bytes
      // above 127: an old name without one is not asked about.
      {"[TECHFIELDS]\nTF2 name: \"b\xC3\xA9\" -> \"good\"\n",
       "m:4: old name: name damaged by a text editor's encoding"},
      {"[TECHFIELDS]\nTF3 name: \"b\xC3\xA9\" -> \"good\"\n", ""},
      {"[TECHFIELDS]\nTF2 name: \"bad\" -> \"good\"\n", ""},
  };
  for (const c& k : cases) {
    SCOPED_TRACE(k.body);
    const std::string text = "%vekmod=1\n%edition=1:00000000\n" + k.body;
    mod m;
    std::vector<std::string> errors;
    EXPECT_EQ(read_mod(reader_of(text, text.size()), "m", checks, m, errors), k.error.empty());
    EXPECT_EQ(errors, k.error.empty() ? std::vector<std::string>{} : std::vector<std::string>{k.error});
  }
}

TEST(ModFile, AModMovedOrCopiedFromKeepsWorking) {
  // What was moved or copied from a mod is a mod still: read into again,
  // or added to, it holds its own names and leaves the other's alone.
  const std::string text = "%vekmod=1\n%edition=1:00000000\n[TECHFIELDS]\nTF1 name: \"a\" -> \"bee\"\n";
  mod m;
  std::vector<std::string> errors;
  ASSERT_TRUE(read_mod(reader_of(text, text.size()), "m", {}, m, errors));
  // Copied before the move, so that three mods come from one reading: the copy, the one moved to,
  // and m, which is cleared and used again.
  mod copied = m;
  const mod moved = std::move(m);
  m.clear();  // NOLINT(bugprone-use-after-move): what is left is what is tested
  m.add_name({techfields, 2, 0}, "old one", "new one");
  copied.add_name({techfields, 3, 0}, "c", "d");
  ASSERT_EQ(m.changes.size(), 1U);
  EXPECT_EQ(m.old_name(m.changes[0]), "old one");
  EXPECT_EQ(m.new_name(m.changes[0]), "new one");
  // Reading into a mod that already holds changes replaces them: the name added just above is gone
  // afterwards.
  ASSERT_TRUE(read_mod(reader_of(text, text.size()), "again", {}, m, errors));
  ASSERT_EQ(m.changes.size(), 1U);
  EXPECT_EQ(m.new_name(m.changes[0]), "bee");
  // The cast gives both pointers the same type, without which the type of the list in braces could
  // not be deduced.
  for (const mod* kept : {&moved, static_cast<const mod*>(&copied)}) {
    EXPECT_EQ(kept->old_name(kept->changes[0]), "a");
    EXPECT_EQ(kept->new_name(kept->changes[0]), "bee");
  }
  ASSERT_EQ(copied.changes.size(), 2U);
  EXPECT_EQ(copied.new_name(copied.changes[1]), "d");
}

TEST(ModFile, AReadThatFailsIsSaidSo) {
  // The read fails at once, after 10 bytes, which is just past the first line, or after 40, inside
  // the section's name.
  for (const std::size_t after : {std::size_t{0}, std::size_t{10}, std::size_t{40}}) {
    SCOPED_TRACE(after);
    const std::string text =
        "%vekmod=1\n%edition=1:00000000\n[TECHFIELDS]\nTF0 name: \"long\nname\" -> \"x\"\n";
    std::size_t at = 0;
    const byte_reader failing = [&](char* dest, std::size_t n) -> long long {
      // A negative result reports a failure, where 0 would mean the end of the input.
      if (at >= after) return -1;
      const std::size_t k = std::min(n, after - at);
      std::memcpy(dest, text.data() + at, k);
      at += k;
      return static_cast<long long>(k);
    };
    mod m;
    std::vector<std::string> errors;
    EXPECT_FALSE(read_mod(failing, "m", {}, m, errors));
    // The failure is the only message: the line cut off in the middle draws no complaint of its
    // own, and no line number is given.
    EXPECT_EQ(errors, std::vector<std::string>{"m: could not be read"});
  }
}

}  // namespace
}  // namespace vek
