/*
 * Runs an http::Server on a loopback port the system picks and passes its requests to a handler
 * function on several worker threads. A test supplies the handler, or keeps the default one that
 * echoes the request as text, then connects to port() and checks the answer. The workers share the
 * server and each loops on receive() until it yields nothing, which is what stop() brings about
 * before the threads are joined.
 */
#pragma once
// http::Server with a tiny handler loop, for tests of the layer itself.
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "http/server.hpp"

namespace kestrane::test {

using Handler = std::function<void(http::Request&)>;

// "METHOD\nTARGET\nName: value\n...\n" in arrival order.
inline std::string describe(const http::Request& request) {
    std::string text = request.method() + "\n" + request.target() + "\n";
    for (const auto& header : request.headers()) text += header.name + ": " + header.value + "\n";
    return text;
}

// Answers 200 with describe() followed by the body (read up to 1 MiB; 413 beyond).
inline void echo_handler(http::Request& request) {
    auto body = request.read_body(1 << 20);
    if (!body) {
        request.respond(body.error() == http::BodyError::too_large ? 413 : 400, {}, "no body");
        return;
    }
    request.respond(200, {{"Content-Type", "text/plain"}}, describe(request) + "\n" + *body);
}

class HandlerServer {
  public:
    explicit HandlerServer(Handler handler = echo_handler, http::ServerLimits limits = {},
                           unsigned threads = 4) {
        auto server = http::Server::listen("127.0.0.1", 0, limits);
        if (!server) {
            ADD_FAILURE() << "listen: " << server.error().message;
            // server_ stays null and no worker starts: port() then gives 0, and server() must not
            // be called.
            return;
        }
        server_ = *server;
        for (unsigned i = 0; i < threads; ++i) {
            // Each worker has its own copy of the handler, but whatever that captured by reference
            // is shared, so it must stand concurrent calls.
            threads_.emplace_back([server = server_, handler] {
                while (auto request = server->receive()) {
                    try {
                        handler(*request);
                    } catch (...) {
                    }
                }
            });
        }
    }
    ~HandlerServer() {
        // The workers leave their loops only after this, so it must come before the joins.
        if (server_) server_->stop();
        for (auto& thread : threads_) thread.join();
    }
    HandlerServer(const HandlerServer&) = delete;
    HandlerServer& operator=(const HandlerServer&) = delete;

    [[nodiscard]] std::uint16_t port() const { return server_ ? server_->port() : 0; }
    [[nodiscard]] http::Server& server() { return *server_; }

  private:
    std::shared_ptr<http::Server> server_;
    std::vector<std::thread> threads_;
};

}  // namespace kestrane::test
