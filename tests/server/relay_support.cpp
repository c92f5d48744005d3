/*
 * Lets relay tests act while an answer is still under way. PageSocket sends a request and gathers
 * the raw bytes of the answer, chunk framing included, until a wanted text appears. HeldRelayTest
 * runs a service that keeps its answers open until the release flag is set, and then checks that
 * they end. The waits for text and for conditions have a deadline, so a test that goes wrong fails
 * instead of hanging.
 */
#include "relay_support.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <thread>

namespace kestrane::test {

PageSocket::PageSocket(std::uint16_t port) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // A failed connect leaves fd_ at -1, which makes send and read_until return false, so the test
    // notices at its first call.
    if (fd_ >= 0 && ::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        close();
    }
}

PageSocket::~PageSocket() {
    close();
}

void PageSocket::close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

bool PageSocket::send(std::string_view bytes) {
    while (fd_ >= 0 && !bytes.empty()) {
        // A call may take just part of the bytes, hence the loop. MSG_NOSIGNAL turns a closed peer
        // into an error instead of a SIGPIPE that would end the test program.
        auto sent = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (sent <= 0) return false;
        bytes.remove_prefix(static_cast<std::size_t>(sent));
    }
    return fd_ >= 0;
}

bool PageSocket::read_until(std::string_view text, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    // received_ is never emptied, so text split over two reads is found, and text that arrived
    // earlier matches at once.
    while (received_.find(text) == std::string::npos) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (fd_ < 0 || left.count() <= 0) return false;
        pollfd poll_fd{.fd = fd_, .events = POLLIN, .revents = 0};
        // After a time-out or an interrupted poll the loop's own deadline check decides.
        if (::poll(&poll_fd, 1, static_cast<int>(left.count())) <= 0) continue;
        char buffer[16384];
        auto got = ::recv(fd_, buffer, sizeof buffer, 0);
        if (got <= 0) return false;
        received_.append(buffer, static_cast<std::size_t>(got));
    }
    return true;
}

void HeldRelayTest::SetUp() {
    RelayTest::SetUp();
    upstream = FakeUpstream::start([this](const ReceivedRequest&, UpstreamConnection& c) {
        if (!c.write(http_head(200, {{"Transfer-Encoding", "chunked"}}) + "5\r\nfirst\r\n")) return;
        // A false from pause also ends the wait, so the handler need not depend on release.
        while (!release && c.pause(std::chrono::milliseconds(10))) {
        }
        (void)c.write("0\r\n\r\n");
    });
    ASSERT_TRUE(upstream);
    use_custom(*upstream);
}

void HeldRelayTest::expect_page_served_then_streams_end(
    std::vector<std::unique_ptr<RawConnection>>& streams) {
    auto page = raw_exchange(server_->port(), "GET /app/index.html HTTP/1.1\r\nHost: " +
                                                  server_->host_header() + "\r\n\r\n");
    ASSERT_TRUE(page);
    EXPECT_EQ(page->status, 200u);
    EXPECT_EQ(page->body, "<p>app</p>");

    release = true;
    for (auto& stream : streams) {
        auto answer = stream->read_response();
        ASSERT_TRUE(answer);
        EXPECT_EQ(answer->body, "first");
    }
}

bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    // The condition is tested before the clock, so it is tried at least once.
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

}  // namespace kestrane::test
