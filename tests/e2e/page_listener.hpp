#pragma once
// A small HTTP listener of the test on 127.0.0.1 that the test pages talk to: they announce
// themselves ("/hello"), take script to run ("/command", held until the test has some) and send
// back its result ("/result"). Every other request is just recorded.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace kestrane::e2e {

using namespace std::chrono_literals;

struct SeenRequest {
    std::string method;
    std::string path;   // before "?"
    std::string query;  // after "?", still encoded
    std::string body;
};

class PageListener {
  public:
    PageListener();
    ~PageListener();
    PageListener(const PageListener&) = delete;
    PageListener& operator=(const PageListener&) = delete;

    [[nodiscard]] std::uint16_t port() const { return port_; }

    // The script a test page includes: it reports its address and runs what eval() sends.
    [[nodiscard]] std::string agent_script() const;

    // Waits for a request that satisfies the test, seen before or after the call.
    [[nodiscard]] std::optional<SeenRequest> wait_for(
        const std::function<bool(const SeenRequest&)>& test, std::chrono::milliseconds limit = 30s);
    // The address (location.href) of the newest page that announced itself, waiting for one
    // whose address contains part.
    [[nodiscard]] std::optional<std::string> wait_for_page(const std::string& part,
                                                           std::chrono::milliseconds limit = 30s);

    // Runs the body of an async function in the newest page and returns what it returned, as
    // text; nothing when no page answered in time.
    [[nodiscard]] std::optional<std::string> eval(const std::string& body,
                                                  std::chrono::milliseconds limit = 30s);

    [[nodiscard]] std::vector<SeenRequest> seen() const;

  private:
    struct HeldCommand {
        std::string page_id;
        int fd;
    };
    void accept_loop();
    void serve(int fd);

    int listen_fd_ = -1;
    std::uint16_t port_ = 0;
    mutable std::mutex lock_;
    std::condition_variable changed_;
    std::vector<SeenRequest> seen_;
    std::vector<std::pair<std::string, std::string>> hellos_;  // page id, href
    std::vector<HeldCommand> held_;
    std::vector<std::pair<std::string, std::string>> results_;  // command id, result
    unsigned next_command_ = 0;
    bool stopping_ = false;
    std::vector<std::thread> threads_;
    std::thread acceptor_;
};

// Decodes %XX and "+" in a query value.
[[nodiscard]] std::string url_decode(std::string_view text);
// The value of name in an encoded query, decoded.
[[nodiscard]] std::optional<std::string> query_value(std::string_view query, std::string_view name);

}  // namespace kestrane::e2e
