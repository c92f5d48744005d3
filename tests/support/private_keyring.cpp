#include "support/private_keyring.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "support/temp_dir.hpp"

extern char** environ;

namespace kestrane::test {

namespace {

using namespace std::chrono_literals;

struct Keyring {
    TempDir folder;
    std::string address;
    pid_t keyring_daemon = -1;

    Keyring() = default;
    Keyring(const Keyring&) = delete;
    Keyring& operator=(const Keyring&) = delete;
    // The keyring daemon writes its files as it ends, so it must be gone before the folder is
    // removed. The bus stays until the process has ended.
    ~Keyring() {
        if (keyring_daemon <= 0) return;
        kill(keyring_daemon, SIGTERM);
        for (int i = 0; i < 200 && waitpid(keyring_daemon, nullptr, WNOHANG) == 0; ++i) {
            std::this_thread::sleep_for(10ms);
        }
        kill(keyring_daemon, SIGKILL);
        waitpid(keyring_daemon, nullptr, WNOHANG);
    }
};

// Destroyed at exit, which removes the folder. The bus ends by itself once the process is gone:
// stopping it earlier would make GLib end the process when its connection drops.
std::unique_ptr<Keyring> keyring;
std::once_flag started;

// Starts a child that dies with this process (a crashed test leaves no daemons behind).
// Its standard output and error are dropped; its input is stdin_fd, or nothing.
pid_t spawn(const std::vector<std::string>& args, const std::vector<std::string>& overrides,
            int stdin_fd) {
    std::vector<std::string> env;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        std::string_view text(*entry);
        bool replaced = false;
        for (const auto& o : overrides) {
            if (text.substr(0, o.find('=') + 1) == o.substr(0, o.find('=') + 1)) replaced = true;
        }
        if (!replaced) env.emplace_back(text);
    }
    env.insert(env.end(), overrides.begin(), overrides.end());
    std::vector<char*> argv, envp;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);

    const pid_t parent = getpid();
    const pid_t pid = fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    if (pid == 0) {
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        if (getppid() != parent) _exit(127);
        int null_fd = open("/dev/null", O_RDWR | O_CLOEXEC);
        dup2(stdin_fd >= 0 ? stdin_fd : null_fd, 0);
        dup2(null_fd, 1);
        dup2(null_fd, 2);
        execvpe(argv[0], argv.data(), envp.data());
        _exit(127);
    }
    return pid;
}

template <typename Ready>
bool wait_until(Ready ready) {
    for (auto give_up = std::chrono::steady_clock::now() + 10s;
         std::chrono::steady_clock::now() < give_up; std::this_thread::sleep_for(10ms)) {
        if (ready()) return true;
    }
    return false;
}

void start_keyring() {
    auto made = std::make_unique<Keyring>();
    const auto& root = made->folder.path();
    std::filesystem::create_directories(root / "home");
    std::filesystem::create_directories(root / "run");
    chmod((root / "run").c_str(), 0700);
    const auto socket = root / "bus";
    made->address = "unix:path=" + socket.string();

    spawn({"dbus-daemon", "--session", "--nofork", "--nopidfile", "--address=" + made->address}, {},
          -1);
    struct stat info {};
    if (!wait_until([&] { return stat(socket.c_str(), &info) == 0; })) {
        throw std::runtime_error("the private session bus did not start (dbus-daemon)");
    }

    // A fresh login keyring takes its password from standard input (read to its end) and stays
    // unlocked; the pipe is close-on-exec so that only our end can keep it open.
    int password[2];
    if (pipe2(password, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    const std::vector<std::string> keyring_env{"DBUS_SESSION_BUS_ADDRESS=" + made->address,
                                               "HOME=" + (root / "home").string(),
                                               "XDG_DATA_HOME=" + (root / "home" / "data").string(),
                                               "XDG_RUNTIME_DIR=" + (root / "run").string()};
    spawn({"gnome-keyring-daemon", "--foreground", "--unlock", "--components=secrets"}, keyring_env,
          password[0]);
    close(password[0]);
    (void)!write(password[1], "kestrane-test", 13);
    close(password[1]);

    setenv("DBUS_SESSION_BUS_ADDRESS", made->address.c_str(), 1);
    const std::string owned =
        "dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus "
        "org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets 2>/dev/null "
        "| grep -q 'boolean true'";
    if (!wait_until([&] { return run_command(owned) == 0; })) {
        throw std::runtime_error("the private keyring did not start (gnome-keyring-daemon)");
    }
    keyring = std::move(made);
}

}  // namespace

void use_private_keyring() {
    std::call_once(started, start_keyring);
}

std::string private_bus_address() {
    return keyring != nullptr ? keyring->address : std::string();
}

int run_command(const std::string& command) {
    int status = std::system(command.c_str());
    return status != -1 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string command_output(const std::string& command) {
    std::string output;
    if (FILE* pipe = popen(command.c_str(), "r")) {
        char buffer[4096];
        for (std::size_t n; (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;)
            output.append(buffer, n);
        pclose(pipe);
    }
    return output;
}

}  // namespace kestrane::test
