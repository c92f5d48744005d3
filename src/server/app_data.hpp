#pragma once
#include <filesystem>

namespace kestrane::server {

// The per-user folder "Kestrane" that holds open-request.txt, net-attempts.log, assistant.json
// and the web view's data. Computed afresh on every call.
[[nodiscard]] std::filesystem::path app_data_dir();

}  // namespace kestrane::server
