# Header-only libraries taken from the build machine when cross-building (the toolchain file sets
# KESTRANE_HOST_HEADERS): a folder of links to just their headers, so that the build machine's C
# library headers never come before the target's.
set(host_headers ${CMAKE_BINARY_DIR}/host-headers)
file(MAKE_DIRECTORY ${host_headers})
foreach(name boost nlohmann)
  if(NOT EXISTS ${KESTRANE_HOST_HEADERS}/${name})
    message(FATAL_ERROR "${KESTRANE_HOST_HEADERS}/${name} is missing (scripts/install-deps installs it)")
  endif()
  file(CREATE_LINK ${KESTRANE_HOST_HEADERS}/${name} ${host_headers}/${name} SYMBOLIC)
endforeach()
add_library(Boost::headers INTERFACE IMPORTED)
target_include_directories(Boost::headers SYSTEM INTERFACE ${host_headers})
add_library(nlohmann_json::nlohmann_json INTERFACE IMPORTED)
target_include_directories(nlohmann_json::nlohmann_json SYSTEM INTERFACE ${host_headers})
