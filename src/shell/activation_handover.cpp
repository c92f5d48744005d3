/*
 * Takes the first of two environment variables whose value passes is_activation_token, so an unset
 * or malformed first one falls through to the second; the lookup is passed in, which lets another
 * source replace getenv.
 */
#include "shell/activation_handover.hpp"

#include <cstdlib>

#include "server/window_activation.hpp"

namespace kestrane::shell {

std::optional<std::string> activation_token_from(const EnvironmentLookup& lookup) {
    for (const char* name : {"XDG_ACTIVATION_TOKEN", "DESKTOP_STARTUP_ID"}) {
        const char* value = lookup(name);
        if (value != nullptr && server::is_activation_token(value)) return std::string(value);
    }
    return std::nullopt;
}

std::optional<std::string> activation_token_from_environment() {
    return activation_token_from([](const char* name) { return std::getenv(name); });
}

}  // namespace kestrane::shell
