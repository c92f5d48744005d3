#pragma once
// The system's socket address types and families, for the files of src/http that every platform
// shares (src/CMakeLists.txt puts this folder or windows/ on their include path).
#include <netinet/in.h>
#include <sys/socket.h>
