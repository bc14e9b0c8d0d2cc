#include "test_util.h"

#ifndef _WIN32
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>

namespace vek::test {

namespace fs = std::filesystem;

temp_dir::temp_dir() {
  // A random name, created with create_directory, which fails for one that
  // is there already: no other test's directory is ever taken.
  std::random_device seed;
  std::mt19937_64 random(seed());
  for (int attempt = 0; attempt < 100; ++attempt) {
    const fs::path p = fs::temp_directory_path() / ("vek-test-" + std::to_string(random() % 1000000000));
    std::error_code ec;
    if (fs::create_directory(p, ec)) {
      fs::permissions(p, fs::perms::owner_all, ec);  // private, as mkdtemp makes it
      path_ = p.string();
      return;
    }
  }
  throw std::runtime_error("cannot create a temporary directory");
}

temp_dir::~temp_dir() {
  std::error_code ec;
  fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ec);
  fs::remove_all(path_, ec);
}

std::string read_file(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::ostringstream s;
  s << f.rdbuf();
  return s.str();
}

void write_file(const std::string& path, const std::string& bytes) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!f) throw std::runtime_error("cannot write " + path);
}

bool file_exists(const std::string& path) {
  std::error_code ec;
  return fs::exists(fs::symlink_status(path, ec));
}

