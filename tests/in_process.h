// Whole runs made inside the test program, against the library that the
// programs are built from, in a directory of the test's.
#pragma once

#include <filesystem>
#include <string>

#include "files.h"
#include "globdata.h"
#include "main.h"

namespace vek::test {

/// Makes the run lock's file of the current directory, as the first run
/// there does: every run after it makes the same requests.
inline void make_lock_file() {
  run_lock first;
  static_cast<void>(first.take(false));
}

/// The current directory is `d` while the object lives.
class in_dir {
 public:
  explicit in_dir(const std::string& d) : old_(std::filesystem::current_path()) {
    std::filesystem::current_path(d);
  }
  ~in_dir() { std::filesystem::current_path(old_); }
  in_dir(const in_dir&) = delete;
  in_dir& operator=(const in_dir&) = delete;

 private:
  std::filesystem::path old_;
};

/// One extraction or translation of `script` in the current directory, as
/// the program runs it.
inline err_c run(Op_Mode mode, const char* script) {
  vek::run r;
  r.op_mode = mode;
  r.txt_fname = script;
  rec_ofs = rec_ofs_dos.data();
  return mode == extracting ? extract(r) : translate(r);
}

}  // namespace vek::test
