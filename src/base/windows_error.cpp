#include "base/windows_error.hpp"

#include <cerrno>
#include <system_error>

namespace kestrane::base {

int errno_of_windows_error(unsigned long error) {
    const std::error_condition condition =
        std::system_category().default_error_condition(static_cast<int>(error));
    return condition.category() == std::generic_category() ? condition.value() : EIO;
}

}  // namespace kestrane::base
