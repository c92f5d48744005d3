#include "server/dispatch.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <filesystem>
#include <mutex>
#include <string>
#include <system_error>
#include <utility>

#include "server/app_data.hpp"
#include "server/desktop_api.hpp"
#include "server/net_log.hpp"
#include "server/respond.hpp"
#include "server/static_files.hpp"
#include "server/unicode_text.hpp"
#include "server/window_activation.hpp"

namespace kestrane::server {

namespace {

constexpr std::string_view offline_refusal =
    "Kestrane's offline test: requests to other computers are refused.";

struct FileType {
    std::string_view extension;
    std::string_view page;
    std::string_view product;
};

constexpr std::array<FileType, 6> file_types{{
    {"dwg", "/app/?open=desktop", "app"},
    {"dxf", "/app/?open=desktop", "app"},
    {"step", "/3d/?open=desktop", "3d"},
    {"stp", "/3d/?open=desktop", "3d"},
    {"stl", "/3d/?open=desktop", "3d"},
    {"3mf", "/3d/?open=desktop", "3d"},
}};

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

char ascii_lower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// The whole file, or nothing when it is missing or cannot be read.
std::optional<std::string> read_whole_file(const std::filesystem::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    std::string content;
    std::array<char, 4096> buffer{};
    bool failed = false;
    for (;;) {
        const ssize_t n = ::read(fd, buffer.data(), buffer.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) failed = true;
        if (n <= 0) break;
        content.append(buffer.data(), static_cast<std::size_t>(n));
    }
    ::close(fd);
    if (failed) return std::nullopt;
    return content;
}

void take_open_request(ServerContext& context) {
    const std::filesystem::path file = app_data_dir() / "open-request.txt";
    const auto content = read_whole_file(file);
    if (!content || !is_valid_utf8(*content)) return;
    std::error_code ignored;
    std::filesystem::remove(file, ignored);
    accept_open_request(context, trim_unicode_space(*content));
}

}  // namespace

std::string percent_decode_path(std::string_view raw_path) {
    std::string bytes;
    bytes.reserve(raw_path.size());
    for (std::size_t i = 0; i < raw_path.size(); ++i) {
        if (raw_path[i] == '%' && i + 2 < raw_path.size()) {
            const int high = hex_value(raw_path[i + 1]);
            const int low = hex_value(raw_path[i + 2]);
            if (high >= 0 && low >= 0) {
                bytes.push_back(static_cast<char>(high * 16 + low));
                i += 2;
                continue;
            }
        }
        bytes.push_back(raw_path[i]);
    }
    return to_valid_utf8(bytes);
}

std::optional<std::string> page_for_file(const std::vector<std::string>& products,
                                         std::string_view path) {
    while (!path.empty() && path.back() == '/') path.remove_suffix(1);
    const auto slash = path.rfind('/');
    const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    if (name.empty() || name == "." || name == "..") return std::nullopt;

    const auto dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0) return std::nullopt;
    const std::string_view extension = name.substr(dot + 1);
    if (extension.empty() || !is_valid_utf8(extension)) return std::nullopt;

    std::string lowered(extension);
    std::ranges::transform(lowered, lowered.begin(), ascii_lower);
    for (const FileType& type : file_types) {
        if (type.extension != lowered) continue;
        if (std::ranges::find(products, type.product) == products.end()) return std::nullopt;
        return std::string(type.page);
    }
    return std::nullopt;
}

bool is_loopback_url(std::string_view url) {
    std::string_view rest;
    if (url.starts_with("http://")) {
        rest = url.substr(7);
    } else if (url.starts_with("https://")) {
        rest = url.substr(8);
    } else {
        return false;
    }
    const std::string_view authority = rest.substr(0, rest.find_first_of("/?"));
    const auto colon = authority.rfind(':');
    const std::string_view host =
        colon == std::string_view::npos ? authority : authority.substr(0, colon);
    return host == "127.0.0.1" || host == "localhost";
}

void accept_open_request(ServerContext& context, std::string_view path) {
    const auto page = page_for_file(context.package.products, path);
    if (!page) return;
    const std::filesystem::path file{std::string(path)};
    std::error_code error;
    if (!std::filesystem::is_regular_file(file, error) || error) return;

    {
        std::lock_guard lock(context.pending_open.lock);
        context.pending_open.value = file;
    }
    std::lock_guard lock(context.navigator.lock);
    if (context.navigator.value) {
        context.navigator.value("http://127.0.0.1:" + std::to_string(context.port) + *page);
    }
}

void dispatch_request(ServerContext& context, http::Request request) {
    const std::string& method = request.method();
    const std::string& target = request.target();

    if (method == "CONNECT" || target.starts_with("http://") || target.starts_with("https://")) {
        if (method == "CONNECT" || !is_loopback_url(target)) {
            record_net_attempt(context, "window", target);
        }
        respond_text(request, 403, offline_refusal);
        return;
    }

    const std::string port = std::to_string(context.port);
    const std::string_view host = request.header("host").value_or("");
    if (host != "127.0.0.1:" + port && host != "localhost:" + port) {
        respond_text(request, 403, "not this address");
        return;
    }

    const auto question = target.find('?');
    const std::string_view raw_path = std::string_view(target).substr(0, question);
    const std::string_view query = question == std::string::npos
                                       ? std::string_view()
                                       : std::string_view(target).substr(question);
    const std::string path = percent_decode_path(raw_path);

    if (path == "/__desktop/ping") {
        if (query == "?open") take_open_request(context);
        present_for_ping(context, request.header(activation_header));
        respond_text(request, 200, "kestrane");
        return;
    }
    if (path.starts_with("/__desktop/")) {
        route_desktop_api(context, request, path, query);
        return;
    }
    if (method != "GET" && method != "HEAD") {
        respond_text(request, 405, "method not allowed");
        return;
    }
    serve_static_file(context, request, path, query);
}

}  // namespace kestrane::server
