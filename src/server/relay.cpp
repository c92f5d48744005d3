#include "server/relay.hpp"

#include <array>
#include <charconv>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "http/client.hpp"
#include "server/assistant_settings.hpp"
#include "server/key_store.hpp"
#include "server/net_log.hpp"
#include "server/relay_request.hpp"
#include "server/respond.hpp"

namespace kestrane::server {

namespace {

constexpr std::size_t max_page_body = 41943040;
constexpr int max_redirects = 5;

void send_offline_refusal(ServerContext& context, http::Request& request, std::string_view url) {
    record_net_attempt(context, "assistant", url);
    send_assistant_error(request, contract::RelayError::offline_test);
}

// Answers to HEAD and 204 and 304 end with their head: no chunk may follow, not even the last.
bool has_no_body(std::string_view page_method, unsigned status) {
    return page_method == "HEAD" || status == 204 || status == 304;
}

// Writes the service's answer to the page in chunked framing over the page's own connection.
class PageStream {
  public:
    explicit PageStream(http::Request& page) : page_(page) { buffer_.reserve(16384 + 16); }

    [[nodiscard]] bool write_head(const http::ResponseHead& head) {
        bodiless_ = has_no_body(page_.method(), head.status);
        auto content_type = http::find_header(head.headers, "content-type");
        auto request_id = http::find_header(head.headers, "request-id");

        std::string text = "HTTP/1.1 " + std::to_string(head.status) +
                           (head.status == 200 ? " OK" : " Error") + "\r\nContent-Type: ";
        text += content_type ? *content_type : "application/json";
        text +=
            "\r\nCache-Control: no-store\r\nX-Content-Type-Options: nosniff\r\n"
            "Transfer-Encoding: chunked\r\n";
        if (request_id) {
            text += "request-id: ";
            text += *request_id;
            text += "\r\n";
        }
        text += "\r\n";
        writer_.emplace(page_.take_connection());
        return write(text);
    }

    [[nodiscard]] bool write_piece(std::string_view piece) {
        if (bodiless_) return true;
        std::array<char, 16> size{};
        auto end = std::to_chars(size.data(), size.data() + size.size(), piece.size(), 16).ptr;
        buffer_.assign(size.data(), end);
        buffer_ += "\r\n";
        buffer_ += piece;
        buffer_ += "\r\n";
        return write(buffer_);
    }

    [[nodiscard]] bool head_written() const { return writer_.has_value(); }

    // After a complete or broken-off read the answer ends normally; after a failed write the
    // connection is closed, since the page holds an incomplete answer.
    void finish(http::TransferEnd end) {
        if (!writer_) return;
        if (end == http::TransferEnd::stopped || failed_) {
            writer_->close();
        } else if (!bodiless_) {
            (void)write("0\r\n\r\n");
        }
        writer_.reset();
    }

  private:
    bool write(std::string_view bytes) {
        if (!failed_ && !writer_->write(bytes)) failed_ = true;
        return !failed_;
    }

    http::Request& page_;
    std::optional<http::ConnectionWriter> writer_;
    std::string buffer_;
    bool bodiless_ = false;
    bool failed_ = false;
};

struct HopResult {
    std::optional<http::OutboundRequest> redirect;  // the next hop, when this one redirected
    bool unreachable = false;
};

// One exchange with the service. A redirect that may be followed comes back as the next hop
// without touching the page; every other answer is streamed to the page as it arrives.
HopResult stream_upstream_response(const http::Agent& agent, const http::OutboundRequest& first,
                                   const http::OutboundRequest& current, bool may_follow,
                                   http::Request& page) {
    HopResult result;
    PageStream stream(page);
    http::ResponseHandlers handlers{
        .on_head =
            [&](const http::ResponseHead& head) {
                if (may_follow && is_redirect_status(head.status)) {
                    if (auto location = http::find_header(head.headers, "location")) {
                        result.redirect = follow_redirect(first, current, head.status, *location);
                        if (result.redirect) return false;
                    }
                }
                return stream.write_head(head);
            },
        .on_body = [&](std::string_view piece) { return stream.write_piece(piece); },
    };

    const auto end = agent.send(current, handlers);
    if (result.redirect) return result;
    if (!stream.head_written()) {
        result.unreachable = true;
        return result;
    }
    stream.finish(end);
    return result;
}

}  // namespace

void send_assistant_error(http::Request& request, contract::RelayError error) {
    const auto& answer = contract::relay_error(error);
    const nlohmann::json body = {{"error", {{"message", answer.code}, {"type", answer.type}}},
                                 {"type", "error"}};
    respond_json(request, answer.status, body);
}

void relay_assistant_request(ServerContext& context, http::Request& request, std::string_view path,
                             std::string_view query) {
    const AssistantSettings settings = load_assistant_settings();
    if (!provider_base_url(settings)) {
        send_assistant_error(request, contract::RelayError::no_service);
        return;
    }
    const auto key = read_assistant_key(settings.provider);
    if (!key || key->empty()) {
        send_assistant_error(request, contract::RelayError::no_key);
        return;
    }
    auto upstream = build_upstream_request(settings, key->view(), path, query, request.headers());
    if (!upstream) {
        send_assistant_error(request, contract::RelayError::no_service);
        return;
    }
    if (context.offline_test && !is_local_target(upstream->url)) {
        send_offline_refusal(context, request, upstream->url);
        return;
    }

    auto body = read_body_limited(request, max_page_body);
    if (!body) {
        send_assistant_error(request, contract::RelayError::too_large);
        return;
    }
    if (settings.provider == "custom" && !settings.custom_model.empty()) {
        *body = apply_custom_model(std::move(*body), settings.custom_model);
    }

    http::OutboundRequest first{
        .method = request.method(),
        .url = std::move(upstream->url),
        .secret_headers = std::move(upstream->key_headers),
        .headers = std::move(upstream->headers),
        .body = std::nullopt,
    };
    if (first.method != "GET") first.body = *body;

    if (!context.http_agent) {
        send_assistant_error(request, contract::RelayError::unreachable);
        return;
    }

    http::OutboundRequest current = first;
    for (int hop = 0;; ++hop) {
        auto result = stream_upstream_response(*context.http_agent, first, current,
                                               hop < max_redirects, request);
        if (result.unreachable) {
            send_assistant_error(request, contract::RelayError::unreachable);
            return;
        }
        if (!result.redirect) return;
        if (context.offline_test && !is_local_target(result.redirect->url)) {
            send_offline_refusal(context, request, result.redirect->url);
            return;
        }
        current = std::move(*result.redirect);
    }
}

}  // namespace kestrane::server
