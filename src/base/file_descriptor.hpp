#pragma once
// An owned file descriptor, closed when its owner goes, and the loops every reader and writer of
// a whole file needs. Every descriptor opened here is close-on-exec (on Windows: not inheritable,
// and binary, so no byte is translated), so a program the process starts never inherits one.
// Paths are UTF-8 inside Kestrane; each platform's file turns them into what its calls take.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace kestrane::base {

class FileDescriptor {
  public:
    FileDescriptor() = default;
    explicit FileDescriptor(int fd) : fd_(fd) {}
    FileDescriptor(FileDescriptor&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    FileDescriptor& operator=(FileDescriptor&& other) noexcept {
        if (this != &other) {
            reset();
            fd_ = std::exchange(other.fd_, -1);
        }
        return *this;
    }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    ~FileDescriptor() { reset(); }

    [[nodiscard]] int get() const { return fd_; }
    [[nodiscard]] bool valid() const { return fd_ >= 0; }
    void reset();
    // Closes now and says how it went: 0, or the errno of a failed close. Closing can report a
    // late write error, so a writer that cares checks it.
    [[nodiscard]] int close();

  private:
    int fd_ = -1;
};

// open with flags (O_RDONLY, O_WRONLY, O_CREAT, O_TRUNC, O_APPEND, O_EXCL from <fcntl.h>) and
// close-on-exec added; an invalid descriptor, errno set, when it fails. Where the system refuses
// to open a folder as a file (Windows says "access denied"), the errno is EISDIR.
[[nodiscard]] FileDescriptor open_file(const std::filesystem::path& path, int flags, int mode = 0);

// open_file(path, O_RDONLY) that never waits: a FIFO without a writer opens at once (and reads
// of it do not wait either), and a terminal does not become the process's controlling terminal.
[[nodiscard]] FileDescriptor open_for_reading(const std::filesystem::path& path);

// A second descriptor for the same open file, close-on-exec (not inheritable) as well; an invalid
// one, errno set, when it fails.
[[nodiscard]] FileDescriptor duplicate_descriptor(int fd);

// The file fd reads, opened again for reading: a new open file (close-on-exec), which shares
// neither offset nor the kernel's reference count with fd, so reads on the two from different
// cores do not contend. Invalid where the system cannot open a descriptor's file again.
[[nodiscard]] FileDescriptor reopen_for_reading(int fd);

struct FileStatus {
    std::uint64_t size = 0;
    bool regular = false;
    bool directory = false;
};

// What the descriptor refers to; the errno of a failed look-up.
[[nodiscard]] std::expected<FileStatus, int> file_status(int fd);

// One read of up to size bytes at offset, leaving the descriptor's position alone, so threads can
// share one descriptor; 0 at the end of the file, the errno of a failed read.
[[nodiscard]] std::expected<std::size_t, int> read_at(int fd, std::byte* buffer, std::size_t size,
                                                      std::uint64_t offset);

// Everything from the descriptor's position to its end, over short reads and EINTR; the errno of
// a failed read. expected_size only reserves room.
[[nodiscard]] std::expected<std::string, int> read_whole_file(int fd,
                                                              std::size_t expected_size = 0);

// All of bytes, over short writes and EINTR; the errno of a failed write. A whole line goes out
// in one call where the kernel takes it all, so lines of concurrent writers stay whole.
[[nodiscard]] std::expected<void, int> write_all(int fd, std::string_view bytes);

// The whole content of a regular file; nothing for anything else (opening a FIFO or a terminal
// neither blocks nor takes it) or when reading fails.
[[nodiscard]] std::optional<std::string> read_regular_file(const std::filesystem::path& path);

}  // namespace kestrane::base
