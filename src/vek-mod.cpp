// vek-mod's entry; everything else lives in the modules. Standard output
// and standard error are streams of the program's own.
#include <ostream>

#include "filebuf.h"
#include "modcommand.h"
#include "os.h"

int main(int argc, char** argv) {
  // A mod or a listing on standard output is the bytes that -o writes into
  // a file, on every platform: a mod is recognised by its bytes.
  vek::os::write_bytes_as_given(1);
  vek::file_buf out_buf;
  out_buf.attach(1);
  std::ostream out(&out_buf);
  vek::file_buf err_buf;
  err_buf.attach(2);
  std::ostream err(&err_buf);
  return vek::mod_tool::main(argc, argv, out, err);
}
