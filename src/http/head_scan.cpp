#include "http/head_scan.hpp"

#include <cstring>

#include "base/ascii.hpp"
#include "base/header_rules.hpp"

namespace kestrane::http::detail {

namespace {

// A target holds no control byte and no blank; bytes from 0x80 up pass.
bool is_target(std::string_view text) {
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte <= 0x20 || byte == 0x7f) return false;
    }
    return !text.empty();
}

// The fields whose meaning reaches past the head (framing, the connection), which the general
// parser interprets; Connection alone is taken here in its two plain forms.
enum class Field { plain, connection, framing };

Field field_kind(std::string_view name) {
    switch (name.size()) {
        case 7:
            return base::equals_ignoring_case(name, "upgrade") ? Field::framing : Field::plain;
        case 10:
            return base::equals_ignoring_case(name, "connection") ? Field::connection
                                                                  : Field::plain;
        case 14:
            return base::equals_ignoring_case(name, "content-length") ? Field::framing
                                                                      : Field::plain;
        case 16:
            return base::equals_ignoring_case(name, "proxy-connection") ? Field::framing
                                                                        : Field::plain;
        case 17:
            return base::equals_ignoring_case(name, "transfer-encoding") ? Field::framing
                                                                         : Field::plain;
        default:
            return Field::plain;
    }
}

}  // namespace

std::optional<SimpleHead> scan_simple_head(std::string_view bytes, std::size_t limit,
                                           HeaderList& headers) {
    headers.clear();
    // Line by line, each ending in CRLF, up to the empty line; no CRLF in reach: not whole yet.
    const std::string_view within = bytes.substr(0, limit);
    std::size_t at = 0;
    const auto next_line = [&]() -> std::optional<std::string_view> {
        const auto* start = within.data() + at;
        const auto* end = static_cast<const char*>(std::memchr(start, '\n', within.size() - at));
        if (end == nullptr || end == start || end[-1] != '\r') return std::nullopt;
        at = static_cast<std::size_t>(end - within.data()) + 1;
        return std::string_view(start, static_cast<std::size_t>(end - 1 - start));
    };

    SimpleHead head;
    const auto request_line = next_line();
    if (!request_line) return std::nullopt;
    const auto first_blank = request_line->find(' ');
    if (first_blank == std::string_view::npos) return std::nullopt;
    head.method = request_line->substr(0, first_blank);
    const std::string_view rest = request_line->substr(first_blank + 1);
    const auto second_blank = rest.find(' ');
    if (second_blank == std::string_view::npos) return std::nullopt;
    head.target = rest.substr(0, second_blank);
    const std::string_view version = rest.substr(second_blank + 1);
    if (version == "HTTP/1.1") {
        head.version = 11;
    } else if (version == "HTTP/1.0") {
        head.version = 10;
    } else {
        return std::nullopt;
    }
    if (!base::is_token(head.method) || !is_target(head.target)) return std::nullopt;

    bool close = false;
    bool keep_alive = false;
    for (;;) {
        const auto field = next_line();
        if (!field) return std::nullopt;
        if (field->empty()) break;
        const auto colon = field->find(':');
        if (colon == std::string_view::npos) return std::nullopt;
        const std::string_view name = field->substr(0, colon);
        const std::string_view raw_value = field->substr(colon + 1);
        if (!base::is_token(name) || !base::is_header_value(raw_value)) return std::nullopt;
        const std::string_view value = base::trim_blanks(raw_value);
        switch (field_kind(name)) {
            case Field::plain:
                break;
            case Field::framing:
                return std::nullopt;
            case Field::connection:
                if (base::equals_ignoring_case(value, "close")) {
                    close = true;
                } else if (base::equals_ignoring_case(value, "keep-alive")) {
                    keep_alive = true;
                } else {
                    return std::nullopt;
                }
                break;
        }
        // Room for a browser's usual head at once, not grown one field at a time.
        if (headers.capacity() == 0) headers.reserve(12);
        headers.push_back(Header{std::string(name), std::string(value)});
    }
    // The whole head lies before the limit, as the general parser requires.
    if (at >= limit) return std::nullopt;
    head.size = at;
    head.keep_alive = head.version >= 11 ? !close : keep_alive;
    return head;
}

}  // namespace kestrane::http::detail
