#pragma once
// The desktop state document: everything the page needs to know about its surroundings.
#include <nlohmann/json.hpp>

#include "server/context.hpp"

namespace kestrane::server {

// Built afresh on every call (settings from the file, "hasKey" from the key store); changes
// nothing. Never contains the key.
[[nodiscard]] nlohmann::json build_state_document(const ServerContext& context);

}  // namespace kestrane::server
