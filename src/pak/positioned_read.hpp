#pragma once
// Reads at an explicit offset, never through the descriptor's file position, so threads can
// share one descriptor.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>

namespace kestrane::pak {

enum class ReadFailure { cut_short, system_error };

struct ReadError {
    ReadFailure failure = ReadFailure::cut_short;
    int error = 0;  // errno for system_error
};

// Fills all of buffer from offset on, looping over short reads and EINTR.
[[nodiscard]] std::expected<void, ReadError> read_exact_at(int fd, std::byte* buffer,
                                                           std::size_t size, std::uint64_t offset);

// The text shown for a failed read.
[[nodiscard]] std::string read_error_text(const ReadError& error);

}  // namespace kestrane::pak
