#pragma once
// The real listener and workers in-process over a package made on the fly.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "http/server.hpp"
#include "pak/builder.hpp"
#include "server/context.hpp"
#include "support/temp_dir.hpp"

namespace kestrane::test {

inline constexpr const char* test_token = "0123456789abcdef0123456789abcdef0123456789abcdef";

struct TestServerOptions {
    std::vector<pak::BuildInput> files;
    pak::BuildManifest manifest;
    bool offline_test = false;  // also sets attempt_log to an empty net-attempts.log in folder()
    std::string token = test_token;
    std::shared_ptr<http::Agent> http_agent;
    unsigned workers = 24;
    std::optional<server::MeshHelper> mesh_helper{};
    // false: every static answer is worked out from the package's index and rules.
    bool prepare_static_answers = true;
};

class TestServer {
  public:
    // Builds the package, opens it, binds 127.0.0.1 on a port of the system's choice and starts
    // the workers. Null (after a test failure is recorded) when any step fails.
    [[nodiscard]] static std::unique_ptr<TestServer> start(TestServerOptions options);

    ~TestServer();
    TestServer(const TestServer&) = delete;
    TestServer& operator=(const TestServer&) = delete;

    [[nodiscard]] std::uint16_t port() const { return port_; }
    [[nodiscard]] server::ServerContext& context() const { return *context_; }
    [[nodiscard]] const std::shared_ptr<server::ServerContext>& shared_context() const {
        return context_;
    }
    [[nodiscard]] std::string host_header() const;  // "127.0.0.1:PORT"
    // A folder of this server's own (holds the package and, in offline test mode, the log).
    [[nodiscard]] const std::filesystem::path& folder() const { return folder_.path(); }

  private:
    TestServer() = default;

    TempDir folder_;
    std::shared_ptr<http::Server> server_;
    std::shared_ptr<server::ServerContext> context_;
    std::uint16_t port_ = 0;
};

}  // namespace kestrane::test
