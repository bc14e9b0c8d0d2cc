// Benchmarks of vek on a generated sample game:
// - in-process extraction and translation;
// - parse throughput on large comment-heavy scripts at three sizes;
// - whole-process runs of the built program (start-up included).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "globdata.h"
#include "input.h"
#include "main.h"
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

void BM_ExtractInProcess(benchmark::State& state) {
  const std::string old = fs::current_path().string();
  fs::current_path(game_dir());
  vek::txt_fname = "bench.txt";
  for (auto _ : state) {
    vek::init_glob();
    if (vek::extract() != 0) state.SkipWithError("extraction failed");
    vek::deinit_glob();
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(fs::file_size("bench.txt")));
  fs::current_path(old);
}
BENCHMARK(BM_ExtractInProcess)->Unit(benchmark::kMicrosecond);

void BM_TranslateInProcess(benchmark::State& state) {
  const std::string old = fs::current_path().string();
  fs::current_path(game_dir());
  vek::txt_fname = "s.txt";
  for (auto _ : state) {
    vek::init_glob();
    if (vek::translate() != 0) state.SkipWithError("translation failed");
    vek::deinit_glob();
  }
  fs::current_path(old);
}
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
    vek::init_glob();
    vek::input in(path.c_str());
    char first[1000];
    in.get(first, sizeof first, '\n');
    for (int t = 0; t < vek::rec_t_cnt; ++t) {
      if (vek::Table(t).load(in) != 0) state.SkipWithError("parse failed");
    }
    vek::deinit_glob();
  }
  state.SetBytesProcessed(state.iterations() * size);
  fs::remove(path);
}
BENCHMARK(BM_ParseCommentHeavy)->Arg(4)->Arg(16)->Arg(64)->Unit(benchmark::kMillisecond);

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
