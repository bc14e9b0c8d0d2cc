// Arbitrary bytes as the name archive and as the executable's version
// string area. Reading must never crash; the program's own buffer (the
// path the program takes) and a standard stream must load the same names;
// an archive that loads must load the same names again after it is
// rebuilt, and a version string that loads must fit the room the same
// bytes give it.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "base.h"
#include "current.h"
#include "filebuf.h"
#include "gamefiles.h"
#include "globdata.h"

namespace {

using namespace vek;

std::vector<std::string> archive_names(const game_tables& game) {
  std::vector<std::string> out;
  for (int t = 1; t <= 16; ++t) {
    for (int k = 0; k < rec_count[static_cast<std::size_t>(t)]; ++k)
      out.emplace_back(game.names(t).get_name(k));
  }
  return out;
}

/// The archive read through the program's own buffer, as from a file.
err_c read_through_own_buffer(const std::string& bytes, std::vector<std::string>& got) {
  game_tables game;
  file_buf fb;
  fb.open_memory(bytes, false);
  std::istream in(&fb);
  const err_c rc = read_archive(in, game);
  got = archive_names(game);
  return rc;
}

void check_archive(const std::string& bytes) {
  std::vector<std::string> own;
  const err_c own_rc = read_through_own_buffer(bytes, own);
  game_tables game;
  std::istringstream in(bytes);
  const err_c rc = read_archive(in, game);
  if (rc != own_rc || archive_names(game) != own) {
    std::fprintf(stderr, "the program's buffer and a standard stream load different names\n");
    std::abort();
  }
  if (rc == no_error) {
    const auto first = archive_names(game);
    std::stringstream rebuilt;
    if (!write_archive(rebuilt, game, {})) std::abort();
    const std::string again = rebuilt.str();
    game_tables read_again;
    std::istringstream in2(again);
    if (read_archive(in2, read_again) != no_error || archive_names(read_again) != first) {
      std::fprintf(stderr, "a rebuilt archive loads other names\n");
      std::abort();
    }
    std::size_t end_ofs = 0;
    for (std::size_t i = 16; i-- > 12;) end_ofs = (end_ofs << 8) | static_cast<unsigned char>(again.at(i));
    if (end_ofs != again.size()) {
      std::fprintf(stderr, "the end offset is not the archive's length\n");
      std::abort();
    }
  }
}

void check_version_area(const std::string& bytes) {
  game_tables game;
  std::istringstream in(bytes);
  const auto kept = gamever_in(bytes);
  if (read_gamever(in, game) == no_error) {
    // Extraction and translation take the same string from the bytes.
    if (!kept || *kept != game.names(0).get_name(0)) {
      std::fprintf(stderr, "the two reads of the version string differ\n");
      std::abort();
    }
    if (game.names(0).get_name(0).size() + 1 > static_cast<std::size_t>(measure_gamever(bytes).room)) {
      std::fprintf(stderr, "the version string does not fit its own room\n");
      std::abort();
    }
  }
}

/// A translation carries every byte of an archive it can read but the
/// first 16: the rebuilt archive is the old one with the constant and the
/// end of the names region in front.
void check_carried(const std::string& bytes) {
  game_now now;
  if (!now.keep_archive(bytes)) return;
  game_tables game;
  std::istringstream in(bytes);
  if (read_archive(in, game) != no_error) {
    std::fprintf(stderr, "an archive kept whole does not load\n");
    std::abort();
  }
  std::stringstream rebuilt;
  if (!write_archive(rebuilt, game, {now.archive_header(), now.archive_tail()})) std::abort();
  const std::string again = rebuilt.str();
  std::size_t region_end = 0;
  for (std::size_t i = 16; i-- > 12;)
    region_end = (region_end << 8) | static_cast<unsigned char>(again.at(i));
  if (again.size() != bytes.size() || again.compare(16, std::string::npos, bytes, 16) != 0 ||
      again.compare(0, 12, std::string("\x06\x00\xAD\xFE\0\0\0\0\x00\x08\0\0", 12)) != 0 ||
      region_end != again.size() - now.archive_tail().size()) {
    std::fprintf(stderr, "a rebuilt archive lost or moved bytes it should carry\n");
    std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  check_archive(bytes);
  check_carried(bytes);
  check_version_area(bytes);
  return 0;
}
