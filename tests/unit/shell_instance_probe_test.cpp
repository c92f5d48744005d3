/*
 * Checks how a second start of the program finds a running one and hands it a file to open. The
 * probe pings each candidate port and accepts only the exact answer; it then writes the path to
 * open-request.txt and sends "ping?open" to the ports that are ours. Small loopback servers, each
 * with its own thread, play the running program, another program or a silent port. They record
 * what they receive, so the tests can check which requests were sent to whom and in which order.
 */
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "shell/instance_probe.hpp"
#include "support/temp_dir.hpp"

namespace kestrane::shell {
namespace {

// A loopback port that answers every request with one fixed raw answer (or with nothing at all)
// and remembers the request lines.
class FixedAnswerPort {
  public:
    // Binds to port 0, so the system picks a free port, and getsockname reads it back. The socket
    // listens before the constructor returns, so a client may connect at once. The thread starts
    // last because serve() uses fd_.
    explicit FixedAnswerPort(std::string answer, bool silent = false)
        : answer_(std::move(answer)), silent_(silent) {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (::bind(fd_, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
            ::listen(fd_, 8) != 0 ||
            ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
            throw std::runtime_error("no loopback listener");
        }
        port_ = ntohs(address.sin_port);
        thread_ = std::thread([this] { serve(); });
    }
    ~FixedAnswerPort() {
        // The flag comes first, then shutdown wakes the thread out of accept4. The socket is
        // closed only after the join, so the thread can't use a descriptor number that has been
        // given out again.
        stopping_ = true;
        ::shutdown(fd_, SHUT_RDWR);
        thread_.join();
        ::close(fd_);
    }

    [[nodiscard]] std::uint16_t port() const { return port_; }
    [[nodiscard]] std::vector<std::string> request_lines() const {
        std::lock_guard guard(lock_);
        return lines_;
    }
    [[nodiscard]] std::vector<std::string> request_heads() const {
        std::lock_guard guard(lock_);
        return heads_;
    }

  private:
    void serve() {
        std::vector<int> held;  // a silent port keeps its connections open
        while (!stopping_) {
            int client = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (client < 0) break;
            std::string head;
            char buffer[1024];
            // The head may arrive in several parts, so reading goes on until the blank line or
            // until the client closes.
            while (head.find("\r\n\r\n") == std::string::npos) {
                ssize_t got = ::recv(client, buffer, sizeof buffer, 0);
                if (got <= 0) break;
                head.append(buffer, static_cast<std::size_t>(got));
            }
            {
                // The request is recorded before the answer is sent, so once the probe has its
                // answer, a test is sure to see the request in the lists.
                std::lock_guard guard(lock_);
                lines_.push_back(head.substr(0, head.find("\r\n")));
                heads_.push_back(head);
            }
            // Closing would tell the client at once that no answer is coming; holding the
            // connection makes it wait.
            if (silent_) {
                held.push_back(client);
                continue;
            }
            // MSG_NOSIGNAL turns a client that has already left into an ignored error instead of a
            // signal that ends the test process.
            [[maybe_unused]] auto sent =
                ::send(client, answer_.data(), answer_.size(), MSG_NOSIGNAL);
            ::close(client);
        }
        for (int client : held) ::close(client);
    }

    std::string answer_;
    bool silent_;
    int fd_ = -1;
    std::uint16_t port_ = 0;
    std::atomic<bool> stopping_{false};
    mutable std::mutex lock_;
    std::vector<std::string> lines_;
    std::vector<std::string> heads_;
    std::thread thread_;
};

std::string answer(const std::string& status_line, const std::string& body) {
    return "HTTP/1.1 " + status_line + "\r\nContent-Length: " + std::to_string(body.size()) +
           "\r\nConnection: close\r\n\r\n" + body;
}

std::uint16_t closed_port() {
    FixedAnswerPort gone("");
    return gone.port();  // nobody listens there once it is gone
}

TEST(InstanceProbe, OnlyTheExactPingAnswerIsOurs) {
    struct Case {
        const char* name;
        std::string raw;
        bool ours;
    };
    // A 302 passes and a 404 does not, so the status need not be 200. The body must match to the
    // byte: one extra newline makes it foreign.
    const std::vector<Case> cases = {
        {"ours", answer("200 OK", "kestrane"), true},
        {"redirect_status_still_ours", answer("302 Found", "kestrane"), true},
        {"error_status", answer("404 Not Found", "kestrane"), false},
        {"other_body", answer("200 OK", "kestrane\n"), false},
        {"other_program", answer("200 OK", "<html>"), false},
        {"not_http", "hello", false},
    };
    for (const Case& c : cases) {
        FixedAnswerPort port(c.raw);
        test::TempDir data;
        std::vector<std::uint16_t> ports = {port.port()};
        EXPECT_EQ(probe_running_instance(std::nullopt, ports, data.path()), c.ours) << c.name;
    }
}

TEST(InstanceProbe, NoAnswerAtAllIsNotOurs) {
    FixedAnswerPort silent("", true);
    test::TempDir data;
    // silent is already bound when closed_port() takes and frees its port, so the two numbers
    // differ. In the other order silent could be given the freed port.
    std::vector<std::uint16_t> ports = {closed_port(), silent.port()};
    EXPECT_FALSE(probe_running_instance("drawing.dxf", ports, data.path()));
    EXPECT_FALSE(std::filesystem::exists(data.path() / "open-request.txt"));
}

TEST(InstanceProbe, HandsTheFileToEveryPortThatAnswersAsOurs) {
    FixedAnswerPort other(answer("200 OK", "nginx"));
    FixedAnswerPort first(answer("200 OK", "kestrane"));
    FixedAnswerPort second(answer("200 OK", "kestrane"));
    test::TempDir data;
    auto folder = data.path() / "not" / "yet" / "there";
    std::vector<std::uint16_t> ports = {other.port(), closed_port(), first.port(), second.port()};

    // The probe has to create all three missing folders. The path travels in the file, not in the
    // request, so its space needs no encoding.
    EXPECT_TRUE(probe_running_instance("/home/u/plan 1.dxf", ports, folder));

    EXPECT_EQ(test::read_file(folder / "open-request.txt"), "/home/u/plan 1.dxf");
    EXPECT_EQ(other.request_lines(), (std::vector<std::string>{"GET /__desktop/ping HTTP/1.1"}));
    for (const FixedAnswerPort* ours : {&first, &second}) {
        EXPECT_EQ(ours->request_lines(),
                  (std::vector<std::string>{"GET /__desktop/ping HTTP/1.1",
                                            "GET /__desktop/ping?open HTTP/1.1"}));
    }
}

TEST(InstanceProbe, WithoutAFileNothingIsWrittenOrHandedOver) {
    FixedAnswerPort ours(answer("200 OK", "kestrane"));
    test::TempDir data;
    std::vector<std::uint16_t> ports = {ours.port()};
    EXPECT_TRUE(probe_running_instance(std::nullopt, ports, data.path()));
    EXPECT_FALSE(std::filesystem::exists(data.path() / "open-request.txt"));
    EXPECT_EQ(ours.request_lines().size(), 1u);
}

TEST(InstanceProbe, AFailedWriteStillCountsAsFoundButSendsNoHandOver) {
    FixedAnswerPort ours(answer("200 OK", "kestrane"));
    test::TempDir data;
    auto blocked = data.write("file-not-folder", "");  // the data folder cannot be made there
    std::vector<std::uint16_t> ports = {ours.port()};
    // A folder can't be made beneath a regular file, so the write fails. The single ping shows
    // that no port is told to open a request that was not stored.
    EXPECT_TRUE(probe_running_instance("a.dxf", ports, blocked / "Kestrane"));
    EXPECT_EQ(ours.request_lines().size(), 1u);
}

// The activation token lets its holder raise a window: it goes only to ports that answered as
// the program, on a ping of its own after the hand-over.
TEST(InstanceProbe, TheActivationTokenGoesOnlyToPortsThatAnswerAsOurs) {
    FixedAnswerPort other(answer("200 OK", "nginx"));
    FixedAnswerPort ours(answer("200 OK", "kestrane"));
    test::TempDir data;
    std::vector<std::uint16_t> ports = {other.port(), ours.port()};

    EXPECT_TRUE(probe_running_instance("/home/u/a.dxf", ports, data.path(), "launch-7_TIME99"));

    EXPECT_EQ(ours.request_lines(), (std::vector<std::string>{"GET /__desktop/ping HTTP/1.1",
                                                              "GET /__desktop/ping?open HTTP/1.1",
                                                              "GET /__desktop/ping HTTP/1.1"}));
    const auto heads = ours.request_heads();
    // Stops here on a wrong count, because the checks below index the list.
    ASSERT_EQ(heads.size(), 3u);
    EXPECT_EQ(heads[0].find("X-Activation-Token"), std::string::npos) << heads[0];
    EXPECT_EQ(heads[1].find("X-Activation-Token"), std::string::npos) << heads[1];
    EXPECT_NE(heads[2].find("\r\nX-Activation-Token: launch-7_TIME99\r\n"), std::string::npos)
        << heads[2];
    ASSERT_EQ(other.request_heads().size(), 1u);
    EXPECT_EQ(other.request_heads()[0].find("launch-7"), std::string::npos);
}

// A relative path holds only for the folder it was given in, and the running program may have
// another, so it is joined to the caller's folder before the hand-over.
TEST(InstanceProbe, SecondStartMakesARelativeFileAbsolute) {
    EXPECT_EQ(absolute_open_file("drawing.dxf", "/home/u/work"), "/home/u/work/drawing.dxf");
    EXPECT_EQ(absolute_open_file("sub/part.stl", "/home/u"), "/home/u/sub/part.stl");
    EXPECT_EQ(absolute_open_file("/data/a.dxf", "/home/u"), "/data/a.dxf");
    EXPECT_EQ(absolute_open_file("a.dxf", ""), "a.dxf");  // no folder known: as given
}

}  // namespace
}  // namespace kestrane::shell
