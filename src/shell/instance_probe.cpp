/*
 * Finds a running instance by pinging loopback ports, then hands it a file and an activation
 * token. The file's name travels through open-request.txt in the data folder, announced by a
 * second ping, while the token travels in a ping header. The shorter overload only gathers the
 * ports, folder and token for the longer one.
 */
#include "shell/instance_probe.hpp"

#include <fcntl.h>

#include <chrono>
#include <system_error>
#include <vector>

#include "base/file_descriptor.hpp"
#include "base/loopback_url.hpp"
#include "base/path_text.hpp"
#include "platform/app_data.hpp"
#include "server/listener.hpp"
#include "shell/activation_handover.hpp"

namespace kestrane::shell {

namespace {

// Spent on each port in turn: ten ports that all time out at 300 ms add up to about 3 seconds.
constexpr std::chrono::milliseconds ping_limit{300};
constexpr std::chrono::milliseconds hand_over_limit{2000};

std::string ping_url(std::uint16_t port) {
    return base::loopback_origin(port) + "/__desktop/ping";
}

// The whole text, replacing any earlier content.
bool write_open_request(const std::filesystem::path& data_dir, const std::string& text) {
    std::error_code ignored;
    std::filesystem::create_directories(data_dir, ignored);
    base::FileDescriptor file =
        platform::open_app_data_file_for_writing(data_dir / "open-request.txt", O_CREAT | O_TRUNC);
    if (!file.valid()) return false;
    const bool written = base::write_all(file.get(), text).has_value();
    // The close comes first in the test so that it runs even after a failed write; an error it
    // reports also counts as failure.
    return file.close() == 0 && written;
}

}  // namespace

bool is_our_answer(const std::optional<http::LocalAnswer>& answer) {
    return answer && answer->status < 400 && answer->body == "kestrane";
}

bool probe_running_instance(const std::optional<std::string>& open_file,
                            std::span<const std::uint16_t> ports,
                            const std::filesystem::path& data_dir,
                            const std::optional<std::string>& activation_token) {
    bool found = false;
    for (std::uint16_t port : ports) {
        bool ours = is_our_answer(http::local_get(ping_url(port), ping_limit));
        if (!ours) continue;
        found = true;
        // The text is written and closed before the "?open" ping announces it. If writing fails
        // that ping is left out, but the port still counts as found.
        if (open_file && write_open_request(data_dir, *open_file)) {
            [[maybe_unused]] auto ignored =
                http::local_get(ping_url(port) + "?open", hand_over_limit);
        }
        // Only to a port that answered as ours: the token lets its holder raise a window.
        if (activation_token) hand_over_activation_token(port, *activation_token, hand_over_limit);
    }
    return found;
}

bool probe_running_instance(const std::optional<std::string>& open_file) {
    std::vector<std::uint16_t> ports;
    // The counter is wider than a port number, so the loop would end even with a last port of
    // 65535, where a 16-bit counter would wrap to 0.
    for (unsigned port = server::first_fixed_port; port <= server::last_fixed_port; ++port) {
        ports.push_back(static_cast<std::uint16_t>(port));
    }
    return probe_running_instance(open_file, ports, platform::app_data_dir(),
                                  activation_token_from_environment());
}

std::string absolute_open_file(std::string_view open_file,
                               const std::filesystem::path& current_folder) {
    const std::filesystem::path path = base::path_of_utf8(open_file);
    // "a.txt" started in "/tmp/x" becomes "/tmp/x/a.txt"; an absolute name, or an empty current
    // folder, leaves the text unchanged.
    if (path.is_absolute() || current_folder.empty()) return std::string(open_file);
    return base::utf8_of(current_folder / path);
}

}  // namespace kestrane::shell
