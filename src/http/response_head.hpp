#pragma once
// The status line and header block of an answer with a body of known length.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "http/server.hpp"

namespace kestrane::http::detail {

// The standard reason phrase, or "" for a code without one.
[[nodiscard]] std::string_view reason_phrase(unsigned status);

// 1xx, 204 and 304 answers carry neither a body nor a Content-Length.
[[nodiscard]] bool status_has_body(unsigned status);

struct ResponseHead {
    std::string text;  // through the empty line
    bool close = false;
};

// Writes the head into out (whose room is kept for the next answer) and returns whether the
// connection closes after it. Content-Length, Transfer-Encoding and Date given by the handler
// are replaced by the layer's own; a header with a control character in its name or value is
// left out. keep_alive false adds "Connection: close"; an HTTP/1.0 client that asked to keep
// the connection gets "Connection: keep-alive". A handler's own "Connection: close" closes.
bool write_response_head(std::string& out, unsigned status, const HeaderList& headers,
                         std::size_t body_length, bool keep_alive, int version);
bool write_prepared_head(std::string& out, unsigned status, const PreparedHeaders& headers,
                         std::size_t body_length, bool keep_alive, int version);

// The same for a chunked answer: "Transfer-Encoding: chunked" in place of Content-Length, at
// the place of the handler's own Transfer-Encoding header if it gave one. A reason that is
// not empty replaces the standard phrase. The head holds the handler's headers and the coding
// only, exactly as given: neither Date nor Connection is added (close says whether the
// connection ends after the answer; an HTTP/1.0 client's always does).
[[nodiscard]] ResponseHead build_streamed_head(unsigned status, const HeaderList& headers,
                                               bool keep_alive, int version,
                                               std::string_view reason);

// An IMF-fixdate, "Sun, 06 Nov 1994 08:49:37 GMT".
[[nodiscard]] std::string http_date(std::int64_t unix_seconds);

// Case-insensitive ASCII comparison.
[[nodiscard]] bool iequals(std::string_view a, std::string_view b);
// Whether a comma-separated header value holds token (case-insensitive).
[[nodiscard]] bool has_token(std::string_view list, std::string_view token);

}  // namespace kestrane::http::detail
