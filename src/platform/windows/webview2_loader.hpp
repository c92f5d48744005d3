#pragma once
// Where the WebView2 environment comes from: the SDK's WebView2Loader.dll when it lies beside the
// program, otherwise a loader of our own that finds the installed runtime and starts it the way
// that DLL does.
#include <windows.h>

#include <expected>
#include <filesystem>
#include <optional>
#include <string>

#include "platform/windows/webview2.hpp"

namespace kestrane::platform {

// The runtime's version from the registry values Microsoft documents for detecting it ("pv"
// under EdgeUpdate's Clients key of the runtime, per machine or per user); nothing when no
// runtime is installed.
[[nodiscard]] std::optional<std::wstring> installed_webview2_version();

// The runtime's client library. Its folder comes from EdgeUpdate's ClientState key, and the
// library's place inside it is the runtime's own layout.
[[nodiscard]] std::optional<std::filesystem::path> installed_webview2_client();

// Starts creating the environment; the handler is called once it exists or failed. The error
// says why nothing could be started (no loader and no runtime, or a loader without its entry
// point).
[[nodiscard]] std::expected<void, std::string> create_webview2_environment(
    const std::filesystem::path& user_data_folder,
    webview2::ICoreWebView2EnvironmentOptions* options,
    webview2::ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler);

}  // namespace kestrane::platform
