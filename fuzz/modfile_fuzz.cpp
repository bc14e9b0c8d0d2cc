// Arbitrary bytes as a mod file: reading must never crash, and must give
// the same changes, each on the same line, and the same header texts, or
// the same first error, whatever pieces the bytes come in. A mod that
// reads without error, written again as a mod's text, must read back to
// the same changes and header texts: no name it reads holds CR LF, which
// the text could not carry.
//
// Names are judged as apply judges them, against kept names: every record
// of tables 1 to 16 is kept as "Caf\x82" ("Caf\u00e9" in code page 437),
// so that its re-encodings as UTF-8 are refused as a translation refuses
// them.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "current.h"
#include "globdata.h"
#include "modfile.h"

namespace {

using namespace vek;

[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "%s\n", what);
  std::abort();
}

/// The game now, its names made once: they never change between inputs.
/// Tables 1 to 16 are kept as an archive: its header, then each name and
/// its NUL.
game_now& game_with_names() {
  static game_now now;
  static const bool done = [] {
    std::string archive(2048, '\0');
    for (rec_t t = 1; t <= 16; ++t) {
      for (int k = 0; k < rec_count[static_cast<std::size_t>(t)]; ++k)
        archive.append("Caf\x82").push_back('\0');
    }
    if (!now.keep_archive(archive)) fail("the kept archive is refused");
    now.keep_gamever("Orion2 sample 1.40");
    return true;
  }();
  (void)done;
  return now;
}

mod_checks judge() {
  mod_checks checks;
  checks.name_fit = [&now = game_with_names()](rec_t t, int k, std::string_view s) {
    return now.check_name(t, k, s);
  };
  // The sample game's room: its version string and the NUL bytes after it.
  checks.gamever_room = 64;
  return checks;
}

struct outcome {
  bool ok = false;
  mod read;
  std::vector<std::string> errors;
};

/// Reads `bytes` handed out `piece` bytes at a time at most.
outcome read_in_pieces(std::string_view bytes, std::size_t piece) {
  std::size_t pos = 0;
  const byte_reader in = [&](char* dest, std::size_t n) {
    const std::size_t k = std::min({n, piece, bytes.size() - pos});
    std::copy_n(bytes.data() + pos, k, dest);
    pos += k;
    return static_cast<long long>(k);
  };
  outcome o;
  o.ok = read_mod(in, "fuzz.mod", judge(), o.read, o.errors);
  return o;
}

/// What a change sets, and, `with_lines`, the line it stands on.
bool same_changes(const mod& m, const mod& n, bool with_lines = false) {
  std::vector<change> a = m.changes;
  std::vector<change> b = n.changes;
  const auto by_field = [](const change& x, const change& y) { return x.field < y.field; };
  std::sort(a.begin(), a.end(), by_field);
  std::sort(b.begin(), b.end(), by_field);
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [&](const change& x, const change& y) {
    if (x.field != y.field || (with_lines && x.line != y.line)) return false;
    if (x.is_name()) return m.old_name(x) == n.old_name(y) && m.new_name(x) == n.new_name(y);
    return x.old_value == y.old_value && x.new_value == y.new_value;
  });
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  game_with_names();
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const outcome whole = read_in_pieces(bytes, bytes.size() + 1);
  // Pieces of a size that the input's length chooses, so that lines and
  // names are cut at every place in turn.
  const outcome cut = read_in_pieces(bytes, 1 + size % 61);
  // A conflict names the line of a change: it too must not depend on the
  // pieces, nor must what the mod says of itself.
  if (cut.ok != whole.ok || cut.errors != whole.errors || !same_changes(cut.read, whole.read, true) ||
      cut.read.about != whole.read.about)
    fail("the mod reads otherwise when its bytes come in pieces");
  if (whole.ok != whole.errors.empty())
    fail("a mod read without error reports one, or one with an error none");
  if (!whole.ok) return 0;
  const std::string text = mod_text(whole.read);
  const outcome again = read_in_pieces(text, text.size() + 1);
  if (!again.ok) {
    std::fprintf(stderr, "the written mod does not read: %s\n",
                 again.errors.empty() ? "" : again.errors[0].c_str());
    std::abort();
  }
  if (again.read.made_from != whole.read.made_from || again.read.about != whole.read.about ||
      !same_changes(again.read, whole.read))
    fail("the written mod reads to other changes");
  if (mod_text(again.read) != text) fail("the written mod is written otherwise");
  return 0;
}
