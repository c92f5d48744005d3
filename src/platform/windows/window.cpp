/*
 * Creates the program's main window and routes its messages to the Native object behind
 * MainWindow. create registers the class, builds Native and hands a WindowState to
 * CreateWindowExW; window_procedure stores that pointer in the window at WM_NCCREATE and reads it
 * back for later messages. MainWindow owns Native while WindowState merely points to it, so the
 * destructor cuts that link and the window falls back to default handling.
 */
#include <windows.h>

#include "base/path_text.hpp"
#include "base/utf16.hpp"
#include "platform/windows/window_native.hpp"

namespace kestrane::platform {

namespace {

constexpr const wchar_t* window_class_name = L"KestraneWindow";
constexpr int program_icon = 1;

// Holds Native's address, which stays valid when a MainWindow is moved, because only the
// unique_ptr changes hands.
struct WindowState {
    MainWindow::Native* native = nullptr;
    int min_width = 0;  // logical pixels
    int min_height = 0;
};

// The window rectangle around a client area of the given logical size on a screen of dpi.
SIZE outer_size(int width, int height, UINT dpi) {
    // 96 dpi is a scale of one: a width of 800 at 144 dpi becomes 1200 physical pixels, before the
    // frame is added.
    RECT rect{0, 0, MulDiv(width, static_cast<int>(dpi), 96),
              MulDiv(height, static_cast<int>(dpi), 96)};
    ::AdjustWindowRectExForDpi(&rect, WS_OVERLAPPEDWINDOW, FALSE, 0, dpi);
    // The adjusted rectangle starts at negative left and top, so the size is the difference and
    // not right and bottom alone.
    return {rect.right - rect.left, rect.bottom - rect.top};
}

LRESULT CALLBACK window_procedure(HWND window, UINT message, WPARAM w, LPARAM l) {
    if (message == WM_NCCREATE) {
        auto* create = reinterpret_cast<CREATESTRUCTW*>(l);
        ::SetWindowLongPtrW(window, GWLP_USERDATA,
                            reinterpret_cast<LONG_PTR>(create->lpCreateParams));
        return ::DefWindowProcW(window, message, w, l);
    }
    auto* state = reinterpret_cast<WindowState*>(::GetWindowLongPtrW(window, GWLP_USERDATA));
    // Some messages, WM_GETMINMAXINFO among them, arrive before WM_NCCREATE has stored the state;
    // others may come after the owner is gone.
    if (state == nullptr || state->native == nullptr)
        return ::DefWindowProcW(window, message, w, l);
    MainWindow::Native& native = *state->native;
    switch (message) {
        case WM_CLOSE:
            // The window stays until the process ends; the loop decides what closing means.
            if (native.on_close_requested) native.on_close_requested();
            // Passing WM_CLOSE on to DefWindowProcW would destroy the window.
            return 0;
        case WM_GETMINMAXINFO: {
            // Computed for each request, because the minimum in physical pixels changes with the
            // window's current dpi.
            const SIZE least =
                outer_size(state->min_width, state->min_height, ::GetDpiForWindow(window));
            auto* info = reinterpret_cast<MINMAXINFO*>(l);
            info->ptMinTrackSize = {least.cx, least.cy};
            return 0;
        }
        case WM_DPICHANGED: {
            // Windows has already scaled this rectangle for the new dpi. The resize brings a
            // WM_SIZE, which refits the page.
            const auto* suggested = reinterpret_cast<const RECT*>(l);
            ::SetWindowPos(window, nullptr, suggested->left, suggested->top,
                           suggested->right - suggested->left, suggested->bottom - suggested->top,
                           SWP_NOZORDER | SWP_NOACTIVATE);
            return 0;
        }
        case WM_SIZE:
            fit_page(native);
            return 0;
        case download_message:
            answer_download(native, l);
            return 0;
        case WM_NCDESTROY:
            ::SetWindowLongPtrW(window, GWLP_USERDATA, 0);
            delete state;
            return ::DefWindowProcW(window, message, w, l);
        default:
            return ::DefWindowProcW(window, message, w, l);
    }
}

HICON load_icon(HINSTANCE instance, int width_metric, int height_metric) {
    return static_cast<HICON>(::LoadImageW(instance, MAKEINTRESOURCEW(program_icon), IMAGE_ICON,
                                           ::GetSystemMetrics(width_metric),
                                           ::GetSystemMetrics(height_metric), LR_DEFAULTCOLOR));
}

bool register_window_class(HINSTANCE instance) {
    WNDCLASSEXW window_class{};
    window_class.cbSize = sizeof window_class;
    window_class.style = CS_HREDRAW | CS_VREDRAW;
    window_class.lpfnWndProc = window_procedure;
    window_class.hInstance = instance;
    // Without the resource the window simply has no icon of its own.
    window_class.hIcon = load_icon(instance, SM_CXICON, SM_CYICON);
    window_class.hIconSm = load_icon(instance, SM_CXSMICON, SM_CYSMICON);
    window_class.hCursor = ::LoadCursorW(nullptr, IDC_ARROW);
    // A system colour used as a brush needs the added one, so that colour index 0 is not mistaken
    // for no brush.
    window_class.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
    window_class.lpszClassName = window_class_name;
    // A second create in the same process finds the class registered, which counts as success.
    return ::RegisterClassExW(&window_class) != 0 || ::GetLastError() == ERROR_CLASS_ALREADY_EXISTS;
}

}  // namespace

std::string_view page_engine_name() {
    return "WebView2";
}

MainWindow::MainWindow(std::unique_ptr<Native> native) : native_(std::move(native)) {}
MainWindow::MainWindow(MainWindow&&) noexcept = default;
MainWindow& MainWindow::operator=(MainWindow&&) noexcept = default;

MainWindow::~MainWindow() {
    // native_ is empty after a move, and the window is null if creation failed.
    if (!native_ || native_->window == nullptr) return;
    // The window may outlive this owner (it ends with the process): it must not call into it.
    auto* state =
        reinterpret_cast<WindowState*>(::GetWindowLongPtrW(native_->window, GWLP_USERDATA));
    if (state != nullptr) state->native = nullptr;
}

std::expected<MainWindow, std::string> MainWindow::create(
    const WindowAttributes& attributes, std::function<void()> on_close_requested) {
    HINSTANCE instance = ::GetModuleHandleW(nullptr);
    if (!register_window_class(instance)) {
        return std::unexpected("the window class could not be registered");
    }
    auto native = std::make_unique<Native>();
    native->on_close_requested = std::move(on_close_requested);
    auto* state = new WindowState{native.get(), attributes.min_width, attributes.min_height};

    // The window has no dpi of its own before it exists, so the system's is used.
    const SIZE size = outer_size(attributes.width, attributes.height, ::GetDpiForSystem());
    const std::wstring title = base::to_wide(attributes.title);
    HWND window = ::CreateWindowExW(
        0, window_class_name, title.c_str(), WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN, CW_USEDEFAULT,
        CW_USEDEFAULT, size.cx, size.cy, nullptr, nullptr, instance, state);
    if (window == nullptr) {
        // Read at once, since later calls can overwrite the thread's last error.
        const DWORD error = ::GetLastError();
        delete state;
        return std::unexpected("CreateWindowExW failed with error " + std::to_string(error));
    }
    // Set before showing, as ShowWindow sends messages such as WM_SIZE straight into
    // window_procedure.
    native->window = window;
    ::ShowWindow(window, SW_SHOWMAXIMIZED);
    ::SetForegroundWindow(window);
    ::UpdateWindow(window);
    return MainWindow(std::move(native));
}

void MainWindow::present(const std::string&) {
    if (native_->window == nullptr) return;
    ::ShowWindow(native_->window, SW_RESTORE);
    ::SetForegroundWindow(native_->window);
}

}  // namespace kestrane::platform
