// The assistant relay streaming from a local service: memory while relaying 1 GiB, throughput
// against a direct download of the same answer (taking turns, medians), the delay a piece takes to
// reach the page, and static answers while thirty streams run. Run by hand:
//   build/bench/bench_relay_stream
// (it starts a private keyring of its own for the relay's key).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>

#include <benchmark/benchmark.h>
#include <curl/curl.h>
#include <nlohmann/json.hpp>

#include "http/client.hpp"
#include "server/key_store.hpp"
#include "support/fake_upstream.hpp"
#include "support/private_keyring.hpp"
#include "support/raw_client.hpp"
#include "support/temp_dir.hpp"
#include "support/test_server.hpp"

namespace kestrane::test {
namespace {

using Clock = std::chrono::steady_clock;
// The shift is done in size_t, giving 1,073,741,824.
constexpr std::size_t gib = std::size_t{1} << 30;

// The service stamps pieces with this and BM_PieceDelay subtracts the stamp on arrival. That works
// because both run in one process and read the same steady clock.
std::int64_t now_ns() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch())
        .count();
}

// Finds "name=" and reads the digits after it, stopping at the first other character: "count" in
// "/drip?count=100&gap=50" gives 100. A missing name or a value without digits gives 0.
std::size_t query_number(std::string_view target, std::string_view name) {
    auto at = target.find(std::string(name) + "=");
    if (at == std::string_view::npos) return 0;
    std::size_t value = 0;
    auto digits = target.substr(at + name.size() + 1);
    std::from_chars(digits.data(), digits.data() + digits.size(), value);
    return value;
}

// /long?bytes=N streams N bytes as fast as the reader takes them; /drip?count=K&gap=MS sends K
// pieces MS milliseconds apart, each holding the moment it was written.
void serve(const ReceivedRequest& request, UpstreamConnection& connection) {
    // One shared block is sent again and again, so producing the data costs the service almost
    // nothing.
    static const std::string block(16384, 'x');
    if (request.target.starts_with("/long")) {
        std::size_t left = query_number(request.target, "bytes");
        if (!connection.write(http_head(200, {{"Content-Type", "text/event-stream"},
                                              {"Content-Length", std::to_string(left)}}))) {
            return;
        }
        while (left > 0) {
            // The minimum matters only for the last piece: 1 GiB is exactly 65,536 blocks, while
            // 20,000 bytes would go out as 16,384 and then 3,616.
            std::size_t n = std::min(left, block.size());
            if (!connection.write(std::string_view(block).substr(0, n))) return;
            left -= n;
        }
        return;
    }
    // Targets that do not start with "/long" end up here. Without a count the answer is just its
    // head and the closing chunk.
    const std::size_t count = query_number(request.target, "count");
    const auto gap = std::chrono::milliseconds(query_number(request.target, "gap"));
    if (!connection.write(http_head(
            200, {{"Content-Type", "text/event-stream"}, {"Transfer-Encoding", "chunked"}}))) {
        return;
    }
    for (std::size_t i = 0; i < count; ++i) {
        // The wait comes before each piece, so 100 pieces with a gap of 50 ms keep the stream open
        // for about five seconds.
        if (!connection.pause(gap)) return;
        // Stamped right before the write, so the measured delay leaves out the pause.
        std::string piece = "data: " + std::to_string(now_ns()) + "\n\n";
        char size[16];
        // Chunk sizes are hexadecimal. A 15-digit stamp makes a piece of 6 + 15 + 2 = 23 bytes,
        // announced as "17". to_chars adds no terminator, so the string is built from the returned
        // end pointer.
        auto end = std::to_chars(size, size + sizeof size, piece.size(), 16).ptr;
        if (!connection.write(std::string(size, end) + "\r\n" + piece + "\r\n")) return;
    }
    (void)connection.write("0\r\n\r\n");
}

