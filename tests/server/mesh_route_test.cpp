// The desktop's STEP route: who may use it, the helper's stream passed on chunked, and the
// sandbox the helper runs in (seen from inside by a probe that stands in for it).
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "base/mesh_records.hpp"
#include "server/mesh_route.hpp"
#include "server/worker_pool.hpp"
#include "support/raw_client.hpp"
#include "support/test_server.hpp"

namespace kestrane::test {
namespace {

using namespace std::chrono_literals;
using Headers = std::vector<std::pair<std::string, std::string>>;

// One record cut out of the stream. The payload is a copy without the eight header bytes before it
// or the padding behind it, so it does not depend on the stream it came from.
struct Record {
    base::MeshRecord kind;
    std::string payload;
};

// The records of a whole stream; empty when it does not begin with the magic.
std::vector<Record> records_of(std::string_view stream) {
    std::vector<Record> records;
    if (!stream.starts_with(base::mesh_stream_magic)) return records;
    std::size_t at = base::mesh_stream_magic.size();
    // Reads four bytes, lowest first: going from the last byte down, 01 02 00 00 becomes 0x0201,
    // which is 513. It checks no bounds itself; the loop below calls it only when eight bytes are
    // left.
    const auto u32 = [&](std::size_t from) {
        std::uint32_t value = 0;
        for (int i = 3; i >= 0; --i)
            value = value << 8 | static_cast<unsigned char>(stream[from + i]);
        return value;
    };
    // A tail too short for a header is dropped without a word. A payload cut off by the end of the
    // stream is kept as far as it goes, because substr clamps the length.
    while (at + 8 <= stream.size()) {
        const auto kind = static_cast<base::MeshRecord>(u32(at));
        const std::uint32_t length = u32(at + 4);
        records.push_back({kind, std::string(stream.substr(at + 8, length))});
        // Payloads are padded to a multiple of four, and the length does not count the padding: a
        // length of 5 takes 8 bytes, so the next header is 16 bytes on; a length of 8 needs none.
        at += 8 + (length + 3) / 4 * 4;
    }
    return records;
}

// A file that cannot be opened gives an empty string, not an error, so a wrong path shows up only
// in what the caller checks afterwards.
std::string file_text(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The server is null until a test calls start() or sets server_ itself. request() and send()
// dereference it, so one of the two must come first.
class MeshRoute : public ::testing::Test {
  protected:
    // The address space is a parameter so that a test can make the helper run out of memory; the
    // others keep the server's own limit.
    void start(const std::string& program,
               std::uint64_t address_space = server::mesh_address_space) {
        TestServerOptions options;
        options.files = {{"/3d/index.html", "<h1>3d</h1>", false}};
        options.manifest.products = {"3d"};
        options.mesh_helper =
            server::MeshHelper{program, {address_space, std::chrono::seconds(60)}};
        server_ = TestServer::start(std::move(options));
        ASSERT_NE(server_, nullptr);
    }

    [[nodiscard]] std::string request(std::string_view method, const Headers& headers,
                                      std::string_view body = {}, bool with_body = true) const {
        std::string bytes = std::string(method) +
                            " /__desktop/mesh HTTP/1.1\r\nHost: " + server_->host_header() + "\r\n";
        for (const auto& [name, value] : headers) bytes += name + ": " + value + "\r\n";
        // A POST with an empty body still announces a length of 0.
        if (with_body) bytes += "Content-Length: " + std::to_string(body.size()) + "\r\n";
        bytes += "\r\n";
        bytes += body;
        return bytes;
    }

    [[nodiscard]] RawResponse send(std::string_view method, std::string_view body = {},
                                   const Headers& headers = {
                                       {"x-desktop-token", test_token}}) const {
        auto response =
            raw_exchange(server_->port(), request(method, headers, body, method == "POST"));
        // A fatal assertion cannot be used in a function that returns a value, so the failure is
        // recorded and an empty response handed back for the caller's own checks.
        if (!response) {
            ADD_FAILURE() << "no answer";
            return {};
        }
        return *response;
    }

    // The probe's report on what its sandbox left it.
    [[nodiscard]] nlohmann::json probe_report() const {
        // The body is what tells the probe its task: "report" here, "wait" in the test where the
        // page goes away.
        const auto response = send("POST", "report");
        EXPECT_EQ(response.status, 200u);
        const auto records = records_of(response.body);
        EXPECT_EQ(records.size(), 2u);
        // The check above does not stop the function, so this return keeps the indexing below
        // within the two records expected: the report and the end.
        if (records.size() != 2) return {};
        EXPECT_EQ(records[1].kind, base::MeshRecord::end);
        return nlohmann::json::parse(records[0].payload);
    }

    std::unique_ptr<TestServer> server_;
};

TEST_F(MeshRoute, OnlyTheOwnPageWithItsTokenMayUseIt) {
    start(KESTRANE_MESH_PROBE);
    // Holds the port the server really got, so it can be built only after start().
    const std::string own = "http://127.0.0.1:" + std::to_string(server_->port());
    struct Case {
        const char* name;
        Headers headers;
        bool allowed;
    } cases[] = {
        {"token", {{"x-desktop-token", test_token}}, true},
        {"token and own origin", {{"x-desktop-token", test_token}, {"Origin", own}}, true},
        {"no token", {}, false},
        {"wrong token", {{"x-desktop-token", std::string(48, '0')}}, false},
        {"own origin without token", {{"Origin", own}}, false},
        {"foreign origin",
         {{"x-desktop-token", test_token}, {"Origin", "http://model.invalid"}},
         false},
    };
    // The table shows that neither check stands in for the other: the page's own origin does not
    // replace the token, and a good token does not excuse a foreign origin. A request with the
    // token and no Origin at all is let in.
    for (const auto& c : cases) {
        for (const char* method : {"GET", "POST"}) {
            SCOPED_TRACE(std::string(c.name) + " " + method);
            const auto response = send(method, "report", c.headers);
            if (!c.allowed) {
                EXPECT_EQ(response.status, 403u);
                EXPECT_EQ(response.body, R"({"error":"not allowed"})");
            } else if (std::string_view(method) == "GET") {
                EXPECT_EQ(response.status, 200u);
                const auto answer = nlohmann::json::parse(response.body);
                EXPECT_EQ(answer["reads"], nlohmann::json({"step", "stp"}));
                // Compared with the server's constant, the same one that the test of an oversized
                // file exceeds by one byte.
                EXPECT_EQ(answer["limit"], server::mesh_body_limit);
            } else {
                EXPECT_EQ(response.status, 200u);
                EXPECT_TRUE(response.chunked);
                EXPECT_EQ(response.header("Content-Type"), "application/octet-stream");
            }
        }
    }
}

// The product is there as in start() and the token is right, so the missing helper alone accounts
// for the 404.
TEST_F(MeshRoute, WithoutTheHelperTheRouteSaysItIsNotThere) {
    TestServerOptions options;
    options.manifest.products = {"3d"};
    server_ = TestServer::start(std::move(options));
    ASSERT_NE(server_, nullptr);
    EXPECT_EQ(send("GET").status, 404u);
    EXPECT_EQ(send("POST", "ISO-10303-21;").status, 404u);
}

TEST_F(MeshRoute, AFileAboveTheLimitIsRefusedBeforeItIsSent) {
    start(KESTRANE_MESH_PROBE);
    RawConnection connection(server_->port());
    ASSERT_TRUE(connection.connected());
    // Only the head is sent, announcing one byte more than allowed. A server that waited for the
    // body before judging it would have nothing to answer.
    ASSERT_TRUE(connection.send("POST /__desktop/mesh HTTP/1.1\r\nHost: " + server_->host_header() +
                                "\r\nx-desktop-token: " + test_token + "\r\nContent-Length: " +
                                std::to_string(server::mesh_body_limit + 1) + "\r\n\r\n"));
    const auto response = connection.read_response();
    ASSERT_TRUE(response);
    EXPECT_EQ(response->status, 413u);
    EXPECT_EQ(nlohmann::json::parse(response->body)["error"], "too-large");
}

#ifdef KESTRANE_MESH_HELPER
TEST_F(MeshRoute, TheHelpersStreamArrivesChunkedWithTheTreeThenEachPart) {
    start(KESTRANE_MESH_HELPER);
    const auto response =
        send("POST", file_text(KESTRANE_SOURCE_DIR "/tests/web/fixtures/cube.step"));
    ASSERT_EQ(response.status, 200u);
    EXPECT_TRUE(response.chunked);
    std::vector<base::MeshRecord> kinds;
    // Waiting records are left out so that the comparison does not depend on whether or where they
    // appear.
    for (const auto& record : records_of(response.body))
        if (record.kind != base::MeshRecord::waiting) kinds.push_back(record.kind);
    EXPECT_EQ(kinds, (std::vector<base::MeshRecord>{
                         base::MeshRecord::tree, base::MeshRecord::progress, base::MeshRecord::part,
                         base::MeshRecord::progress, base::MeshRecord::end}));
}

// The helper reads the file whole before the kernel sees it: 300 MB cannot fit in 256 MiB.
TEST_F(MeshRoute, AFileNeedingMoreMemoryThanAllowedEndsInItsErrorAndTheProgramServesOn) {
    // 256 shifted by 20 is 268,435,456 bytes, less than the 300,000,000 filler bytes alone. The
    // filler sits inside a comment of the STEP file.
    start(KESTRANE_MESH_HELPER, std::uint64_t{256} << 20);
    std::string big = "ISO-10303-21;\n/*";
    big.append(300'000'000, 'x');
    big += "*/\nEND-ISO-10303-21;\n";
    const auto response = send("POST", big);
    // The failure does not show in the status: the answer is a 200 whose last record is the error.
    ASSERT_EQ(response.status, 200u);
    const auto records = records_of(response.body);
    ASSERT_FALSE(records.empty());
    EXPECT_EQ(records.back().kind, base::MeshRecord::error);
    EXPECT_EQ(nlohmann::json::parse(records.back().payload)["error"], "memory");
    EXPECT_EQ(send("GET").status, 200u);
    EXPECT_EQ(server::running_mesh_helpers(), 0u);
}
#endif

TEST_F(MeshRoute, TheHelperHasOnlyItsPipesAndNoSocket) {
    start(KESTRANE_MESH_PROBE);
    // As a library of the program might leave one: open, and not marked close-on-exec.
    const int leaked = ::open("/dev/null", O_RDONLY);
    ASSERT_GE(leaked, 0);
    // The extra descriptor has to stay open until the report is back, or the helper would have had
    // nothing to inherit and the check would prove nothing.
    const auto report = probe_report();
    ::close(leaked);
    EXPECT_EQ(report["descriptors"], nlohmann::json({0, 1, 2}));
    EXPECT_EQ(report["socket_errno"], nlohmann::json({EACCES, EACCES, EACCES}));
    // Where the system lets it (as root here, or with user namespaces), it has a network of its
    // own as well, with no way out.
    char own[128] = {};
    // readlink adds no terminator. Leaving out the last byte of the zeroed array guarantees one.
    ASSERT_GT(::readlink("/proc/self/ns/net", own, sizeof own - 1), 0);
    if (::geteuid() == 0) {
        EXPECT_NE(report["network"], std::string(own));
    }
}

TEST_F(MeshRoute, ThePageGoingAwayEndsTheHelperOnItsOwnThread) {
    start(KESTRANE_MESH_PROBE);
    int pid = 0;
    {
        // The inner block ends this connection: its destructor is the page going away. The pid is
        // declared outside so that it can still be checked afterwards.
        RawConnection connection(server_->port());
        ASSERT_TRUE(connection.connected());
        ASSERT_TRUE(connection.send(request("POST", {{"x-desktop-token", test_token}}, "wait")));
        ASSERT_TRUE(connection.wait_for_bytes("\"pid\""));
        const std::string& seen = connection.pending();
        const auto at = seen.find("\"pid\":");
        // The search text "pid": with its quotes and colon is 6 characters long, so the number
        // starts right behind it; stoi stops at the first character that is not a digit.
        pid = std::stoi(seen.substr(at + 6));
        EXPECT_EQ(server::running_mesh_helpers(), 1u);
        EXPECT_EQ(server::running_relay_threads(), 1u);  // a thread of its own, not a worker
        EXPECT_EQ(send("GET").status, 200u);             // the workers serve on meanwhile
    }
    // One deadline serves both loops below, so together they wait about ten seconds at most.
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    // Signal 0 sends nothing and only asks whether the process exists. A child that has ended but
    // has not been waited for still counts as existing, so leaving this loop early also shows that
    // it was reaped.
    while (::kill(pid, 0) == 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(20ms);
    // Asked afresh because the next line reads errno, which must come from this call and not from
    // the sleep.
    EXPECT_EQ(::kill(pid, 0), -1) << "the helper was left running";
    EXPECT_EQ(errno, ESRCH);
    // The process can be gone a moment before the server's count drops, so the count gets time as
    // well.
    while (server::running_mesh_helpers() != 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(20ms);
    EXPECT_EQ(server::running_mesh_helpers(), 0u);
}

}  // namespace
}  // namespace kestrane::test
