// How the service's answer reaches the page: head, chunks, and the ends of a stream.
#include <atomic>
#include <map>

#include "relay_support.hpp"

namespace kestrane::test {
namespace {

// Tests compare the head as raw text, so the order and spelling here matter. These lines stand
// between Content-Type and the optional request-id.
constexpr std::string_view fixed_head_lines =
    "Cache-Control: no-store\r\nX-Content-Type-Options: nosniff\r\nTransfer-Encoding: chunked\r\n";

// Heads are compared whole, so a header let through by mistake fails the test just as a missing
// one does. The cases fix three rules: a missing Content-Type becomes application/json, any reason
// other than that of 200 reads "Error" in these answers, and of the other service headers only
// request-id is passed on.
TEST_F(RelayTest, HeadCarriesStatusReasonTypeAndRequestIdOnly) {
    struct Case {
        std::string path;
        std::string service_answer;
        std::string page_head;
    };
    const Case cases[] = {
        {"/plain", http_answer(200, {}, "{\"ok\":1}"),
         "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n" + std::string(fixed_head_lines) +
             "\r\n"},
        {"/limited",
         http_answer(429,
                     {{"Content-Type", "application/json"},
                      {"Retry-After", "30"},
                      {"Set-Cookie", "a=b"},
                      {"anthropic-ratelimit-requests-remaining", "0"},
                      {"request-id", "req_42"}},
                     "{\"ok\":1}"),
         "HTTP/1.1 429 Error\r\nContent-Type: application/json\r\n" +
             std::string(fixed_head_lines) + "request-id: req_42\r\n\r\n"},
        {"/created",
         http_answer(201, {{"content-type", "text/plain; charset=utf-8"}}, "{\"ok\":1}"),
         "HTTP/1.1 201 Error\r\nContent-Type: text/plain; charset=utf-8\r\n" +
             std::string(fixed_head_lines) + "\r\n"},
    };
    std::map<std::string, std::string> answers;
    // Filled before the fake service starts, since its handler looks the answers up by reference.
    // The key is the path without /__desktop/llm, because the relay strips that prefix:
    // /__desktop/llm/limited reaches the service as /limited.
    for (const auto& c : cases) answers[c.path] = c.service_answer;
    auto upstream = FakeUpstream::start([&](const ReceivedRequest& r, UpstreamConnection& c) {
        (void)c.write(answers.at(r.target));
    });
    ASSERT_TRUE(upstream);
    use_custom(*upstream);
    start();

    for (const auto& c : cases) {
        auto answer = exchange("POST", "/__desktop/llm" + c.path, "", "{}");
        ASSERT_TRUE(answer) << c.path;
        EXPECT_EQ(answer->raw_head, c.page_head);
        EXPECT_EQ(answer->body, "{\"ok\":1}");
    }
}

// The fault guarded here: a page that asked to close got "Connection: close" in the head, which
// the template does not have. The head is the template byte for byte whatever the page asked;
// when the connection cannot carry another request it simply closes after the last chunk.
TEST_F(RelayTest, StreamedAnswerIsTheTemplateByteForByteThenClosesWhenAsked) {
    auto upstream = FakeUpstream::start([](const ReceivedRequest&, UpstreamConnection& c) {
        (void)c.write(http_answer(200, {{"Content-Type", "text/event-stream"}}, "data: 1\n\n"));
    });
    ASSERT_TRUE(upstream);
    use_custom(*upstream);
    start();
    // The event is 9 bytes long, counting both line feeds, hence the chunk size 9; the zero chunk
    // then ends the answer.
    const std::string whole = "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\n" +
                              std::string(fixed_head_lines) + "\r\n9\r\ndata: 1\n\n\r\n0\r\n\r\n";
    struct Case {
        const char* name;
        std::string extra;
        bool closes;
    };
    const Case cases[] = {
        {"kept alive", "", false},
        {"the page asks to close", "Connection: close\r\n", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case opens its own connection, so the one that closes cannot affect the other.
        RawConnection page(server_->port());
        ASSERT_TRUE(page.send(page_request("POST", "/__desktop/llm/v1", c.extra, "{}")));
        ASSERT_TRUE(page.wait_for_bytes("0\r\n\r\n"));
        EXPECT_EQ(page.pending(), whole);
        // Closing is given up to 10 s to happen. Staying open can only be shown by waiting, so 300
        // ms without a close counts as kept alive.
        EXPECT_EQ(page.closed_by_peer(c.closes ? 10s : 300ms), c.closes);
    }
}

TEST_F(RelayTest, PiecesBecomeChunksOfAtMost16384Bytes) {
    // Three times the largest chunk, so 49,152 bytes that the relay has to divide; the tail brings
    // the body to 49,407.
    const std::string full(3 * 16384, 'f');
    const std::string tail(255, 't');
    auto upstream = FakeUpstream::start([&](const ReceivedRequest&, UpstreamConnection& c) {
        (void)c.write(
            http_head(200, {{"Content-Length", std::to_string(full.size() + tail.size())}}));
        (void)c.write(full);
        // The pause keeps the tail from being read together with the last of the full data;
        // without it the 255 bytes might not get a chunk of their own.
        c.pause(std::chrono::milliseconds(200));
        (void)c.write(tail);
    });
    ASSERT_TRUE(upstream);
    use_custom(*upstream);
    start();

    auto answer = exchange("POST", "/__desktop/llm/v1/messages", "", "{}");
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->body, full + tail);
    // Three full chunks, the tail and the closing zero chunk make five. There may be more, as data
    // can arrive in smaller pieces. This also keeps the index from the end below in range.
    ASSERT_GE(answer->chunk_sizes.size(), 5u);
    // Sizes are kept as the hexadecimal text on the wire: "4000" is 16384 and "ff" is 255.
    for (const auto& size : answer->chunk_sizes) EXPECT_LE(std::stoul(size, nullptr, 16), 16384u);
    EXPECT_NE(std::ranges::find(answer->chunk_sizes, "4000"), answer->chunk_sizes.end());
    EXPECT_EQ(answer->chunk_sizes[answer->chunk_sizes.size() - 2], "ff");
    EXPECT_EQ(answer->chunk_sizes.back(), "0");
}

TEST_F(RelayTest, EachPieceIsPassedOnBeforeTheNextArrives) {
    // The service sends its second piece only after the page has seen the first: a relay that
    // gathered the answer would never finish.
    std::atomic<bool> page_saw_first = false;
    auto upstream = FakeUpstream::start([&](const ReceivedRequest&, UpstreamConnection& c) {
        (void)c.write(http_head(200, {{"Transfer-Encoding", "chunked"}}) + "6\r\nfirst!\r\n");
        // Holds the second piece back until the test has read the first, so the two cannot reach
        // the relay together.
        eventually([&] { return page_saw_first.load(); });
        (void)c.write("6\r\nsecond\r\n0\r\n\r\n");
    });
    ASSERT_TRUE(upstream);
    use_custom(*upstream);
    start();

    PageSocket page(server_->port());
    ASSERT_TRUE(page.send(page_request("POST", "/__desktop/llm/v1/messages", "", "{}")));
    ASSERT_TRUE(page.read_until("6\r\nfirst!\r\n"));
    // Must stay behind the read above: set any earlier, it would let the service send both pieces
    // at once, and a gathering relay could pass.
    page_saw_first = true;
    ASSERT_TRUE(page.read_until("6\r\nsecond\r\n0\r\n\r\n"));
}

TEST_F(RelayTest, AnswersWithoutBodyLeaveTheConnectionReusable) {
    auto upstream = FakeUpstream::start([](const ReceivedRequest& r, UpstreamConnection& c) {
        if (r.target == "/empty") (void)c.write(http_answer(200, {{"request-id", "r1"}}, ""));
        if (r.target == "/nothing") (void)c.write(http_head(204, {}));
        // Announces 99 bytes that never follow, as is right for HEAD. A relay that waited for them
        // would hang here.
        if (r.target == "/head") (void)c.write(http_head(200, {{"Content-Length", "99"}}));
        if (r.target == "/next") (void)c.write(http_answer(200, {}, "next"));
    });
    ASSERT_TRUE(upstream);
    use_custom(*upstream);
    start();

    // All four requests go over this one connection, so any byte too many after one answer spoils
    // the reading of the next.
    RawConnection page(server_->port());
    ASSERT_TRUE(page.connected());

    ASSERT_TRUE(page.send(page_request("POST", "/__desktop/llm/empty", "", "{}")));
    auto empty = page.read_response();
    ASSERT_TRUE(empty);
    EXPECT_EQ(empty->raw_head, "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n" +
                                   std::string(fixed_head_lines) + "request-id: r1\r\n\r\n");
    // An empty body on a POST is still chunked, with the zero chunk alone. That sets it apart from
    // the HEAD and 204 answers below.
    EXPECT_EQ(empty->chunk_sizes, std::vector<std::string>{"0"});

    // The answer to HEAD and a 204 end with the head: a last chunk would be read as the start
    // of the next answer.
    ASSERT_TRUE(page.send(page_request("HEAD", "/__desktop/llm/head")));
    // The argument tells the reader to expect a head and no body; the 204 below is read the same
    // way.
    auto head = page.read_response(true);
    ASSERT_TRUE(head);
    EXPECT_EQ(head->status, 200u);
    ASSERT_TRUE(page.send(page_request("POST", "/__desktop/llm/nothing", "", "{}")));
    auto nothing = page.read_response(true);
    ASSERT_TRUE(nothing);
    EXPECT_EQ(nothing->status, 204u);

    ASSERT_TRUE(page.send(page_request("POST", "/__desktop/llm/next", "", "{}")));
    auto next = page.read_response();
    ASSERT_TRUE(next);
    EXPECT_EQ(next->status, 200u);
    EXPECT_EQ(next->body, "next");
    EXPECT_TRUE(page.pending().empty());

    auto received = upstream->requests();
    ASSERT_EQ(received.size(), 4u);
    // The second request reached the service as HEAD and was not turned into a GET.
    EXPECT_EQ(received[1].method, "HEAD");
}

TEST_F(RelayTest, ServiceBreakingOffEndsTheAnswerNormally) {
    auto upstream = FakeUpstream::start([](const ReceivedRequest& r, UpstreamConnection& c) {
        if (r.target == "/next") {
            (void)c.write(http_answer(200, {}, "next"));
            return;
        }
        (void)c.write(http_head(200, {{"Content-Length", "1000"}}) + std::string(100, 'p'));
        // Closes after 100 of the 1000 bytes announced, so the relay finds the break with its own
        // 200 head already due to the page.
        c.close();
    });
    ASSERT_TRUE(upstream);
    use_custom(*upstream);
    start();

    RawConnection page(server_->port());
    ASSERT_TRUE(page.send(page_request("POST", "/__desktop/llm/v1/messages", "", "{}")));
    auto broken = page.read_response();
    ASSERT_TRUE(broken);
    EXPECT_EQ(broken->status, 200u);
    EXPECT_EQ(broken->body, std::string(100, 'p'));
    // Hexadecimal 64 is the 100 bytes received. The zero chunk follows as usual, so the framing
    // alone does not tell the page that the answer was cut short.
    EXPECT_EQ(broken->chunk_sizes, (std::vector<std::string>{"64", "0"}));

    // Sent on the same connection: because the broken answer was properly ended, the next one can
    // follow it.
    ASSERT_TRUE(page.send(page_request("POST", "/__desktop/llm/next", "", "{}")));
    auto next = page.read_response();
    ASSERT_TRUE(next);
    EXPECT_EQ(next->body, "next");
}

TEST_F(RelayTest, PageGoingAwayStopsTheServiceRead) {
    std::atomic<bool> service_write_failed = false;
    auto upstream = FakeUpstream::start([&](const ReceivedRequest&, UpstreamConnection& c) {
        if (!c.write(http_head(200, {{"Transfer-Encoding", "chunked"}}))) return;
        const std::string piece = "4000\r\n" + std::string(16384, 's') + "\r\n";
        // The count only keeps the loop finite. At 16,384 bytes of data a piece it comes to about
        // 1.6 GB, so the writes are still going on when the page leaves.
        for (int i = 0; i < 100000; ++i) {
            // A failed write is how the service notices that the relay has stopped reading and
            // dropped the connection.
            if (!c.write(piece)) {
                service_write_failed = true;
                return;
            }
        }
    });
    ASSERT_TRUE(upstream);
    use_custom(*upstream);
    start();

    {
        PageSocket page(server_->port());
        ASSERT_TRUE(page.send(page_request("POST", "/__desktop/llm/v1/messages", "", "{}")));
        // The first bytes of chunk data show that the relay is in the middle of the stream.
        // Leaving the block then closes the page's socket.
        ASSERT_TRUE(page.read_until("\r\nssss"));
    }
    EXPECT_TRUE(eventually([&] { return service_write_failed.load(); }, std::chrono::seconds(20)));
}

}  // namespace
}  // namespace kestrane::test
