// The listener and the 24 workers on a package, without a window, for load tests by hand:
//   kestrane-bench-server --pak FILE [--port N]
// Prints "port N" once it serves; stops at SIGINT or SIGTERM (Ctrl+C on Windows).
#include <array>
#include <cstdint>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <string>
#include <string_view>

#include "pak/package.hpp"
#include "server/context.hpp"
#include "server/listener.hpp"
#include "server/static_files.hpp"
#include "server/worker_pool.hpp"
#include "stop_request.hpp"

// The exit status tells a calling script what went wrong: 2 for bad arguments or a package that
// does not open, 3 when the port cannot be bound, 1 when the workers do not start, 0 after a stop
// request.
int main(int argc, char** argv) {
    using namespace kestrane;
    std::string pak_path;
    std::uint16_t port = 0;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        // An option given last, without its value, fails the i + 1 < argc test and ends in the
        // usage branch.
        if (arg == "--pak" && i + 1 < argc) {
            pak_path = argv[++i];
        } else if (arg == "--port" && i + 1 < argc) {
            port = static_cast<std::uint16_t>(std::atoi(argv[++i]));
        } else {
            std::cerr << "usage: kestrane-bench-server --pak FILE [--port N]\n";
            return 2;
        }
    }
    auto package = pak::open_package(pak_path);
    if (!package) {
        std::cerr << "kestrane-bench-server: " << package.error().message << '\n';
        return 2;
    }
    // One candidate means that a taken port is an error, not a reason to try the next. Without
    // --port it is 0, so the real number is read back from the server.
    const std::array<std::uint16_t, 1> candidates{port};
    auto server = server::bind_local_server(candidates);
    if (!server) {
        std::cerr << "kestrane-bench-server: cannot bind 127.0.0.1\n";
        return 3;
    }
    auto context = std::make_shared<server::ServerContext>();
    context->package = std::move(*package);
    // The local package has been moved from by now, so the answers have to be prepared from the
    // one in the context.
    context->static_answers = server::prepare_static_answers(context->package);
    context->token = std::string(48, '0');
    context->port = server->port();

    hold_stop_requests();
    if (!server::start_workers(server, context)) {
        std::cerr << "kestrane-bench-server: cannot start the workers\n";
        return 1;
    }
    // std::endl also flushes, so a script reading this through a pipe gets the port before main
    // blocks.
    std::cout << "port " << server->port() << std::endl;
    wait_for_stop_request();
    return 0;
}
