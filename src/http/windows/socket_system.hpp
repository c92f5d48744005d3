#pragma once
// The system's socket address types and families, for the files of src/http that every platform
// shares (src/CMakeLists.txt puts this folder or posix/ on their include path).
#include <winsock2.h>
#include <ws2tcpip.h>
