// The WebView2 page inside the window. Creating it is asynchronous in WebView2: create_page runs
// the message loop until the environment, the controller and the start-up script are in place,
// so that the shell can navigate as soon as it returns. All of it runs on the main thread.
#include <windows.h>

#include <cstdio>
#include <memory>
#include <string>
#include <string_view>

#include "base/path_text.hpp"
#include "base/utf16.hpp"
#include "platform/windows/com.hpp"
#include "platform/windows/webview2.hpp"
#include "platform/windows/webview2_loader.hpp"
#include "platform/windows/window_native.hpp"

namespace kestrane::platform {

using namespace webview2;

struct PageHost {
    ComPtr<ICoreWebView2Environment> environment;
    ComPtr<ICoreWebView2Controller> controller;
    ComPtr<ICoreWebView2> web_view;
};

void PageHostDelete::operator()(PageHost* page) const {
    delete page;
}

namespace {

// The browser's own services that would reach other computers, its pop-up features that have no
// place in a desktop window, and its pings are switched off.
constexpr std::wstring_view browser_arguments =
    L"--disable-features=msWebOOUI,msPdfOOUI,msSmartScreenProtection "
    L"--disable-background-networking --disable-component-update --disable-domain-reliability "
    L"--no-pings";

// The runtime release that brought the download-starting event.
constexpr std::wstring_view target_browser_version = L"92.0.902.49";

constexpr std::string_view missing_runtime_message =
    "Kestrane cannot start: it needs the Microsoft Edge WebView2 Runtime, which is missing or "
    "could not be started on this computer.\n\nGet the Evergreen Runtime from Microsoft at "
    "https://developer.microsoft.com/microsoft-edge/webview2/ and start Kestrane again.\n\n";

LPWSTR task_copy(std::wstring_view text) {
    auto* copy = static_cast<LPWSTR>(::CoTaskMemAlloc((text.size() + 1) * sizeof(wchar_t)));
    if (copy == nullptr) return nullptr;
    text.copy(copy, text.size());
    copy[text.size()] = L'\0';
    return copy;
}

// The environment's options, as the program hands them to the loader.
class EnvironmentOptions final
    : public ComObject<EnvironmentOptions, ICoreWebView2EnvironmentOptions,
                       iid_environment_options> {
  public:
    explicit EnvironmentOptions(std::wstring arguments) : arguments_(std::move(arguments)) {}

    HRESULT STDMETHODCALLTYPE get_AdditionalBrowserArguments(LPWSTR* value) override {
        return give(arguments_, value);
    }
    HRESULT STDMETHODCALLTYPE put_AdditionalBrowserArguments(LPCWSTR value) override {
        return keep(arguments_, value);
    }
    HRESULT STDMETHODCALLTYPE get_Language(LPWSTR* value) override {
        return give(language_, value);
    }
    HRESULT STDMETHODCALLTYPE put_Language(LPCWSTR value) override {
        return keep(language_, value);
    }
    HRESULT STDMETHODCALLTYPE get_TargetCompatibleBrowserVersion(LPWSTR* value) override {
        return give(target_version_, value);
    }
    HRESULT STDMETHODCALLTYPE put_TargetCompatibleBrowserVersion(LPCWSTR value) override {
        return keep(target_version_, value);
    }
    HRESULT STDMETHODCALLTYPE get_AllowSingleSignOnUsingOSPrimaryAccount(BOOL* value) override {
        if (value == nullptr) return E_POINTER;
        *value = FALSE;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE put_AllowSingleSignOnUsingOSPrimaryAccount(BOOL) override {
        return S_OK;
    }

  private:
    static HRESULT give(const std::wstring& text, LPWSTR* value) {
        if (value == nullptr) return E_POINTER;
        *value = task_copy(text);
        return *value != nullptr ? S_OK : E_OUTOFMEMORY;
    }
    static HRESULT keep(std::wstring& text, LPCWSTR value) {
        text = value != nullptr ? value : L"";
        return S_OK;
    }

    std::wstring arguments_;
    std::wstring language_;
    std::wstring target_version_{target_browser_version};
};

// Runs the message loop until done is set. False when the loop was told to end meanwhile (the
// window was closed); the quit message is posted again for the outer loop.
bool pump_until(const bool& done) {
    MSG message{};
    while (!done) {
        const BOOL got = ::GetMessageW(&message, nullptr, 0, 0);
        if (got == 0) {
            ::PostQuitMessage(static_cast<int>(message.wParam));
            return false;
        }
        if (got < 0) return false;
        ::TranslateMessage(&message);
        ::DispatchMessageW(&message);
    }
    return true;
}

std::string taken_text(LPWSTR text) {
    if (text == nullptr) return {};
    std::string result = base::from_wide(text);
    ::CoTaskMemFree(text);
    return result;
}

std::string hresult_text(HRESULT result) {
    char text[32];
    std::snprintf(text, sizeof text, "0x%08lX", static_cast<unsigned long>(result));
    return text;
}

// WebView2 may propose a path in the long form; the dialog and the shell want the plain one.
std::filesystem::path without_long_prefix(std::wstring path) {
    if (path.starts_with(L"\\\\?\\UNC\\")) return L"\\\\" + path.substr(8);
    if (path.starts_with(L"\\\\?\\")) return path.substr(4);
    return path;
}

// A download-starting event waiting for the user's answer.
struct PendingDownload {
    ComPtr<ICoreWebView2DownloadStartingEventArgs> args;
    ComPtr<ICoreWebView2Deferral> deferral;
    std::filesystem::path proposed;
};

// Asks where to save and tells the event: the chosen path, with the download bar hidden, or
// cancelled.
void settle_download(MainWindow::Native& native, PendingDownload& pending) {
    std::optional<std::filesystem::path> chosen;
    if (native.handlers.download_starting) {
        chosen = native.handlers.download_starting(pending.proposed);
    }
    if (chosen) {
        pending.args->put_ResultFilePath(chosen->c_str());
        pending.args->put_Handled(TRUE);
    } else {
        pending.args->put_Cancel(TRUE);
    }
    if (pending.deferral) pending.deferral->Complete();
}

void install_handlers(MainWindow::Native& native, ICoreWebView2* web_view) {
    EventRegistrationToken token{};
    auto on_navigation = [&native](NavigationTarget target) {
        return [&native, target](ICoreWebView2*, ICoreWebView2NavigationStartingEventArgs* args) {
            LPWSTR uri = nullptr;
            if (FAILED(args->get_Uri(&uri))) return S_OK;
            const std::string url = taken_text(uri);
            const bool allowed = native.handlers.navigation_starting &&
                                 native.handlers.navigation_starting(url, target);
            if (!allowed) args->put_Cancel(TRUE);
            return S_OK;
        };
    };
    using NavigationHandler =
        ComCallback<ICoreWebView2NavigationStartingEventHandler, iid_navigation_starting_handler,
                    ICoreWebView2*, ICoreWebView2NavigationStartingEventArgs*>;
    web_view->add_NavigationStarting(
        NavigationHandler::make(on_navigation(NavigationTarget::top_level)).get(), &token);
    // A frame's navigations are decided as on Linux: a frame loads only the page's own addresses.
    web_view->add_FrameNavigationStarting(
        NavigationHandler::make(on_navigation(NavigationTarget::frame)).get(), &token);

    using NewWindowHandler =
        ComCallback<ICoreWebView2NewWindowRequestedEventHandler, iid_new_window_requested_handler,
                    ICoreWebView2*, ICoreWebView2NewWindowRequestedEventArgs*>;
    web_view->add_NewWindowRequested(
        NewWindowHandler::make([&native](ICoreWebView2*,
                                         ICoreWebView2NewWindowRequestedEventArgs* args) {
            LPWSTR uri = nullptr;
            if (FAILED(args->get_Uri(&uri))) return S_OK;
            NewWindowRequest request{.url = taken_text(uri)};
            BOOL user_initiated = FALSE;
            if (SUCCEEDED(args->get_IsUserInitiated(&user_initiated)) && user_initiated) {
                request.initiator = Initiator::user;
            }
            const bool own_window =
                native.handlers.new_window_requested &&
                native.handlers.new_window_requested(request) == NewWindowAnswer::open_own_window;
            // Handled without a new window: none opens. Untouched: WebView2 opens its own.
            if (!own_window) args->put_Handled(TRUE);
            return S_OK;
        }).get(),
        &token);

    auto web_view_4 =
        ComPtr<ICoreWebView2>::copy_of(web_view).query<ICoreWebView2_4>(iid_web_view_4);
    if (!web_view_4) return;
    using DownloadHandler =
        ComCallback<ICoreWebView2DownloadStartingEventHandler, iid_download_starting_handler,
                    ICoreWebView2*, ICoreWebView2DownloadStartingEventArgs*>;
    web_view_4->add_DownloadStarting(
        DownloadHandler::make([&native](ICoreWebView2*,
                                        ICoreWebView2DownloadStartingEventArgs* args) {
            auto pending = std::make_unique<PendingDownload>();
            pending->args = ComPtr<ICoreWebView2DownloadStartingEventArgs>::copy_of(args);
            LPWSTR proposed = nullptr;
            if (SUCCEEDED(args->get_ResultFilePath(&proposed)) && proposed != nullptr) {
                pending->proposed = without_long_prefix(proposed);
                ::CoTaskMemFree(proposed);
            }
            // The dialog runs once this handler has returned; the deferral keeps the download
            // waiting for its answer meanwhile.
            if (SUCCEEDED(args->GetDeferral(pending->deferral.put())) && pending->deferral &&
                ::PostMessageW(native.window, download_message, 0,
                               reinterpret_cast<LPARAM>(pending.get()))) {
                (void)pending.release();  // the window's message owns it now
                return S_OK;
            }
            pending->deferral.reset();
            settle_download(native, *pending);
            return S_OK;
        }).get(),
        &token);
}

void apply_settings(ICoreWebView2* web_view) {
    ComPtr<ICoreWebView2Settings> settings;
    if (FAILED(web_view->get_Settings(settings.put())) || !settings) return;
    settings->put_IsStatusBarEnabled(FALSE);
    settings->put_IsZoomControlEnabled(FALSE);
    settings->put_AreDevToolsEnabled(FALSE);
    settings->put_IsScriptEnabled(TRUE);
}

std::wstring browser_arguments_for(const PageOptions& options) {
    std::wstring arguments(browser_arguments);
    if (options.proxy_url) arguments += L" --proxy-server=" + base::to_wide(*options.proxy_url);
    return arguments;
}

// What the completion handlers report. Shared with them: the runtime may still call one after
// create_page gave up waiting (the window was closed meanwhile).
struct Creation {
    bool environment_done = false;
    HRESULT environment_result = E_FAIL;
    ComPtr<ICoreWebView2Environment> environment;
    bool controller_done = false;
    HRESULT controller_result = E_FAIL;
    ComPtr<ICoreWebView2Controller> controller;
    bool script_done = false;
};

std::expected<void, std::string> make_page(MainWindow::Native& native, const PageOptions& options) {
    auto creation = std::make_shared<Creation>();

    using EnvironmentHandler =
        ComCallback<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler,
                    iid_environment_completed_handler, HRESULT, ICoreWebView2Environment*>;
    auto environment_handler =
        EnvironmentHandler::make([creation](HRESULT result, ICoreWebView2Environment* made) {
            creation->environment_result = result;
            creation->environment = ComPtr<ICoreWebView2Environment>::copy_of(made);
            creation->environment_done = true;
            return S_OK;
        });
    ComPtr<ICoreWebView2EnvironmentOptions> environment_options;
    *environment_options.put() = new EnvironmentOptions(browser_arguments_for(options));
    std::error_code ignored;
    std::filesystem::create_directories(options.data_folder, ignored);
    if (auto started = create_webview2_environment(options.data_folder, environment_options.get(),
                                                   environment_handler.get());
        !started) {
        return std::unexpected(started.error());
    }
    if (!pump_until(creation->environment_done)) return {};
    if (FAILED(creation->environment_result) || !creation->environment) {
        return std::unexpected("the environment could not be created (" +
                               hresult_text(creation->environment_result) + ")");
    }

    using ControllerHandler =
        ComCallback<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler,
                    iid_controller_completed_handler, HRESULT, ICoreWebView2Controller*>;
    const HRESULT asked = creation->environment->CreateCoreWebView2Controller(
        native.window,
        ControllerHandler::make([creation](HRESULT result, ICoreWebView2Controller* made) {
            creation->controller_result = result;
            creation->controller = ComPtr<ICoreWebView2Controller>::copy_of(made);
            creation->controller_done = true;
            return S_OK;
        }).get());
    if (FAILED(asked)) {
        return std::unexpected("the controller could not be asked for (" + hresult_text(asked) +
                               ")");
    }
    if (!pump_until(creation->controller_done)) return {};
    auto page = std::unique_ptr<PageHost, PageHostDelete>(new PageHost);
    page->environment = creation->environment;
    page->controller = creation->controller;
    if (FAILED(creation->controller_result) || !page->controller ||
        FAILED(page->controller->get_CoreWebView2(page->web_view.put())) || !page->web_view) {
        return std::unexpected("the controller could not be created (" +
                               hresult_text(creation->controller_result) + ")");
    }

    apply_settings(page->web_view.get());
    // Before the first navigation, so that the first document has the token too. A failure is
    // the page's to notice: it then has no token.
    using ScriptHandler =
        ComCallback<ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler,
                    iid_add_script_completed_handler, HRESULT, LPCWSTR>;
    const std::wstring script = base::to_wide(options.startup_script);
    if (SUCCEEDED(page->web_view->AddScriptToExecuteOnDocumentCreated(
            script.c_str(), ScriptHandler::make([creation](HRESULT, LPCWSTR) {
                                creation->script_done = true;
                                return S_OK;
                            }).get()))) {
        if (!pump_until(creation->script_done)) return {};
    }
    install_handlers(native, page->web_view.get());

    native.page = std::move(page);
    fit_page(native);
    native.page->controller->put_IsVisible(TRUE);
    native.page->controller->MoveFocus(0);  // programmatic
    return {};
}

}  // namespace

void answer_download(MainWindow::Native& native, LPARAM pending) {
    std::unique_ptr<PendingDownload> download(reinterpret_cast<PendingDownload*>(pending));
    settle_download(native, *download);
}

void fit_page(MainWindow::Native& native) {
    if (!native.page || !native.page->controller) return;
    RECT client{};
    ::GetClientRect(native.window, &client);
    native.page->controller->put_Bounds(client);
}

std::expected<void, std::string> MainWindow::create_page(PageOptions options) {
    Native& native = *native_;
    native.handlers = std::move(options.handlers);
    auto made = make_page(native, options);
    if (!made) {
        // A GUI program that ended without a word would leave the user guessing.
        const std::wstring text =
            base::to_wide(std::string(missing_runtime_message) + made.error());
        ::MessageBoxW(nullptr, text.c_str(), L"Kestrane", MB_ICONINFORMATION);
    }
    return made;
}

void MainWindow::navigate(const std::string& url) {
    if (!native_->page || !native_->page->web_view) return;
    const std::wstring wide = base::to_wide(url);
    native_->page->web_view->Navigate(wide.c_str());
}

}  // namespace kestrane::platform
