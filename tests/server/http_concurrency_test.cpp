// Many connections and many receivers at once.
#include <sched.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "http_fixture.hpp"
#include "support/raw_client.hpp"

namespace kestrane::test {
namespace {

TEST(HttpConcurrency, HeldOpenConnectionsDoNotHoldAWorker) {
    // Heads are read by the server's own threads: thirty silent connections and thirty with a
    // half-sent head occupy none of the two handler threads.
    HandlerServer server([](http::Request& request) { request.respond(200, {}, "answered"); }, {},
                         2);
    // Keeps all sixty connections open until the test ends; a connection destroyed early would no
    // longer test anything.
    std::vector<std::unique_ptr<RawConnection>> held;
    for (int i = 0; i < 30; ++i) {
        held.push_back(std::make_unique<RawConnection>(server.port()));
        held.push_back(std::make_unique<RawConnection>(server.port()));
        // No blank line follows, so the server cannot regard this head as complete.
        ASSERT_TRUE(held.back()->send("GET /partial HTTP/1.1\r\nHost: h"));
    }
    auto response = raw_exchange(server.port(), "GET / HTTP/1.1\r\n\r\n");
    ASSERT_TRUE(response);
    EXPECT_EQ(response->body, "answered");
}

TEST(HttpConcurrency, EachRequestGoesToExactlyOneReceiver) {
    std::mutex lock;
    // A multiset, because a set would hide a request that was delivered twice.
    std::multiset<std::string> seen;
    HandlerServer server(
        [&](http::Request& request) {
            {
                // Held only for the insert and released before answering, so that the eight
                // handlers do not queue behind each other's sends.
                std::lock_guard hold(lock);
                seen.insert(request.target());
            }
            request.respond(200, {}, request.target());
        },
        {}, 8);
    constexpr int clients = 16;
    constexpr int per_client = 25;
    std::atomic<int> answered{0};
    std::vector<std::thread> threads;
    for (int c = 0; c < clients; ++c) {
        threads.emplace_back([&, c] {
            // One connection carries all 25 requests of a client, so reuse is tested together with
            // the parallel load.
            RawConnection connection(server.port());
            for (int i = 0; i < per_client; ++i) {
                auto target = "/" + std::to_string(c) + "/" + std::to_string(i);
                // Giving up early leaves the total short, which the count after the join reports.
                if (!connection.send("GET " + target + " HTTP/1.1\r\n\r\n")) return;
                auto response = connection.read_response();
                // The target comes back as the body, so an answer that reached the wrong client is
                // not counted.
                if (response && response->body == target) ++answered;
            }
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(answered.load(), clients * per_client);
    std::lock_guard hold(lock);
    // 16 clients times 25 requests make 400 entries. With each target counted once below, none was
    // lost and none handled twice.
    EXPECT_EQ(seen.size(), static_cast<std::size_t>(clients * per_client));
    for (const auto& target : seen) EXPECT_EQ(seen.count(target), 1u) << target;
}

TEST(HttpConcurrency, RequestsAreAnsweredWhileAsManyHandlersAsCoresAreBlocked) {
    // Only about as many workers as cores take events at once. Handlers that block (a dialog
    // the desktop answers when the user is done) must not leave the server unanswered: the
    // others then take events, and keep taking them while the blocked ones stay blocked.
    cpu_set_t cpus;
    CPU_ZERO(&cpus);
    // Counts the processors this process may use, which can be fewer than the machine has.
    ASSERT_EQ(::sched_getaffinity(0, sizeof cpus, &cpus), 0);
    const int cores = CPU_COUNT(&cpus);
    // These four are declared before the server, so they are destroyed after it; its handlers hold
    // references to them.
    std::mutex lock;
    std::condition_variable changed;
    int blocked = 0;
    bool released = false;
    HandlerServer server(
        [&](http::Request& request) {
            if (request.target() == "/block") {
                std::unique_lock hold(lock);
                ++blocked;
                changed.notify_all();
                // The time limit lets the handler end even if an ASSERT leaves the test before
                // released is set.
                changed.wait_for(hold, std::chrono::seconds(30), [&] { return released; });
            }
            request.respond(200, {}, request.target());
        },
        {}, static_cast<unsigned>(cores) + 4);
    std::vector<std::unique_ptr<RawConnection>> blockers;
    for (int i = 0; i < cores; ++i) {
        blockers.push_back(std::make_unique<RawConnection>(server.port()));
        ASSERT_TRUE(blockers.back()->send("GET /block HTTP/1.1\r\n\r\n"));
    }
    {
        std::unique_lock hold(lock);
        // Waits until every blocking request is inside its handler. Otherwise the quick requests
        // could be served by threads that are merely not blocked yet.
        ASSERT_TRUE(
            changed.wait_for(hold, std::chrono::seconds(10), [&] { return blocked == cores; }));
    }
    // Only four threads are left over, so forty requests make them take events again and again,
    // not just once.
    for (int i = 0; i < 40; ++i) {
        auto response = raw_exchange(server.port(), "GET /quick HTTP/1.1\r\n\r\n");
        ASSERT_TRUE(response) << "request " << i;
        EXPECT_EQ(response->body, "/quick");
    }
    {
        // Changed under the lock, so a handler between testing the condition and going to sleep
        // cannot miss the wake-up.
        std::lock_guard hold(lock);
        released = true;
    }
    changed.notify_all();
    for (auto& blocker : blockers) {
        auto response = blocker->read_response();
        ASSERT_TRUE(response);
        EXPECT_EQ(response->body, "/block");
    }
}

TEST(HttpConcurrency, StopWakesEveryReceiver) {
    auto server = http::Server::listen("127.0.0.1", 0);
    ASSERT_TRUE(server);
    std::atomic<int> woke{0};
    std::vector<std::thread> receivers;
    for (int i = 0; i < 6; ++i) {
        // Each thread keeps its own copy of the server handle.
        receivers.emplace_back([&, s = *server] {
            // An empty result means stopped. A thread that gets here only after stop() also
            // receives one, as the later call below shows, so the test needs no wait for the
            // threads to be ready.
            if (!s->receive()) ++woke;
        });
    }
    RawConnection idle((*server)->port());
    (*server)->stop();
    // A receiver that was not woken would make this join hang.
    for (auto& thread : receivers) thread.join();
    EXPECT_EQ(woke.load(), 6);
    EXPECT_FALSE((*server)->receive());
    EXPECT_TRUE(idle.closed_by_peer());
}

}  // namespace
}  // namespace kestrane::test
