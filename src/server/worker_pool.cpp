#include "server/worker_pool.hpp"

#include <atomic>
#include <exception>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>

#include "base/counted_seat.hpp"
#include "server/dispatch.hpp"

namespace kestrane::server {

namespace {

// The seats of the relay threads running, one held by each for as long as it runs.
std::atomic<unsigned> relay_threads{0};

// A handler that throws has still answered: the request it consumed sends 500 as it goes.
void dispatch_guarded(ServerContext& context, http::Request request, const RouteDecision& decision,
                      ThreadCapacity capacity) {
    try {
        dispatch_request(context, std::move(request), decision, capacity);
    } catch (...) {
    }
}

// Streamed answers (the assistant's) can take minutes; each runs on a thread of its own so that
// it never holds a worker. Past the cap the route's busy answer goes out, so that a flood of
// requests cannot exhaust the process's threads (and with them the key store's).
void start_own_thread(const std::shared_ptr<ServerContext>& context, http::Request request,
                      RouteDecision decision) {
    auto seat = base::CountedSeat::take(relay_threads, max_relay_threads);
    if (!seat) {
        dispatch_guarded(*context, std::move(request), decision, ThreadCapacity::exhausted);
        return;
    }
    struct Held {
        std::optional<http::Request> request;
        RouteDecision decision;
        base::CountedSeat seat;
    };
    auto held = std::make_shared<Held>(std::move(request), std::move(decision), std::move(*seat));
    try {
        std::thread([held, context] {
            auto request = std::move(*held->request);
            held->request.reset();
            dispatch_guarded(*context, std::move(request), held->decision,
                             ThreadCapacity::available);
        }).detach();
    } catch (...) {
        if (held->request) held->request->respond(500, {}, {});
    }
}

}  // namespace

unsigned running_relay_threads() {
    return relay_threads.load();
}

void run_worker(std::shared_ptr<http::Server> server, std::shared_ptr<ServerContext> context) {
    for (;;) {
        std::optional<http::Request> request;
        try {
            request = server->receive();
        } catch (...) {
        }
        if (!request) return;
        RouteDecision decision = route_request(head_of(*request), context->port);
        if (decision.own_thread) {
            start_own_thread(context, std::move(*request), std::move(decision));
        } else {
            dispatch_guarded(*context, std::move(*request), decision, ThreadCapacity::available);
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
