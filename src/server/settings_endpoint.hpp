#pragma once
// POST "/__desktop/assistant": changes the assistant settings, stores or forgets the key and
// answers with the state document built afterwards.
#include "http/server.hpp"
#include "server/context.hpp"

namespace kestrane::server {

// Always answers 200 {"ok": ..., "state": ...}; "ok" is false when the settings could not be
// saved or the key could not be stored.
void update_assistant(ServerContext& context, http::Request& request);

}  // namespace kestrane::server
