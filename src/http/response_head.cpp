/*
 * Builds the text of an answer's head, from the status line through the empty line, and reports
 * whether the connection has to close after it. Both public builders end in build_head; a given
 * body length selects Content-Length, a missing one selects chunked framing. The handler's headers
 * are copied in order, except those that frame the body or govern the connection, which are
 * written by the rules here. Nothing is kept between calls.
 */
#include "http/response_head.hpp"

#include <charconv>
#include <optional>

#include "base/ascii.hpp"
#include "base/header_rules.hpp"

namespace kestrane::http::detail {

// The views refer to string literals and stay valid for the whole run. A code not listed, such as
// 418, gives an empty phrase, and the status line then ends in the space after the number.
std::string_view reason_phrase(unsigned status) {
    switch (status) {
        case 100:
            return "Continue";
        case 101:
            return "Switching Protocols";
        case 200:
            return "OK";
        case 201:
            return "Created";
        case 202:
            return "Accepted";
        case 203:
            return "Non-Authoritative Information";
        case 204:
            return "No Content";
        case 205:
            return "Reset Content";
        case 206:
            return "Partial Content";
        case 300:
            return "Multiple Choices";
        case 301:
            return "Moved Permanently";
        case 302:
            return "Found";
        case 303:
            return "See Other";
        case 304:
            return "Not Modified";
        case 307:
            return "Temporary Redirect";
        case 308:
            return "Permanent Redirect";
        case 400:
            return "Bad Request";
        case 401:
            return "Unauthorized";
        case 402:
            return "Payment Required";
        case 403:
            return "Forbidden";
        case 404:
            return "Not Found";
        case 405:
            return "Method Not Allowed";
        case 406:
            return "Not Acceptable";
        case 407:
            return "Proxy Authentication Required";
        case 408:
            return "Request Timeout";
        case 409:
            return "Conflict";
        case 410:
            return "Gone";
        case 411:
            return "Length Required";
        case 412:
            return "Precondition Failed";
        case 413:
            return "Content Too Large";
        case 414:
            return "URI Too Long";
        case 415:
            return "Unsupported Media Type";
        case 416:
            return "Range Not Satisfiable";
        case 417:
            return "Expectation Failed";
        case 421:
            return "Misdirected Request";
        case 422:
            return "Unprocessable Content";
        case 426:
            return "Upgrade Required";
        case 428:
            return "Precondition Required";
        case 429:
            return "Too Many Requests";
        case 431:
            return "Request Header Fields Too Large";
        case 451:
            return "Unavailable For Legal Reasons";
        case 500:
            return "Internal Server Error";
        case 501:
            return "Not Implemented";
        case 502:
            return "Bad Gateway";
        case 503:
            return "Service Unavailable";
        case 504:
            return "Gateway Timeout";
        case 505:
            return "HTTP Version Not Supported";
        default:
            return "";
    }
}

// Decides whether build_head writes a framing header at all. 205 counts as having a body here, so
// it still gets one.
bool status_has_body(unsigned status) {
    return status >= 200 && status != 204 && status != 304;
}

namespace {

// Strips spaces and tabs alone. The result is a view into the caller's text, and is empty when
// there was nothing else.
std::string_view trim(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    return text;
}

void append_number(std::string& out, std::size_t value) {
    // The largest 64-bit value has 20 digits, so the conversion cannot run out of room and its
    // error code is not looked at.
    char digits[24];
    auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
    out.append(digits, end);
}

}  // namespace

bool iequals(std::string_view a, std::string_view b) {
    return base::equals_ignoring_case(a, b);
}

// Compares whole items, not substrings. For "keep-alive, Close" and the token "close", the first
// item differs and is removed with its comma, then " Close" is trimmed and matches.
bool has_token(std::string_view list, std::string_view token) {
    while (!list.empty()) {
        auto comma = list.find(',');
        if (iequals(trim(list.substr(0, comma)), token)) return true;
        // Without this exit, npos + 1 would wrap to 0, nothing would be removed and the loop would
        // not end.
        if (comma == std::string_view::npos) break;
        list.remove_prefix(comma + 1);
    }
    return false;
}

namespace {

// body_length empty: a chunked answer, whose "Transfer-Encoding: chunked" goes where the
// handler put a Transfer-Encoding header of its own (else last).
ResponseHead build_head(unsigned status, const HeaderList& headers,
                        std::optional<std::size_t> body_length, bool keep_alive, int version,
                        std::string_view reason) {
    ResponseHead head;
    head.close = !keep_alive;
    std::string& out = head.text;
    // Just a size estimate to save reallocations; a longer head still grows the string.
    out.reserve(128 + headers.size() * 48);
    // The status line says 1.1 whatever the client's version; version matters further down, for
    // the Connection header.
    out += "HTTP/1.1 ";
    append_number(out, status);
    out += ' ';
    out += reason.empty() ? reason_phrase(status) : reason;
    out += "\r\n";
    // A streamed 204 or 304 is not chunked: the handler's Transfer-Encoding is then dropped in the
    // loop and none is added at the end.
    const bool chunked = !body_length && status_has_body(status);
    bool coding_written = false;
    for (const auto& header : headers) {
        // A header that fails either check is left out whole, before its name can have any effect,
        // so a rejected Connection header does not set close.
        if (!base::is_header_name(header.name) || !base::is_header_value(header.value)) continue;
        // Just the first one is replaced. A repeated Transfer-Encoding falls through to the next
        // test and is dropped, so the coding is announced once.
        if (iequals(header.name, "transfer-encoding") && chunked && !coding_written) {
            out += "Transfer-Encoding: chunked\r\n";
            coding_written = true;
            continue;
        }
        if (iequals(header.name, "content-length") || iequals(header.name, "transfer-encoding")) {
            continue;
        }
        // The handler's Connection header is never copied. A "close" token sets the flag, and
        // other tokens in it are lost.
        if (iequals(header.name, "connection")) {
            if (has_token(header.value, "close")) head.close = true;
            continue;
        }
        out += header.name;
        out += ": ";
        out += header.value;
        out += "\r\n";
    }
    // Written after the loop because a handler's header may have set close. HTTP/1.1 connections
    // persist by default, so keeping one open needs a header just for older clients.
    if (head.close) {
        out += "Connection: close\r\n";
    } else if (version < 11) {
        out += "Connection: keep-alive\r\n";
    }
    if (status_has_body(status)) {
        // Tests whether a length was given, not its value, so an empty body still gets
        // "Content-Length: 0".
        if (body_length) {
            out += "Content-Length: ";
            append_number(out, *body_length);
            out += "\r\n";
        } else if (!coding_written) {
            out += "Transfer-Encoding: chunked\r\n";
        }
    }
    out += "\r\n";
    return head;
}

}  // namespace

ResponseHead build_response_head(unsigned status, const HeaderList& headers,
                                 std::size_t body_length, bool keep_alive, int version) {
    return build_head(status, headers, body_length, keep_alive, version, {});
}

ResponseHead build_streamed_head(unsigned status, const HeaderList& headers, bool keep_alive,
                                 int version, std::string_view reason) {
    return build_head(status, headers, std::nullopt, keep_alive, version, reason);
}

}  // namespace kestrane::http::detail
