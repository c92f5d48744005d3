#pragma once
// Reads at an explicit offset, never through the descriptor's file position, so threads can
// share one descriptor.
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <utility>

#include "base/error.hpp"

namespace kestrane::pak {

enum class ReadFailure { cut_short, system_error };

struct ReadError {
    ReadFailure failure = ReadFailure::cut_short;
    int error = 0;  // errno for system_error
};

// Fills all of buffer from offset on, looping over short reads and EINTR.
[[nodiscard]] std::expected<void, ReadError> read_exact_at(int fd, std::byte* buffer,
                                                           std::size_t size, std::uint64_t offset);

// A failed read as the reader reports it: "the package is cut short", or the system's text.
[[nodiscard]] base::Error read_error(const ReadError& error);

// Bytes that do not have the form of a package, a gzip stream or an entry.
[[nodiscard]] inline std::unexpected<base::Error> damaged(std::string message) {
    return base::fail(base::ErrorCode::invalid, std::move(message));
}

[[nodiscard]] inline std::unexpected<base::Error> out_of_memory(std::string message) {
    return std::unexpected(base::Error{base::ErrorCode::system, std::move(message), ENOMEM});
}

}  // namespace kestrane::pak
