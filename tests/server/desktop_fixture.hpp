/*
 * Starts a fresh server for each test, with its settings in a temporary folder, and talks to it in
 * HTTP requests written out by hand, so that tests control the exact headers and their order.
 * request_bytes() builds the text, send() exchanges it for an answer, and the JSON helpers and the
 * file hand-over go through send(). The configuration folder has to be set in the environment
 * before the server starts, as the helpers find their files through it. Stored keys are removed
 * after each test so that none shows up in the next.
 */
#pragma once
// A real server with the token-guarded desktop API, its data folder in a temporary folder, and
// raw requests to it.
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "platform/app_data.hpp"
#include "server/key_store.hpp"
#include "support/raw_client.hpp"
#include "support/temp_dir.hpp"
#include "support/test_server.hpp"

namespace kestrane::test {

using Headers = std::vector<std::pair<std::string, std::string>>;

// Headers a request from the program's own page carries.
inline Headers page_headers() {
    return {{"x-desktop-token", test_token}};
}

class DesktopApi : public ::testing::Test {
  protected:
    void SetUp() override { start_server(false); }
    void TearDown() override {
        // A test that stores a key for a provider not in this list has to remove it itself.
        for (const char* provider : {"anthropic", "deepseek", "custom"}) {
            server::forget_assistant_key(provider);
        }
    }

    void start_server(bool offline_test) {
        // The variable holds for the whole process, so app_data_dir() in the test leads to this
        // same folder.
        ASSERT_EQ(setenv("XDG_CONFIG_HOME", config_.path().c_str(), 1), 0);
        TestServerOptions options;
        options.files = {{"/app/index.html", "<h1>app</h1>", false}};
        options.manifest.products = {"app", "3d"};
        options.manifest.version = "1.2.3";
        options.offline_test = offline_test;
        // Ends the previous server before the next one starts; a plain assignment would have both
        // alive for a moment.
        server_.reset();
        server_ = TestServer::start(std::move(options));
        ASSERT_NE(server_, nullptr);
    }

    [[nodiscard]] std::string request_bytes(std::string_view method, std::string_view target,
                                            const Headers& headers,
                                            std::optional<std::string_view> body = {}) const {
        std::string bytes = std::string(method) + " " + std::string(target) +
                            " HTTP/1.1\r\nHost: " + server_->host_header() + "\r\n";
        for (const auto& [name, value] : headers) bytes += name + ": " + value + "\r\n";
        // An empty body still gets "Content-Length: 0"; only an absent one leaves the header out.
        // The body "{}" gives a length of 2.
        if (body) bytes += "Content-Length: " + std::to_string(body->size()) + "\r\n";
        bytes += "\r\n";
        if (body) bytes += *body;
        return bytes;
    }

    [[nodiscard]] RawResponse send(std::string_view method, std::string_view target,
                                   const Headers& headers = page_headers(),
                                   std::optional<std::string_view> body = {}) const {
        // An answer to HEAD may state a length but brings no body, so the client has to know not
        // to wait for one.
        auto response = raw_exchange(server_->port(), request_bytes(method, target, headers, body),
                                     method == "HEAD");
        if (!response) {
            // ASSERT macros need a void function, so a missing answer is recorded as a failure and
            // the caller goes on with an empty response.
            ADD_FAILURE() << "no answer to " << method << " " << target;
            return {};
        }
        return *response;
    }

    [[nodiscard]] nlohmann::json state() const {
        const auto response = send("GET", "/__desktop/state");
        EXPECT_EQ(response.status, 200u);
        return nlohmann::json::parse(response.body, nullptr, false);
    }

    // The page's settings request; the answer's JSON ("ok" and "state").
    [[nodiscard]] nlohmann::json post_assistant(std::string_view body) const {
        const auto response = send("POST", "/__desktop/assistant", page_headers(), body);
        EXPECT_EQ(response.status, 200u) << response.body;
        return nlohmann::json::parse(response.body, nullptr, false);
    }

    // Hands a file over the way a second start does: open-request.txt, then the "?open" ping.
    void open_request(const std::filesystem::path& file) const {
        std::filesystem::create_directories(platform::app_data_dir());
        config_.write("Kestrane/open-request.txt", file.string());
        // Sent without a token. Tests read the state straight afterwards, so the file has to be
        // pending by the time this is answered.
        const auto response = send("GET", "/__desktop/ping?open", {});
        ASSERT_EQ(response.status, 200u);
    }

    [[nodiscard]] std::filesystem::path settings_file() const {
        return platform::app_data_dir() / "assistant.json";
    }

    [[nodiscard]] static std::optional<std::string> stored_key(std::string_view provider) {
        auto key = server::read_assistant_key(provider);
        if (!key) return std::nullopt;
        // Copied, since the view refers to a key that ends with this function.
        return std::string(key->view());
    }

    // Members are destroyed in reverse order, so the server stops before its folders go.
    TempDir config_;
    TempDir user_files_;
    std::unique_ptr<TestServer> server_;
};

}  // namespace kestrane::test
