#include "shell/activation_handover.hpp"

namespace kestrane::shell {

// Windows gives no activation token: the second start brings the window forward itself.
bool hand_over_activation_token(std::uint16_t, std::string_view, std::chrono::milliseconds) {
    return false;
}

}  // namespace kestrane::shell