// Resident memory of this process, which holds the server, the relay and the service.
std::size_t resident_bytes() {
    std::ifstream statm("/proc/self/statm");
    std::size_t pages = 0, resident = 0;
    // The first two fields of statm are the total and the resident size, both in pages, so the
    // second is multiplied by the page size.
    statm >> pages >> resident;
    return resident * static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
}

// Reads one chunked answer off a socket, handing on each chunk's payload as it completes.
class PageReader {
  public:
    // A failed connection leaves fd_ at -1. send then returns false, and read_answer does too
    // because recv fails, so callers can ignore the result of send and check only the answer.
    explicit PageReader(std::uint16_t port) {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
            ::close(fd_);
            fd_ = -1;
        }
    }
    ~PageReader() {
        if (fd_ >= 0) ::close(fd_);
    }

    // A partial send counts as failure. MSG_NOSIGNAL turns a closed connection into an error
    // return, where SIGPIPE would end the whole benchmark.
    bool send(std::string_view bytes) {
        return fd_ >= 0 && ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL) ==
                               static_cast<ssize_t>(bytes.size());
    }

    // Payload bytes of the whole answer; false if it broke off. Parses in place in one buffer,
    // so the reader itself costs little next to what it measures.
    bool read_answer(const std::function<void(std::string_view)>& on_chunk, std::size_t& total) {
        total = 0;
        // The head is skipped without looking at the status or headers. The body must be chunked,
        // since everything after the blank line is read as chunk sizes and payloads.
        auto head_end = find("\r\n\r\n");
        if (!head_end) return false;
        begin_ = *head_end + 4;
        for (;;) {
            auto line_end = find("\r\n");
            if (!line_end) return false;
            std::size_t size = 0;
            std::from_chars(buffer_.data() + begin_, buffer_.data() + *line_end, size, 16);
            // Kept as a distance from begin_, because fill_to may move the unread bytes and make
            // *line_end stale. For "17\r\n" it is 4, so the whole chunk needs 4 + 23 + 2 = 29
            // bytes, the last two being its closing line break.
            const std::size_t payload = *line_end + 2 - begin_;
            // Waits for the complete chunk, so on_chunk is not called with part of one. A chunk
            // and its framing must fit in the 1 MiB buffer.
            if (!fill_to(payload + size + 2)) return false;
            // A chunk of size 0 ends the answer. Its closing line break has already been read by
            // the check above.
            if (size == 0) return true;
            // The view points into buffer_ and holds only during the call, as the next fill_to may
            // overwrite those bytes.
            on_chunk(std::string_view(buffer_.data() + begin_ + payload, size));
            total += size;
            begin_ += payload + size + 2;
        }
    }

  private:
    // At least n unread bytes from begin_ on; false when the connection ended first.
    bool fill_to(std::size_t n) {
        while (end_ - begin_ < n) {
            // With less than 64 KiB left at the tail, the unread bytes move to the front. Waiting
            // until then keeps the copying rare, but any position taken before this call may no
            // longer be right afterwards.
            if (buffer_.size() - end_ < 65536) {
                std::memmove(buffer_.data(), buffer_.data() + begin_, end_ - begin_);
                end_ -= begin_;
                begin_ = 0;
            }
            // Asks for as much as fits and not just n bytes, so one call can bring in many chunks.
            auto got = ::recv(fd_, buffer_.data() + end_, buffer_.size() - end_, 0);
            // Zero means the peer closed the connection and a negative value is an error; either
            // way the wanted bytes will not come.
            if (got <= 0) return false;
            end_ += static_cast<std::size_t>(got);
        }
        return true;
    }
    // Position (in buffer_) of text at or after begin_.
    std::optional<std::size_t> find(std::string_view text) {
        // Each round asks for at least one byte more than the last search covered. The first round
        // asks for just one, so bytes already buffered are searched without touching the socket.
        // The view is rebuilt every time because fill_to may move the data.
        for (std::size_t have = 0;; have = end_ - begin_) {
            std::string_view unread(buffer_.data() + begin_, end_ - begin_);
            if (auto at = unread.find(text); at != std::string_view::npos) return begin_ + at;
            if (!fill_to(have + 1)) return std::nullopt;
        }
    }

    int fd_ = -1;
    std::vector<char> buffer_ = std::vector<char>(1 << 20);
    // Bytes from begin_ up to end_ are received but not yet consumed.
    std::size_t begin_ = 0;
    std::size_t end_ = 0;
};

