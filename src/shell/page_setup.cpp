/*
 * Builds the strings the window's page is configured with, deriving the proxy, the script's origin
 * check and the first address from the same bound port.
 */
#include "shell/page_setup.hpp"

#include "base/loopback_url.hpp"

namespace kestrane::shell {

std::string page_proxy_url(std::uint16_t port) {
    return base::loopback_origin(port);
}

std::vector<std::string> page_proxy_exceptions() {
    return {"localhost", "127.0.0.1", "::1"};
}

std::string startup_script(std::string_view token, std::uint16_t port) {
    // The token goes unescaped into a single-quoted JavaScript string, so it must contain no
    // quote, backslash or line break.
    return "if(location.origin==='" + base::loopback_origin(port) + "'||location.origin==='" +
           base::localhost_origin(port) +
           "')Object.defineProperty(window,'__KESTRANE_DESKTOP__',{value:Object.freeze({token:'" +
           std::string(token) + "'}),writable:false});";
}

std::vector<std::string> startup_script_origins() {
    return {"http://127.0.0.1/*", "http://localhost/*"};
}

std::string start_url(std::uint16_t port, std::string_view start_page) {
    // Plain concatenation: start_page must begin with "/", as "/desktop/" does.
    return base::loopback_origin(port) + std::string(start_page);
}

}  // namespace kestrane::shell
