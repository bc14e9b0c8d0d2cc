// vek-mkgame: writes a synthetic game directory for trying and testing vek.
//
//   vek-mkgame DIR [SEED]     (DIR is created when missing)
//   vek-mkgame -h
//
// DIR/orion2~1.exe: 2 MiB of pseudo-random bytes from SEED, with a version
// string and a run of NUL bytes at the version string's place.
// DIR/techname.lbx: the archive header and 560 made-up names that exercise
// the script format (quotes, long names, high bytes, punctuation, a line
// feed, empty names). Nothing here comes from the real game.
//
// The layout facts are written down here on their own, not taken from the
// editor's code, so that tests compare the editor against an independent
// source.
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "shown.h"

namespace {

constexpr std::size_t exe_size = 0x200000;
constexpr std::size_t version_ofs = 0x1F7D53;
constexpr std::size_t version_room_nuls = 16;
constexpr const char* version_string = "Orion2 sample 1.40";
constexpr std::size_t archive_names = 560;  // tables 1 to 16

struct splitmix {
  std::uint64_t s;
  std::uint64_t next() {
    std::uint64_t z = (s += 0x9E3779B97F4A7C15ULL);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    return z ^ (z >> 31);
  }
};

std::string all_high_bytes() {
  std::string s;
  for (int c = 0x80; c <= 0xFF; ++c) s.push_back(static_cast<char>(c));
  return s;
}

/// Names placed at fixed positions among the 560; the rest are generated.
std::vector<std::pair<std::size_t, std::string>> special_names() {
  return {
      {0, ""},
      {1, "Say \"hi\""},
      {2, "\""},
      {3, "\"\"\"quoted\"\"\""},
      {4, "A name that is much longer than forty characters, to push the columns"},
      {5, all_high_bytes()},
      {6, "Caf\xe9 \x80\xfe\xff end"},
      {7, "path/with/slashes // and no comment"},
      {8, "one, two; three: four"},
      {9, "[END]"},
      {10, "[TECHFIELDS] and ]["},
      {11, "first line\nsecond line"},
      {12, "$dollar and % percent"},
      {90, ""},
      {95, "Tech \"A\" / \"B\""},
      {300, ""},
      {301, "x"},
      {302, std::string(40, 'W')},
      {303, std::string(41, 'M')},
      {450, "\xff"},
      {500, "semi;colon"},
      {559, "Last name"},
  };
}

std::string generated_name(splitmix& rng, std::size_t k) {
  static constexpr std::array<const char*, 12> words = {"Nova",    "Fusion", "Plasma",   "Stellar",
                                                        "Quantum", "Ion",    "Graviton", "Hyper",
                                                        "Neutron", "Photon", "Warp",     "Zortrium"};
  std::string s = words[rng.next() % words.size()];
  s += ' ';
  s += words[rng.next() % words.size()];
  s += ' ';
  s += std::to_string(k);
  return s;
}

std::vector<std::string> archive_name_list(std::uint64_t seed) {
  splitmix rng{seed ^ 0x5EEDULL};
  std::vector<std::string> list(archive_names);
  for (std::size_t k = 0; k < list.size(); ++k) list[k] = generated_name(rng, k);
  for (auto& [k, name] : special_names()) list[k] = name;
  return list;
}

void put_u32(std::string& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>(v >> (8 * i)));
}

/// Writes `bytes` as the new file `path`, never through what stands under
/// its name: a link, a FIFO or another name of a file elsewhere is removed
/// first with `over`, else kept as it is, as is one that appeared since the
/// directory was looked at (the exclusive create refuses it).
bool write_file(const std::string& path, const std::string& bytes, bool over) {
  std::error_code ec;
  if (over && !std::filesystem::is_directory(std::filesystem::symlink_status(path, ec)))
    std::filesystem::remove(path, ec);
  const std::unique_ptr<std::FILE, int (*)(std::FILE*)> f(std::fopen(path.c_str(), "wbx"), &std::fclose);
  if (!f) return false;
  const bool written = std::fwrite(bytes.data(), 1, bytes.size(), f.get()) == bytes.size();
  return written && std::fflush(f.get()) == 0;
}

