// Serves a package over the real listener with the fixed test token, for the browser tests:
//   kestrane-web-test-server --pak FILE [--offline-test] [--mesh-helper PROGRAM]
// Prints one JSON line {"folder": ..., "port": ...} once it serves, and stops when its standard
// input closes, so a test that dies takes the server with it.
#include <cstdio>
#include <iostream>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "http/client.hpp"
#include "pak/package.hpp"
#include "server/mesh_route.hpp"
#include "support/test_server.hpp"

namespace {

using namespace kestrane;

// The test server builds its package from files and a manifest, so the package is read back
// whole: the same files, rules, products and version.
std::expected<test::TestServerOptions, std::string> options_from_package(const std::string& path) {
    auto package = pak::open_package(path);
    if (!package) return std::unexpected(package.error().message);
    test::TestServerOptions options;
    for (const auto& [name, entry] : package->files) {
        auto content = pak::read_file_content(*package, entry);
        if (!content) return std::unexpected(name + ": " + content.error().message);
        options.files.push_back({.path = name, .content = std::move(*content), .gzip = entry.gzip});
    }
    options.manifest.products = package->products;
    options.manifest.version = package->version;
    for (const auto& rule : package->rules) {
        nlohmann::json set = nlohmann::json::array();
        for (const auto& [name, value] : rule.set) set.push_back({name, value});
        options.manifest.rules.push_back(
            {{"p", rule.pattern}, {"unset", rule.unset}, {"set", set}});
    }
    return options;
}

}  // namespace

int main(int argc, char** argv) {
    std::string pak_path;
    bool offline_test = false;
    std::string mesh_helper;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "--pak" && i + 1 < argc) {
            pak_path = argv[++i];
        } else if (arg == "--mesh-helper" && i + 1 < argc) {
            mesh_helper = argv[++i];
        } else if (arg == "--offline-test") {
            offline_test = true;
        } else {
            std::cerr << "usage: kestrane-web-test-server --pak FILE [--offline-test] "
                         "[--mesh-helper PROGRAM]\n";
            return 2;
        }
    }
    if (pak_path.empty()) {
        std::cerr << "kestrane-web-test-server: --pak is missing\n";
        return 2;
    }
    auto options = options_from_package(pak_path);
    if (!options) {
        std::cerr << "kestrane-web-test-server: " << options.error() << '\n';
        return 1;
    }
    auto agent = http::create_http_agent();
    if (!agent) {
        std::cerr << "kestrane-web-test-server: " << agent.error().message << '\n';
        return 1;
    }
    options->http_agent = *agent;
    options->offline_test = offline_test;
    if (!mesh_helper.empty()) {
        options->mesh_helper = server::MeshHelper{
            mesh_helper, {server::mesh_address_space, server::mesh_processor_time}};
    }
    auto server = test::TestServer::start(std::move(*options));
    if (!server) {
        std::cerr << "kestrane-web-test-server: the server did not start\n";
        return 1;
    }
    const nlohmann::json ready = {{"folder", server->folder().string()}, {"port", server->port()}};
    std::cout << ready.dump() << std::endl;
    for (int c = std::getchar(); c != EOF; c = std::getchar()) {
    }
    return 0;
}
