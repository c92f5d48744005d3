#pragma once
// A headless Wayland compositor (sway) for the window tests on Wayland: its socket, its window
// tree, and activation tokens as a launcher would get them.
#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "support/temp_dir.hpp"

namespace kestrane::e2e {

class HeadlessSway {
  public:
    // Starts sway without outputs of a real screen, renderer in software, no XWayland, and
    // window activation that moves the focus. Sway refuses to run as root, so as root it runs
    // as the user "nobody" in a folder handed to that user. Check started().
    HeadlessSway();
    ~HeadlessSway();
    HeadlessSway(const HeadlessSway&) = delete;
    HeadlessSway& operator=(const HeadlessSway&) = delete;

    [[nodiscard]] bool started() const { return started_; }
    [[nodiscard]] std::string error_output() const;
    // For WAYLAND_DISPLAY: the compositor's socket as an absolute path.
    [[nodiscard]] std::string wayland_display() const {
        return (dir_.path() / "wayland-1").string();
    }

    // swaymsg with the command; true when sway reports success.
    bool command(const std::string& text) const;
    // swaymsg -t get_tree; null when it failed.
    [[nodiscard]] nlohmann::json tree() const;
    // The first view (window) in the tree with that app_id, or null.
    [[nodiscard]] nlohmann::json view(const std::string& app_id) const;

    // A token from the compositor's xdg-activation, as a launcher hands one to what it starts.
    [[nodiscard]] std::optional<std::string> activation_token() const;

  private:
    test::TempDir dir_;
    pid_t pid_ = -1;
    bool started_ = false;
    std::filesystem::path ipc_socket_;
};

}  // namespace kestrane::e2e
