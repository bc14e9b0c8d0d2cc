// Helpers shared by the tests: a private temporary directory, whole-file
// reads and writes, checksums, and runs of the built programs.
#pragma once

#include <cstdint>
#include <string>
#include <vector>
#ifndef _WIN32
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>
#endif

#include "files.h"

namespace vek::test {

inline const std::string exe = "orion2~1.exe";
inline const std::string lbx = "techname.lbx";
/// The banner every start prints first, its empty line included.
inline const std::string banner =
    "Sorbex 'Orion2v140' editor, v0.3 Oct 2005.\n"
    "Rebuilt in portable C++ by the vek developers.\n\n";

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

/// A file opened through the file layer (os::open), closed with the
/// object; `fd()` is -1 when the open failed.
class open_file {
 public:
  open_file(const std::string& path, open_mode mode) : fd_(os::open(path.c_str(), mode)) {}
  ~open_file() {
    if (fd_ >= 0) static_cast<void>(os::close(fd_));
  }
  open_file(const open_file&) = delete;
  open_file& operator=(const open_file&) = delete;
  int fd() const { return fd_; }

 private:
  int fd_;
};

std::string read_file(const std::string& path);
void write_file(const std::string& path, const std::string& bytes);
bool file_exists(const std::string& path);
/// The names in `dir`, sorted; a run lock's file (empty, `os::lock_file`)
/// left out: the POSIX build keeps it, the Windows build's goes with its
/// run, and the tests that look for it look by its name.
std::vector<std::string> files_in(const std::string& dir);
/// 64-bit FNV-1a of a file's bytes; 0 for a missing file.
std::uint64_t checksum(const std::string& path);

struct run_result {
  int status = -1;     // exit status
  std::string output;  // standard output and error
};

/// Runs the built `vek` with `args` in directory `dir`; when the environment
/// names another command in VEK_TEST_PROGRAM (tests/wine_vek.sh), that one,
/// here and in the other runs of the program below.
run_result run_vek(const std::string& dir, const std::vector<std::string>& args);
/// The same as a user without privileges: as root through setpriv (user and
/// group 65534, no supplementary groups), else (and on Windows) as the
/// current user.
run_result run_vek_unprivileged(const std::string& dir, const std::vector<std::string>& args);
#ifndef _WIN32
/// Runs `script` with bash in `dir`, the built program's path in $VEK;
/// with `unprivileged`, as the user of `run_vek_unprivileged`.
run_result run_bash(const std::string& dir, const std::string& script, bool unprivileged = false);
#endif
/// A run whose two output streams are kept apart.
struct split_result {
  int status = -1;
  std::string out;  // standard output
  std::string err;  // standard error
};
/// Runs the built `vek-mod` with `args` in directory `dir`.
split_result run_vekmod(const std::string& dir, const std::vector<std::string>& args);

/// Runs the built generator with `args`.
run_result run_mkgame(const std::vector<std::string>& args);
/// Writes a sample game into `dir` with the built generator.
void make_game(const std::string& dir, unsigned seed = 1);

/// The console text of a run: banner, mode line and one result line.
std::string console(const std::string& mode_line, const std::string& result_line);

/// The unsigned little-endian value of `width` bytes of `b` at `at`.
unsigned le(const std::string& b, std::size_t at, int width);
/// The names of an archive, read straight from its bytes (from offset 2048).
std::vector<std::string> archive_names(const std::string& lbx_bytes);

#ifndef _WIN32
/// Makes the run lock's file of the game directory `d` the user `uid`'s
/// (group `gid`), as that user's own runs would have made it: empty, mode
/// 0600. A user other than the directory's owner holds no lock otherwise.
void lock_file_of(const std::string& d, unsigned uid, unsigned gid);

/// The run lock of the game directory `d` held from outside, the way a run
/// of vek holds it: flock(2) on its lock file, made as a run makes it when
/// it is missing; `how` is LOCK_SH or LOCK_EX.
class held_lock {
 public:
  held_lock(const std::string& d, int how)
      : fd_(::open((d + "/" + os::lock_file).c_str(), O_RDONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600)) {
    ok_ = fd_ >= 0 && ::flock(fd_, how | LOCK_NB) == 0;
  }
  ~held_lock() {
    if (fd_ >= 0) ::close(fd_);
  }
  held_lock(const held_lock&) = delete;
  held_lock& operator=(const held_lock&) = delete;
  /// True when the lock was taken.
  bool held() const { return ok_; }

 private:
  int fd_;
  bool ok_ = false;
};
#endif

}  // namespace vek::test
