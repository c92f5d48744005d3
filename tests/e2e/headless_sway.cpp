/*
 * Runs sway as a child process in a temporary folder and lets a test drive it over two sockets.
 * The constructor writes the config, spawns sway and polls the folder until both the Wayland
 * socket and the IPC socket exist, keeping the path of the latter for swaymsg. Commands and tree
 * queries go through swaymsg and come back as JSON, while an activation token is fetched by a
 * small hand-written Wayland client that opens its own connection for each call. Those calls need
 * started() to be true first.
 */
#include "headless_sway.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <vector>

#include "kestrane_run.hpp"

extern char** environ;

namespace kestrane::e2e {

namespace {

// Has to match the ids passed to setpriv in the constructor, or sway would run as a user that
// cannot enter the folder chowned to this one.
constexpr uid_t nobody = 65534;

// Talks the Wayland wire protocol on one socket: requests out, events in, 32-bit words in the
// host's order, strings with their length (NUL included) and padded to four bytes.
class WaylandWire {
  public:
    explicit WaylandWire(const std::string& socket_path) {
        fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        // The struct is zeroed and its last path byte is left alone, so sun_path stays NUL-ended
        // even when the path fills it.
        std::strncpy(address.sun_path, socket_path.c_str(), sizeof address.sun_path - 1);
        if (::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
            ::close(fd_);
            fd_ = -1;
        }
    }
    ~WaylandWire() {
        if (fd_ >= 0) ::close(fd_);
    }
    WaylandWire(const WaylandWire&) = delete;
    WaylandWire& operator=(const WaylandWire&) = delete;
    [[nodiscard]] bool connected() const { return fd_ >= 0; }

    struct Message {
        std::uint32_t object;
        std::uint16_t opcode;
        std::vector<std::uint32_t> words;
    };

    struct Request {
        std::vector<std::uint32_t> words;
        Request& u(std::uint32_t value) {
            words.push_back(value);
            return *this;
        }
        // "xdg_activation_v1" has 17 characters: the length word is 18, (17 + 1 + 3) / 4 * 4 makes
        // 20 bytes, and five words follow. A text of three characters fills one word exactly with
        // its NUL.
        Request& s(const std::string& text) {
            words.push_back(static_cast<std::uint32_t>(text.size() + 1));
            std::string bytes = text;
            bytes.resize((text.size() + 1 + 3) / 4 * 4, '\0');
            for (std::size_t at = 0; at < bytes.size(); at += 4) {
                std::uint32_t word = 0;
                std::memcpy(&word, bytes.data() + at, 4);
                words.push_back(word);
            }
            return *this;
        }
    };

    bool send(std::uint32_t object, std::uint16_t opcode, const Request& request) {
        std::vector<std::uint32_t> message = {object, 0};
        message.insert(message.end(), request.words.begin(), request.words.end());
        // The size counts the two header words as well and sits above the opcode. With one
        // argument the message is three words, so get_registry gives 12 << 16 | 1.
        message[1] = static_cast<std::uint32_t>(message.size() * 4) << 16 | opcode;
        const auto bytes = message.size() * 4;
        // MSG_NOSIGNAL turns a closed connection into a failed call; without it SIGPIPE could end
        // the test process. A partial write counts as failure too.
        return ::send(fd_, message.data(), bytes, MSG_NOSIGNAL) == static_cast<ssize_t>(bytes);
    }

    std::optional<Message> next(int timeout_ms = 5000) {
        std::uint32_t head[2];
        if (!read_exactly(head, sizeof head, timeout_ms)) return std::nullopt;
        const std::size_t size = head[1] >> 16;
        // Eight bytes is a bare header, an event without arguments. A smaller size would wrap
        // around in size - 8 below.
        if (size < 8 || size % 4 != 0) return std::nullopt;
        Message message{head[0], static_cast<std::uint16_t>(head[1] & 0xffff),
                        std::vector<std::uint32_t>((size - 8) / 4)};
        if (!read_exactly(message.words.data(), size - 8, timeout_ms)) return std::nullopt;
        return message;
    }

