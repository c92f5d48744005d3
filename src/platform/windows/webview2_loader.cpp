#include "platform/windows/webview2_loader.hpp"

#include <array>
#include <string_view>

#include "base/error.hpp"
#include "base/path_text.hpp"
#include "base/utf16.hpp"
#include "platform/process.hpp"

namespace kestrane::platform {

namespace {

// The stable runtime's product code in EdgeUpdate.
constexpr std::wstring_view runtime_product = L"{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}";

std::optional<std::wstring> registry_text(HKEY root, const std::wstring& key, const wchar_t* name,
                                          DWORD view) {
    DWORD size = 0;
    if (::RegGetValueW(root, key.c_str(), name, RRF_RT_REG_SZ | view, nullptr, nullptr, &size) !=
            ERROR_SUCCESS ||
        size < sizeof(wchar_t)) {
        return std::nullopt;
    }
    std::wstring value(size / sizeof(wchar_t), L'\0');
    if (::RegGetValueW(root, key.c_str(), name, RRF_RT_REG_SZ | view, nullptr, value.data(),
                       &size) != ERROR_SUCCESS) {
        return std::nullopt;
    }
    value.resize(size / sizeof(wchar_t));
    while (!value.empty() && value.back() == L'\0') value.pop_back();
    if (value.empty()) return std::nullopt;
    return value;
}

// Per machine the key lies in the 32-bit view of the registry (WOW6432Node on 64-bit Windows),
// per user in the one view there is.
struct Place {
    HKEY root;
    DWORD view;
};
std::array<Place, 2> places() {
    return {Place{HKEY_LOCAL_MACHINE, RRF_SUBKEY_WOW6432KEY}, Place{HKEY_CURRENT_USER, 0}};
}

// The library the runtime keeps for hosts, below its versioned folder.
std::filesystem::path client_library_in(const std::filesystem::path& folder) {
    return folder / L"EBWebView" / L"x64" / L"EmbeddedBrowserWebView.dll";
}

struct Library {
    HMODULE module = nullptr;
    [[nodiscard]] FARPROC find(const char* name) const {
        return module == nullptr ? nullptr : ::GetProcAddress(module, name);
    }
};

// Loaded from exactly that path; its own dependencies come from its folder. It stays loaded
// for the life of the process, as the environment lives in it.
Library load_library_at(const std::filesystem::path& path) {
    return Library{::LoadLibraryExW(path.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH)};
}

using CreateInternal = HRESULT(STDAPICALLTYPE*)(
    bool check_running_instance, int runtime_type, LPCWSTR user_data_folder, IUnknown* options,
    webview2::ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler*);

std::string hresult_text(HRESULT result) {
    return base::os_error_text(static_cast<int>(result));
}

}  // namespace

std::optional<std::wstring> installed_webview2_version() {
    const std::wstring key =
        L"SOFTWARE\\Microsoft\\EdgeUpdate\\Clients\\" + std::wstring(runtime_product);
    for (const Place& place : places()) {
        auto version = registry_text(place.root, key, L"pv", place.view);
        if (version && *version != L"0.0.0.0") return version;
    }
    return std::nullopt;
}

std::optional<std::filesystem::path> installed_webview2_client() {
    if (!installed_webview2_version()) return std::nullopt;
    const std::wstring key =
        L"SOFTWARE\\Microsoft\\EdgeUpdate\\ClientState\\" + std::wstring(runtime_product);
    for (const Place& place : places()) {
        if (auto folder = registry_text(place.root, key, L"EBWebView", place.view)) {
            std::filesystem::path library = client_library_in(*folder);
            std::error_code error;
            if (std::filesystem::is_regular_file(library, error)) return library;
        }
    }
    return std::nullopt;
}

std::expected<void, std::string> create_webview2_environment(
    const std::filesystem::path& user_data_folder,
    webview2::ICoreWebView2EnvironmentOptions* options,
    webview2::ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler) {
    // Only the loader beside the program: a WebView2Loader.dll found anywhere else on the search
    // path could be anybody's.
    const auto executable = executable_path();
    if (executable) {
        const std::filesystem::path beside = executable->parent_path() / L"WebView2Loader.dll";
        std::error_code error;
        if (std::filesystem::is_regular_file(beside, error)) {
            const Library loader = load_library_at(beside);
            if (loader.module == nullptr) {
                return std::unexpected(base::utf8_of(beside) + ": " +
                                       base::os_error_text(static_cast<int>(::GetLastError())));
            }
            auto create = reinterpret_cast<webview2::CreateEnvironmentWithOptions>(
                reinterpret_cast<void*>(loader.find("CreateCoreWebView2EnvironmentWithOptions")));
            if (create == nullptr) {
                return std::unexpected(base::utf8_of(beside) +
                                       " has no CreateCoreWebView2EnvironmentWithOptions");
            }
            const HRESULT result = create(nullptr, user_data_folder.c_str(), options, handler);
            if (FAILED(result)) return std::unexpected(hresult_text(result));
            return {};
        }
    }

    const auto client = installed_webview2_client();
    if (!client) return std::unexpected("the Microsoft Edge WebView2 Runtime is not installed");
    const Library runtime = load_library_at(*client);
    if (runtime.module == nullptr) {
        return std::unexpected(base::utf8_of(*client) + ": " +
                               base::os_error_text(static_cast<int>(::GetLastError())));
    }
    auto create = reinterpret_cast<CreateInternal>(
        reinterpret_cast<void*>(runtime.find("CreateWebViewEnvironmentWithOptionsInternal")));
    if (create == nullptr) {
        return std::unexpected(base::utf8_of(*client) + " does not start environments as expected");
    }
    // true: share a browser process already running on the same data folder; 0: the installed
    // (evergreen) runtime rather than a fixed version carried by the program.
    const HRESULT result = create(true, 0, user_data_folder.c_str(), options, handler);
    if (FAILED(result)) return std::unexpected(hresult_text(result));
    return {};
}

}  // namespace kestrane::platform
