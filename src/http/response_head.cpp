/*
 * Builds the text of an answer's head, from status line to empty line, and settles along the way
 * whether the connection closes after it. build_head writes the status line, then the handler's
 * headers as append_headers filters them, then either the closing lines of append_known_length_end
 * or the chunked coding. The filter can raise the close flag, so it has to run before the lines
 * that announce it. PreparedHeaders runs the same filter ahead of time, and write_prepared_head
 * copies the resulting text into an answer. The only state kept between calls is the formatted
 * date, held separately by each thread.
 */
#include "http/response_head.hpp"

#include <charconv>
#include <chrono>
#include <cstring>
#include <optional>

#include "base/ascii.hpp"
#include "base/header_rules.hpp"

namespace kestrane::http::detail {

// The phrases are string literals, so the returned view stays valid for the whole run.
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

// Both framings hang on this: when it is false, append_known_length_end leaves out Content-Length
// and build_head leaves out the chunked coding. 205 gives true, so its length is written, zero
// included.
bool status_has_body(unsigned status) {
    return status >= 200 && status != 204 && status != 304;
}

namespace {

void append_number(std::string& out, std::size_t value) {
    // A 64-bit size_t has at most 20 digits, so to_chars cannot run out of room and its error code
    // is not looked at.
    char digits[24];
    auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
    out.append(digits, end);
}

// Overwrites exactly two characters and adds no terminator. The value must be below 100: the tens
// are not reduced, so 100 would put ':' first.
void append_two(char* out, unsigned value) {
    out[0] = static_cast<char>('0' + value / 10);
    out[1] = static_cast<char>('0' + value % 10);
}

}  // namespace

std::string http_date(std::int64_t unix_seconds) {
    constexpr char weekdays[] = "ThuFriSatSunMonTueWed";  // 1 January 1970 was a Thursday
    constexpr char months[] = "JanFebMarAprMayJunJulAugSepOctNovDec";
    // Rounded down, where plain division rounds toward zero, so that second_of_day stays within 0
    // to 86399. For -1, (-1 - 86399) / 86400 is -1 and second_of_day is 86399, the last second of
    // 31 December 1969.
    const std::int64_t days =
        unix_seconds >= 0 ? unix_seconds / 86400 : (unix_seconds - 86399) / 86400;
    const auto second_of_day = static_cast<unsigned>(unix_seconds - days * 86400);
    // Days to the civil date (proleptic Gregorian), eras of 400 years from 1 March 0000.
    const std::int64_t shifted = days + 719468;
    // An era of 400 years has 146097 days, and the division again rounds down for negative values.
    // Day 0 (1 January 1970) gives shifted 719468, era 4 and day_of_era 135080.
    const std::int64_t era = (shifted >= 0 ? shifted : shifted - 146096) / 146097;
    const auto day_of_era = static_cast<unsigned>(shifted - era * 146097);
    // Leap days are taken out so that 365 divides evenly: day 135080 gives (135080 - 92 + 3 - 0) /
    // 365 = 369. The last term matters only on the era's final day, 146096, which would otherwise
    // fall in year 400 instead of 399.
    const unsigned year_of_era =
        (day_of_era - day_of_era / 1460 + day_of_era / 36524 - day_of_era / 146096) / 365;
    const unsigned day_of_year =
        day_of_era - (365 * year_of_era + year_of_era / 4 - year_of_era / 100);
    // Counting from March puts the leap day at the year's end, so the month lengths before it
    // follow one pattern of 153 days per five months. Day 306 gives 1532 / 153 = 10, then day 306
    // - 306 + 1 = 1 and month 10 - 9 = 1.
    const unsigned month_index = (5 * day_of_year + 2) / 153;  // from March
    const unsigned day = day_of_year - (153 * month_index + 2) / 5 + 1;
    const unsigned month = month_index < 10 ? month_index + 3 : month_index - 9;
    // January and February belong to the year that began the March before, hence the extra one:
    // 369 + 1600 + 1 = 1970.
    const std::int64_t year = static_cast<std::int64_t>(year_of_era) + era * 400 + (month <= 2);
    // The remainder takes the sign of days, so 7 is added before the second one: day -1 gives 6,
    // "Wed".
    const auto weekday = static_cast<unsigned>(((days % 7) + 7) % 7);

    std::string out = "Thu, 01 Jan 1970 00:00:00 GMT";
    std::memcpy(out.data(), weekdays + 3 * weekday, 3);
    append_two(out.data() + 5, day);
    std::memcpy(out.data() + 8, months + 3 * (month - 1), 3);
    char digits[24];
    auto end = std::to_chars(digits, digits + sizeof digits, year).ptr;
    out.replace(12, 4, digits, static_cast<std::size_t>(end - digits));
    // A year without exactly four digits changes the string's length, so the clock is found from
    // the end, where "00:00:00 GMT" takes 12 characters.
    const std::size_t clock = out.size() - 12;
    append_two(out.data() + clock, second_of_day / 3600);
    append_two(out.data() + clock + 3, second_of_day / 60 % 60);
    append_two(out.data() + clock + 6, second_of_day % 60);
    return out;
}

namespace {

// The answer's Date, formatted once a second on each thread.
std::string_view current_date() {
    thread_local std::int64_t formatted_second = -1;
    thread_local std::string text;
    const auto now = std::chrono::duration_cast<std::chrono::seconds>(
                         std::chrono::system_clock::now().time_since_epoch())
                         .count();
    if (now != formatted_second) {
        text = http_date(now);
        formatted_second = now;
    }
    // The view points into this thread's text and holds only until a later call on the same thread
    // formats another second; the caller has to copy it before then.
    return text;
}

}  // namespace

bool iequals(std::string_view a, std::string_view b) {
    return base::equals_ignoring_case(a, b);
}

// Elements are compared whole once their blanks are trimmed: "keep-alive, Close" holds "close",
// "closed" does not. An empty list holds nothing.
bool has_token(std::string_view list, std::string_view token) {
    while (!list.empty()) {
        auto comma = list.find(',');
        if (iequals(base::trim_blanks(list.substr(0, comma)), token)) return true;
        if (comma == std::string_view::npos) break;
        list.remove_prefix(comma + 1);
    }
    return false;
}

namespace {

// The headers the layer writes itself, told by length first: most names are none of them.
enum class OwnHeader { none, content_length, transfer_encoding, date, connection };

// A name added here must stand under the case of its own length, or it is never compared and goes
// out as an ordinary header.
OwnHeader own_header(std::string_view name) {
    switch (name.size()) {
        case 4:
            return iequals(name, "date") ? OwnHeader::date : OwnHeader::none;
        case 10:
            return iequals(name, "connection") ? OwnHeader::connection : OwnHeader::none;
        case 14:
            return iequals(name, "content-length") ? OwnHeader::content_length : OwnHeader::none;
        case 17:
            return iequals(name, "transfer-encoding") ? OwnHeader::transfer_encoding
                                                      : OwnHeader::none;
        default:
            return OwnHeader::none;
    }
}

// The handler's headers that go out as given, each "Name: value\r\n". With chunked, a
// Transfer-Encoding header of the handler's marks where the coding goes (coding_written); a
// "Connection: close" sets close.
void append_headers(std::string& out, const HeaderList& headers, bool streamed, bool chunked,
                    bool& coding_written, bool& close) {
    for (const auto& header : headers) {
        // A header that fails either check is skipped before it is classified, so it cannot affect
        // close or the place of the coding either.
        if (!base::is_header_name(header.name) || !base::is_header_value(header.value)) continue;
        switch (own_header(header.name)) {
            case OwnHeader::none:
                break;
            case OwnHeader::transfer_encoding:
                // The handler's value is not used, and a second such header writes nothing, so the
                // coding appears once.
                if (chunked && !coding_written) {
                    out += "Transfer-Encoding: chunked\r\n";
                    coding_written = true;
                }
                continue;
            case OwnHeader::content_length:
                continue;
            case OwnHeader::date:
                // An answer of known length gets its Date from append_known_length_end, and
                // copying this one would send two. A streamed head adds none, so the handler's
                // passes through.
                if (!streamed) continue;
                break;
            case OwnHeader::connection:
                // close is only ever raised here, so a true value from the caller survives a
                // "keep-alive" in the list.
                if (has_token(header.value, "close")) close = true;
                continue;
        }
        out += header.name;
        out += ": ";
        out += header.value;
        out += "\r\n";
    }
}

void append_status_line(std::string& out, unsigned status, std::string_view reason) {
    if (reason.empty() && status == 200) {
        out += "HTTP/1.1 200 OK\r\n";
        return;
    }
    out += "HTTP/1.1 ";
    append_number(out, status);
    out += ' ';
    // Without any phrase, as for 299, the line still keeps the space after the code, which HTTP's
    // grammar requires.
    out += reason.empty() ? reason_phrase(status) : reason;
    out += "\r\n";
}

// What follows the handler's headers in an answer of known length: Date, Connection when it
// must be said, Content-Length, and the empty line.
// (Put together on the stack and appended at once: it follows every answer.)
void append_known_length_end(std::string& out, unsigned status, std::size_t body_length, bool close,
                             int version) {
    // put() does not check for room. With a four-digit year the longest tail is 37 bytes of Date,
    // 24 of Connection, 38 of Content-Length and 2 for the empty line, 101 in all; recount before
    // adding a line.
    char tail[160];
    char* at = tail;
    const auto put = [&at](std::string_view text) {
        std::memcpy(at, text.data(), text.size());
        at += text.size();
    };
    put("Date: ");
    put(current_date());
    put("\r\n");
    // HTTP/1.1 connections persist by default, so keeping one open is said only to older clients.
    if (close) {
        put("Connection: close\r\n");
    } else if (version < 11) {
        put("Connection: keep-alive\r\n");
    }
    if (status_has_body(status)) {
        put("Content-Length: ");
        at = std::to_chars(at, tail + sizeof tail, body_length).ptr;
        put("\r\n");
    }
    put("\r\n");
    out.append(tail, static_cast<std::size_t>(at - tail));
}

std::size_t text_size(const HeaderList& headers) {
    std::size_t size = 0;
    // The 4 stands for ": " and "\r\n". Headers that are later filtered out count too, as the sum
    // only serves to reserve room.
    for (const auto& header : headers) size += header.name.size() + header.value.size() + 4;
    return size;
}

// body_length empty: a chunked answer, whose "Transfer-Encoding: chunked" goes where the
// handler put a Transfer-Encoding header of its own (else last). Its head is the handler's
// headers and the coding alone: no Date, no Connection (the connection closes after it when it
// cannot carry another request, which the chunked framing allows without saying so).
// Returns whether the connection closes after the answer.
bool build_head(std::string& out, unsigned status, const HeaderList& headers,
                std::optional<std::size_t> body_length, bool keep_alive, int version,
                std::string_view reason) {
    const bool streamed = !body_length.has_value();
    bool close = !keep_alive || (streamed && version < 11);
    out.clear();
    out.reserve(128 + text_size(headers));
    append_status_line(out, status, reason);
    // A streamed 204 or 304 therefore gets no coding, just the headers and the empty line.
    const bool chunked = streamed && status_has_body(status);
    bool coding_written = false;
    append_headers(out, headers, streamed, chunked, coding_written, close);
    if (!streamed) {
        append_known_length_end(out, status, *body_length, close, version);
    } else {
        if (chunked && !coding_written) out += "Transfer-Encoding: chunked\r\n";
        out += "\r\n";
    }
    return close;
}

}  // namespace

bool write_response_head(std::string& out, unsigned status, const HeaderList& headers,
                         std::size_t body_length, bool keep_alive, int version) {
    // Any body_length, even 0, fills the optional, so an empty body is announced as
    // "Content-Length: 0" and not sent as chunked.
    return build_head(out, status, headers, body_length, keep_alive, version, {});
}

bool write_prepared_head(std::string& out, unsigned status, const PreparedHeaders& headers,
                         std::size_t body_length, bool keep_alive, int version) {
    // The headers were filtered beforehand, so closes() has to supply what append_headers would
    // have reported through its close argument.
    const bool close = !keep_alive || headers.closes();
    out.clear();
    out.reserve(128 + headers.text().size());
    append_status_line(out, status, {});
    out += headers.text();
    append_known_length_end(out, status, body_length, close, version);
    return close;
}

ResponseHead build_streamed_head(unsigned status, const HeaderList& headers, bool keep_alive,
                                 int version, std::string_view reason) {
    ResponseHead head;
    head.close = build_head(head.text, status, headers, std::nullopt, keep_alive, version, reason);
    return head;
}

}  // namespace kestrane::http::detail

namespace kestrane::http {

PreparedHeaders::PreparedHeaders(const HeaderList& headers) {
    text_.reserve(detail::text_size(headers));
    bool coding_written = false;
    // These flags match those build_head passes for a known length, so text_ suits only such
    // answers. With chunked false, coding_written stays false and is not needed afterwards.
    detail::append_headers(text_, headers, false, false, coding_written, closes_);
}

}  // namespace kestrane::http
