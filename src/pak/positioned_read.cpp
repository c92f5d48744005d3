/*
 * Turns reads that may come back short into all-or-nothing ones, and their failures into the
 * errors shown to the user.
 */
#include "pak/positioned_read.hpp"

#include <cerrno>

#include "base/error.hpp"
#include "base/file_descriptor.hpp"

namespace kestrane::pak {

std::expected<void, ReadError> read_exact_at(int fd, std::byte* buffer, std::size_t size,
                                             std::uint64_t offset) {
    std::size_t done = 0;
    while (done < size) {
        const std::uint64_t position = offset + done;
        // An offset near 2^64 would wrap to the file's start: 2^64 - 4 plus 4 done gives 0. No
        // file reaches that far, so it counts as cut short.
        if (position < offset) return std::unexpected(ReadError{ReadFailure::cut_short, 0});
        const auto got = base::read_at(fd, buffer + done, size - done, position);
        if (!got) return std::unexpected(ReadError{ReadFailure::system_error, got.error()});
        // Zero bytes means the file ended before the buffer was full.
        if (*got == 0) return std::unexpected(ReadError{ReadFailure::cut_short, 0});
        done += *got;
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
