// The main thread's message loop. ShellCommands wait in a queue of the loop's own; each post
// also posts one message to a message-only window of the main thread, which takes the next
// command off the queue. A modal loop (the Save As dialog, a message box) dispatches those
// messages too, so commands are never lost while one runs.
#include <windows.h>

#include <ole2.h>

#include <deque>
#include <mutex>

#include "platform/window.hpp"

namespace kestrane::platform {

namespace detail {
struct LoopState {
    HWND commands = nullptr;  // message-only window of the main thread; lives with the process
    std::function<void(const ShellCommand&)> on_command;  // main thread only
    int exit_code = 0;

    std::mutex lock;
    std::deque<ShellCommand> queue;
    bool ended = false;

    // The last owner may be another thread's proxy: the window, which only its own thread may
    // destroy, forgets the state here and closes itself there.
    ~LoopState() {
        if (commands == nullptr) return;
        ::SetWindowLongPtrW(commands, GWLP_USERDATA, 0);
        ::PostMessageW(commands, WM_CLOSE, 0, 0);
    }
};
}  // namespace detail

namespace {

constexpr UINT command_message = WM_APP + 1;
constexpr const wchar_t* command_class = L"KestraneCommands";

LRESULT CALLBACK command_procedure(HWND window, UINT message, WPARAM w, LPARAM l) {
    if (message != command_message) return ::DefWindowProcW(window, message, w, l);
    auto* state = reinterpret_cast<detail::LoopState*>(::GetWindowLongPtrW(window, GWLP_USERDATA));
    // Before run() the command stays queued; run() posts again for every waiting one.
    if (state == nullptr || !state->on_command) return 0;
    ShellCommand command;
    {
        std::lock_guard guard(state->lock);
        if (state->queue.empty()) return 0;
        command = std::move(state->queue.front());
        state->queue.pop_front();
    }
    state->on_command(command);
    return 0;
}

using DpiAwarenessFunction = BOOL(WINAPI*)(DPI_AWARENESS_CONTEXT);

// The manifest declares it for the program; this covers a host without one (the tests).
void become_dpi_aware() {
    HMODULE user = ::GetModuleHandleW(L"user32.dll");
    auto set = user == nullptr ? nullptr
                               : reinterpret_cast<DpiAwarenessFunction>(reinterpret_cast<void*>(
                                     ::GetProcAddress(user, "SetProcessDpiAwarenessContext")));
    if (set != nullptr) set(DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2);
}

}  // namespace

bool CommandProxy::post(ShellCommand command) const {
    if (!state_) return false;
    std::lock_guard guard(state_->lock);
    if (state_->ended) return false;
    state_->queue.push_back(std::move(command));
    if (!::PostMessageW(state_->commands, command_message, 0, 0)) {
        state_->queue.pop_back();
        return false;
    }
    return true;
}

std::expected<EventLoop, std::string> EventLoop::create() {
    become_dpi_aware();
    // WebView2 and the common dialogs want a single-threaded apartment on the window's thread.
    if (FAILED(::OleInitialize(nullptr))) return std::unexpected("COM could not be started");

    WNDCLASSEXW window_class{};
    window_class.cbSize = sizeof window_class;
    window_class.lpfnWndProc = command_procedure;
    window_class.hInstance = ::GetModuleHandleW(nullptr);
    window_class.lpszClassName = command_class;
    if (!::RegisterClassExW(&window_class) && ::GetLastError() != ERROR_CLASS_ALREADY_EXISTS) {
        return std::unexpected("the command window's class could not be registered");
    }
    auto state = std::make_shared<detail::LoopState>();
    state->commands = ::CreateWindowExW(0, command_class, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                        window_class.hInstance, nullptr);
    if (state->commands == nullptr) return std::unexpected("the command window could not be made");
    ::SetWindowLongPtrW(state->commands, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(state.get()));
    return EventLoop(std::move(state));
}

int EventLoop::run(std::function<void(const ShellCommand&)> on_command) {
    state_->on_command = std::move(on_command);
    {
        std::lock_guard guard(state_->lock);
        for (std::size_t i = 0; i < state_->queue.size(); ++i) {
            ::PostMessageW(state_->commands, command_message, 0, 0);
        }
    }
    MSG message{};
    while (::GetMessageW(&message, nullptr, 0, 0) > 0) {
        ::TranslateMessage(&message);
        ::DispatchMessageW(&message);
    }
    std::lock_guard guard(state_->lock);
    state_->ended = true;
    return state_->exit_code;
}

void EventLoop::quit(int code) {
    state_->exit_code = code;
    ::PostQuitMessage(code);
}

}  // namespace kestrane::platform
