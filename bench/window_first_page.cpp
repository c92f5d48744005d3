// From process start to the first page's load event, Kestrane against a plain GTK and WebKitGTK
// program (bench_plain_webview) loading the same page from the same server code; and whether an
// idle Kestrane uses any CPU. Run by hand with a display, for example:
//   xvfb-run -a build/bench/bench_window_first_page
// Each run gets fresh data folders, so every start is a cold one.
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <thread>

#include <benchmark/benchmark.h>

#include "pak/package.hpp"
#include "support/temp_dir.hpp"
#include "support/test_server.hpp"

extern char** environ;

namespace kestrane::test {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// Notes the moment each "/loaded" request arrives.
class LoadListener {
  public:
    // Binds to port 0 so that the kernel picks a free one, then reads the choice back with
    // getsockname. The thread starts last, once the socket listens and port_ is set.
    LoadListener() {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (::bind(fd_, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
            ::listen(fd_, 16) != 0 ||
            ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
            throw std::runtime_error("no loopback listener");
        }
        port_ = ntohs(address.sin_port);
        thread_ = std::thread([this] { serve(); });
    }
    // The order matters: shutdown wakes the blocked accept4 with an error, so serve returns and
    // the join can finish. The descriptor is closed only afterwards, when the thread no longer
    // uses it.
    ~LoadListener() {
        ::shutdown(fd_, SHUT_RDWR);
        thread_.join();
        ::close(fd_);
    }
    [[nodiscard]] std::uint16_t port() const { return port_; }

    // The arrival of the next "/loaded" after the call.
    [[nodiscard]] std::optional<Clock::time_point> next_load(std::chrono::seconds limit) {
        std::unique_lock guard(lock_);
        // Remembers how many loads came earlier, so a report from a previous run cannot satisfy
        // this wait. The predicate also covers spurious wake-ups.
        std::size_t seen = loads_.size();
        if (!changed_.wait_for(guard, limit, [&] { return loads_.size() > seen; }))
            return std::nullopt;
        return loads_.back();
    }

  private:
    void serve() {
        for (;;) {
            int client = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (client < 0) return;
            // Taken before the request is read, so neither the reading nor the lock adds to the
            // load time.
            auto arrived = Clock::now();
            char buffer[2048];
            ssize_t got = ::recv(client, buffer, sizeof buffer, 0);
            std::string_view head(buffer, got > 0 ? static_cast<std::size_t>(got) : 0);
            // The leading space ties the match to the start of the request target, right after the
            // method. Other requests get the same answer but are not recorded.
            if (head.find(" /loaded") != std::string_view::npos) {
                std::lock_guard guard(lock_);
                loads_.push_back(arrived);
                changed_.notify_all();
            }
            // The page comes from another port and so from another origin, hence the
            // Access-Control-Allow-Origin header.
            constexpr std::string_view answer =
                "HTTP/1.1 204 No Content\r\nAccess-Control-Allow-Origin: *\r\nConnection: "
                "close\r\n\r\n";
            [[maybe_unused]] auto sent = ::send(client, answer.data(), answer.size(), MSG_NOSIGNAL);
            ::close(client);
        }
    }

    int fd_ = -1;
    std::uint16_t port_ = 0;
    std::mutex lock_;
    std::condition_variable changed_;
    std::vector<Clock::time_point> loads_;
    std::thread thread_;
};

// The program's own package, with a report of the load event added to its start page.
std::vector<pak::BuildInput> start_page_files(std::uint16_t report_port,
                                              pak::BuildManifest& manifest) {
    auto package = pak::open_package(std::string(KESTRANE_BINARY_DIR) + "/kestrane.pak");
    if (!package) throw std::runtime_error("no package: " + package.error().message);
    // Copied through the reference parameter, so the package and the server built from these files
    // carry the same products and version.
    manifest.products = package->products;
    manifest.version = package->version;
    std::vector<pak::BuildInput> files;
    for (const auto& [path, entry] : package->files) {
        auto content = pak::read_file_content(*package, entry);
        if (!content) throw std::runtime_error("unreadable " + path);
        // The script goes in front of the page, so its load handler is registered before the rest
        // is parsed.
        if (path == "/desktop/index.html") {
            *content = "<script>addEventListener('load', () => fetch('http://127.0.0.1:" +
                       std::to_string(report_port) + "/loaded'))</script>" + *content;
        }
        files.push_back({path, std::move(*content), std::nullopt});
    }
    return files;
}

struct Child {
    pid_t pid = -1;
    // start makes the child the leader of its own group, so the negative pid kills its helper
    // processes too; waitpid then reaps the child. The guard is essential: kill with -pid would
    // hit the caller's own group for 0 and process 1 for -1.
    ~Child() {
        if (pid <= 0) return;
        ::kill(-pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
    }
};

// Starts a program in a process group of its own with HOME and the XDG folders in home.
void start(Child& child, const std::vector<std::string>& command,
           const std::filesystem::path& home) {
    std::vector<std::string> environment;
    // The old values are left out because a variable listed twice could resolve to either one.
    for (char** entry = environ; *entry != nullptr; ++entry) {
        std::string_view text = *entry;
        if (text.starts_with("HOME=") || text.starts_with("XDG_CONFIG_HOME=") ||
            text.starts_with("XDG_DATA_HOME=") || text.starts_with("XDG_CACHE_HOME=")) {
            continue;
        }
        environment.emplace_back(text);
    }
    for (const char* name : {"config", "data", "cache"})
        std::filesystem::create_directories(home / name);
    environment.push_back("HOME=" + home.string());
    environment.push_back("XDG_CONFIG_HOME=" + (home / "config").string());
    environment.push_back("XDG_DATA_HOME=" + (home / "data").string());
    environment.push_back("XDG_CACHE_HOME=" + (home / "cache").string());

    std::vector<std::string> arguments = command;
    // argv and envp only point into the strings of arguments and environment, so those vectors
    // must stay unchanged until the spawn. Both arrays end with a null pointer.
    std::vector<char*> argv, envp;
    for (auto& text : arguments) argv.push_back(text.data());
    argv.push_back(nullptr);
    for (auto& text : environment) envp.push_back(text.data());
    envp.push_back(nullptr);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    // With this flag, group 0 means a new group whose id is the child's pid. Child's destructor
    // depends on it.
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attributes, 0);
    if (posix_spawn(&child.pid, argv[0], nullptr, &attributes, argv.data(), envp.data()) != 0) {
        // The pid is unspecified after a failed spawn, so it is reset for the destructor's guard.
        // The caller notices the failure when no load arrives.
        child.pid = -1;
    }
    posix_spawnattr_destroy(&attributes);
}

// utime + stime of a process, in clock ticks.
long cpu_ticks(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string stat((std::istreambuf_iterator<char>(in)), {});
    // The second field is the program name in parentheses and may itself contain spaces or
    // brackets, so counting starts after the last ')'. Skipping two characters lands on field 3,
    // which is why the loop begins at 3; utime is field 14 and stime field 15.
    std::istringstream fields(stat.substr(stat.rfind(')') + 2));
    std::string field;
    long utime = 0, stime = 0;
    for (int i = 3; fields >> field; ++i) {
        if (i == 14) utime = std::stol(field);
        if (i == 15) {
            stime = std::stol(field);
            break;
        }
    }
    return utime + stime;
}

double milliseconds(Clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

// The list must not be empty. With five runs it returns index 2, the third smallest.
double median(std::vector<double> values) {
    std::ranges::sort(values);
    return values[values.size() / 2];
}

void BM_FirstPageLoad(benchmark::State& state) {
    constexpr int runs = 5;
    LoadListener listener;
    pak::BuildManifest manifest;
    // The same files go into Kestrane's package and into the comparison server, so both programs
    // load an identical page that reports to this listener.
    auto files = start_page_files(listener.port(), manifest);
    TempDir folder;
    auto package = folder.write("kestrane.pak", pak::build_package_bytes(files, manifest));
    TestServerOptions options;
    options.files = files;
    options.manifest = manifest;
    auto server = TestServer::start(std::move(options));
    if (!server) {
        state.SkipWithError("the comparison server did not start");
        return;
    }
    const std::string plain_url =
        "http://127.0.0.1:" + std::to_string(server->port()) + "/desktop/";
    const std::string kestrane = std::string(KESTRANE_BINARY_DIR) + "/kestrane";
    const std::string plain = std::string(KESTRANE_BINARY_DIR) + "/bench/bench_plain_webview";

    for (auto _ : state) {
        std::vector<double> ours, baseline, idle_ticks;
        for (int run = 0; run < runs; ++run) {
            {
                // The block limits the child's life: it is killed and reaped before the other
                // program starts, so the two do not compete for the CPU.
                Child child;
                // Read before the spawn, so creating the folders and the process counts for both
                // programs alike.
                auto began = Clock::now();
                start(child, {kestrane, "--pak", package.string()},
                      folder.path() / ("k" + std::to_string(run)));
                auto loaded = listener.next_load(60s);
                if (!loaded) {
                    state.SkipWithError("Kestrane's page did not load");
                    return;
                }
                ours.push_back(milliseconds(*loaded - began));
                // The start's own tail (first paints, the web view's first clean-ups) ends within
                // seconds; after it, an idle program must use no CPU at all.
                std::this_thread::sleep_for(5s);
                // The difference over five seconds covers this one process, not its helpers. At
                // 100 ticks per second, 5 ticks would be 50 ms, or 1 percent of a core.
                long before = cpu_ticks(child.pid);
                std::this_thread::sleep_for(5s);
                idle_ticks.push_back(static_cast<double>(cpu_ticks(child.pid) - before));
            }
            {
                Child child;
                auto began = Clock::now();
                start(child, {plain, plain_url}, folder.path() / ("p" + std::to_string(run)));
                auto loaded = listener.next_load(60s);
                if (!loaded) {
                    state.SkipWithError("the plain web view's page did not load");
                    return;
                }
                baseline.push_back(milliseconds(*loaded - began));
            }
        }
        // Reports the median start in seconds as the iteration's time. The wall clock would also
        // count the ten seconds of sleep in each run.
        state.SetIterationTime(median(ours) / 1000.0);
        state.counters["kestrane_ms"] = median(ours);
        state.counters["plain_webview_ms"] = median(baseline);
        state.counters["ratio"] = median(ours) / median(baseline);
        // The highest of the runs, so one busy run is not hidden by quiet ones.
        state.counters["idle_cpu_ticks_5s"] = *std::ranges::max_element(idle_ticks);
    }
}
BENCHMARK(BM_FirstPageLoad)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace kestrane::test

BENCHMARK_MAIN();
