#pragma once
// A second start: find the running instance over its loopback server and hand it the file.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "http/local_get.hpp"

namespace kestrane::shell {

// The running program answers its ping with a status below 400 and exactly "kestrane".
[[nodiscard]] bool is_our_answer(const std::optional<http::LocalAnswer>& answer);

// Pings every port (all of them, even after a hit). On a port that answers as ours, and when
// there is a file to hand over, writes open-request.txt into data_dir and sends the "?open" ping;
// then, with an activation token, one more ping that carries it. True when some port answered
// as ours.
[[nodiscard]] bool probe_running_instance(const std::optional<std::string>& open_file,
                                          std::span<const std::uint16_t> ports,
                                          const std::filesystem::path& data_dir,
                                          const std::optional<std::string>& activation_token = {});
// The same over the fixed ports 47615 to 47624, the program's data folder and the token this
// process was started with.
[[nodiscard]] bool probe_running_instance(const std::optional<std::string>& open_file);

// The file named on a second start, made absolute against that start's own current folder:
// the running instance resolves what it is handed against its own folder.
[[nodiscard]] std::string absolute_open_file(std::string_view open_file,
                                             const std::filesystem::path& current_folder);

}  // namespace kestrane::shell
