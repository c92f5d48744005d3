#pragma once
// Running the real program for a test: its own data folder, download folder and stand-in for
// xdg-open, a test package, and the desktop tools (xdotool, wmctrl) that act as the user.
#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "support/temp_dir.hpp"

namespace kestrane::e2e {

using namespace std::chrono_literals;

// One test's world: XDG_CONFIG_HOME (so the program's data folder is config/Kestrane), a download
// folder named in user-dirs.dirs, and an xdg-open on PATH that only writes its argument down.
class TestHome {
  public:
    TestHome();

    [[nodiscard]] const std::filesystem::path& root() const { return dir_.path(); }
    [[nodiscard]] std::filesystem::path config() const { return root() / "config"; }
    [[nodiscard]] std::filesystem::path data_dir() const { return config() / "Kestrane"; }
    [[nodiscard]] std::filesystem::path downloads() const { return root() / "Downloads"; }
    [[nodiscard]] std::filesystem::path bin() const { return root() / "bin"; }
    // Every URL handed to xdg-open, one a line.
    [[nodiscard]] std::vector<std::string> opened_outside() const;
    [[nodiscard]] std::vector<std::string> net_attempts() const;

    // Writes a package whose pages /desktop/, /app/ and /3d/ hold page_body.
    [[nodiscard]] std::filesystem::path write_package(const std::string& page_body,
                                                      const std::string& name = "test.pak") const;

    std::filesystem::path write(std::string_view relative, std::string_view content) const {
        return dir_.write(relative, content);
    }

  private:
    test::TempDir dir_;
};

struct RunOptions {
    explicit RunOptions(std::vector<std::string> program_arguments)
        : arguments(std::move(program_arguments)) {}
    RunOptions& in(std::filesystem::path folder) {
        working_folder = std::move(folder);
        return *this;
    }
    RunOptions& without_display() {
        with_display = false;
        return *this;
    }
    RunOptions& wrapped_in(std::vector<std::string> program) {
        wrapper = std::move(program);
        return *this;
    }
    RunOptions& program_at(std::filesystem::path path) {
        program = std::move(path);
        return *this;
    }
    RunOptions& with_environment(std::string name, std::string value) {
        environment.emplace_back(std::move(name), std::move(value));
        return *this;
    }
    RunOptions& without_environment(std::string name) {
        removed_environment.push_back(std::move(name));
        return *this;
    }

    std::vector<std::string> arguments;
    std::filesystem::path working_folder;  // empty: the test's own
    bool with_display = true;
    std::vector<std::string> wrapper;  // a program the kestrane command line is handed to
    std::filesystem::path program;     // empty: the kestrane of this build
    std::vector<std::pair<std::string, std::string>> environment;  // set for the program
    std::vector<std::string> removed_environment;
};

class KestraneRun {
  public:
    KestraneRun(const TestHome& home, RunOptions options);
    ~KestraneRun();
    KestraneRun(const KestraneRun&) = delete;
    KestraneRun& operator=(const KestraneRun&) = delete;

    // The exit code, or nothing if it is still running after limit (or was killed by a signal).
    [[nodiscard]] std::optional<int> wait_exit(std::chrono::milliseconds limit = 30s);
    [[nodiscard]] std::string error_output() const;
    [[nodiscard]] pid_t pid() const { return pid_; }

  private:
    pid_t pid_ = -1;
    bool reaped_ = false;
    int status_ = 0;
    std::filesystem::path stderr_path_;
};

// The texts as the NULL-ended array of pointers that exec and posix_spawn take; valid while texts
// lives unchanged.
[[nodiscard]] std::vector<char*> argument_pointers(std::vector<std::string>& texts);

struct ToolResult {
    int exit_code = -1;
    std::string output;
};

// Runs a program found on PATH to its end and returns its exit code and standard output.
ToolResult run_tool(const std::vector<std::string>& command);

// The X window ids of windows whose title is exactly title (xdotool search), waiting up to limit
// for at least one.
[[nodiscard]] std::vector<std::string> find_windows(const std::string& title,
                                                    std::chrono::milliseconds limit = 20s);

// Waits until the test holds, checking every 50 ms.
[[nodiscard]] bool eventually(const std::function<bool()>& test,
                              std::chrono::milliseconds limit = 20s);

}  // namespace kestrane::e2e
