/*
 * Checks the activation token that came with a ping and hands a valid one to the presenter, if one
 * is set.
 */
#include "server/window_activation.hpp"

#include <algorithm>
#include <string>

namespace kestrane::server {

bool is_activation_token(std::string_view text) {
    // Bytes from 0x80 up fail whether char is signed or not.
    return !text.empty() && text.size() <= 512 &&
           std::ranges::all_of(text, [](char c) { return c > ' ' && c < 0x7f; });
}

void present_for_ping(ServerContext& context, std::optional<std::string_view> token) {
    if (!token || !is_activation_token(*token)) return;
    std::lock_guard lock(context.presenter.lock);
    if (context.presenter.value) context.presenter.value(std::string(*token));
}

}  // namespace kestrane::server