// Members are destroyed in reverse order: the server goes first, then the service it relays to,
// then the folder with the settings. Keep the declarations in this order.
struct Setup {
    TempDir config;
    std::unique_ptr<FakeUpstream> upstream;
    std::unique_ptr<TestServer> server;

    Setup() {
        // The keyring and the config folder must be switched before the key is stored and the
        // server starts, so that the benchmark works on its own key and settings and not the
        // user's.
        use_private_keyring();
        ::setenv("XDG_CONFIG_HOME", config.path().c_str(), 1);
        // Started before the settings are written, because they need its base URL.
        upstream = FakeUpstream::start(serve);
        nlohmann::json settings = {{"provider", "custom"},
                                   {"model", "sonnet"},
                                   {"custom_url", upstream->base_url()},
                                   {"custom_model", ""}};
        config.write("Kestrane/assistant.json", settings.dump());
        if (!server::store_assistant_key("custom", "sk-bench")) std::abort();
        auto agent = http::create_http_agent();
        server = TestServer::start(
            TestServerOptions{.files = {{"/app/index.html", std::string(4096, 'h'), {}}},
                              .manifest = {},
                              .offline_test = false,
                              .token = test_token,
                              .http_agent = agent ? *agent : nullptr,
                              .workers = 24});
        if (!server) std::abort();
    }

    // Puts the service's path and query after the relay's own prefix, so "/drip?count=100&gap=50"
    // is requested as "/__desktop/llm/drip?count=100&gap=50". Content-Length must stay equal to
    // the length of the body "{}".
    [[nodiscard]] std::string relay_request(std::string_view service_target) const {
        return "POST /__desktop/llm" + std::string(service_target) +
               " HTTP/1.1\r\nHost: " + server->host_header() +
               "\r\nx-desktop-token: " + test_token +
               "\r\nContent-Type: application/json\r\nContent-Length: 2\r\n\r\n{}";
    }
};

// Created on first use and shared by the three benchmarks, so the server and its threads start
// only once. It lives until the program exits.
Setup& setup() {
    static Setup instance;
    return instance;
}

