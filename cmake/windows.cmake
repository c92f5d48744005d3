# Settings of every Windows build, mingw-w64 or MSVC: Windows 10's API, the UTF-16 ("W") forms of
# Windows functions, and no min/max macros from the system headers.
add_compile_definitions(_WIN32_WINNT=0x0A00 WINVER=0x0A00 UNICODE _UNICODE WIN32_LEAN_AND_MEAN NOMINMAX)
if(MINGW)
  # One binary with its C and C++ runtimes inside: nothing to ship beside it.
  add_link_options(-static -static-libgcc -static-libstdc++)
endif()
