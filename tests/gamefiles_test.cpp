// The layout of the game files: the version string's reads and its room.
#include "gamefiles.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "globdata.h"
#include "test_util.h"

namespace vek {
namespace {

std::string x(std::size_t n) { return std::string(n, 'x'); }
std::string nuls(std::size_t n) { return std::string(n, '\0'); }

// From the version string's offset to the next edit mark.
constexpr int to_mark = 0x1F8784 - 0x1F7D53;

struct area_case {
  const char* what;
  std::string bytes;
  int length;
  int room;
};

TEST(GameverArea, RoomIsTheStringWithItsNulsUpToTheNextMark) {
  rec_ofs = rec_ofs_dos.data();
  const area_case cases[] = {
      {"NULs then a byte", "abc" + nuls(3) + "x", 3, 6},
      {"no NUL before the end", "abc", 3, 3},
      {"one NUL, then the end", "abc" + nuls(1), 3, 4},
      {"nothing", "", 0, 0},
      {"NULs past the mark", nuls(5000), 0, to_mark},
      {"string past the mark", x(3000) + nuls(2) + "x", 3000, 3001},
      {"longest string and its NUL", x(max_name_len + 1) + nuls(1), max_name_len + 1, max_name_len + 2},
      {"longer than any string", x(max_name_len + 2), max_name_len + 1, max_name_len + 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const gamever_area a = measure_gamever(c.bytes);
    EXPECT_EQ(a.length, c.length);
    EXPECT_EQ(a.room, c.room);
  }
}

TEST(GameverRead, ExtractionAndTranslationTakeTheSameString) {
  // Extraction reads the string into the name store, translation keeps it
  // from the bytes read once: the same string, or none for both.
  const std::string cases[] = {
      "Orion2 1.40" + nuls(4), "abc", "", nuls(1), x(max_name_len - 1) + nuls(1), x(max_name_len) + nuls(1),
      "a\nb\r\x1A" + nuls(1),
  };
  for (const auto& bytes : cases) {
    SCOPED_TRACE(testing::Message() << bytes.size() << " bytes");
    game_tables game;
    std::istringstream in(bytes);
    const err_c rc = read_gamever(in, game);
    const auto kept = gamever_in(bytes);
    EXPECT_EQ(rc == no_error, kept.has_value());
    if (rc == no_error && kept) {
      EXPECT_EQ(*kept, game.names(0).get_name(0));
    }
  }
}

TEST(GameverRead, OneReadTakesEnoughForTheRoomFromTheExecutable) {
  rec_ofs = rec_ofs_dos.data();
  test::temp_dir dir;
  const auto at = static_cast<std::size_t>(rec_ofs[0]);
  const std::string version = "Patched" + nuls(20000);
  test::write_file(dir.file("exe"), x(at) + version);
  const test::open_file f(dir.file("exe"), open_mode::read);
  gamever_bytes read;
  read_gamever_bytes(f.fd(), read);
  EXPECT_EQ(read.rc, no_error);
  ASSERT_EQ(read.size, static_cast<std::size_t>(max_name_len) + 2);
  EXPECT_TRUE(read.view() == version.substr(0, read.size));
  EXPECT_EQ(gamever_in(read.view()), std::optional<std::string_view>("Patched"));
  // Too short a file reads what there is; no file at all, nothing.
  test::write_file(dir.file("short"), x(at) + "v1");
  const test::open_file s(dir.file("short"), open_mode::read);
  read_gamever_bytes(s.fd(), read);
  EXPECT_EQ(read.rc, no_error);
  EXPECT_EQ(read.view(), "v1");
  read_gamever_bytes(-1, read);
  EXPECT_EQ(read.rc, e_exe_load);
  EXPECT_EQ(read.view(), "");
}

}  // namespace
}  // namespace vek