// One relayed 1 GiB answer read by the page; MiB/s, and the growth of resident memory.
double relay_round(Setup& s, double& rss_growth_mib) {
    const std::size_t before = resident_bytes();
    // Starting at the first reading keeps the unsigned subtraction below from wrapping if memory
    // only shrinks.
    std::atomic<std::size_t> peak = before;
    std::atomic<bool> done = false;
    // Only this thread writes peak, so a plain compare and store is enough. Readings are 5 ms
    // apart, and a shorter spike can be missed.
    std::thread sampler([&] {
        while (!done) {
            std::size_t now = resident_bytes();
            if (now > peak) peak = now;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    });
    // Connects before the clock starts. Its 1 MiB buffer is allocated after the first memory
    // reading and can therefore show up in the growth.
    PageReader page(s.server->port());
    std::size_t total = 0;
    const auto start = Clock::now();
    page.send(s.relay_request("/long?bytes=" + std::to_string(gib)));
    const bool whole = page.read_answer([](std::string_view) {}, total);
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    // Must be set before join, or the sampler would never leave its loop.
    done = true;
    sampler.join();
    rss_growth_mib = static_cast<double>(peak.load() - before) / static_cast<double>(1 << 20);
    // Zero marks a round that broke off or came up short; BM_RelayAgainstDirectDownload looks for
    // it.
    if (!whole || total != gib) return 0;
    // Bytes per second divided by 1,048,576. For 1 GiB that is 1024 / seconds, so two seconds give
    // 512 MiB/s.
    return static_cast<double>(gib) / seconds / (1 << 20);
}

// The same answer downloaded by libcurl directly, with nothing done to the bytes.
double direct_round(Setup& s) {
    CURL* easy = curl_easy_init();
    const std::string url = s.upstream->base_url() + "/long?bytes=" + std::to_string(gib);
    curl_off_t total = 0;
    curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
    // An empty proxy string makes libcurl ignore proxy settings from the environment, which could
    // otherwise put another hop in the path.
    curl_easy_setopt(easy, CURLOPT_PROXY, "");
    // The plus sign turns the lambda into the plain function pointer that this variadic call
    // needs. Returning the full size tells libcurl that everything was consumed; a smaller number
    // would abort the transfer.
    curl_easy_setopt(
        easy, CURLOPT_WRITEFUNCTION,
        +[](char*, size_t size, size_t count, void*) { return size * count; });
    const auto start = Clock::now();
    const CURLcode result = curl_easy_perform(easy);
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    // Has to be asked before the handle is cleaned up.
    curl_easy_getinfo(easy, CURLINFO_SIZE_DOWNLOAD_T, &total);
    curl_easy_cleanup(easy);
    if (result != CURLE_OK || static_cast<std::size_t>(total) != gib) return 0;
    return static_cast<double>(gib) / seconds / (1 << 20);
}

// Takes a copy, so the caller's order is kept. With an even count it picks the upper middle value:
// index 2 of four.
double median(std::vector<double> values) {
    std::ranges::sort(values);
    return values.empty() ? 0 : values[values.size() / 2];
}

// The relay and a direct download take turns (ROUNDS each, default 3, at least 3); medians and
// their ratio. Pin the whole program for a steady figure: taskset -c 0-3 bench_relay_stream.
void BM_RelayAgainstDirectDownload(benchmark::State& state) {
    auto& s = setup();
    {
        // Warm up: threads, connection pool, buffers.
        PageReader page(s.server->port());
        std::size_t total = 0;
        page.send(s.relay_request("/long?bytes=" + std::to_string(16 << 20)));
        page.read_answer([](std::string_view) {}, total);
    }
    const char* rounds_text = std::getenv("ROUNDS");
    // atoi gives 0 for text that is not a number, and the maximum raises that to 3.
    const int rounds = std::max(3, rounds_text ? std::atoi(rounds_text) : 3);
    for (auto _ : state) {
        std::vector<double> relayed, direct;
        double rss_growth = 0;
        for (int round = 0; round < rounds; ++round) {
            double growth = 0;
            // Which goes first turns with each round.
            if (round % 2 == 0) {
                relayed.push_back(relay_round(s, growth));
                direct.push_back(direct_round(s));
            } else {
                direct.push_back(direct_round(s));
                relayed.push_back(relay_round(s, growth));
            }
            // Keeps the worst round instead of the median, since one round that buffers the answer
            // is what the memory figure should reveal.
            rss_growth = std::max(rss_growth, growth);
        }
        if (std::ranges::count(relayed, 0.0) + std::ranges::count(direct, 0.0) > 0) {
            state.SkipWithError("a transfer broke off");
        }
        state.counters["relay_MiB_per_s"] = median(relayed);
        state.counters["direct_MiB_per_s"] = median(direct);
        // 0.9 would mean that the relay reached 90 percent of the direct speed.
        state.counters["relay_over_direct"] = median(relayed) / median(direct);
        state.counters["rss_growth_MiB"] = rss_growth;
        state.counters["rounds"] = rounds;
    }
}
// One iteration is enough because the body repeats the transfers itself and computes its own
// medians.
BENCHMARK(BM_RelayAgainstDirectDownload)->Iterations(1)->Unit(benchmark::kMillisecond);

double percentile(std::vector<double> values, double fraction) {
    if (values.empty()) return 0;
    std::ranges::sort(values);
    return values[static_cast<std::size_t>(fraction * static_cast<double>(values.size() - 1))];
}

// From the service writing a piece to the page holding its whole chunk.
void BM_PieceDelay(benchmark::State& state) {
    auto& s = setup();
    for (auto _ : state) {
        std::vector<double> delays_us;
        PageReader page(s.server->port());
        std::size_t total = 0;
        page.send(s.relay_request("/drip?count=100&gap=50"));
        page.read_answer(
            [&](std::string_view chunk) {
                // Read first, so that parsing the stamp does not count as delay.
                const auto arrived = now_ns();
                std::int64_t sent = 0;
                // Skips the six characters of "data: "; the number then ends at the line break.
                // Only a stamp at the very start of a chunk is read, so two pieces joined in one
                // chunk would count once.
                auto digits = chunk.substr(6);
                std::from_chars(digits.data(), digits.data() + digits.size(), sent);
                delays_us.push_back(static_cast<double>(arrived - sent) / 1000.0);
            },
            total);
        // 100 when each piece arrived in a chunk of its own; a lower count means that pieces were
        // merged or the stream broke off.
        state.counters["pieces"] = static_cast<double>(delays_us.size());
        state.counters["median_us"] = percentile(delays_us, 0.5);
        state.counters["p90_us"] = percentile(delays_us, 0.9);
        state.counters["max_us"] = percentile(delays_us, 1.0);
    }
}
BENCHMARK(BM_PieceDelay)->Iterations(1)->Unit(benchmark::kMillisecond);

// Sends requests one after another with 5 ms between them, so 200 of them take at least a second.
// Only answers with status 200 are kept, and the result can be shorter than count.
std::vector<double> static_latencies_us(std::uint16_t port, std::string_view host, int count) {
    std::vector<double> latencies;
    const std::string request =
        "GET /app/index.html HTTP/1.1\r\nHost: " + std::string(host) + "\r\n\r\n";
    for (int i = 0; i < count; ++i) {
        const auto start = Clock::now();
        auto answer = raw_exchange(port, request);
        const auto took = std::chrono::duration<double, std::micro>(Clock::now() - start).count();
        if (answer && answer->status == 200) latencies.push_back(took);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return latencies;
}

// Measures the same request twice, first with no stream running and then with thirty open, so the
// idle figures are the baseline for the busy ones.
void BM_StaticWhileThirtyStream(benchmark::State& state) {
    auto& s = setup();
    for (auto _ : state) {
        const auto idle = static_latencies_us(s.server->port(), s.server->host_header(), 200);
        std::atomic<int> streams_done = 0;
        std::atomic<int> streams_whole = 0;
        std::vector<std::thread> streams;
        // Thirty streams outnumber the server's 24 workers. If each stream held a worker for its
        // whole life, static requests would have to wait, and the busy figures would show it.
        for (int i = 0; i < 30; ++i) {
            streams.emplace_back([&] {
                PageReader page(s.server->port());
                std::size_t total = 0;
                page.send(s.relay_request("/drip?count=100&gap=50"));
                if (page.read_answer([](std::string_view) {}, total)) ++streams_whole;
                ++streams_done;
            });
        }
        // Gives the streams time to connect and start before the busy measurement.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        const auto busy = static_latencies_us(s.server->port(), s.server->host_header(), 200);
        // Must be read before the joins, after which it would be 0. A value near 30 shows that the
        // streams lasted through the measurement.
        const int running_at_end = 30 - streams_done.load();
        for (auto& stream : streams) stream.join();
        state.counters["idle_median_us"] = percentile(idle, 0.5);
        state.counters["idle_p99_us"] = percentile(idle, 0.99);
        state.counters["busy_median_us"] = percentile(busy, 0.5);
        state.counters["busy_p99_us"] = percentile(busy, 0.99);
        state.counters["streams_running_at_end"] = running_at_end;
        state.counters["streams_whole"] = streams_whole.load();
    }
}
BENCHMARK(BM_StaticWhileThirtyStream)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace kestrane::test

BENCHMARK_MAIN();
