// Helpers shared by the tests: a private temporary directory, whole-file
// reads and writes, checksums, and runs of the built programs.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace vek::test {

/// A fresh directory under the system's temporary directory, removed with
/// everything in it when the object goes.
class temp_dir {
 public:
  temp_dir();
  ~temp_dir();
  temp_dir(const temp_dir&) = delete;
  temp_dir& operator=(const temp_dir&) = delete;
  const std::string& path() const { return path_; }
  std::string file(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

std::string read_file(const std::string& path);
void write_file(const std::string& path, const std::string& bytes);
bool file_exists(const std::string& path);
/// 64-bit FNV-1a of a file's bytes; 0 for a missing file.
std::uint64_t checksum(const std::string& path);

struct run_result {
  int status = -1;     // exit status
  std::string output;  // standard output and error
};

/// Runs the built `vek` with `args` in directory `dir`.
run_result run_vek(const std::string& dir, const std::vector<std::string>& args);
/// Writes a sample game into `dir` with the built generator.
void make_game(const std::string& dir, unsigned seed = 1);

/// The console text of a run: banner, mode line and one result line.
std::string console(const std::string& mode_line, const std::string& result_line);

/// Changes the working directory for the lifetime of the object.
class cwd_guard {
 public:
  explicit cwd_guard(const std::string& dir);
  ~cwd_guard();
  cwd_guard(const cwd_guard&) = delete;
  cwd_guard& operator=(const cwd_guard&) = delete;

 private:
  std::string old_;
};

}  // namespace vek::test
