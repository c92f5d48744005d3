#include <gtk/gtk.h>

#include <cstdlib>
#include <mutex>

#include "platform/window.hpp"

namespace kestrane::platform {

namespace detail {
struct LoopState {
    GMainLoop* loop = nullptr;  // lives as long as the process
    int exit_code = 0;
    std::function<void(const ShellCommand&)> on_command;  // main thread only

    std::mutex post_lock;
    bool ended = false;
};
}  // namespace detail

namespace {

struct PostedCommand {
    std::shared_ptr<detail::LoopState> state;
    ShellCommand command;
};

gboolean run_posted_command(gpointer data) {
    auto* posted = static_cast<PostedCommand*>(data);
    if (posted->state->on_command) posted->state->on_command(posted->command);
    return G_SOURCE_REMOVE;
}

void free_posted_command(gpointer data) {
    delete static_cast<PostedCommand*>(data);
}

bool open_display() {
    // Wayland where the desktop runs it (GTK finds no Wayland display otherwise), else X11;
    // GDK_BACKEND still chooses when it is set.
    gdk_set_allowed_backends("wayland,x11");
    if (gtk_init_check(nullptr, nullptr) == TRUE) return true;
    gdk_set_allowed_backends(nullptr);
    return gtk_init_check(nullptr, nullptr) == TRUE;
}

}  // namespace

bool CommandProxy::post(ShellCommand command) const {
    if (!state_) return false;
    std::lock_guard guard(state_->post_lock);
    if (state_->ended) return false;
    // An idle source on the default context: dispatched by the main thread only, in the order
    // the sources were added.
    auto* posted = new PostedCommand{state_, std::move(command)};
    return g_idle_add_full(G_PRIORITY_DEFAULT, run_posted_command, posted, free_posted_command) !=
           0;
}

std::expected<EventLoop, std::string> EventLoop::create() {
    g_set_prgname("kestrane");
    g_set_application_name("Kestrane");
    if (!open_display()) {
        const char* display = std::getenv("DISPLAY");
        const char* wayland = std::getenv("WAYLAND_DISPLAY");
        return std::unexpected(std::string("no display could be opened (WAYLAND_DISPLAY=") +
                               (wayland != nullptr ? wayland : "") +
                               ", DISPLAY=" + (display != nullptr ? display : "") + ")");
    }
    auto state = std::make_shared<detail::LoopState>();
    state->loop = g_main_loop_new(nullptr, FALSE);
    return EventLoop(std::move(state));
}

int EventLoop::run(std::function<void(const ShellCommand&)> on_command) {
    state_->on_command = std::move(on_command);
    g_main_loop_run(state_->loop);
    std::lock_guard guard(state_->post_lock);
    state_->ended = true;
    return state_->exit_code;
}

void EventLoop::quit(int code) {
    state_->exit_code = code;
    g_main_loop_quit(state_->loop);
}

}  // namespace kestrane::platform
