/*
 * Reads an exact number of bytes at a given offset by repeating pread until all have arrived. The
 * outcome is a small ReadError, which read_error turns into the message callers pass on.
 */
#include "pak/positioned_read.hpp"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <limits>

#include "base/error.hpp"

namespace kestrane::pak {

namespace {
// Linux transfers at most about 2 GiB per call; smaller requests keep every offset in off_t.
constexpr std::size_t max_read_chunk = std::size_t{1} << 30;
}  // namespace

// On failure the buffer may already be partly filled. A size of 0 succeeds without a system call.
std::expected<void, ReadError> read_exact_at(int fd, std::byte* buffer, std::size_t size,
                                             std::uint64_t offset) {
    std::size_t done = 0;
    while (done < size) {
        const std::uint64_t position = offset + done;
        // The first test catches a sum that wrapped past 2^64, the second a position off_t cannot
        // express. No file has bytes there, hence cut_short.
        if (position < offset ||
            position > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max())) {
            return std::unexpected(ReadError{ReadFailure::cut_short, 0});
        }
        const std::size_t want = std::min(size - done, max_read_chunk);
        const ssize_t got = ::pread(fd, buffer + done, want, static_cast<off_t>(position));
        if (got < 0) {
            // done has not moved, so the same range is asked for again.
            if (errno == EINTR) continue;
            return std::unexpected(ReadError{ReadFailure::system_error, errno});
        }
        // End of file before size bytes arrived; without this return the loop would never end.
        if (got == 0) return std::unexpected(ReadError{ReadFailure::cut_short, 0});
        done += static_cast<std::size_t>(got);
    }
    return {};
}

base::Error read_error(const ReadError& error) {
    if (error.failure == ReadFailure::cut_short) {
        return {base::ErrorCode::invalid, "the package is cut short", 0};
    }
    return {base::ErrorCode::system, base::os_error_text(error.error), error.error};
}

}  // namespace kestrane::pak
