// Descriptors of the C runtime over handles made by CreateFileW: the runtime gives the int that the
// rest of Kestrane passes around, CreateFileW the sharing of POSIX (a file open here can still be
// renamed over or deleted) and a handle no child inherits. Every descriptor is binary.
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <system_error>

#include "base/file_descriptor.hpp"
#include "base/windows_error.hpp"

namespace kestrane::base {

namespace {

// The order of the tests matters: O_EXCL with O_CREAT wins over O_TRUNC, so an existing file makes
// the open fail and is not emptied. O_CREAT with O_APPEND alone gives OPEN_ALWAYS, which keeps the
// content.
DWORD creation_of(int flags) {
    if ((flags & O_CREAT) && (flags & O_EXCL)) return CREATE_NEW;
    if ((flags & O_CREAT) && (flags & O_TRUNC)) return CREATE_ALWAYS;
    if (flags & O_CREAT) return OPEN_ALWAYS;
    if (flags & O_TRUNC) return TRUNCATE_EXISTING;
    return OPEN_EXISTING;
}

// O_RDONLY is 0 in the C runtime and has no bit to test, so it lands in the default case. For
// O_APPEND, GENERIC_WRITE has to go because it includes the right to write at any offset; O_WRONLY
// | O_APPEND ends as FILE_APPEND_DATA | SYNCHRONIZE.
DWORD access_of(int flags) {
    DWORD access = 0;
    switch (flags & (O_RDONLY | O_WRONLY | O_RDWR)) {
        case O_WRONLY:
            access = GENERIC_WRITE;
            break;
        case O_RDWR:
            access = GENERIC_READ | GENERIC_WRITE;
            break;
        default:
            access = GENERIC_READ;
            break;
    }
    // Appending writes go to the end in one step, as O_APPEND does, so lines of several writers
    // stay whole.
    if (flags & O_APPEND) access = (access & ~GENERIC_WRITE) | FILE_APPEND_DATA | SYNCHRONIZE;
    return access;
}

HANDLE handle_of(int fd) {
    return fd < 0 ? INVALID_HANDLE_VALUE : reinterpret_cast<HANDLE>(::_get_osfhandle(fd));
}

}  // namespace

void FileDescriptor::reset() {
    if (fd_ >= 0) ::_close(fd_);
    fd_ = -1;
}

int FileDescriptor::close() {
    if (fd_ < 0) return 0;
    // fd_ is emptied first, so neither a second close nor the destructor touches a number the
    // runtime may have handed out again.
    return ::_close(std::exchange(fd_, -1)) == 0 ? 0 : errno;
}

FileDescriptor open_file(const std::filesystem::path& path, int flags, int mode) {
    // Of the POSIX mode only the owner's write bit counts: 0444 creates a read-only file, 0644 a
    // normal one, and 0, the default argument, means that no mode was given.
    const DWORD attributes = (flags & O_CREAT) && mode != 0 && (mode & 0200) == 0
                                 ? FILE_ATTRIBUTE_READONLY
                                 : FILE_ATTRIBUTE_NORMAL;
    HANDLE handle = ::CreateFileW(path.c_str(), access_of(flags),
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                  creation_of(flags), attributes, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        // Taken before GetFileAttributesW, which may replace the thread's last error. Opening a
        // folder this way fails with the same code as missing rights, so the attributes are needed
        // to tell the two apart.
        const DWORD error = ::GetLastError();
        const DWORD found = ::GetFileAttributesW(path.c_str());
        const bool folder = found != INVALID_FILE_ATTRIBUTES && (found & FILE_ATTRIBUTE_DIRECTORY);
        errno = error == ERROR_ACCESS_DENIED && folder ? EISDIR : errno_of_windows_error(error);
        return FileDescriptor();
    }
    const int runtime_flags = _O_BINARY | _O_NOINHERIT | (flags & O_APPEND ? _O_APPEND : 0) |
                              ((flags & (O_WRONLY | O_RDWR)) == O_WRONLY ? _O_WRONLY : 0) |
                              ((flags & (O_WRONLY | O_RDWR)) == 0 ? _O_RDONLY : 0);
    // On success the descriptor owns the handle, and _close closes both. On failure the handle
    // still belongs to this function and must be closed here or it leaks.
    const int fd = ::_open_osfhandle(reinterpret_cast<intptr_t>(handle), runtime_flags);
    if (fd < 0) {
        ::CloseHandle(handle);
        // Set after CloseHandle so that it is the value the caller finds; fd is negative here, so
        // the descriptor returned is invalid.
        errno = EMFILE;
    }
    return FileDescriptor(fd);
}

FileDescriptor open_for_reading(const std::filesystem::path& path) {
    return open_file(path, O_RDONLY);
}

// Every read goes through the one handle here.
FileDescriptor reopen_for_reading(int) {
    return FileDescriptor();
}

FileDescriptor duplicate_descriptor(int fd) {
    const HANDLE source = handle_of(fd);
    if (source == INVALID_HANDLE_VALUE) {
        errno = EBADF;
        return FileDescriptor();
    }
    HANDLE copy = nullptr;
    const HANDLE process = ::GetCurrentProcess();
    // DUPLICATE_SAME_ACCESS makes the access argument of 0 irrelevant, and FALSE keeps child
    // processes from inheriting the copy. Both handles refer to one open file and share its
    // position.
    if (!::DuplicateHandle(process, source, process, &copy, 0, FALSE, DUPLICATE_SAME_ACCESS)) {
        errno = errno_of_windows_error(::GetLastError());
        return FileDescriptor();
    }
    // As in open_file, the handle passes to the descriptor only when this succeeds.
    const int copied =
        ::_open_osfhandle(reinterpret_cast<intptr_t>(copy), _O_BINARY | _O_NOINHERIT);
    if (copied < 0) {
        ::CloseHandle(copy);
        errno = EMFILE;
    }
    return FileDescriptor(copied);
}

std::expected<FileStatus, int> file_status(int fd) {
    const HANDLE handle = handle_of(fd);
    if (handle == INVALID_HANDLE_VALUE) return std::unexpected(EBADF);
    // Pipes and consoles have no file information to ask for. The default status, neither regular
    // nor directory, makes read_regular_file turn them down.
    if (::GetFileType(handle) != FILE_TYPE_DISK) return FileStatus{};
    BY_HANDLE_FILE_INFORMATION info{};
    if (!::GetFileInformationByHandle(handle, &info)) {
        return std::unexpected(errno_of_windows_error(::GetLastError()));
    }
    const bool folder = (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    // The high half is widened before the shift, since shifting a 32-bit value by 32 is undefined.
    // High 1 and low 5 give 4294967296 + 5 = 4294967301.
    return FileStatus{static_cast<std::uint64_t>(info.nFileSizeHigh) << 32 | info.nFileSizeLow,
                      !folder, folder};
}

std::expected<std::size_t, int> read_at(int fd, std::byte* buffer, std::size_t size,
                                        std::uint64_t offset) {
    const HANDLE handle = handle_of(fd);
    if (handle == INVALID_HANDLE_VALUE) return std::unexpected(EBADF);
    // The offset travels with the request in two 32-bit halves, so no separate seek is needed that
    // another thread could disturb. Offset 4294967312 becomes OffsetHigh 1 and Offset 16.
    OVERLAPPED at{};
    at.Offset = static_cast<DWORD>(offset);
    at.OffsetHigh = static_cast<DWORD>(offset >> 32);
    DWORD got = 0;
    // Capped before the narrowing: a size of exactly 4 GiB cast straight to DWORD would be 0, and
    // the empty read would look like the end of the file.
    const DWORD want = static_cast<DWORD>(std::min<std::size_t>(size, std::size_t{1} << 30));
    if (!::ReadFile(handle, buffer, want, &got, &at)) {
        const DWORD error = ::GetLastError();
        // With an explicit offset, a read at or past the end fails with this code; callers expect
        // 0 there, as on POSIX.
        if (error == ERROR_HANDLE_EOF) return 0;
        return std::unexpected(errno_of_windows_error(error));
    }
    return got;
}

std::expected<std::string, int> read_whole_file(int fd, std::size_t expected_size) {
    std::string content;
    content.reserve(expected_size);
    char buffer[1 << 16];
    for (;;) {
        const int got = ::_read(fd, buffer, sizeof buffer);
        if (got < 0) return std::unexpected(errno);
        if (got == 0) return content;
        content.append(buffer, static_cast<std::size_t>(got));
    }
}

std::expected<void, int> write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        // _write reports the count as an int, so a piece may not exceed INT_MAX; the loop sends
        // the rest.
        const auto piece = static_cast<unsigned>(std::min<std::size_t>(bytes.size(), INT_MAX));
        const int put = ::_write(fd, bytes.data(), piece);
        if (put < 0) return std::unexpected(errno);
        // No progress and no error would otherwise repeat the same call without end.
        if (put == 0) return std::unexpected(EIO);
        bytes.remove_prefix(static_cast<std::size_t>(put));
    }
    return {};
}

}  // namespace kestrane::base
