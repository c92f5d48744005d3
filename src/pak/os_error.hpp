#pragma once
#include <string>
#include <system_error>

namespace kestrane::pak {

// The system's text for an errno value, in the form "No such file or directory (os error 2)".
[[nodiscard]] inline std::string os_error_text(int error) {
    return std::error_code(error, std::system_category()).message() + " (os error " +
           std::to_string(error) + ")";
}

}  // namespace kestrane::pak
