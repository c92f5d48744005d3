#pragma once
// The main thread's event loop, the program's window and the web view page inside it.
// Everything here but CommandProxy::post runs on the main thread.
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kestrane::platform {

// Makes the page load a URL, or with an activation token brings the window forward; posted from
// any thread, handled on the main thread in post order.
struct ShellCommand {
    std::string url;
    std::optional<std::string> activation_token = std::nullopt;
};

namespace detail {
struct LoopState;
}

// A thread-safe handle that posts ShellCommands into the loop and wakes it.
class CommandProxy {
  public:
    // False when the command could not be posted (the loop has ended).
    bool post(ShellCommand command) const;

  private:
    friend class EventLoop;
    explicit CommandProxy(std::shared_ptr<detail::LoopState> state) : state_(std::move(state)) {}
    std::shared_ptr<detail::LoopState> state_;
};

class EventLoop {
  public:
    // Opens the display and starts the toolkit; the error says why it could not.
    [[nodiscard]] static std::expected<EventLoop, std::string> create();

    [[nodiscard]] CommandProxy proxy() const { return CommandProxy(state_); }

    // Waits for events (no polling) and hands every ShellCommand to on_command until quit();
    // returns quit's code. Commands posted before run() are handled once it runs.
    [[nodiscard]] int run(std::function<void(const ShellCommand&)> on_command);
    void quit(int code);

  private:
    explicit EventLoop(std::shared_ptr<detail::LoopState> state) : state_(std::move(state)) {}
    std::shared_ptr<detail::LoopState> state_;
};

struct WindowAttributes {
    std::string title;
    int width = 0;
    int height = 0;
    int min_width = 0;
    int min_height = 0;
};

enum class NewWindowAnswer { open_own_window, deny };

// Which document a navigation is for.
enum class NavigationTarget {
    top_level,  // the page's top-level document
    frame,      // a frame inside it
};

struct PageHandlers {
    // Whether a navigation to url is decided the same way for the top-level document and for a
    // frame. Only when it is not does the page find out which one navigates (a question to the
    // document, answered after the page's event loop turns) before navigation_starting is asked.
    std::function<bool(const std::string& url)> decided_alike_in_frames;
    // A navigation of the top-level document or of a frame inside it; false cancels it. A
    // navigation whose target cannot be told for certain is cancelled without asking.
    std::function<bool(const std::string& url, NavigationTarget target)> navigation_starting;
    // A link or script asks for a new window.
    std::function<NewWindowAnswer(const std::string& url)> new_window_requested;
    // A download is about to start; proposed is the download folder joined with the suggested
    // name. Returns where to write it, or nothing to cancel it.
    std::function<std::optional<std::filesystem::path>(const std::filesystem::path& proposed)>
        download_starting;
    // A file from another program was dropped on the window.
    std::function<void(const std::filesystem::path& file)> file_dropped;
};

struct PageOptions {
    std::filesystem::path data_folder;          // profile, cache and cookies
    std::optional<std::string> proxy_url;       // every request of the page goes through it...
    std::vector<std::string> proxy_exceptions;  // ...except those for these hosts
    std::string startup_script;                 // before each top-level document's own scripts
    std::vector<std::string> startup_script_origins;  // only in documents of these origins
    PageHandlers handlers;
};

// The web view's name in start-up failures: "the window's page (WebKitGTK)".
[[nodiscard]] std::string_view page_engine_name();

class MainWindow {
  public:
    MainWindow(MainWindow&&) noexcept;
    MainWindow& operator=(MainWindow&&) noexcept;
    ~MainWindow();

    // A visible, maximized and focused window with the program's icon. on_close_requested runs
    // when the user closes it (the window stays until the process ends).
    [[nodiscard]] static std::expected<MainWindow, std::string> create(
        const WindowAttributes& attributes, std::function<void()> on_close_requested);

    // The web view filling the window.
    [[nodiscard]] std::expected<void, std::string> create_page(PageOptions options);

    // Asks the page to load the URL; a failure is ignored.
    void navigate(const std::string& url);

    // Brings the window forward (from a minimized state too) with the activation token a second
    // start was given by the desktop, which lets a Wayland compositor focus it.
    void present(const std::string& activation_token);

    struct Native;
    [[nodiscard]] Native& native() { return *native_; }

  private:
    explicit MainWindow(std::unique_ptr<Native> native);
    std::unique_ptr<Native> native_;
};

}  // namespace kestrane::platform
