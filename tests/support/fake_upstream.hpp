#pragma once
// A fake model service on a loopback address, plain HTTP or HTTPS with a self-signed
// certificate made at start. It records every request it reads and lets a handler write
// whatever raw bytes the test needs, so framing faults of the service can be staged too.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "http/server.hpp"

namespace kestrane::test {

struct ReceivedRequest {
    std::string method;
    std::string target;
    http::HeaderList headers;  // arrival order
    std::string body;

    [[nodiscard]] std::optional<std::string_view> header(std::string_view name) const {
        return http::find_header(headers, name);
    }
};

// The fake's end of one exchange.
class UpstreamConnection {
  public:
    virtual ~UpstreamConnection() = default;
    // Writes all bytes; false once the peer has gone (or the fake is stopping).
    [[nodiscard]] virtual bool write(std::string_view bytes) = 0;
    // Waits, or less when the fake stops; false if it stopped.
    virtual bool pause(std::chrono::milliseconds duration) = 0;
    // Ends the connection after the handler returns instead of reading the next request.
    virtual void close() = 0;
};

using UpstreamHandler = std::function<void(const ReceivedRequest&, UpstreamConnection&)>;

struct FakeUpstreamOptions {
    std::string address = "127.0.0.1";
    bool tls = false;
    UpstreamHandler handler;  // empty: 200 "{}" as application/json
};

class FakeUpstream {
  public:
    struct Impl;
    explicit FakeUpstream(std::unique_ptr<Impl> impl);
    ~FakeUpstream();
    FakeUpstream(const FakeUpstream&) = delete;
    FakeUpstream& operator=(const FakeUpstream&) = delete;

    // Listens on address:0; fails the calling test when it cannot.
    [[nodiscard]] static std::unique_ptr<FakeUpstream> start(FakeUpstreamOptions options);
    // Plain HTTP on 127.0.0.1.
    [[nodiscard]] static std::unique_ptr<FakeUpstream> start(UpstreamHandler handler = {});

    [[nodiscard]] std::uint16_t port() const;
    // "http://address:port" or "https://address:port", no final "/".
    [[nodiscard]] std::string base_url() const;
    [[nodiscard]] std::vector<ReceivedRequest> requests() const;
    [[nodiscard]] std::size_t connection_count() const;

  private:
    std::unique_ptr<Impl> impl_;
};

// A whole answer with Content-Length; the reason is "R".
[[nodiscard]] std::string http_answer(unsigned status, const http::HeaderList& headers,
                                      std::string_view body);

// Just the head, for handlers that frame the body themselves.
[[nodiscard]] std::string http_head(unsigned status, const http::HeaderList& headers);

}  // namespace kestrane::test