std::vector<std::string> files_in(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) {
    std::error_code ec;
    if (e.path().filename() == os::lock_file && e.is_regular_file(ec) && e.file_size(ec) == 0) continue;
    names.push_back(e.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

std::uint64_t checksum(const std::string& path) {
  if (!file_exists(path)) return 0;
  std::uint64_t h = 0xcbf29ce484222325ULL;
  for (const char c : read_file(path)) {
    h ^= static_cast<unsigned char>(c);
    h *= 0x100000001b3ULL;
  }
  return h;
}

namespace {
// The built programs, made absolute while the working directory is still
// the one the tests started in: under Wine a path from the root names the
// current drive, which a test's `cd` may change.
const std::string vek_bin = fs::absolute(VEK_BIN).string();
const std::string mkgame_bin = fs::absolute(MKGAME_BIN).string();
const std::string vekmod_bin = fs::absolute(VEKMOD_BIN).string();

std::string read_all(FILE* p) {
  std::string out;
  std::array<char, 4096> buf{};
  std::size_t n = 0;
  while ((n = std::fread(buf.data(), 1, buf.size(), p)) > 0) out.append(buf.data(), n);
  return out;
}

#ifdef _WIN32
// cmd.exe: a word in double quotes (no test passes one with a quote or %).
std::string quoted(const std::string& s) { return '"' + s + '"'; }

/// True when cmd.exe could not start the program at all (Wine's words, then
/// Windows'): under load, Wine now and then fails to start a process.
bool not_started(const std::string& output) {
  return output.starts_with("Can't recognize '") || output.find("is not recognized as an internal") == 0;
}

run_result run_shell(const std::string& cmd) {
  run_result r;
  // A program that never started has not run, nor has a shell that could
  // not be started itself: either is started again, a few times at most.
  // Anything the program printed itself counts as it stands.
  for (int tries = 0; tries < 3; ++tries) {
    // cmd /c drops the outer pair of quotes: the command keeps its own.
    FILE* p = ::_popen(('"' + cmd + '"').c_str(), "r");
    if (p == nullptr) {
      if (tries < 2) continue;
      throw std::runtime_error("_popen failed");
    }
    r.output = read_all(p);
    r.status = ::_pclose(p);
    if (!not_started(r.output)) break;
  }
  return r;
}

std::string in_dir(const std::string& dir) { return "cd /d " + quoted(dir) + " && "; }
#else
std::string quoted(const std::string& s) {
  std::string q = "'";
  for (const char c : s) {
    if (c == '\'') {
      q += "'\\''";
    } else {
      q += c;
    }
  }
  return q + "'";
}

run_result run_shell(const std::string& cmd) {
  run_result r;
  FILE* p = ::popen(cmd.c_str(), "r");
  if (p == nullptr) throw std::runtime_error("popen failed");
  r.output = read_all(p);
  const int st = ::pclose(p);
  r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  return r;
}

std::string in_dir(const std::string& dir) { return "cd " + quoted(dir) + " && "; }

constexpr const char* unprivileged_prefix = "setpriv --reuid=65534 --regid=65534 --clear-groups ";
#endif

/// The program under test: the built vek, or the command that
/// VEK_TEST_PROGRAM names in its place (tests/wine_vek.sh runs the Windows
/// build under Wine), so that the same cases judge both builds.
std::string program() {
  const char* other = std::getenv("VEK_TEST_PROGRAM");
  return other != nullptr && *other != '\0' ? std::string(other) : vek_bin;
}

run_result run_vek_with(const std::string& prefix, const std::string& dir,
                        const std::vector<std::string>& args) {
  std::string cmd = in_dir(dir) + prefix + quoted(program());
  for (const auto& a : args) cmd += " " + quoted(a);
  return run_shell(cmd + " 2>&1");
}
}  // namespace

run_result run_vek(const std::string& dir, const std::vector<std::string>& args) {
  return run_vek_with("", dir, args);
}

#ifndef _WIN32
void lock_file_of(const std::string& d, unsigned uid, unsigned gid) {
  const std::string lock = d + "/" + os::lock_file;
  fs::remove(lock);
  write_file(lock, "");
  if (::chmod(lock.c_str(), 0600) != 0 || ::chown(lock.c_str(), uid, gid) != 0)
    throw std::runtime_error("cannot give " + lock + " away");
}

run_result run_bash(const std::string& dir, const std::string& script, bool unprivileged) {
  const std::string as = unprivileged && ::geteuid() == 0 ? unprivileged_prefix : "";
  return run_shell(in_dir(dir) + "VEK=" + quoted(program()) + " " + as + "bash -c " + quoted(script) +
                   " 2>&1");
}

run_result run_vek_unprivileged(const std::string& dir, const std::vector<std::string>& args) {
  return run_vek_with(::geteuid() == 0 ? unprivileged_prefix : "", dir, args);
}
#else
run_result run_vek_unprivileged(const std::string& dir, const std::vector<std::string>& args) {
  return run_vek(dir, args);
}
#endif

split_result run_vekmod(const std::string& dir, const std::vector<std::string>& args) {
  // Standard error goes into a file of a directory of its own, read after.
  const temp_dir err_dir;
  const std::string err_file = err_dir.file("stderr");
  std::string cmd = in_dir(dir) + quoted(vekmod_bin);
  for (const auto& a : args) cmd += " " + quoted(a);
  split_result s;
  // The shell's words for a program it could not start go to standard
  // error here, where run_shell does not see them: a run that never started
  // is started again, a few times at most, as run_shell does.
  for (int tries = 0; tries < 3; ++tries) {
    const run_result r = run_shell(cmd + " 2>" + quoted(err_file));
    s.status = r.status;
    s.out = r.output;
    s.err = read_file(err_file);
#ifdef _WIN32
    if (not_started(s.err)) continue;
#endif
    break;
  }
#ifdef _WIN32
  // The console's line ends, which the pipe of standard output turns into
  // LF as it is read.
  for (std::size_t at = 0; (at = s.err.find("\r\n", at)) != std::string::npos;) s.err.erase(at, 1);
#endif
  return s;
}

run_result run_mkgame(const std::vector<std::string>& args) {
  std::string cmd = quoted(mkgame_bin);
  for (const auto& a : args) cmd += " " + quoted(a);
  return run_shell(cmd + " 2>&1");
}

void make_game(const std::string& dir, unsigned seed) {
  // Tests make a game anew where one stands, to stand for another game.
  const auto r =
      run_shell(quoted(mkgame_bin) + " --force " + quoted(dir) + " " + std::to_string(seed) + " 2>&1");
  if (r.status != 0) throw std::runtime_error("vek-mkgame failed: " + r.output);
}

std::string console(const std::string& mode_line, const std::string& result_line) {
  return banner + mode_line + "\n" + result_line + "\n";
}

unsigned le(const std::string& b, std::size_t at, int width) {
  unsigned v = 0;
  for (int i = width - 1; i >= 0; --i)
    v = (v << 8) | static_cast<unsigned char>(b[at + static_cast<std::size_t>(i)]);
  return v;
}

std::vector<std::string> archive_names(const std::string& lbx_bytes) {
  std::vector<std::string> out;
  for (std::size_t at = 2048; at < lbx_bytes.size();) {
    const std::size_t nul = lbx_bytes.find('\0', at);
    out.push_back(lbx_bytes.substr(at, nul - at));
    at = nul + 1;
  }
  return out;
}

}  // namespace vek::test
