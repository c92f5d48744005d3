#pragma once
// The offline test's record of attempts to reach another computer.
#include <filesystem>
#include <string_view>

#include "server/context.hpp"

namespace kestrane::server {

// One line "kind\ttarget\n" (target cut to 300 characters) on standard error and in the log.
void record_net_attempt(ServerContext& context, std::string_view kind, std::string_view target);

// Offline test start: empties net-attempts.log in the data folder and stores its path.
void start_attempt_log(ServerContext& context, const std::filesystem::path& data_dir);

}  // namespace kestrane::server
