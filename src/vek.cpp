// The executable's entry; everything else lives in the modules.
#include <iostream>

#include "main.h"

int main(int argc, char** argv) { return vek::main(argc, argv, std::cout); }
