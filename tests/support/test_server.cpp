/*
 * Builds a package in a temporary folder, opens it and puts it in a shared context with the
 * options, then binds a port and starts workers on both. A test reaches the result over the port
 * or through the context. The destructor stops the server and drops its own references, then waits
 * for the other holders before the folder is removed.
 */
#include "support/test_server.hpp"

#include <array>
#include <chrono>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "pak/package.hpp"
#include "server/listener.hpp"
#include "server/static_files.hpp"
#include "server/worker_pool.hpp"

namespace kestrane::test {

std::unique_ptr<TestServer> TestServer::start(TestServerOptions options) {
    // The constructor is private, so std::make_unique could not reach it.
    std::unique_ptr<TestServer> test(new TestServer());
    auto package_path = test->folder_.write(
        "kestrane.pak", pak::build_package_bytes(std::move(options.files), options.manifest));
    auto package = pak::open_package(package_path);
    if (!package) {
        ADD_FAILURE() << "package does not open: " << package.error().message;
        return nullptr;
    }
    auto context = std::make_shared<server::ServerContext>();
    context->package = std::move(*package);
    if (options.prepare_static_answers) {
        context->static_answers = server::prepare_static_answers(context->package);
    }
    context->token = options.token;
    context->http_agent = options.http_agent;
    context->offline_test = options.offline_test;
    context->mesh_helper = options.mesh_helper;
    if (options.offline_test) {
        context->attempt_log.value = test->folder_.write("net-attempts.log", "");
    }
    const std::array<std::uint16_t, 1> any_port{0};
    test->server_ = server::bind_local_server(any_port);
    if (!test->server_) {
        ADD_FAILURE() << "cannot bind 127.0.0.1";
        return nullptr;
    }
    test->port_ = test->server_->port();
    // The port is known only after the bind, and it goes into the context before any worker is
    // given that context.
    context->port = test->port_;
    // Kept before the workers start, so that when starting them fails the destructor still has
    // both objects to release.
    test->context_ = context;
    if (!server::start_workers(test->server_, context, options.workers)) {
        ADD_FAILURE() << "cannot start the workers";
        return nullptr;
    }
    return test;
}

TestServer::~TestServer() {
    if (!server_) return;
    // Weak pointers show when the last holder is gone without keeping either object alive.
    std::weak_ptr<server::ServerContext> context = context_;
    std::weak_ptr<http::Server> server = server_;
    server_->stop();
    server_.reset();
    context_.reset();
    // Workers and relay threads hold both; wait for them to let go before the folder goes.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while ((!context.expired() || !server.expired()) &&
           std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

std::string TestServer::host_header() const {
    return "127.0.0.1:" + std::to_string(port_);
}

}  // namespace kestrane::test
