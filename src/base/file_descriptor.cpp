/*
 * Closes descriptors and moves whole files through raw read and write calls, reporting failures as
 * errno values. Both loops repeat a call that a signal interrupted and carry on after a partial
 * transfer.
 */
#include "base/file_descriptor.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace kestrane::base {

void FileDescriptor::reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

int FileDescriptor::close() {
    if (fd_ < 0) return 0;
    // fd_ is emptied before the call, so the destructor cannot close the same number again once it
    // has been given to another file.
    const int result = ::close(std::exchange(fd_, -1));
    // Linux has closed the descriptor even when the call was interrupted.
    return result == 0 || errno == EINTR ? 0 : errno;
}

FileDescriptor open_file(const std::filesystem::path& path, int flags, mode_t mode) {
    return FileDescriptor(::open(path.c_str(), flags | O_CLOEXEC, mode));
}

std::expected<std::string, int> read_whole_file(int fd, std::size_t expected_size) {
    std::string content;
    content.reserve(expected_size);
    char buffer[1 << 16];
    for (;;) {
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(errno);
        }
        if (got == 0) return content;
        content.append(buffer, static_cast<std::size_t>(got));
    }
}

std::expected<void, int> write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t put = ::write(fd, bytes.data(), bytes.size());
        if (put < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(errno);
        }
        // A write that takes nothing sets no errno and could repeat forever, so it ends as EIO.
        if (put == 0) return std::unexpected(EIO);
        bytes.remove_prefix(static_cast<std::size_t>(put));
    }
    return {};
}

}  // namespace kestrane::base
