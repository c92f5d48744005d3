// A second start's activation token reaches the running window only through the ping.
#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <string>
#include <vector>

#include "shell/activation_handover.hpp"
#include "support/raw_client.hpp"
#include "support/test_server.hpp"

namespace kestrane::server {
namespace {

using namespace std::chrono_literals;

// Runs a test server whose presenter only notes the tokens it is given, so a test sees both
// whether the window would have been presented and with which token. lock_ guards the notes, as
// the presenter may run on a server thread while the test reads them.
class PingActivation : public ::testing::Test {
  protected:
    void SetUp() override {
        test::TestServerOptions options;
        options.files = {{"/desktop/index.html", "<h1>desktop</h1>", false}};
        server_ = test::TestServer::start(std::move(options));
        ASSERT_NE(server_, nullptr);
        // The server is already running here, so its presenter is replaced under the lock that
        // belongs to it.
        std::lock_guard lock(server_->context().presenter.lock);
        server_->context().presenter.value = [this](const std::string& token) {
            std::lock_guard seen(lock_);
            presented_.push_back(token);
        };
    }
    std::vector<std::string> presented() {
        std::lock_guard lock(lock_);
        return presented_;
    }
    // Gives 0, which is no HTTP status, when no answer came; comparing with 0 therefore checks
    // only that the server replied. extra_headers must end each header with its own line break,
    // because the Connection header follows directly.
    unsigned status_of(const std::string& target, const std::string& extra_headers) {
        auto answer = test::raw_exchange(
            server_->port(), "GET " + target + " HTTP/1.1\r\nHost: " + server_->host_header() +
                                 "\r\n" + extra_headers + "Connection: close\r\n\r\n");
        return answer ? answer->status : 0;
    }

    std::unique_ptr<test::TestServer> server_;
    std::mutex lock_;
    std::vector<std::string> presented_;
};

TEST_F(PingActivation, TheSecondStartsTokenPresentsTheWindowOnce) {
    EXPECT_TRUE(shell::hand_over_activation_token(server_->port(), "sway/kestrane-1_TIME42", 2s));
    EXPECT_EQ(presented(), (std::vector<std::string>{"sway/kestrane-1_TIME42"}));
}

// Only the ping presents the window, only with a token of the desktop's form, and a ping
// without one (every probe of a second start) leaves the window where it is.
TEST_F(PingActivation, NothingButAValidTokenOnThePingPresents) {
    EXPECT_EQ(status_of("/__desktop/ping", ""), 200u);
    EXPECT_EQ(status_of("/__desktop/ping", "X-Activation-Token: two words\r\n"), 200u);
    // One character over the limit: 513 is ignored here, while 512 is presented at the end of this
    // test. The ping still answers 200, so the sender is not told that its token was dropped.
    EXPECT_EQ(status_of("/__desktop/ping", "X-Activation-Token: " + std::string(513, 'a') + "\r\n"),
              200u);
    EXPECT_EQ(status_of("/__desktop/ping", "X-Activation-Token: caf\xc3\xa9\r\n"), 200u);
    // These tokens are well formed, so only the path can keep them from presenting the window.
    EXPECT_NE(status_of("/__desktop/state", "X-Activation-Token: t1\r\n"), 0u);
    EXPECT_NE(status_of("/desktop/", "X-Activation-Token: t2\r\n"), 0u);
    EXPECT_TRUE(presented().empty());

    // A query after the path and a header name in lower case must make no difference.
    EXPECT_EQ(
        status_of("/__desktop/ping?open", "x-activation-token: " + std::string(512, 'b') + "\r\n"),
        200u);
    EXPECT_EQ(presented(), (std::vector<std::string>{std::string(512, 'b')}));
}

TEST(ActivationToken, TheWaylandTokenWinsOverTheStartupIdAndBadOnesAreSkipped) {
    struct Case {
        const char* name;
        const char* xdg;
        const char* startup;
        std::optional<std::string> token;
    };
    // nullptr stands for an unset variable and "" for one that is set but empty; either way the
    // startup ID is tried next. A token with a space counts as none.
    for (const Case& c : {Case{"wayland", "w-1", "x-1_TIME5", "w-1"},
                          Case{"x11", nullptr, "x-1_TIME5", "x-1_TIME5"},
                          Case{"empty_wayland_token", "", "x-1", "x-1"},
                          Case{"token_with_space", "a b", nullptr, std::nullopt},
                          Case{"none", nullptr, nullptr, std::nullopt}}) {
        auto lookup = [&](const char* name) -> const char* {
            return std::string_view(name) == "XDG_ACTIVATION_TOKEN" ? c.xdg
                   : std::string_view(name) == "DESKTOP_STARTUP_ID" ? c.startup
                                                                    : nullptr;
        };
        EXPECT_EQ(shell::activation_token_from(lookup), c.token) << c.name;
    }
}

}  // namespace
}  // namespace kestrane::server
