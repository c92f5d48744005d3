#pragma once
// The HTTP/1.1 server layer: listens on a loopback address; the threads that call receive()
// wait for input, read and parse request heads themselves and answer them (see engine.hpp for
// who owns a connection when). No Beast type appears here, so the rest of the program compiles
// without it.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "base/error.hpp"

namespace kestrane::http {

struct Header {
    std::string name;
    std::string value;
};
using HeaderList = std::vector<Header>;

// First header whose name equals name without regard to ASCII case.
[[nodiscard]] std::optional<std::string_view> find_header(const HeaderList& headers,
                                                          std::string_view name);

struct ServerLimits {
    std::size_t max_head_bytes = 64 * 1024;           // larger heads get 431
    std::chrono::milliseconds head_timeout{10'000};   // whole head, from its first byte
    std::chrono::milliseconds body_timeout{60'000};   // whole body read by a handler
    std::chrono::milliseconds idle_timeout{60'000};   // keep-alive wait for the next request
    std::chrono::milliseconds write_timeout{60'000};  // no byte taken by a client this long
    // Beyond this many open connections (or out of descriptors) the ones idle longest, then the
    // ones with the oldest unfinished heads, are closed to make room.
    std::size_t max_connections = 512;
};

// Raises this process's soft limit on open descriptors to its hard limit; called at start-up,
// so that many connections cannot exhaust it.
void raise_descriptor_limit();

// An answer's body produced piece by piece, in order, so that a large answer never sits in
// memory whole. next() runs on whichever thread sends the answer (possibly after the handler
// has returned) and gives the next bytes, valid until its next call; nothing (or no bytes)
// when reading failed, which ends the answer and closes the connection.
// A source that fills the sending thread's own room sets thread_room: its bytes are then
// valid only until the send that asked for them returns, and next(unsent) is told how many
// bytes of its last piece the socket did not take, to produce those again first. Others are
// always called with 0.
struct BodySource {
    std::uint64_t length = 0;
    std::move_only_function<std::optional<std::string_view>(std::size_t unsent)> next;
    bool thread_room = false;
};

enum class BodyError { too_large, read_failed };

// Headers screened and written out once, for answers sent again and again with the same
// headers (the static files'): answering with them costs one copy. They are screened as
// respond() screens a HeaderList: a header with a control byte, and those the layer writes
// itself (Content-Length, Transfer-Encoding, Date, Connection), are left out; a
// "Connection: close" among them closes the connection after each answer.
class PreparedHeaders {
  public:
    PreparedHeaders() = default;
    explicit PreparedHeaders(const HeaderList& headers);
    [[nodiscard]] std::string_view text() const { return text_; }  // "Name: value\r\n" each
    [[nodiscard]] bool closes() const { return closes_; }

  private:
    std::string text_;
    bool closes_ = false;
};

namespace detail {
struct Exchange;  // one request on one connection; owned by the layer
}

// A raw writer on the request's connection, for an answer that the handler frames itself.
// When it goes, the connection is handed back to the server for the next request,
// unless a write failed or close() was called.
class ConnectionWriter {
  public:
    ConnectionWriter(ConnectionWriter&&) noexcept;
    ConnectionWriter& operator=(ConnectionWriter&&) noexcept;
    ~ConnectionWriter();

    // Writes all bytes before it returns (the write is the flush); false once any write failed.
    [[nodiscard]] bool write(std::string_view bytes);
    // The answer is not complete: close the connection instead of reusing it.
    void close();

  private:
    friend class Request;
    friend class StreamedAnswer;
    explicit ConnectionWriter(std::shared_ptr<detail::Exchange> exchange);
    std::shared_ptr<detail::Exchange> exchange_;
};

// An answer in chunked framing whose body is written as it becomes known (the relay's streams).
// The head goes through the same building and screening as every other answer. Writes block
// on the calling thread, with a progress deadline. When it goes without finish() or close(),
// the answer is cut off and the connection closed.
class StreamedAnswer {
  public:
    StreamedAnswer(StreamedAnswer&&) noexcept;
    StreamedAnswer& operator=(StreamedAnswer&&) noexcept;
    ~StreamedAnswer();

    // The head was sent (false: the client has gone; every later call does nothing).
    [[nodiscard]] bool started() const { return writer_.exchange_ && !failed_; }
    // One chunk: size line, piece and CRLF in one write. Nothing for an empty piece, and
    // nothing on an answer that has no body (HEAD, 204, 304).
    [[nodiscard]] bool write(std::string_view piece);
    // The bytes as consecutive chunks of at most chunk_size bytes each, in one write: what
    // arrived together leaves together instead of a write for every chunk.
    [[nodiscard]] bool write_chunks(std::string_view bytes, std::size_t chunk_size);
    // The last chunk; the connection may carry the next request.
    void finish();
    // Stops the answer as it is and closes the connection: the client sees it was cut off.
    void close();

  private:
    friend class Request;
    StreamedAnswer(ConnectionWriter writer, bool bodiless, bool failed)
        : writer_(std::move(writer)), bodiless_(bodiless), failed_(failed) {}
    ConnectionWriter writer_;
    bool bodiless_ = false;
    bool failed_ = false;
    bool ended_ = false;
};

// One complete request head. Move-only; exactly one answer goes out for it: respond(),
// a taken-over connection, or (if the handler answers nothing) a 500 when it is destroyed.
class Request {
  public:
    Request(Request&&) noexcept;
    Request& operator=(Request&&) noexcept;
    ~Request();

    [[nodiscard]] const std::string& method() const;  // the token as sent
    [[nodiscard]] const std::string& target() const;  // exactly as on the request line
    [[nodiscard]] const HeaderList& headers() const;  // arrival order, repeated names kept
    [[nodiscard]] std::optional<std::string_view> header(std::string_view name) const {
        return find_header(headers(), name);
    }

    // Reads the whole body; sends "100 Continue" first when the client asked for it.
    // More than limit bytes: too_large (the rest is not read and the connection will close).
    [[nodiscard]] std::expected<std::string, BodyError> read_body(std::size_t limit);

    // An empty string with the room of the last body answered on this connection (up to a
    // small size): a body built in it and given to respond() allocates nothing when a client
    // asks for one small file after another.
    [[nodiscard]] std::string body_room();

    // Sends the answer; the layer adds Content-Length (and leaves the body out for HEAD).
    // A failure to write is not reported: the page may have gone away.
    void respond(unsigned status, const HeaderList& headers, std::string body);
    void respond_prepared(unsigned status, const PreparedHeaders& headers, std::string body);
    // The same with a body read piece by piece as the client takes it.
    void respond_pieces(unsigned status, const HeaderList& headers, BodySource body);

    // Starts a chunked answer (after the body has been read or left); a reason that is not
    // empty replaces the standard phrase. A Transfer-Encoding header among headers marks where
    // the layer's own goes.
    [[nodiscard]] StreamedAnswer respond_streamed(unsigned status, const HeaderList& headers,
                                                  std::string_view reason = {});

    // Takes the connection over (after the body has been read or left); see ConnectionWriter.
    [[nodiscard]] ConnectionWriter take_connection();

  private:
    friend class Server;
    explicit Request(std::shared_ptr<detail::Exchange> exchange);
    std::shared_ptr<detail::Exchange> exchange_;
};

class Server {
  public:
    // Binds address:port (port 0: the system's choice); requests are served by the threads
    // that call receive().
    [[nodiscard]] static base::Result<std::shared_ptr<Server>> listen(std::string_view address,
                                                                      std::uint16_t port,
                                                                      ServerLimits limits = {});

    ~Server();
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    [[nodiscard]] std::uint16_t port() const;

    // Blocks until the next complete request; many threads may wait at once and each request
    // goes to exactly one of them. The calling thread does the waiting, reading and parsing
    // itself, and sends on whatever answers the clients were not ready to take.
    // Empty once the server has stopped.
    [[nodiscard]] std::optional<Request> receive();

    // Stops accepting and wakes every receive(); used by tests.
    void stop();

    struct Impl;

  private:
    explicit Server(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

}  // namespace kestrane::http
