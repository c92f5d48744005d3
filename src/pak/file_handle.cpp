/*
 * Closes the descriptor and forgets it; close() also returns the error, counting EINTR as success.
 */
#include "pak/file_handle.hpp"

#include <unistd.h>

#include <cerrno>

namespace kestrane::pak {

void FileHandle::reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

int FileHandle::close() {
    if (fd_ < 0) return 0;
    const int result = ::close(std::exchange(fd_, -1));
    return result == 0 || errno == EINTR ? 0 : errno;
}

}  // namespace kestrane::pak
