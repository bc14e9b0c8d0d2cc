#include "test_util.h"

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace vek::test {

namespace fs = std::filesystem;

temp_dir::temp_dir() {
  std::string templ = (fs::temp_directory_path() / "vek-test-XXXXXX").string();
  if (::mkdtemp(templ.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = templ;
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
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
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
  std::array<char, 4096> buf{};
  std::size_t n = 0;
  while ((n = std::fread(buf.data(), 1, buf.size(), p)) > 0) r.output.append(buf.data(), n);
  const int st = ::pclose(p);
  r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  return r;
}
}  // namespace

namespace {
constexpr const char* unprivileged_prefix = "setpriv --reuid=65534 --regid=65534 --clear-groups ";

/// The program under test: the built vek, or the command that
/// VEK_TEST_PROGRAM names in its place (tests/wine_vek.sh runs the Windows
/// build under Wine), so that the same cases judge both builds.
std::string program() {
  const char* other = std::getenv("VEK_TEST_PROGRAM");
  return other != nullptr && *other != '\0' ? other : VEK_BIN;
}

run_result run_vek_with(const std::string& prefix, const std::string& dir,
                        const std::vector<std::string>& args) {
  std::string cmd = "cd " + quoted(dir) + " && " + prefix + quoted(program());
  for (const auto& a : args) cmd += " " + quoted(a);
  return run_shell(cmd + " 2>&1");
}
}  // namespace

run_result run_vek(const std::string& dir, const std::vector<std::string>& args) {
  return run_vek_with("", dir, args);
}

run_result run_bash(const std::string& dir, const std::string& script, bool unprivileged) {
  const std::string as = unprivileged && ::geteuid() == 0 ? unprivileged_prefix : "";
  return run_shell("cd " + quoted(dir) + " && VEK=" + quoted(program()) + " " + as + "bash -c " +
                   quoted(script) + " 2>&1");
}

run_result run_vek_unprivileged(const std::string& dir, const std::vector<std::string>& args) {
  return run_vek_with(::geteuid() == 0 ? unprivileged_prefix : "", dir, args);
}

run_result run_mkgame(const std::vector<std::string>& args) {
  std::string cmd = quoted(MKGAME_BIN);
  for (const auto& a : args) cmd += " " + quoted(a);
  return run_shell(cmd + " 2>&1");
}

void make_game(const std::string& dir, unsigned seed) {
  const auto r = run_shell(quoted(MKGAME_BIN) + " " + quoted(dir) + " " + std::to_string(seed) + " 2>&1");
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
