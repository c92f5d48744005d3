/*
 * Translates between the web's and the dialog's ways of naming file types. An accept attribute is
 * split into lower-case patterns and MIME types, which can then be joined into a label or, pattern
 * by pattern, widened to match either case. The functions share no state.
 */
#include "platform/file_filters.hpp"

#include <algorithm>

#include "base/ascii.hpp"

namespace kestrane::platform {

namespace {

std::string_view trimmed(std::string_view text) {
    const auto blank = [](char c) {
        return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f';
    };
    while (!text.empty() && blank(text.front())) text.remove_prefix(1);
    while (!text.empty() && blank(text.back())) text.remove_suffix(1);
    return text;
}

// Keeps the order of first appearance, which is also the order in the dialog's label.
void add_once(std::vector<std::string>& list, std::string item) {
    if (std::ranges::find(list, item) == list.end()) list.push_back(std::move(item));
}

}  // namespace

std::string dialog_pattern(std::string_view pattern) {
    // Handled first, since the general path would give "*.[*]", which matches a literal asterisk
    // after the dot.
    if (pattern == "*.*") return "*";
    if (!pattern.starts_with("*.")) return std::string(pattern);
    std::string result = "*.";
    for (char c : pattern.substr(2)) {
        if (base::is_ascii_letter(c)) {
            result += '[';
            result += base::ascii_lower(c);
            result += base::ascii_upper(c);
            result += ']';
        } else if (c == '*' || c == '?' || c == '[' || c == ']' || c == '\\') {
            // A set of one character matches just that character, so the asterisk in "*.a*" gives
            // "*.[aA][*]".
            result += '[';
            result += c;
            result += ']';
        } else {
            result += c;
        }
    }
    return result;
}

AcceptedTypes parse_accept(std::string_view accept) {
    AcceptedTypes types;
    while (!accept.empty()) {
        const auto comma = accept.find(',');
        // Without a comma the count is npos, and substr takes all the remaining text.
        const std::string_view item = trimmed(accept.substr(0, comma));
        accept = comma == std::string_view::npos ? std::string_view() : accept.substr(comma + 1);
        if (item.size() > 1 && item.front() == '.') {
            std::string pattern = "*.";
            // Lower case comes before the duplicate check, so ".DXF, .dxf" gives a single "*.dxf".
            for (char c : item.substr(1)) pattern += base::ascii_lower(c);
            add_once(types.patterns, std::move(pattern));
        } else if (item.find('/') != std::string_view::npos) {
            std::string type;
            for (char c : item) type += base::ascii_lower(c);
            add_once(types.mime_types, std::move(type));
        }
    }
    return types;
}

std::string accepted_types_name(const AcceptedTypes& types) {
    std::string name;
    for (const auto* list : {&types.patterns, &types.mime_types}) {
        for (const std::string& item : *list) {
            if (!name.empty()) name += ", ";
            name += item;
        }
    }
    return name;
}

}  // namespace kestrane::platform
