/*
 * Plays the HTTP client by hand over one loopback connection. Bytes from the socket enter through
 * fill, which appends them to pending_; the readers search that buffer and call fill again until
 * they have what they need, the peer closes or time runs out. read_response cuts one whole answer
 * off the front of pending_ and leaves the rest, so answers sent back to back can be read one
 * after another. Each reader turns its timeout into one fixed deadline at the start, so a slow
 * trickle of bytes doesn't extend it.
 */
#include "support/raw_client.hpp"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <utility>

#include "base/ascii.hpp"
#include "support/loopback_socket.hpp"

namespace kestrane::test {

namespace {

using Clock = std::chrono::steady_clock;

std::string_view trim(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    return text;
}

bool has_chunked(std::string_view value) {
    return base::to_ascii_lower(value).find("chunked") != std::string::npos;
}

// Parses a head "HTTP/1.1 200 OK\r\nName: value\r\n...\r\n\r\n".
std::optional<RawResponse> parse_head(std::string_view head) {
    RawResponse response;
    response.raw_head = std::string(head);
    auto line_end = head.find("\r\n");
    auto status_line = head.substr(0, line_end);
    auto first_space = status_line.find(' ');
    if (first_space == std::string_view::npos) return std::nullopt;
    auto rest = status_line.substr(first_space + 1);
    auto second_space = rest.find(' ');
    auto code = rest.substr(0, second_space);
    auto [ptr, ec] = std::from_chars(code.data(), code.data() + code.size(), response.status);
    // The whole code must be digits: for "20x" ptr stops at the x and the head is refused.
    if (ec != std::errc{} || ptr != code.data() + code.size()) return std::nullopt;
    if (second_space != std::string_view::npos) response.reason = rest.substr(second_space + 1);
    // Relies on read_response passing a head that ends with an empty line, so that line_end was
    // found.
    auto fields = head.substr(line_end + 2);
    while (!fields.empty()) {
        auto end = fields.find("\r\n");
        auto line = fields.substr(0, end);
        fields.remove_prefix(end == std::string_view::npos ? fields.size() : end + 2);
        if (line.empty()) break;
        auto colon = line.find(':');
        if (colon == std::string_view::npos) return std::nullopt;
        response.headers.push_back(
            {std::string(line.substr(0, colon)), std::string(trim(line.substr(colon + 1)))});
    }
    return response;
}

}  // namespace

RawConnection::RawConnection(std::uint16_t port) : RawConnection(port, 0) {}

RawConnection::RawConnection(std::uint16_t port, int receive_buffer)
    : fd_(loopback::connect_to(port, receive_buffer)) {}

RawConnection::~RawConnection() {
    if (fd_ != loopback::none) loopback::close(fd_);
}

bool RawConnection::send(std::string_view bytes) {
    if (fd_ == loopback::none) return false;
    while (!bytes.empty()) {
        const long sent = loopback::send_some(fd_, bytes.data(), bytes.size());
        if (sent < 0) return false;
        // The kernel may take only part of the bytes, so the view moves past those and the next
        // round sends the rest.
        bytes.remove_prefix(static_cast<std::size_t>(sent));
    }
    return true;
}

void RawConnection::shutdown_send() {
    if (fd_ != loopback::none) loopback::shutdown_send(fd_);
}

// Does at most one wait and one receive, so callers loop over it. Less than one millisecond left
// rounds down to 0 and counts as a timeout.
RawConnection::Fill RawConnection::fill(Clock::time_point deadline) {
    if (fd_ == loopback::none || peer_closed_) return Fill::closed;
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) return Fill::timeout;
    if (!loopback::wait_readable(fd_, static_cast<int>(left.count()))) return Fill::timeout;
    char chunk[16384];
    const long got = loopback::receive_some(fd_, chunk, sizeof chunk);
    if (got <= 0) {
        // A receive error counts as the end too. Once this is set, later calls return closed
        // without touching the socket, while bytes already in pending_ stay readable.
        peer_closed_ = true;
        return Fill::closed;
    }
    pending_.append(chunk, static_cast<std::size_t>(got));
    return Fill::data;
}

