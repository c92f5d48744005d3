#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <string>

#include "pak/builder.hpp"
#include "pak/package.hpp"
#include "support/raw_client.hpp"
#include "support/test_server.hpp"

namespace kestrane::server {
namespace {

using test::raw_exchange;
using test::RawResponse;
using test::TestServer;

void append_u64(std::string& out, std::uint64_t value) {
    for (int i = 0; i < 8; ++i) out.push_back(static_cast<char>(value >> (8 * i)));
}

void append_scrambled(std::string& package, std::string bytes) {
    pak::unscramble(bytes, package.size());
    package += bytes;
}

// A package whose index names one good file, one gzip entry whose bytes are no gzip stream, and
// one entry whose region lies far past the end of the file.
std::string damaged_package() {
    std::string package("KSPAK1\0\0", 8);
    package.resize(24, '\0');
    append_scrambled(package, "hi");   // at 24
    append_scrambled(package, "xyz");  // at 26
    const nlohmann::json index = {
        {"files",
         {{"/ok.txt", {24, 2, 0, "ok"}},
          {"/bad.js", {26, 3, 1, "bad"}},
          {"/gone.txt", {1'000'000, 10, 0, "gone"}}}},
        {"rules", nlohmann::json::parse(R"([{"p": "*", "set": [["X-All", "1"]]}])")},
    };
    const std::uint64_t index_offset = package.size();
    const std::string stored_index = pak::gzip_bytes(index.dump());
    append_scrambled(package, stored_index);
    std::string header("KSPAK1\0\0", 8);
    append_u64(header, index_offset);
    append_u64(header, stored_index.size());
    package.replace(0, header.size(), header);
    return package;
}

class UnreadableEntry : public ::testing::Test {
  protected:
    void SetUp() override {
        server_ = TestServer::start({});
        ASSERT_NE(server_, nullptr);
        const auto path = server_->folder() / "damaged.pak";
        std::ofstream(path, std::ios::binary) << damaged_package();
        auto package = pak::open_package(path);
        ASSERT_TRUE(package.has_value()) << package.error().message;
        // No request has been sent yet, so no worker is reading the package.
        server_->context().package = std::move(*package);
    }

    RawResponse get(std::string_view target, std::string_view extra_headers = "") {
        auto response =
            raw_exchange(server_->port(), "GET " + std::string(target) +
                                              " HTTP/1.1\r\nHost: " + server_->host_header() +
                                              "\r\n" + std::string(extra_headers) + "\r\n");
        if (!response) {
            ADD_FAILURE() << "no answer to " << target;
            return {};
        }
        return std::move(*response);
    }

    std::unique_ptr<TestServer> server_;
};

void expect_failure(const RawResponse& response) {
    EXPECT_EQ(response.status, 500u);
    EXPECT_EQ(response.body, "the package could not be read");
    EXPECT_EQ(response.header("Content-Type"), "text/plain; charset=utf-8");
    EXPECT_EQ(response.header("Cache-Control"), "no-store");
    EXPECT_FALSE(response.header("X-All").has_value());
    EXPECT_FALSE(response.header("ETag").has_value());
}

TEST_F(UnreadableEntry, AnswersServerErrorWhileOtherFilesStillLoad) {
    for (int round = 0; round < 2; ++round) {  // a failure leaves nothing behind
        SCOPED_TRACE(round);
        expect_failure(get("/gone.txt"));
        expect_failure(get("/gone.txt", "Range: bytes=0-1\r\n"));
        expect_failure(get("/bad.js"));
        expect_failure(get("/bad.js", "Accept-Encoding: gzip\r\nRange: bytes=0-1\r\n"));
        const RawResponse ok = get("/ok.txt");
        EXPECT_EQ(ok.status, 200u);
        EXPECT_EQ(ok.body, "hi");
    }
}

TEST_F(UnreadableEntry, StoredBytesAndRevalidationNeedNoDecompression) {
    // Sent as stored to a gzip client: the damage shows only when the client unpacks it.
    const RawResponse stored = get("/bad.js", "Accept-Encoding: gzip\r\n");
    EXPECT_EQ(stored.status, 200u);
    EXPECT_EQ(stored.body, "xyz");
    EXPECT_EQ(stored.header("Content-Encoding"), "gzip");

    // A 304 never reads the entry, so even the missing region revalidates.
    const RawResponse unchanged = get("/gone.txt", "If-None-Match: \"gone\"\r\n");
    EXPECT_EQ(unchanged.status, 304u);
    EXPECT_EQ(unchanged.header("ETag"), "\"gone\"");
}

}  // namespace
}  // namespace kestrane::server
