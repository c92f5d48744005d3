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
#include <vector>

#include "base/error.hpp"
#include "base/wiping_allocator.hpp"
#include "http/server.hpp"

struct sockaddr;

namespace kestrane::http {

struct AgentOptions {
    std::chrono::seconds connect_timeout{20};
    // Longest wait for the next bytes from the service; there is no overall time-out.
    std::chrono::seconds read_timeout{900};
    // "name:port:address" entries that answer for those names instead of the resolver, as
    // curl's --resolve does; tests use them to give a ".invalid" name to 127.0.0.1.
    std::vector<std::string> resolve{};
};

// A header that carries a secret: its bytes are wiped before any buffer holding them is freed.
struct SecretHeader {
    std::string name;
    base::WipedString value;

    SecretHeader(std::string header_name, base::WipedString header_value)
        : name(std::move(header_name)), value(std::move(header_value)) {}
    SecretHeader(const SecretHeader&) = default;
    SecretHeader(SecretHeader&&) = default;
    SecretHeader& operator=(const SecretHeader&) = default;
    SecretHeader& operator=(SecretHeader&&) = default;
    ~SecretHeader() { base::wipe_string(value); }
};
using SecretHeaderList = std::vector<SecretHeader, base::WipingAllocator<SecretHeader>>;

// Asked with the address of every connection the client is about to open (not for one it
// reuses: a request with this rule always opens a new one); false refuses it.
using ConnectRule = std::function<bool(const sockaddr* address, std::size_t length)>;

struct OutboundRequest {
    std::string method;  // sent verbatim
    std::string url;
    SecretHeaderList secret_headers{};  // sent first
    HeaderList headers;  // besides Host, User-Agent, Accept "*/*" (unless given) and the length
    // Nothing: the request carries no body. The caller keeps the bytes alive during send().
    std::optional<std::string_view> body;
    ConnectRule may_connect{};  // empty: any address
};

struct ResponseHead {
    unsigned status = 0;
    HeaderList headers;  // of the final response, in arrival order
};

struct ResponseHandlers {
    // Once, when the final response head has arrived; false stops before the body.
    std::function<bool(const ResponseHead&)> on_head;
    // Each piece of the body as it arrives (at most 128 KiB); false stops the transfer.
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

[[nodiscard]] base::Result<std::shared_ptr<Agent>> create_http_agent();
[[nodiscard]] base::Result<std::shared_ptr<Agent>> create_http_agent(const AgentOptions& options);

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
