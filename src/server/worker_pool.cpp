#include <exception>
#include <optional>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>

#include "server/dispatch.hpp"
#include "server/listener.hpp"

namespace kestrane::server {

namespace {

constexpr std::string_view relay_prefix = "/__desktop/llm/";

bool is_relay_target(std::string_view raw_target) {
    return raw_target.starts_with(relay_prefix);
}

// A handler that throws has still answered: the request it consumed sends 500 as it goes.
void dispatch_guarded(ServerContext& context, http::Request request) {
    try {
        dispatch_request(context, std::move(request));
    } catch (...) {
    }
}

// Streamed assistant answers can take minutes; each runs on a thread of its own so that it
// never holds a worker.
void start_relay_thread(const std::shared_ptr<ServerContext>& context, http::Request request) {
    auto held = std::make_shared<std::optional<http::Request>>(std::move(request));
    try {
        std::thread([held, context] {
            auto request = std::move(**held);
            held->reset();
            dispatch_guarded(*context, std::move(request));
        }).detach();
    } catch (...) {
        if (*held) (*held)->respond(500, {}, {});
    }
}

}  // namespace

void run_worker(std::shared_ptr<http::Server> server, std::shared_ptr<ServerContext> context) {
    for (;;) {
        std::optional<http::Request> request;
        try {
            request = server->receive();
        } catch (...) {
        }
        if (!request) return;
        if (is_relay_target(request->target())) {
            start_relay_thread(context, std::move(*request));
        } else {
            dispatch_guarded(*context, std::move(*request));
        }
    }
}

bool start_workers(std::shared_ptr<http::Server> server, std::shared_ptr<ServerContext> context,
                   unsigned count) {
    for (unsigned i = 0; i < count; ++i) {
        try {
            std::thread(run_worker, server, context).detach();
        } catch (const std::system_error&) {
            return false;
        }
    }
    return true;
}

}  // namespace kestrane::server
