#pragma once
// Items in the user's system secret store, found by their "target" attribute.
// Every call is bounded in time: a store that hangs or waits on a prompt gives up.
#include <chrono>
#include <functional>
#include <string_view>

#include "base/error.hpp"

namespace kestrane::platform {

struct SecretItemName {
    std::string_view target;  // what the item is found by
    std::string_view user;
    std::string_view label;  // shown to the user by the keyring's own tools
};

// Calls take with the secret of the first unlocked item with this target, before the store's
// copy is wiped and freed; not_found when there is none, timed_out or unavailable when the store
// cannot be reached within limit. Never asks the user to unlock anything.
[[nodiscard]] base::Result<void> read_secret(
    std::string_view target, std::chrono::milliseconds limit,
    const std::function<void(std::string_view secret)>& take);

// Leaves exactly one item with this target, holding secret: every other item with the target,
// whoever wrote it, is deleted; fails when that did not all happen. May ask the user to unlock
// the store, for at most limit.
[[nodiscard]] base::Result<void> write_secret(const SecretItemName& name, std::string_view secret,
                                              std::chrono::milliseconds limit);

// Deletes every item with this target; fails when that failed or ran out of time.
[[nodiscard]] base::Result<void> delete_secret(std::string_view target,
                                               std::chrono::milliseconds limit);

}  // namespace kestrane::platform
