/*
 * Wraps the POSIX calls so that failures come back as an errno value or an invalid descriptor. The
 * reading and writing functions repeat a call that a signal interrupted. read_at takes its offset
 * from the caller, whereas read_whole_file and write_all work from the descriptor's position and
 * move it.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <limits>
#include <string>

#include "base/file_descriptor.hpp"
#include "base/plain_io_posix.hpp"

namespace kestrane::base {

void FileDescriptor::reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

int FileDescriptor::close() {
    if (fd_ < 0) return 0;
    // fd_ is emptied before the result is known, so the destructor cannot close the same number
    // again after another thread has been given it.
    const int result = ::close(std::exchange(fd_, -1));
    // Linux has closed the descriptor even when the call was interrupted.
    return result == 0 || errno == EINTR ? 0 : errno;
}

FileDescriptor open_file(const std::filesystem::path& path, int flags, int mode) {
    return FileDescriptor(::open(path.c_str(), flags | O_CLOEXEC, static_cast<mode_t>(mode)));
}

FileDescriptor open_for_reading(const std::filesystem::path& path) {
    return open_file(path, O_RDONLY | O_NONBLOCK | O_NOCTTY);
}

FileDescriptor duplicate_descriptor(int fd) {
    // Copying and setting close-on-exec in one call leaves no moment in which another thread's
    // fork and exec could inherit the copy. The 0 is the lowest number the copy may get.
    return FileDescriptor(::fcntl(fd, F_DUPFD_CLOEXEC, 0));
}

FileDescriptor reopen_for_reading(int fd) {
    // The link names the open file itself, whatever has become of its path since.
    const std::string link = "/proc/self/fd/" + std::to_string(fd);
    FileDescriptor reopened(::open(link.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    struct stat was {};
    struct stat is {};
    // Equal device and inode numbers prove that the link led to the same file; otherwise the new
    // descriptor is closed on return and the caller gets an invalid one.
    if (!reopened.valid() || ::fstat(fd, &was) != 0 || ::fstat(reopened.get(), &is) != 0 ||
        was.st_dev != is.st_dev || was.st_ino != is.st_ino) {
        return FileDescriptor();
    }
    return reopened;
}

std::expected<FileStatus, int> file_status(int fd) {
    struct stat status {};
    if (::fstat(fd, &status) != 0) return std::unexpected(errno);
    return FileStatus{static_cast<std::uint64_t>(status.st_size), S_ISREG(status.st_mode),
                      S_ISDIR(status.st_mode)};
}

std::expected<std::size_t, int> read_at(int fd, std::byte* buffer, std::size_t size,
                                        std::uint64_t offset) {
    // Such an offset would not fit the cast to off_t below; no file reaches that far, so it counts
    // as the end of the file.
    if (offset > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max())) return 0;
    // Linux transfers at most about 2 GiB per call; smaller requests keep every offset in off_t.
    size = std::min(size, std::size_t{1} << 30);
    for (;;) {
        const ssize_t got = plain_io::pread(fd, buffer, size, static_cast<off_t>(offset));
        if (got >= 0) return static_cast<std::size_t>(got);
        if (errno != EINTR) return std::unexpected(errno);
    }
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
        // Only a read of 0 ends the loop, so a file that has grown or shrunk since expected_size
        // was taken is still read to its actual end.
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
        // A write that takes nothing makes no progress, and without this the loop could run
        // forever.
        if (put == 0) return std::unexpected(EIO);
        bytes.remove_prefix(static_cast<std::size_t>(put));
    }
    return {};
}

}  // namespace kestrane::base