/// The entry of `dir` that is the game file `fixed` in any case (as the
/// game directory's lookup finds it); empty when there is none or `dir`
/// cannot be listed (the writes then say what is wrong).
std::string entry_for(const std::string& dir, const std::string& fixed) {
  const auto lower = [](std::string s) {
    for (char& c : s) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return s;
  };
  std::error_code ec;
  std::string found;
  for (std::filesystem::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    std::string name = it->path().filename().string();
    if (name == fixed) return name;
    if (lower(name) == fixed) found = name;
  }
  return found;
}

std::string make_exe(std::uint64_t seed) {
  splitmix rng{seed};
  std::string exe(exe_size, '\0');
  for (std::size_t i = 0; i < exe.size(); i += 8) {
    const std::uint64_t r = rng.next();
    for (std::size_t j = 0; j < 8 && i + j < exe.size(); ++j) exe[i + j] = static_cast<char>(r >> (8 * j));
  }
  std::string version(version_string);
  version.append(1 + version_room_nuls, '\0');
  exe.replace(version_ofs, version.size(), version);
  return exe;
}

std::string make_archive(std::uint64_t seed) {
  std::string lbx;
  put_u32(lbx, 0xFEAD0006U);
  put_u32(lbx, 0);
  put_u32(lbx, 2048);
  put_u32(lbx, 0);  // end offset, set below
  lbx.resize(2048, '\0');
  for (const std::string& name : archive_name_list(seed)) {
    lbx += name;
    lbx.push_back('\0');
  }
  const auto end = static_cast<std::uint32_t>(lbx.size());
  for (int i = 0; i < 4; ++i) lbx[12 + static_cast<std::size_t>(i)] = static_cast<char>(end >> (8 * i));
  return lbx;
}

}  // namespace

constexpr const char* usage =
    "usage: vek-mkgame [--force] DIR [SEED]\n"
    "Writes a made-up game (orion2~1.exe and techname.lbx) into DIR, which is\n"
    "created when missing, for trying vek without the game. SEED (default 1)\n"
    "picks the pseudo-random contents. A DIR that holds a game file already is\n"
    "left as it is, unless --force: then the sample is written over it.\n";

int main(int argc, char** argv) {
  if (argc == 2 && (std::string(argv[1]) == "-h" || std::string(argv[1]) == "--help")) {
    std::cout << usage << std::flush;
    if (std::cout) return 0;
    std::cerr << "vek-mkgame: standard output could not be written\n";
    return 2;
  }
  const bool force = argc > 1 && std::string(argv[1]) == "--force";
  const int first = force ? 2 : 1;
  if (argc - first < 1 || argc - first > 2) {
    std::cerr << usage;
    return 2;
  }
  const std::string dir = argv[first];
  const std::uint64_t seed = argc - first == 2 ? std::strtoull(argv[first + 1], nullptr, 10) : 1;
  // A player's one copy of the game must never be lost to a sample; over
  // a sample, the files found are the ones written.
  std::string exe = entry_for(dir, "orion2~1.exe");
  std::string lbx = entry_for(dir, "techname.lbx");
  if (const std::string& held = exe.empty() ? lbx : exe; !force && !held.empty()) {
    std::cerr << "vek-mkgame: " << vek::shown(dir) << " holds a game file already (" << vek::shown(held)
              << "): nothing written; --force writes the sample over it\n";
    return 1;
  }
  if (exe.empty()) exe = "orion2~1.exe";
  if (lbx.empty()) lbx = "techname.lbx";
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (!write_file(dir + "/" + exe, make_exe(seed), force) ||
      !write_file(dir + "/" + lbx, make_archive(seed), force)) {
    std::cerr << "vek-mkgame: cannot write the game files into " << vek::shown(dir) << "\n";
    return 1;
  }
  return 0;
}
