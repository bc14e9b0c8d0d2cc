# Cross-compiling vek and its tests for 64-bit Windows, run under Wine:
#   cmake -S . -B build-wintest -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-posix.cmake
# The posix-threads variant of mingw-w64: GoogleTest needs the threads that
# the default (win32-threads) variant lacks. The release zip keeps to
# cmake/mingw-w64.cmake.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(CMAKE_C_COMPILER x86_64-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER x86_64-w64-mingw32-g++-posix)
set(CMAKE_RC_COMPILER x86_64-w64-mingw32-windres)
set(CMAKE_FIND_ROOT_PATH /usr/x86_64-w64-mingw32)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
# The test programs run under Wine, from CTest and for test discovery.
find_program(VEK_WINE NAMES wine64 wine PATHS /usr/lib/wine NO_CMAKE_FIND_ROOT_PATH)
if(VEK_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR "${VEK_WINE}")
endif()
# The benchmarks stay on Linux.
set(VEK_BENCH OFF CACHE BOOL "" FORCE)
