#pragma once
// The shared outbound HTTP client (libcurl), created once at start-up and used by every relay
// thread at once. It follows no redirects itself: the caller sees each redirect and decides.
#include <chrono>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "http/server.hpp"

namespace kestrane::http {

struct AgentOptions {
    std::chrono::seconds connect_timeout{20};
    // Longest wait for the next bytes from the service; there is no overall time-out.
    std::chrono::seconds read_timeout{900};
};

struct OutboundRequest {
    std::string method;  // sent verbatim
    std::string url;
    HeaderList headers;  // besides Host, User-Agent, Accept "*/*" (unless given) and the length
    // Nothing: the request carries no body. The caller keeps the bytes alive during send().
    std::optional<std::string_view> body;
};

struct ResponseHead {
    unsigned status = 0;
    HeaderList headers;  // of the final response, in arrival order
};

struct ResponseHandlers {
    // Once, when the final response head has arrived; false stops before the body.
    std::function<bool(const ResponseHead&)> on_head;
    // Each piece of the body as it arrives (at most 16384 bytes); false stops the transfer.
    std::function<bool(std::string_view)> on_body;
};

enum class TransferEnd {
    complete,     // the whole body arrived
    no_response,  // no response head: connection, DNS, TLS, time-out, malformed URL or header
    body_failed,  // the head arrived, then reading the body failed or timed out
    stopped,      // a handler returned false
};

class Agent {
  public:
    struct Impl;
    explicit Agent(std::unique_ptr<Impl> impl);
    ~Agent();
    Agent(const Agent&) = delete;
    Agent& operator=(const Agent&) = delete;

    // Runs the whole exchange on the calling thread; the handlers run on it too.
    [[nodiscard]] TransferEnd send(const OutboundRequest& request,
                                   const ResponseHandlers& handlers) const;

  private:
    std::unique_ptr<Impl> impl_;
};

[[nodiscard]] std::expected<std::shared_ptr<Agent>, std::string> create_http_agent();
[[nodiscard]] std::expected<std::shared_ptr<Agent>, std::string> create_http_agent(
    const AgentOptions& options);

// The parts of an http or https URL that make its origin; host lower-cased, port made explicit.
struct UrlOrigin {
    std::string scheme;
    std::string host;
    std::string port;
    friend bool operator==(const UrlOrigin&, const UrlOrigin&) = default;
};

[[nodiscard]] std::optional<UrlOrigin> url_origin(std::string_view url);

// The host the client would connect to for this URL, as the client itself parses it.
[[nodiscard]] std::optional<std::string> url_host(std::string_view url);

// A Location value resolved against the URL it came from; only http and https results.
[[nodiscard]] std::optional<std::string> resolve_url(std::string_view base,
                                                     std::string_view reference);

}  // namespace kestrane::http
