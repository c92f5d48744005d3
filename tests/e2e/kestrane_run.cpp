/*
 * Starts the program under test and the desktop tools as child processes, and gives each test a
 * private folder to run them in. TestHome prepares that folder, and KestraneRun builds command
 * line and environment from it and from RunOptions, then owns the process until its destructor
 * kills the group. run_tool is the blocking counterpart for short-lived tools, and find_windows
 * repeats it through eventually until a window shows up. A TestHome should outlive its runs, since
 * their error output lies in its folder.
 */
#include "kestrane_run.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "pak/builder.hpp"

extern char** environ;

namespace kestrane::e2e {

namespace {

// A final newline adds no empty entry: "a\nb\n" gives two lines and an empty text gives none,
// which find_windows takes as no window.
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// Copies the test's own environment without the names in either list, then appends set. A name in
// both lists therefore ends up set.
std::vector<std::string> environment_with(
    const std::vector<std::pair<std::string, std::string>>& set,
    const std::vector<std::string>& removed) {
    std::vector<std::string> result;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        std::string text = *entry;
        std::string name = text.substr(0, text.find('='));
        bool replaced = std::ranges::find(removed, name) != removed.end();
        for (const auto& [set_name, value] : set) replaced = replaced || set_name == name;
        if (!replaced) result.push_back(text);
    }
    for (const auto& [name, value] : set) result.push_back(name + "=" + value);
    return result;
}

}  // namespace

TestHome::TestHome() {
    std::filesystem::create_directories(config());
    std::filesystem::create_directories(downloads());
    write("config/user-dirs.dirs", "XDG_DOWNLOAD_DIR=\"" + downloads().string() + "\"\n");
    // The path is in single quotes for the shell, and >> keeps earlier calls, so opened_outside()
    // sees them in order.
    auto stand_in = write("bin/xdg-open", "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" +
                                              (root() / "opened.txt").string() + "'\n");
    std::filesystem::permissions(stand_in, std::filesystem::perms::owner_all);
}

std::vector<std::string> TestHome::opened_outside() const {
    return lines_of(test::read_file(root() / "opened.txt"));
}

std::vector<std::string> TestHome::net_attempts() const {
    return lines_of(test::read_file(data_dir() / "net-attempts.log"));
}

std::filesystem::path TestHome::write_package(const std::string& page_body,
                                              const std::string& name) const {
    std::string page =
        "<!doctype html><html><head><meta charset=utf-8><title>test page</title>"
        "</head><body>" +
        page_body + "</body></html>";
    pak::BuildManifest manifest;
    manifest.products = {"app", "3d"};
    manifest.version = "e2e";
    std::vector<pak::BuildInput> inputs = {
        {"/desktop/index.html", page, std::nullopt},
        {"/app/index.html", page, std::nullopt},
        {"/3d/index.html", page, std::nullopt},
    };
    return write(name, pak::build_package_bytes(std::move(inputs), manifest));
}

KestraneRun::KestraneRun(const TestHome& home, RunOptions options) {
    // Shared by all runs in the process, so several runs in one home, such as a second start, do
    // not overwrite each other's error output.
    static std::atomic<unsigned> count{0};
    stderr_path_ = home.root() / ("stderr-" + std::to_string(count++) + ".txt");

    std::vector<std::string> command = options.wrapper;
    command.push_back(options.program.empty() ? std::string(KESTRANE_BINARY_DIR) + "/kestrane"
                                              : options.program.string());
    command.insert(command.end(), options.arguments.begin(), options.arguments.end());
    const char* path = std::getenv("PATH");
    std::vector<std::string> removed = options.removed_environment;
    if (!options.with_display) removed.insert(removed.end(), {"DISPLAY", "WAYLAND_DISPLAY"});
    std::vector<std::pair<std::string, std::string>> set = {
        {"XDG_CONFIG_HOME", home.config().string()},
        {"PATH", home.bin().string() + ":" + (path != nullptr ? path : "/usr/bin:/bin")}};
    set.insert(set.end(), options.environment.begin(), options.environment.end());
    auto environment = environment_with(set, removed);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, stderr_path_.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
    std::string folder =
        (options.working_folder.empty() ? home.root() : options.working_folder).string();
    // File actions run in the order added, in the child only, so the test's own working folder
    // stays as it is.
    posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attributes, 0);  // a group of its own, with the web view's processes

    auto argv = argument_pointers(command);
    auto envp = argument_pointers(environment);
    int failed = posix_spawnp(&pid_, argv[0], &actions, &attributes, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    // Throwing from the constructor means the destructor does not run, so the destructor can count
    // on pid_ being a started process.
    if (failed != 0) throw std::runtime_error("could not start " + command[0]);
}

