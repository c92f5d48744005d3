#include "shell/page_setup.hpp"

namespace kestrane::shell {

std::string browser_arguments(bool offline_test, std::uint16_t port) {
    std::string arguments =
        "--disable-features=msWebOOUI,msPdfOOUI,msSmartScreenProtection "
        "--disable-background-networking --disable-component-update "
        "--disable-domain-reliability --no-pings";
    if (offline_test) arguments += " --proxy-server=" + page_proxy_url(port);
    return arguments;
}

std::string page_proxy_url(std::uint16_t port) {
    return "http://127.0.0.1:" + std::to_string(port);
}

std::vector<std::string> page_proxy_exceptions() {
    return {"localhost", "127.0.0.1", "::1"};
}

std::string startup_script(std::string_view token, std::uint16_t port) {
    const std::string port_text = std::to_string(port);
    return "if(location.origin==='http://127.0.0.1:" + port_text +
           "'||location.origin==='http://localhost:" + port_text +
           "')Object.defineProperty(window,'__KESTRANE_DESKTOP__',{value:Object.freeze({token:'" +
           std::string(token) + "'}),writable:false});";
}

std::vector<std::string> startup_script_origins() {
    return {"http://127.0.0.1/*", "http://localhost/*"};
}

std::string start_url(std::uint16_t port, std::string_view start_page) {
    return "http://127.0.0.1:" + std::to_string(port) + std::string(start_page);
}

}  // namespace kestrane::shell
