# Cross-building Kestrane for 64-bit Windows on Debian with mingw-w64 (g++, posix threads for
# std::thread and std::mutex). The C and C++ runtimes are linked statically, so the programs need no
# DLL beside them. `make windows` uses this file; `make test-windows` runs the results under Wine.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(mingw_triplet x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${mingw_triplet}-gcc-posix)
set(CMAKE_CXX_COMPILER ${mingw_triplet}-g++-posix)
set(CMAKE_RC_COMPILER ${mingw_triplet}-windres)

# Libraries and headers come from the mingw sysroot only; programs (npm, node) from the build machine.
set(CMAKE_FIND_ROOT_PATH /usr/${mingw_triplet})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
# zlib's static archive rather than its import library.
set(ZLIB_USE_STATIC_LIBS ON)

# Header-only libraries that Debian ships only for the build machine (Boost, nlohmann-json) are
# taken from there by a folder of links, so that the build machine's own C headers stay out of sight.
set(KESTRANE_HOST_HEADERS /usr/include)

# Tests and discovery run the programs under Wine (see scripts/run-tests-windows).
set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/../scripts/wine-run)
