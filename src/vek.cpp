// The executable's entry; everything else lives in the modules. The console
// is a stream of the program's own on standard output, which spares the
// start-up of the standard streams.
#include <ostream>

#include "base.h"
#include "filebuf.h"
#include "main.h"

int main(int argc, char** argv) {
  vek::file_buf console_buf;
  console_buf.attach(1);
  std::ostream console(&console_buf);
  return vek::main(argc, argv, console);
}
