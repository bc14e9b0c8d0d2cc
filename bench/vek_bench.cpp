// Benchmarks of vek on a generated sample game:
// - in-process extraction and translation;
// - parse throughput on large comment-heavy scripts at three sizes;
// - parse cost per byte of every shape of script: the sample script padded
//   between two records with one kind of filler, fitted to a straight line
//   in the script's size;
// - whole-process runs of the built program (start-up included).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "files.h"
#include "globdata.h"
#include "input.h"
#include "main.h"
#include "script.h"
#include "table.h"

namespace {

namespace fs = std::filesystem;

int spawn_wait(const std::vector<std::string>& words, const std::string& dir) {
  std::vector<char*> argv;
  std::vector<std::string> copy = words;
  argv.reserve(copy.size() + 1);
  for (auto& w : copy) argv.push_back(w.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  const std::string old = fs::current_path().string();
  fs::current_path(dir);
  pid_t pid = 0;
  const int rc = posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), environ);
  fs::current_path(old);
  posix_spawn_file_actions_destroy(&fa);
  if (rc != 0) throw std::runtime_error("spawn failed");
  int st = 0;
  waitpid(pid, &st, 0);
  return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

/// A sample game with its extracted script, made once per process.
const std::string& game_dir() {
  static const std::string dir = [] {
    std::string templ = (fs::temp_directory_path() / "vek-bench-XXXXXX").string();
    if (mkdtemp(templ.data()) == nullptr) throw std::runtime_error("mkdtemp");
    spawn_wait({MKGAME_BIN, templ}, templ);
    spawn_wait({VEK_BIN, "-e", "s.txt"}, templ);
    return templ;
  }();
  return dir;
}

std::string read_all(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::ostringstream s;
  s << f.rdbuf();
  return s.str();
}

/// Repeats one whole run in the sample game's directory.
void run_in_game_dir(benchmark::State& state, const char* script, vek::err_c (*recipe)(vek::run&)) {
  const std::string old = fs::current_path().string();
  fs::current_path(game_dir());
  for (auto _ : state) {
    vek::run r;
    r.txt_fname = script;
    if (recipe(r) != 0) state.SkipWithError("the run failed");
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(fs::file_size(script)));
  fs::current_path(old);
}

void BM_ExtractInProcess(benchmark::State& state) { run_in_game_dir(state, "bench.txt", vek::extract); }
BENCHMARK(BM_ExtractInProcess)->Unit(benchmark::kMicrosecond);

void BM_TranslateInProcess(benchmark::State& state) { run_in_game_dir(state, "s.txt", vek::translate); }
BENCHMARK(BM_TranslateInProcess)->Unit(benchmark::kMicrosecond);

/// The sample script with `mb` MiB of comment lines after its header.
std::string comment_heavy_script(int mb) {
  const std::string base = read_all(game_dir() + "/s.txt");
  const std::size_t header = base.find("line!\r\n") + 7;
  std::string comments;
  const std::string line = "/ a comment line of the kind players leave beside their edits, 64 chars\r\n";
  while (comments.size() < static_cast<std::size_t>(mb) << 20) comments += line;
  return base.substr(0, header) + comments + base.substr(header);
}

void BM_ParseCommentHeavy(benchmark::State& state) {
  const int mb = static_cast<int>(state.range(0));
  const std::string path = game_dir() + "/big" + std::to_string(mb) + ".txt";
  {
    std::ofstream f(path, std::ios::binary);
    f << comment_heavy_script(mb);
  }
  const auto size = static_cast<std::int64_t>(fs::file_size(path));
  for (auto _ : state) {
    vek::game_tables game;
    const int fd = vek::os::open(path.c_str(), vek::open_mode::read);
    vek::input in(fd);
    char first[1000];
    in.get(first, sizeof first, '\n');
    for (int t = 0; t < vek::rec_t_cnt; ++t) {
      if (vek::Table(game, t).load(in) != 0) state.SkipWithError("parse failed");
    }
    if (fd >= 0) static_cast<void>(vek::os::close(fd));
  }
  state.SetBytesProcessed(state.iterations() * size);
  state.SetComplexityN(size);
  fs::remove(path);
}
// Fitted to time = k * bytes: the report's RMS is how far the three sizes
// stray from a straight line.
BENCHMARK(BM_ParseCommentHeavy)
    ->Arg(10)
    ->Arg(50)
    ->Arg(100)
    ->Unit(benchmark::kMillisecond)
    ->Complexity(benchmark::oN);

/// The sample script with about `mb` MiB of `filler` repeated between the
/// first two records of TECHFIELDS, where the reader skips blanks and
/// comments between records.
std::string padded_script(const std::string& filler, int mb) {
  const std::string base = read_all(game_dir() + "/s.txt");
  const std::size_t section = base.find("\r\n[TECHFIELDS]\r\n");
  const std::size_t first_record_end = base.find(";\r\n", section + 16) + 3;
  std::string pad;
  pad.reserve((static_cast<std::size_t>(mb) << 20) + filler.size());
  while (pad.size() < static_cast<std::size_t>(mb) << 20) pad += filler;
  return base.substr(0, first_record_end) + pad + base.substr(first_record_end);
}

/// Parses `text` once per iteration, its size the benchmark's N.
void parse_repeatedly(benchmark::State& state, const std::string& text) {
  for (auto _ : state) {
    vek::game_tables game;
    vek::input in(text);
    if (vek::check_version(in) != 0 || vek::parse_tables(in, game, nullptr).rc != 0)
      state.SkipWithError("parse failed");
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(text.size()));
  state.SetComplexityN(static_cast<std::int64_t>(text.size()));
}

/// Parses the script of one shape at `state.range(0)` MiB. The fit of the
/// family (BigO, in nanoseconds per byte) is the shape's cost per byte.
void BM_ParseShape(benchmark::State& state, const char* filler) {
  const std::string text = padded_script(filler, static_cast<int>(state.range(0)));
  parse_repeatedly(state, text);
}
struct shape {
  const char* name;
  const char* filler;
};
constexpr shape shapes[] = {
    {"crlf_blank_lines", "\r\n"},
    {"lf_blank_lines", "\n"},
    {"runs_of_blanks", "                                \t\t\t\t                            \r\n"},
    {"comment_lines", "/ a comment line of the kind players leave beside their edits, 64 chars\r\n"},
    {"commented_records",
     "/TF0  : \"Old name\"                                ,44025,14277, 2270,2169073052, 70635;\r\n"},
};
// Each shape at 4, 8 and 16 MiB; the time unit makes the fitted coefficient
// nanoseconds per byte.
const bool shapes_registered = [] {
  for (const shape& s : shapes) {
    benchmark::RegisterBenchmark((std::string("BM_ParseShape/") + s.name).c_str(), BM_ParseShape, s.filler)
        ->Arg(4)
        ->Arg(8)
        ->Arg(16)
        ->Unit(benchmark::kNanosecond)
        ->Complexity(benchmark::oN);
  }
  return true;
}();

/// The sample script with every archive name (tables 1 to 16) replaced by
/// `len` characters.
std::string long_names_script(std::size_t len) {
  const std::string base = read_all(game_dir() + "/s.txt");
  const std::size_t from = base.find("\r\n[TECHFIELDS]");
  const std::size_t to = base.find("\r\n[PLANETPROD]");
  std::string out = base.substr(0, from);
  const std::string name(len, 'N');
  std::size_t at = from;    // copied up to here
  std::size_t look = from;  // where the next opening quote is searched
  while (look < to) {
    // Each record line holds one quoted name; copy the line around it.
    const std::size_t open = base.find('"', look);
    if (open >= to) break;
    std::size_t close = open + 1;
    for (;; ++close) {
      if (base[close] == '"' && base[close + 1] == '"') {
        ++close;
      } else if (base[close] == '"') {
        break;
      }
    }
    out += base.substr(at, open + 1 - at) + name;
    at = close;  // the closing quote is copied with what follows
    look = close + 1;
  }
  return out + base.substr(at);
}

void BM_ParseLongNames(benchmark::State& state) {
  const auto len = static_cast<std::size_t>(state.range(0));
  const std::string text = long_names_script(len);
  parse_repeatedly(state, text);
}
BENCHMARK(BM_ParseLongNames)
    ->Arg(4096)
    ->Arg(8192)
    ->Arg(16383)
    ->Unit(benchmark::kMillisecond)
    ->Complexity(benchmark::oN);

/// Peak resident memory, in KiB, of one whole-process translation of `text`,
/// as GNU time reports it (its own small process starts the program, so
/// nothing of this one is counted).
long peak_rss_of_translation(const std::string& text) {
  const std::string dir = game_dir() + "/rss";
  fs::create_directories(dir);
  fs::copy_file(game_dir() + "/orion2~1.exe", dir + "/orion2~1.exe", fs::copy_options::overwrite_existing);
  fs::copy_file(game_dir() + "/techname.lbx", dir + "/techname.lbx", fs::copy_options::overwrite_existing);
  std::ofstream(dir + "/t.txt", std::ios::binary) << text;
  const std::string cmd = "cd '" + dir + "' && /usr/bin/time -f %M '" VEK_BIN "' t.txt 2>&1 >/dev/null";
  FILE* p = popen(cmd.c_str(), "r");
  if (p == nullptr) return -1;
  long kib = -1;
  if (std::fscanf(p, "%ld", &kib) != 1) kib = -1;
  pclose(p);
  return kib;
}

void BM_PeakMemory(benchmark::State& state) {
  const std::string ordinary = read_all(game_dir() + "/s.txt");
  const std::string long_names = long_names_script(16383);
  long plain = 0;
  long big = 0;
  for (auto _ : state) {
    plain = peak_rss_of_translation(ordinary);
    big = peak_rss_of_translation(long_names);
  }
  state.counters["ordinary_KiB"] = static_cast<double>(plain);
  state.counters["long_names_KiB"] = static_cast<double>(big);
  state.counters["names_KiB"] = 560.0 * 16384 / 1024;
  state.counters["excess_KiB"] = static_cast<double>(big - plain) - 560.0 * 16384 / 1024;
}
BENCHMARK(BM_PeakMemory)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_WholeProcessExtract(benchmark::State& state) {
  for (auto _ : state) spawn_wait({VEK_BIN, "-e", "proc.txt"}, game_dir());
}
BENCHMARK(BM_WholeProcessExtract)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_WholeProcessTranslate(benchmark::State& state) {
  for (auto _ : state) spawn_wait({VEK_BIN, "s.txt"}, game_dir());
}
BENCHMARK(BM_WholeProcessTranslate)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
