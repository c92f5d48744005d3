#include "server/relay.hpp"

#include <optional>
#include <string>
#include <system_error>

#include <nlohmann/json.hpp>

#include "http/client.hpp"
#include "server/assistant_settings.hpp"
#include "server/key_store.hpp"
#include "server/net_log.hpp"
#include "server/relay_page_writer.hpp"
#include "server/relay_request.hpp"
#include "server/respond.hpp"

namespace kestrane::server {

namespace {

constexpr std::size_t max_page_body = 41943040;
constexpr int max_redirects = 5;
constexpr std::size_t max_chunk = 16384;

void send_offline_refusal(ServerContext& context, http::Request& request, std::string_view url) {
    record_net_attempt(context, "assistant", url);
    send_assistant_error(request, contract::RelayError::offline_test);
}

// The service's answer goes to the page as a chunked answer of the HTTP layer, whose head
// building screens every header value.
class PageStream {
  public:
    explicit PageStream(http::Request& page) : page_(page) {}

    // Only the content type and request-id are taken over from the service; its other headers do
    // not reach the page. The result is false when the page's answer could not be started, which
    // stops the transfer.
    [[nodiscard]] bool write_head(const http::ResponseHead& head) {
        auto content_type = http::find_header(head.headers, "content-type");
        auto request_id = http::find_header(head.headers, "request-id");
        http::HeaderList headers{
            {"Content-Type", std::string(content_type ? *content_type : "application/json")},
            {"Cache-Control", "no-store"},
            {"X-Content-Type-Options", "nosniff"},
            {"Transfer-Encoding", "chunked"},
        };
        if (request_id) headers.push_back({"request-id", std::string(*request_id)});
        // answer_ is set even when starting fails, so head_written() then still reports true and
        // no second answer is tried on this request.
        answer_.emplace(
            page_.respond_streamed(head.status, headers, head.status == 200 ? "OK" : "Error"));
        return answer_->started();
    }

    // What arrived goes out at once, in chunks of at most 16384 bytes. Once a piece of a whole
    // chunk or more arrives (the service sends faster than one thread reads and writes), the
    // writes run on a thread of their own beside the reads from then on; a stream of events
    // keeps each piece's quick way to the page. Where no thread can be had, here.
    [[nodiscard]] bool write_piece(std::string_view piece) {
        if (!writer_ && piece.size() >= max_chunk && !writer_refused_) {
            try {
                writer_.emplace(*answer_, max_chunk);
            } catch (const std::system_error&) {
                writer_refused_ = true;
            }
        }
        if (writer_) return writer_->push(piece);
        return answer_->write_chunks(piece, max_chunk);
    }

    [[nodiscard]] bool head_written() const { return answer_.has_value(); }

    // After a complete or broken-off read the answer ends normally; after a failed write the
    // connection is closed, since the page holds an incomplete answer.
    void finish(http::TransferEnd end) {
        if (!answer_) return;
        const bool written = !writer_ || writer_->drain();
        writer_.reset();
        if (end == http::TransferEnd::stopped || !written) {
            answer_->close();
        } else {
            answer_->finish();
        }
        answer_.reset();
    }

  private:
    http::Request& page_;
    std::optional<http::StreamedAnswer> answer_;
    bool writer_refused_ = false;
    std::optional<PageWriter> writer_;  // after answer_: it goes first
};

// With both fields at their defaults the page has been answered and the relay is done.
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
                        // follow_redirect returns nothing for a location it cannot resolve; the
                        // redirect itself is then streamed to the page like any other answer.
                        result.redirect = follow_redirect(first, current, head.status, *location);
                        // False stops this transfer before a body piece is passed on, leaving the
                        // page free for the next hop's answer.
                        if (result.redirect) return false;
                    }
                }
                return stream.write_head(head);
            },
        .on_body = [&](std::string_view piece) { return stream.write_piece(piece); },
    };

    // The handlers refer to locals of this function and are used during this call. A chosen
    // redirect outranks the way the transfer ended, since stopping it was intended.
    const auto end = agent.send(current, handlers);
    if (result.redirect) return result;
    // Without a head nothing has gone to the page, so the caller can still send a proper error.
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
    // The message carries the contract's code, not a sentence:
    // {"error":{"message":code,"type":type},"type":"error"}.
    const nlohmann::json body = {{"error", {{"message", answer.code}, {"type", answer.type}}},
                                 {"type", "error"}};
    respond_json(request, answer.status, body);
}

// The order of checks matters: settings, key, URL and the offline rule come before the body, so a
// request refused by them is answered without reading up to 40 MiB. The agent is checked last,
// just before it is needed.
void relay_assistant_request(ServerContext& context, http::Request& request, std::string_view path,
                             std::string_view query) {
    const AssistantSettings settings = load_assistant_settings();
    if (!provider_base_url(settings)) {
        send_assistant_error(request, contract::RelayError::no_service);
        return;
    }
    // The key object lives until the function returns, so the view passed on below stays valid.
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

    // A missing body is reported as too_large, whatever kept it from being read.
    auto body = read_body_limited(request, max_page_body);
    if (!body) {
        send_assistant_error(request, contract::RelayError::too_large);
        return;
    }
    if (settings.provider == "custom" && !settings.custom_model.empty()) {
        *body = apply_custom_model(std::move(*body), settings.custom_model);
    }

    // This empties upstream; from here on the URL and headers are found in first.
    http::OutboundRequest first{
        .method = request.method(),
        .url = std::move(upstream->url),
        .secret_headers = std::move(upstream->key_headers),
        .headers = std::move(upstream->headers),
        .body = std::nullopt,
    };
    // A GET goes out without a body even if the page sent one. Other methods carry theirs, even
    // when it is empty.
    if (first.method != "GET") first.body = *body;

    if (!context.http_agent) {
        send_assistant_error(request, contract::RelayError::unreachable);
        return;
    }

    // A copy, because first must stay unchanged: each redirect takes its headers and key from it
    // and compares origins with it.
    http::OutboundRequest current = first;
    // hop 0 is the original request, and hops 0 to 4 may redirect. At hop 5, the sixth exchange,
    // may_follow is false, so even a redirect is streamed to the page and the loop ends.
    for (int hop = 0;; ++hop) {
        auto result = stream_upstream_response(*context.http_agent, first, current,
                                               hop < max_redirects, request);
        if (result.unreachable) {
            send_assistant_error(request, contract::RelayError::unreachable);
            return;
        }
        if (!result.redirect) return;
        // The check before the loop covered only the first URL, and a local service may redirect
        // elsewhere. Nothing has been sent to the page yet, so the refusal can still be its
        // answer.
        if (context.offline_test && !is_local_target(result.redirect->url)) {
            send_offline_refusal(context, request, result.redirect->url);
            return;
        }
        current = std::move(*result.redirect);
    }
}

void relay_route(ServerContext& context, http::Request& request, const RouteDecision& decision) {
    relay_assistant_request(context, request, decision.path, decision.query);
}

void refuse_busy_relay(ServerContext&, http::Request& request, const RouteDecision&) {
    send_assistant_error(request, contract::RelayError::busy);
}

}  // namespace kestrane::server