std::optional<RawResponse> RawConnection::read_response(bool head_request,
                                                        std::chrono::milliseconds timeout) {
    auto deadline = Clock::now() + timeout;
    std::size_t head_end;
    while ((head_end = pending_.find("\r\n\r\n")) == std::string::npos) {
        if (fill(deadline) != Fill::data) return std::nullopt;
    }
    auto response = parse_head(std::string_view(pending_).substr(0, head_end + 4));
    if (!response) return std::nullopt;
    // Marks how far this answer has been parsed. pending_ is cut only on success, so after a
    // failed read the head is still there and the next call starts from it again.
    std::size_t at = head_end + 4;
    auto need = [&](std::size_t bytes) {
        while (pending_.size() < at + bytes) {
            if (fill(deadline) != Fill::data) return false;
        }
        return true;
    };
    auto line = [&]() -> std::optional<std::string> {
        std::size_t end;
        while ((end = pending_.find("\r\n", at)) == std::string::npos) {
            if (fill(deadline) != Fill::data) return std::nullopt;
        }
        std::string text = pending_.substr(at, end - at);
        at = end + 2;
        return text;
    };

    unsigned status = response->status;
    // These answers have no body even when they carry a Content-Length; waiting for one would run
    // into the deadline.
    bool no_body = head_request || status / 100 == 1 || status == 204 || status == 304;
    auto transfer_encoding = response->header("transfer-encoding");
    auto content_length = response->header("content-length");
    // Chunked framing is tested before Content-Length, so it wins when both are present.
    if (no_body) {
    } else if (transfer_encoding && has_chunked(*transfer_encoding)) {
        response->chunked = true;
        for (;;) {
            auto size_line = line();
            if (!size_line) return std::nullopt;
            response->chunk_sizes.push_back(*size_line);
            std::size_t size = 0;
            // An extension after the semicolon is cut off: "1a;x=1" leaves "1a", which is 26 in
            // base 16, and need then waits for 28 bytes, the data and its closing line break.
            auto digits = std::string_view(*size_line).substr(0, size_line->find(';'));
            auto [ptr, ec] =
                std::from_chars(digits.data(), digits.data() + digits.size(), size, 16);
            if (ec != std::errc{} || digits.empty()) return std::nullopt;
            if (size == 0) break;
            if (!need(size + 2)) return std::nullopt;
            response->body.append(pending_, at, size);
            at += size;
            if (pending_.compare(at, 2, "\r\n") != 0) return std::nullopt;
            at += 2;
        }
        for (;;) {  // trailer fields up to the empty line
            auto trailer = line();
            if (!trailer) return std::nullopt;
            if (trailer->empty()) break;
        }
    } else if (content_length) {
        std::size_t length = 0;
        auto [ptr, ec] = std::from_chars(content_length->data(),
                                         content_length->data() + content_length->size(), length);
        if (ec != std::errc{}) return std::nullopt;
        if (!need(length)) return std::nullopt;
        response->body = pending_.substr(at, length);
        at += length;
    } else {
        // Without either framing the body runs to the end of the stream, so only a close completes
        // it; if the loop stopped at the deadline, the answer is refused as unfinished.
        while (fill(deadline) == Fill::data) {
        }
        if (!peer_closed_) return std::nullopt;
        response->body = pending_.substr(at);
        at = pending_.size();
    }
    pending_.erase(0, at);
    return response;
}

std::string RawConnection::read_until_closed(std::chrono::milliseconds timeout) {
    auto deadline = Clock::now() + timeout;
    while (fill(deadline) == Fill::data) {
    }
    return std::exchange(pending_, {});
}

bool RawConnection::wait_for_bytes(std::string_view text, std::chrono::milliseconds timeout) {
    auto deadline = Clock::now() + timeout;
    while (pending_.find(text) == std::string::npos) {
        if (fill(deadline) != Fill::data) return false;
    }
    return true;
}

// Data keeps the loop going, because a server may still send an answer before it closes. Those
// bytes gather in pending_, and the fixed deadline ends the wait.
bool RawConnection::closed_by_peer(std::chrono::milliseconds timeout) {
    auto deadline = Clock::now() + timeout;
    for (;;) {
        switch (fill(deadline)) {
            case Fill::closed:
                return true;
            case Fill::timeout:
                return false;
            case Fill::data:
                break;
        }
    }
}

std::optional<RawResponse> raw_exchange(std::uint16_t port, std::string_view bytes,
                                        bool head_request) {
    // A failed connect needs no check of its own, as send returns false without a socket. The
    // connection closes on return, so anything after the first answer is dropped.
    RawConnection connection(port);
    if (!connection.send(bytes)) return std::nullopt;
    return connection.read_response(head_request);
}

}  // namespace kestrane::test
