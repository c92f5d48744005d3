#pragma once
// What the relay tests share: a server in-process, settings in a private data folder, the key in
// a private keyring, and requests written by hand.
#include <atomic>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "http/client.hpp"
#include "server/key_store.hpp"
#include "support/fake_upstream.hpp"
#include "support/private_keyring.hpp"
#include "support/raw_client.hpp"
#include "support/temp_dir.hpp"
#include "support/test_server.hpp"

namespace kestrane::test {

inline constexpr std::string_view relay_key = "sk-relay-test-key";

class RelayTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { use_private_keyring(); }

    void SetUp() override { ::setenv("XDG_CONFIG_HOME", config_.path().c_str(), 1); }

    void write_settings(std::string_view provider, std::string_view custom_url = "",
                        std::string_view custom_model = "") {
        nlohmann::json settings = {{"provider", provider},
                                   {"model", "sonnet"},
                                   {"custom_url", custom_url},
                                   {"custom_model", custom_model}};
        config_.write("Kestrane/assistant.json", settings.dump(2));
    }

    void use_custom(const FakeUpstream& upstream, std::string_view custom_model = "") {
        write_settings("custom", upstream.base_url(), custom_model);
        ASSERT_TRUE(server::store_assistant_key("custom", relay_key));
    }

    TestServer& start(bool offline_test = false, std::shared_ptr<http::Agent> agent = nullptr) {
        if (!agent) {
            auto made = http::create_http_agent();
            EXPECT_TRUE(made);
            if (made) agent = *made;
        }
        server_ =
            TestServer::start(TestServerOptions{.files = {{"/app/index.html", "<p>app</p>", {}}},
                                                .manifest = {},
                                                .offline_test = offline_test,
                                                .token = test_token,
                                                .http_agent = agent,
                                                .workers = 4});
        EXPECT_TRUE(server_);
        return *server_;
    }

    // A page request to the relay with the token; extra holds whole header lines.
    [[nodiscard]] std::string page_request(std::string_view method, std::string_view target,
                                           std::string_view extra = "",
                                           std::string_view body = "") const {
        std::string text = std::string(method) + " " + std::string(target) +
                           " HTTP/1.1\r\nHost: " + server_->host_header() +
                           "\r\nx-desktop-token: " + test_token + "\r\n";
        text += extra;
        if (!body.empty() || method == "POST") {
            text += "Content-Length: " + std::to_string(body.size()) + "\r\n";
        }
        text += "\r\n";
        text += body;
        return text;
    }

    [[nodiscard]] std::optional<RawResponse> exchange(std::string_view method,
                                                      std::string_view target,
                                                      std::string_view extra = "",
                                                      std::string_view body = "") const {
        return raw_exchange(server_->port(), page_request(method, target, extra, body),
                            method == "HEAD");
    }

    [[nodiscard]] std::string attempt_log() const {
        return read_file(server_->folder() / "net-attempts.log");
    }

    TempDir config_;
    std::unique_ptr<TestServer> server_;
};

// Relay tests against a model service that starts every answer with the chunk "first" and then
// holds it open until release is set; the settings name that service.
class HeldRelayTest : public RelayTest {
  protected:
    void SetUp() override;

    // With each of streams holding a relay answer open, a page is still served; once release is
    // set, every stream's answer ends with the body "first".
    void expect_page_served_then_streams_end(std::vector<std::unique_ptr<RawConnection>>& streams);

    std::atomic<bool> release{false};
    std::unique_ptr<FakeUpstream> upstream;
};

// A page connection read piece by piece, for tests that act in the middle of an answer.
class PageSocket {
  public:
    explicit PageSocket(std::uint16_t port);
    ~PageSocket();
    PageSocket(const PageSocket&) = delete;
    PageSocket& operator=(const PageSocket&) = delete;

    bool send(std::string_view bytes);
    // Reads until everything received so far contains text; false on close or time-out.
    bool read_until(std::string_view text, std::chrono::milliseconds timeout = 10s);
    [[nodiscard]] const std::string& received() const { return received_; }
    void close();

  private:
    int fd_ = -1;
    std::string received_;
};

// Waits for a condition that another thread makes true; false if it never did.
bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds timeout = 10s);

// The relay's own error answer for a message and type.
[[nodiscard]] inline std::string assistant_error(std::string_view type, std::string_view message) {
    return R"({"error":{"message":")" + std::string(message) + R"(","type":")" + std::string(type) +
           R"("},"type":"error"})";
}

}  // namespace kestrane::test
