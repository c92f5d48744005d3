#pragma once
// The access list of the per-user folder: the user alone, handed down to what lies inside.
#include <windows.h>

#include <cstddef>
#include <vector>

namespace kestrane::platform {

// The SID of the user this process runs as, in a buffer of its own; empty when it cannot be had.
[[nodiscard]] std::vector<std::byte> own_user_sid();

// An ACL with one entry: full control for user, inherited by every file and folder inside; empty
// when it cannot be made.
[[nodiscard]] std::vector<std::byte> owner_only_acl(PSID user);

}  // namespace kestrane::platform
