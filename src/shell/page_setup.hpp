#pragma once
// What the window's page is started with: the proxy of the offline test, the token script, the
// first address.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kestrane::shell {

// The proxy the page uses in offline test mode, so that every request for another computer is
// sent through the program's own server.
[[nodiscard]] std::string page_proxy_url(std::uint16_t port);
// Addresses the page reaches directly even through that proxy: its own.
[[nodiscard]] std::vector<std::string> page_proxy_exceptions();

// Runs before the scripts of every document of the program's own origins and gives the page a
// frozen, read-only global __KESTRANE_DESKTOP__ with the token, only when the document's origin
// is the program's own with its own port: a page of another program on this computer, on
// another loopback port, never sees the token.
[[nodiscard]] std::string startup_script(std::string_view token, std::uint16_t port);
// Documents the script is injected into. WebKit's patterns cannot name a port (one with a port
// matches nothing), so the script itself checks the port.
[[nodiscard]] std::vector<std::string> startup_script_origins();

[[nodiscard]] std::string start_url(std::uint16_t port, std::string_view start_page);

}  // namespace kestrane::shell
