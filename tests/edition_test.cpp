/*
 * Holds the identity of a game executable, its length and a CRC-32, to one rule: what a
 * translation may write leaves it unchanged, and a change elsewhere makes another. The checksum
 * and the written form are tested first on their own. The rest works on a generated sample game,
 * which the fixture builds and extracts to a script; tests then translate edited scripts onto it
 * or alter single bytes. The block offsets are read through the global pointer rec_ofs, so a test
 * that swaps it must put it back.
 */
#include "edition.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "crc32.h"
#include "gamefiles.h"
#include "globdata.h"
#include "test_util.h"

namespace vek {
namespace {

using test::exe;

// Views the string without copying it, so the string must outlive the span.
std::span<const std::uint8_t> bytes_of(const std::string& s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// Places in the sample executable, used to aim single-byte changes at a known field or at the byte
// just beside one.
constexpr std::size_t version_ofs = 0x1F7D53;
constexpr std::size_t version_room = 35;  // the sample's 18 characters and 17 NUL bytes
constexpr std::size_t techfields = 0x1FBF98;

// ---- CRC-32 ------------------------------------------------------------------

TEST(Crc32, KnownVectors) {
  // As zlib.crc32 gives them; the sixteen-byte path and the byte path.
  struct vector_case {
    std::string bytes;
    std::uint32_t crc;
  };
  // The 43 characters of the sentence make two steps of sixteen and 11 bytes over; the 32 NUL
  // bytes make two steps and nothing over.
  const vector_case cases[] = {
      {"", 0},
      {"a", 0xE8B7BE43U},
      {"123456789", 0xCBF43926U},
      {"The quick brown fox jumps over the lazy dog", 0x414FA339U},
      {std::string(32, '\0'), 0x190A55ADU},
  };
  for (const vector_case& c : cases) {
    SCOPED_TRACE(c.bytes.size());
    EXPECT_EQ(crc32(0, bytes_of(c.bytes)), c.crc);
  }
}

TEST(Crc32, ARunningValueCarriedAcrossPiecesEqualsOneCall) {
  std::string b(1000, '\0');
  // Without the i / 251 term the pattern would repeat every 256 bytes, and a piece taken from the
  // wrong place could go unnoticed.
  for (std::size_t i = 0; i < b.size(); ++i) b[i] = static_cast<char>(i * 7 + i / 251);
  const auto all = bytes_of(b);
  // Fixes the absolute value first: the comparisons below only set the function against itself.
  ASSERT_EQ(crc32(0, all), 0x5A2E0A71U);  // zlib.crc32 of the same bytes
  // The cuts stand around one step of sixteen and at both ends. At 0 and at 1000 one piece is
  // empty, which must leave the running value as it is.
  for (const std::size_t cut : {0U, 1U, 15U, 16U, 17U, 500U, 999U, 1000U}) {
    SCOPED_TRACE(cut);
    EXPECT_EQ(crc32(crc32(0, all.first(cut)), all.subspan(cut)), crc32(0, all));
  }
  // Three pieces, none a multiple of sixteen.
  EXPECT_EQ(crc32(crc32(crc32(0, all.first(7)), all.subspan(7, 333)), all.subspan(340)), crc32(0, all));
}

// ---- Written form ------------------------------------------------------------

TEST(EditionText, RoundTripsAndAcceptsEitherCase) {
  const edition cases[] = {{0, 0}, {2097152, 0x038678F7U}, {1, 0xFFFFFFFFU}, {UINT64_MAX, 0xABCDEF01U}};
  for (const edition& e : cases) {
    SCOPED_TRACE(to_string(e));
    EXPECT_EQ(parse_edition(to_string(e)), e);
  }
  // The length is plain decimal; the checksum is lower-case hexadecimal padded to eight digits.
  EXPECT_EQ(to_string(edition{5, 0xAB}), "5:000000ab");
  EXPECT_EQ(to_string(edition{2097152, 0x87C1ECAFU}), "2097152:87c1ecaf");
  EXPECT_EQ(parse_edition("2097152:038678F7"), (edition{2097152, 0x038678F7U}));
  EXPECT_EQ(parse_edition("18446744073709551615:ffffffff"), (edition{UINT64_MAX, 0xFFFFFFFFU}));
}

TEST(EditionText, MalformedFormsAreRefused) {
  // The form is a decimal length, one colon and exactly eight hexadecimal digits, with no sign,
  // space or prefix. 18446744073709551616 is one more than 64 bits hold and must be refused, not
  // wrapped to 0.
  const char* const cases[] = {
      "",
      ":",
      "2097152",
      "2097152:",
      ":038678f7",
      "2097152:038678f",
      "2097152:038678f70",
      "2097152:038678g7",
      "2097152:0x8678f7",
      "2097152;038678f7",
      "-1:038678f7",
      "+1:038678f7",
      " 1:038678f7",
      "1 :038678f7",
      "1: 038678f7",
      "1:038678f7 ",
      "1:2:038678f7",
      "1x:038678f7",
      "18446744073709551616:00000000",
      "99999999999999999999:00000000",
  };
  for (const char* text : cases) {
    SCOPED_TRACE(text);
    EXPECT_EQ(parse_edition(text), std::nullopt);
  }
}

// ---- The sample games ----------------------------------------------------------

class Edition : public testing::Test {
 protected:
  void SetUp() override {
    // The pointer is global, so it is set for each test before anything depends on the block
    // offsets.
    rec_ofs = rec_ofs_dos.data();
    test::make_game(dir.path(), 1);
    exe0 = test::read_file(dir.file(exe));
    lbx0 = test::read_file(dir.file(test::lbx));
    ASSERT_EQ(test::run_vek(dir.path(), {"-e", "s.txt"}).status, 0);
    script = test::read_file(dir.file("s.txt"));
  }

  /// The executable that translating `text` onto the sample game makes.
  std::string translated(const std::string& text) const {
    // Both files go back to the untouched sample first, so that a case does not build on the
    // translation before it.
    test::write_file(dir.file(exe), exe0);
    test::write_file(dir.file(test::lbx), lbx0);
    test::write_file(dir.file("t.txt"), text);
    const auto r = test::run_vek(dir.path(), {"t.txt"});
    // A fatal ASSERT cannot stand in a function that returns a value, so a failure is recorded
    // here and the callers carry on.
    EXPECT_EQ(r.output, test::console("Translation mode.", "No error."));
    return test::read_file(dir.file(exe));
  }

  test::temp_dir dir;
  std::string exe0;
  std::string lbx0;
  std::string script;
};

TEST_F(Edition, OfTheTwoSampleGames) {
  EXPECT_EQ(to_string(edition_of(bytes_of(exe0))), "2097152:038678f7");
  test::temp_dir other;
  test::make_game(other.path(), 2);
  const std::string exe2 = test::read_file(other.file(exe));
  EXPECT_EQ(to_string(edition_of(bytes_of(exe2))), "2097152:87c1ecaf");
  // The two samples have the same length, so only the checksum tells them apart.
  EXPECT_FALSE(same_edition(bytes_of(exe0), bytes_of(exe2)));
}

/// `s` with its only occurrence of `from` replaced by `to`.
std::string edited(std::string s, const std::string& from, const std::string& to) {
  const std::size_t at = s.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  // A second occurrence would make the edit ambiguous. If the text is not found at all, at + 1
  // wraps to 0 and this search finds nothing either, so only the check above reports it.
  EXPECT_EQ(s.find(from, at + 1), std::string::npos) << from;
  if (at != std::string::npos) s.replace(at, from.size(), to);
  return s;
}

/// `s` with the line that begins with `prefix` replaced by `line`.
std::string with_line(std::string s, const std::string& prefix, const std::string& line) {
  // The prefix must follow a line break, so the very first line cannot be matched. Skipping two
  // characters keeps that break, and the replacement stops before the next one.
  const std::size_t at = s.find("\r\n" + prefix);
  EXPECT_NE(at, std::string::npos) << prefix;
  const std::size_t end = s.find("\r\n", at + 2);
  return s.replace(at + 2, end - at - 2, line);
}

TEST_F(Edition, ATranslationOfAnyScriptKeepsIt) {
  struct script_case {
    const char* what;
    std::function<std::string(const std::string&)> apply;
  };
  const script_case cases[] = {
      {"unedited", [](const std::string& s) { return s; }},
      {"every value of a record at its largest",
       [](const std::string& s) {
         // The values follow the shown fields of TECHFIELDS: three of 2 bytes, three of 4 and one
         // of 1, each at its maximum.
         return with_line(
             s, "TF20 : ", "TF20 : \"New\", 65535, 65535, 65535, 4294967295, 4294967295, 4294967295, 255;");
       }},
      {"values of every kind zero",
       [](const std::string& s) {
         // Takes the line right after the heading, which is the table's first record.
         const std::size_t at = s.find("\r\n", s.find("[WEAPONS]")) + 2;
         const std::size_t end = s.find("\r\n", at);
         std::string t = s;
         return t.replace(at, end - at, "\"W\",0,0,0,0,0,0,0,0,0,0,0,0;");
       }},
      {"names", [](const std::string& s) { return edited(s, "\"Say \"\"hi\"\"\"", "\"Another name\""); }},
      {"a shorter version string",
       [](const std::string& s) { return edited(s, "\"Orion2 sample 1.40\"", "\"v2\""); }},
      {"the longest version string its room takes",
       [](const std::string& s) {
         // 34 characters and the closing NUL fill the 35 bytes exactly.
         return edited(s, "\"Orion2 sample 1.40\"", "\"" + std::string(version_room - 1, 'V') + "\"");
       }},
  };
  const edition e0 = edition_of(bytes_of(exe0));
  for (const script_case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string got = translated(c.apply(script));
    ASSERT_EQ(got.size(), exe0.size());
    // Guards against a pass without meaning: an unchanged executable would trivially keep its
    // edition. Comparing inside EXPECT_FALSE also spares the log two strings of two megabytes,
    // which EXPECT_NE would print.
    EXPECT_FALSE(got == exe0) << "the translation wrote nothing";
    EXPECT_EQ(edition_of(bytes_of(got)), e0);
    EXPECT_TRUE(same_edition(bytes_of(exe0), bytes_of(got)));
    EXPECT_TRUE(same_edition(bytes_of(got), bytes_of(exe0)));
  }
}

TEST_F(Edition, AnyOtherChangeMakesAnother) {
  struct change_case {
    const char* what;
    std::function<void(std::string&)> apply;
  };
  // Changes the byte whatever it held: a Q becomes R, anything else becomes Q.
  const auto flip = [](std::string& s, std::size_t at) { s[at] = s[at] == 'Q' ? 'R' : 'Q'; };
  // The places sit as close as possible to writable ones. The hidden field is in record 5 of
  // TECHFIELDS, and an edit mark is 9 bytes long, so + 9 is the first byte after it. Turning the
  // byte after the room into NUL lengthens the run of zeros there, which must not pass for more
  // room.
  const change_case cases[] = {
      {"a byte of an n field", [&](std::string& s) { flip(s, techfields + std::size_t{23} * 5 + 1); }},
      {"the byte right after the version string's room",
       [&](std::string& s) { flip(s, version_ofs + version_room); }},
      {"the room grown by that byte made NUL", [](std::string& s) { s[version_ofs + version_room] = '\0'; }},
      {"the byte right before the TECHFIELDS block, between blocks",
       [&](std::string& s) { flip(s, techfields - 1); }},
      {"the byte right after an edit mark", [&](std::string& s) { flip(s, 0x1F69F8 + 9); }},
      {"the first byte", [&](std::string& s) { flip(s, 0); }},
      {"the last byte", [&](std::string& s) { flip(s, s.size() - 1); }},
      {"a byte more", [](std::string& s) { s += 'x'; }},
      {"a byte less", [](std::string& s) { s.pop_back(); }},
  };
  const edition e0 = edition_of(bytes_of(exe0));
  for (const change_case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string changed = exe0;
    c.apply(changed);
    // Shows that the case really altered something, for instance that the byte after the room was
    // not NUL already.
    ASSERT_FALSE(changed == exe0);
    EXPECT_NE(edition_of(bytes_of(changed)), e0);
    EXPECT_FALSE(same_edition(bytes_of(exe0), bytes_of(changed)));
    EXPECT_FALSE(same_edition(bytes_of(changed), bytes_of(exe0)));
  }
}

TEST_F(Edition, WritableRangesAreSortedApartWithinTheLengthAndCoverTheMarksAndTheRoom) {
  // The whole game, and executables cut short through the version string's
  // room, through an edit mark and through the blocks.
  for (const std::size_t length : {exe0.size(), version_ofs + 10, std::size_t{0x1F8784 + 4}, techfields + 100,
                                   std::size_t{1000}, std::size_t{0}}) {
    SCOPED_TRACE(length);
    const auto bytes = bytes_of(exe0).first(length);
    const std::vector<byte_range> ranges = writable_ranges(bytes);
    for (std::size_t i = 0; i < ranges.size(); ++i) {
      EXPECT_GT(ranges[i].size, 0U) << i;
      EXPECT_LE(ranges[i].at + ranges[i].size, length) << i;
      if (i > 0) {
        // Strictly less: ranges that touch must have been joined into one, not merely kept from
        // overlapping.
        EXPECT_LT(ranges[i - 1].at + ranges[i - 1].size, ranges[i].at) << i;
      }
    }
    // Only the part before the cut is asked for, and a place wholly beyond it counts as covered.
    // The part must lie within a single range, which is fair because neighbouring ranges are
    // joined.
    const auto covered = [&](std::size_t at, std::size_t size) {
      const std::size_t end = std::min(at + size, length);
      if (at >= end) return true;
      for (const byte_range& r : ranges) {
        if (r.at <= at && end <= r.at + r.size) return true;
      }
      return false;
    };
    for (const long mark : edit_mark_ofs) EXPECT_TRUE(covered(static_cast<std::size_t>(mark), 9)) << mark;
    if (length == exe0.size()) {
      EXPECT_TRUE(covered(version_ofs, version_room));
    }
    // The edition of a cut executable is taken all the same.
    EXPECT_EQ(edition_of(bytes).length, length);
  }
}

/// The block offsets of the game with TECHFIELDS moved over the first edit
/// mark: places that overlap, which no game has but the ranges must join.
const std::array<std::int32_t, rec_t_cnt> overlapping = [] {
  // Starting 40 bytes before the mark, records of 23 bytes put the third one's hidden field at 6
  // to 9 from the mark's start. Bytes 6 to 8 are then writable through the mark although the field
  // is not, and byte 9 is not writable.
  std::array<std::int32_t, rec_t_cnt> o = rec_ofs_dos;
  o[1] = 0x1F69F8 - 40;
  return o;
}();

/// Points `rec_ofs` at `offsets` while it lives.
class layout {
 public:
  // Keeps the pointer and not a copy, so the table must outlive the object. The destructor sets
  // the DOS offsets rather than whatever was in use before, so these objects are not meant to
  // nest.
  explicit layout(const std::int32_t* offsets) { rec_ofs = offsets; }
  ~layout() { rec_ofs = rec_ofs_dos.data(); }
  layout(const layout&) = delete;
  layout& operator=(const layout&) = delete;
};

TEST_F(Edition, RangesAreEveryWritableByteAlsoWherePlacesOverlap) {
  for (const std::int32_t* offsets : {rec_ofs_dos.data(), overlapping.data()}) {
    SCOPED_TRACE(offsets == overlapping.data() ? "overlapping" : "the game's");
    // It needs a name: an unnamed temporary would restore the offsets at the end of this
    // statement.
    const layout in_use(offsets);
    // Each byte marked on its own: the shown fields, the room, the marks.
    std::vector<bool> mask(exe0.size(), false);
    // Marks are only ever set, so a byte reached by one place stays writable even if another place
    // hides it. Bytes past the end are dropped.
    const auto mark = [&](std::size_t at, std::size_t n) {
      for (std::size_t i = at; i < at + n && i < mask.size(); ++i) mask[i] = true;
    };
    for (int t = 0; t < rec_t_cnt; ++t) {
      const auto i = static_cast<std::size_t>(t);
      auto at = static_cast<std::size_t>(rec_ofs[t]);
      // An empty format has no fields to mark. The offset runs on across fields and records, since
      // records follow each other without gaps; hidden fields move it but mark nothing.
      for (int r = 0; r < rec_count[i] && format[i][0] != '\0'; ++r) {
        for (const char* f = format[i]; *f != '\0'; ++f) {
          const auto w = static_cast<std::size_t>(size_of(*f));
          if (type_of(*f) != fnone) mark(at, w);
          at += w;
        }
      }
    }
    mark(version_ofs, version_room);
    for (const long m : edit_mark_ofs) mark(static_cast<std::size_t>(m), 9);
    std::vector<byte_range> want;
    for (std::size_t i = 0; i < mask.size(); ++i) {
      if (!mask[i]) continue;
      // A marked byte directly after the last range lengthens it, and any other opens a new one:
      // bytes 3, 4, 5 and 9 give {3, 3} and {9, 1}. The result is thus sorted and joined, as the
      // function must return it.
      if (!want.empty() && want.back().at + want.back().size == i) {
        ++want.back().size;
      } else {
        want.push_back({i, 1});
      }
    }
    EXPECT_EQ(writable_ranges(bytes_of(exe0)), want);
  }
}

TEST_F(Edition, SameEditionAgreesWithTheEditionsEverywhere) {
  // One byte changed in a pair of otherwise equal executables. The changed offset must lie below
  // length, since the strings are cut first and then indexed.
  struct pair_case {
    const char* what;
    const std::int32_t* offsets;
    std::size_t length;   // both cut to this
    std::size_t changed;  // the byte of the second that differs
    bool same;
  };
  const std::size_t n_field = techfields + std::size_t{23} * 5 + 1;
  // Offset 6 in a record is the low byte of the second 2-byte field, after the 4 hidden bytes and
  // the first field.
  const std::size_t shown_field = techfields + std::size_t{23} * 5 + 6;
  const std::size_t in_mark = 0x1F69F8 + 3;
  const std::size_t in_moved_block =
      static_cast<std::size_t>(overlapping[1]) + std::size_t{23} * 3;  // its 4th n field
  const pair_case cases[] = {
      {"a shown field", rec_ofs_dos.data(), exe0.size(), shown_field, true},
      {"an n field", rec_ofs_dos.data(), exe0.size(), n_field, false},
      {"an edit mark", rec_ofs_dos.data(), exe0.size(), in_mark, true},
      {"after the room", rec_ofs_dos.data(), exe0.size(), version_ofs + version_room, false},
      {"cut through the room: an edit mark", rec_ofs_dos.data(), 0x1F69F8 + 20, in_mark, true},
      {"cut through the room: before it", rec_ofs_dos.data(), version_ofs + 10, version_ofs - 1, false},
      {"cut through the blocks: an n field", rec_ofs_dos.data(), n_field + 40, n_field, false},
      {"cut through the blocks: a shown field", rec_ofs_dos.data(), n_field + 40, shown_field, true},
      {"overlapping: a mark", overlapping.data(), exe0.size(), in_mark, true},
      {"overlapping: an n field of the moved block", overlapping.data(), exe0.size(), in_moved_block, false},
      {"overlapping: where the block was", overlapping.data(), exe0.size(), n_field, false},
  };
  for (const pair_case& c : cases) {
    SCOPED_TRACE(c.what);
    const layout in_use(c.offsets);
    const std::string a = exe0.substr(0, c.length);
    std::string b = a;
    b[c.changed] = b[c.changed] == 'Q' ? 'R' : 'Q';
    EXPECT_EQ(same_edition(bytes_of(a), bytes_of(b)), c.same);
    EXPECT_EQ(same_edition(bytes_of(b), bytes_of(a)), c.same);
    // The direct comparison must give the same answer as comparing two computed editions;
    // otherwise the two ways could disagree on whether a file belongs to a game.
    EXPECT_EQ(edition_of(bytes_of(a)) == edition_of(bytes_of(b)), c.same);
  }
}

}  // namespace
}  // namespace vek