KestraneRun::~KestraneRun() {
    // The program, and the web view processes it started, in its process group.
    ::kill(-pid_, SIGKILL);
    // A process can be waited for only once, so this is skipped when wait_exit() already did it.
    if (!reaped_) ::waitpid(pid_, &status_, 0);
}

// Polls with WNOHANG so that the limit can be kept. Running out of time leaves the process alive
// and a later call may go on waiting; once reaped, the stored status answers further calls at
// once.
std::optional<int> KestraneRun::wait_exit(std::chrono::milliseconds limit) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (!reaped_) {
        pid_t done = ::waitpid(pid_, &status_, WNOHANG);
        if (done == pid_) {
            reaped_ = true;
            break;
        }
        if (std::chrono::steady_clock::now() > deadline) return std::nullopt;
        std::this_thread::sleep_for(20ms);
    }
    if (!WIFEXITED(status_)) return std::nullopt;
    return WEXITSTATUS(status_);
}

// Takes a reference to non-const strings because the pointers lead into their own buffers. Short
// texts are stored inside the string object, so even growing the vector afterwards could leave
// pointers dangling.
std::vector<char*> argument_pointers(std::vector<std::string>& texts) {
    std::vector<char*> result;
    for (std::string& text : texts) result.push_back(text.data());
    result.push_back(nullptr);
    return result;
}

std::string KestraneRun::error_output() const {
    return test::read_file(stderr_path_);
}

ToolResult run_tool(const std::vector<std::string>& command) {
    int out[2];
    // Close-on-exec keeps both pipe ends out of the started program; the copy that dup2 puts on
    // standard output does not carry the flag and stays open.
    if (::pipe2(out, O_CLOEXEC) != 0) return {};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    std::vector<std::string> texts = command;
    auto argv = argument_pointers(texts);
    pid_t pid = -1;
    int failed = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    // The parent's write end has to be closed by now, or the read loop would never see the end of
    // the output.
    ToolResult result;
    if (failed == 0) {
        char buffer[4096];
        // Reads to the end before waiting: a tool that fills the pipe would block, and waiting for
        // it first would hang both sides.
        for (ssize_t n; (n = ::read(out[0], buffer, sizeof buffer)) > 0;) {
            result.output.append(buffer, static_cast<std::size_t>(n));
        }
        int status = 0;
        ::waitpid(pid, &status, 0);
        // A tool ended by a signal gives -1, the same as one that could not be started.
        result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    ::close(out[0]);
    return result;
}

std::vector<std::string> find_windows(const std::string& title, std::chrono::milliseconds limit) {
    std::vector<std::string> ids;
    [[maybe_unused]] bool found = eventually(
        [&] {
            // The anchors make the match cover the whole title, but title is still read as a
            // regular expression, so a dot in it matches any character.
            ids = lines_of(
                run_tool({"xdotool", "search", "--onlyvisible", "--name", "^" + title + "$"})
                    .output);
            return !ids.empty();
        },
        limit);
    return ids;
}

// The test runs before the clock is checked, so it is tried at least once even with a limit of
// zero. A slow test is not interrupted and can overrun the limit.
bool eventually(const std::function<bool()>& test, std::chrono::milliseconds limit) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        if (test()) return true;
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(50ms);
    }
}

}  // namespace kestrane::e2e