    // The word at index is the length with the NUL, the bytes start one word later. For a global
    // event with "xdg_activation_v1" at index 1 the check is 2 * 4 + 18 = 26 against 8 words = 32
    // bytes, and 17 characters are returned. A null string or a length past the message gives an
    // empty text.
    static std::string string_at(const std::vector<std::uint32_t>& words, std::size_t index) {
        if (index >= words.size()) return {};
        const std::size_t length = words[index];
        if (length == 0 || (index + 1) * 4 + length > words.size() * 4) return {};
        return std::string(reinterpret_cast<const char*>(&words[index + 1]), length - 1);
    }

  private:
    // A stream socket may hand over a message in pieces, hence the loop. The timeout starts anew
    // for each piece, and a size of zero succeeds without polling, which next() relies on for
    // events without arguments.
    bool read_exactly(void* target, std::size_t size, int timeout_ms) {
        auto* bytes = static_cast<char*>(target);
        while (size > 0) {
            pollfd entry{fd_, POLLIN, 0};
            if (::poll(&entry, 1, timeout_ms) <= 0) return false;
            const ssize_t got = ::recv(fd_, bytes, size, 0);
            if (got <= 0) return false;
            bytes += got;
            size -= static_cast<std::size_t>(got);
        }
        return true;
    }
    int fd_ = -1;
};

}  // namespace

HeadlessSway::HeadlessSway() {
    const bool as_root = ::geteuid() == 0;
    dir_.write("config",
               "xwayland disable\n"
               "focus_on_window_activation focus\n"
               "output HEADLESS-1 resolution 1400x900\n");
    // Runs after the config is written because the loop only hands over files that already exist.
    // An early return leaves pid_ at -1 and started_ false.
    if (as_root) {
        std::filesystem::permissions(dir_.path(), std::filesystem::perms::owner_all);
        if (::chown(dir_.path().c_str(), nobody, nobody) != 0) return;
        for (const auto& entry : std::filesystem::directory_iterator(dir_.path())) {
            if (::chown(entry.path().c_str(), nobody, nobody) != 0) return;
        }
    }

    std::vector<std::string> command;
    // setpriv and env each replace themselves with the program they are given, so pid_ ends up
    // being sway's own and the destructor's SIGTERM reaches it.
    if (as_root) command = {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"};
    const std::string folder = dir_.path().string();
    const std::vector<std::string> sway = {"env",
                                           "-u",
                                           "DISPLAY",
                                           "-u",
                                           "WAYLAND_DISPLAY",
                                           "XDG_RUNTIME_DIR=" + folder,
                                           "HOME=" + folder,
                                           "WLR_BACKENDS=headless",
                                           "WLR_RENDERER=pixman",
                                           "WLR_LIBINPUT_NO_DEVICES=1",
                                           "sway",
                                           "-c",
                                           folder + "/config"};
    command.insert(command.end(), sway.begin(), sway.end());
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    const std::string log = (dir_.path() / "sway.log").string();
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    // The file is opened before setpriv changes the user, so sway just inherits the descriptor.
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, log.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
    auto argv = argument_pointers(command);
    const int failed = posix_spawnp(&pid_, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (failed != 0) {
        pid_ = -1;
        return;
    }
    // Both sockets are required: wayland_display() names the first, and the name of the second is
    // only known by its prefix, so it is looked up and stored here.
    started_ = eventually(
        [&] {
            if (!std::filesystem::exists(dir_.path() / "wayland-1")) return false;
            for (const auto& entry : std::filesystem::directory_iterator(dir_.path())) {
                if (entry.path().filename().string().starts_with("sway-ipc.")) {
                    ipc_socket_ = entry.path();
                    return true;
                }
            }
            return false;
        },
        10s);
}

HeadlessSway::~HeadlessSway() {
    if (pid_ > 0) {
        ::kill(pid_, SIGTERM);
        // Waiting here means sway has ended before the member dir_ is destroyed, which happens
        // after this body.
        int status = 0;
        ::waitpid(pid_, &status, 0);
    }
}

std::string HeadlessSway::error_output() const {
    return test::read_file(dir_.path() / "sway.log");
}

bool HeadlessSway::command(const std::string& text) const {
    auto answer = run_tool({"swaymsg", "-s", ipc_socket_.string(), "--raw", text});
    // With exceptions off, output that is not JSON becomes a discarded value, which is no array
    // and so reads as failure. Only the first result in the array decides.
    auto parsed = nlohmann::json::parse(answer.output, nullptr, false);
    return parsed.is_array() && !parsed.empty() && parsed[0].value("success", false);
}

nlohmann::json HeadlessSway::tree() const {
    auto answer = run_tool({"swaymsg", "-s", ipc_socket_.string(), "--raw", "-t", "get_tree"});
    auto parsed = nlohmann::json::parse(answer.output, nullptr, false);
    return parsed.is_discarded() ? nullptr : parsed;
}

nlohmann::json HeadlessSway::view(const std::string& app_id) const {
    std::vector<nlohmann::json> pending = {tree()};
    while (!pending.empty()) {
        // Taking from the back makes the walk depth first, with floating children before tiled
        // ones and the last sibling before the first. That order decides which view is returned
        // when several share an app_id. A null tree is dropped by the object check.
        nlohmann::json node = std::move(pending.back());
        pending.pop_back();
        if (!node.is_object()) continue;
        if (node.value("app_id", nlohmann::json()).is_string() && node["app_id"] == app_id)
            return node;
        for (const char* children : {"nodes", "floating_nodes"}) {
            if (node.contains(children)) {
                for (auto& child : node[children]) pending.push_back(child);
            }
        }
    }
    return nullptr;
}

std::optional<std::string> HeadlessSway::activation_token() const {
    WaylandWire wire(wayland_display());
    if (!wire.connected()) return std::nullopt;
    using Request = WaylandWire::Request;
    // Object 1 is the display by protocol; the other ids are picked by the client and are handed
    // out in the order the objects are created.
    constexpr std::uint32_t display = 1, registry = 2, sync = 3, activation = 4, token = 5;
    wire.send(display, 1, Request().u(registry));  // wl_display.get_registry
    // Requests are handled in order, so the callback fires after the globals of the registry
    // requested before it.
    wire.send(display, 0, Request().u(sync));      // wl_display.sync
    std::optional<std::uint32_t> name;
    std::uint32_t version = 1;
    for (;;) {
        auto event = wire.next();
        if (!event) return std::nullopt;
        if (event->object == registry && event->opcode == 0 &&
            WaylandWire::string_at(event->words, 1) == "xdg_activation_v1") {
            // The match at index 1 proves the event has words, so the first (the global's name)
            // and the last (its version) can be read.
            name = event->words[0];
            version = event->words.back();
        }
        if (event->object == sync) break;  // wl_callback.done: every global was announced
    }
    if (!name) return std::nullopt;
    // wl_registry.bind, xdg_activation_v1.get_activation_token, xdg_activation_token_v1.commit
    wire.send(registry, 0,
              Request().u(*name).s("xdg_activation_v1").u(std::min(version, 1u)).u(activation));
    wire.send(activation, 1, Request().u(token));
    wire.send(token, 3, Request());
    for (;;) {
        auto event = wire.next();
        if (!event) return std::nullopt;
        // Opcode 1 on the display is delete_id, which arrives for the finished sync callback and
        // must be passed over, so the opcode is checked as well.
        if (event->object == display && event->opcode == 0) return std::nullopt;  // an error
        if (event->object == token && event->opcode == 0)
            return WaylandWire::string_at(event->words, 0);
    }
}

}  // namespace kestrane::e2e
