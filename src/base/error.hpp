#pragma once
// How every layer reports a failure: what kind it was, for the code that decides what to do next,
// and the text for the person who reads it, worded by the layer that failed.
#include <expected>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>

namespace kestrane::base {

enum class ErrorCode {
    system,       // a call of the operating system failed; os_error holds its errno
    not_found,    // what was asked for is not there
    timed_out,    // no answer within the time allowed
    unavailable,  // the service that holds it cannot be reached
    refused,      // it is there but may not be used: locked, another user's, not a regular file
    invalid,      // the data do not have the form they must have
};

struct Error {
    ErrorCode code = ErrorCode::system;
    std::string message;
    int os_error = 0;
};

template <typename T = void>
using Result = std::expected<T, Error>;

// The system's text for an errno value, in the form "No such file or directory (os error 2)".
// (errno values are the generic category's: on Windows the system category holds Win32 codes.)
[[nodiscard]] inline std::string os_error_text(int error) {
    return std::error_code(error, std::generic_category()).message() + " (os error " +
           std::to_string(error) + ")";
}

// The same for a code of either category, such as a Win32 code in the system category.
[[nodiscard]] inline std::string os_error_text(const std::error_code& error) {
    return error.message() + " (os error " + std::to_string(error.value()) + ")";
}

// A failed system call on what: "{what}: {os_error_text}".
[[nodiscard]] inline Error os_error(std::string_view what, int error) {
    return Error{ErrorCode::system, std::string(what) + ": " + os_error_text(error), error};
}

[[nodiscard]] inline std::unexpected<Error> fail(ErrorCode code, std::string message) {
    return std::unexpected(Error{code, std::move(message), 0});
}

}  // namespace kestrane::base
