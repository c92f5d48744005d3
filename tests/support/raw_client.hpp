#pragma once
// A plain loopback TCP client for tests: bytes go out exactly as given and answers are parsed
// by hand, so tests see the server's framing as it is on the wire.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "http/server.hpp"

namespace kestrane::test {

using namespace std::chrono_literals;

struct RawResponse {
    unsigned status = 0;
    std::string reason;
    http::HeaderList headers;  // arrival order
    std::string body;          // de-chunked
    bool chunked = false;
    std::vector<std::string> chunk_sizes;  // the raw size lines, the last "0" included
    std::string raw_head;                  // status line through the empty line

    [[nodiscard]] std::optional<std::string_view> header(std::string_view name) const {
        return http::find_header(headers, name);
    }
};

class RawConnection {
  public:
    // Connects to 127.0.0.1:port; check connected().
    explicit RawConnection(std::uint16_t port);
    // With a small receive buffer (bytes, set before connecting): a client that does not read
    // soon holds the server's answer back.
    RawConnection(std::uint16_t port, int receive_buffer);
    ~RawConnection();
    RawConnection(const RawConnection&) = delete;
    RawConnection& operator=(const RawConnection&) = delete;

    [[nodiscard]] bool connected() const { return fd_ != -1; }

    // Sends all bytes; false when the connection failed.
    bool send(std::string_view bytes);
    // Half-closes: the server sees the end of the request stream.
    void shutdown_send();

    // The next answer (an interim 1xx answer counts as one). A HEAD answer has no body.
    // Empty when the connection ends or time runs out before a whole answer arrived.
    [[nodiscard]] std::optional<RawResponse> read_response(bool head_request = false,
                                                           std::chrono::milliseconds timeout = 10s);
    // Everything up to the server's close (bytes already buffered included).
    [[nodiscard]] std::string read_until_closed(std::chrono::milliseconds timeout = 10s);
    // True when the server closed (or reset) the connection within timeout; bytes that arrive
    // meanwhile are kept for later reads.
    [[nodiscard]] bool closed_by_peer(std::chrono::milliseconds timeout = 10s);

    // True once the bytes received and not yet consumed contain text (for answers that stream).
    [[nodiscard]] bool wait_for_bytes(std::string_view text,
                                      std::chrono::milliseconds timeout = 10s);

    // Bytes received but not yet consumed by a read_response.
    [[nodiscard]] const std::string& pending() const { return pending_; }

  private:
    enum class Fill { data, closed, timeout };
    Fill fill(std::chrono::steady_clock::time_point deadline);

    std::intptr_t fd_ = -1;
    std::string pending_;
    bool peer_closed_ = false;
};

// Connects, sends bytes, reads one answer.
[[nodiscard]] std::optional<RawResponse> raw_exchange(std::uint16_t port, std::string_view bytes,
                                                      bool head_request = false);

}  // namespace kestrane::test
