/*
 * Parses the index text through nlohmann's SAX interface, so that nesting depth and error wording
 * stay under this code's control. parse_index_json screens the text, then hands it to sax_parse,
 * which drives DocumentBuilder one token at a time. A callback that returns false ends the parse.
 * The builder then holds either the finished document or the reason for stopping, and describe and
 * at_position turn that reason into the returned message.
 */
#include "pak/index_json.hpp"

#include "base/json_depth.hpp"
#include "base/json_text.hpp"

#include <algorithm>
#include <vector>

namespace kestrane::pak {

namespace {

using nlohmann::json;

// Builds the document like nlohmann's own DOM parser, but counts the depth and remembers
// the first failure. operator[] on an existing member replaces its value: the later one counts.
class DocumentBuilder {
  public:
    using number_integer_t = json::number_integer_t;
    using number_unsigned_t = json::number_unsigned_t;
    using number_float_t = json::number_float_t;
    using string_t = json::string_t;
    using binary_t = json::binary_t;

    json root;
    // Set by open alone. A stop for depth never reaches parse_error, so error_message is still
    // empty then and this flag is the one sign of the cause.
    bool too_deep = false;
    std::size_t error_position = 0;
    std::string error_message;

    bool null() { return add(nullptr); }
    bool boolean(bool value) { return add(value); }
    bool number_integer(number_integer_t value) { return add(value); }
    bool number_unsigned(number_unsigned_t value) { return add(value); }
    bool number_float(number_float_t value, const string_t&) { return add(value); }
    bool string(string_t& value) { return add(std::move(value)); }
    bool binary(binary_t& value) { return add(json::binary(std::move(value))); }

    bool start_object(std::size_t) { return open(json::object()); }
    // Creates the member, or finds the existing one, and keeps its address for the value that
    // follows. With {"a":1,"a":2} the second key finds the same slot and 2 overwrites 1.
    bool key(string_t& name) {
        member_ = &(*stack_.back())[name];
        return true;
    }
    bool end_object() { return close(); }
    bool start_array(std::size_t) { return open(json::array()); }
    bool end_array() { return close(); }

    // Returning false ends the parse here, so the position and message describe the first fault
    // and are not overwritten by a later one.
    bool parse_error(std::size_t position, const std::string&,
                     const nlohmann::detail::exception& e) {
        error_position = position;
        error_message = e.what();
        return false;
    }

  private:
    // The open containers, outermost first, as pointers into root. They stay valid because an
    // array grows only while it is the innermost open container, when none of its elements is on
    // the stack.
    std::vector<json*> stack_;
    // Where the next value of the innermost object goes. A nested object may overwrite it, since
    // the outer member's value has been placed by then and the outer object's next value is
    // preceded by its own key.
    json* member_ = nullptr;

    // Puts a value at the root, at the end of the open array or in the member last named, and
    // returns its address in the tree so that open can push it.
    json* place(json value) {
        if (stack_.empty()) {
            root = std::move(value);
            return &root;
        }
        json& parent = *stack_.back();
        if (parent.is_array()) {
            parent.push_back(std::move(value));
            return &parent.back();
        }
        *member_ = std::move(value);
        return member_;
    }
    bool add(json value) {
        place(std::move(value));
        return true;
    }
    bool open(json container) {
        // The stack holds the containers already open, so the 128th nested one is accepted with
        // 127 on the stack and the 129th is refused.
        if (stack_.size() >= max_json_depth) {
            too_deep = true;
            return false;
        }
        stack_.push_back(place(std::move(container)));
        return true;
    }
    bool close() {
        stack_.pop_back();
        return true;
    }
};

// Turns nlohmann's message into a short description of the fault.
std::string describe(const std::string& message) {
    // The order of the tests matters, as one message can contain several of these phrases: "while
    // parsing object" is also the start of the key and separator phrases, so those two come first.
    auto has = [&](std::string_view part) { return message.find(part) != std::string::npos; };
    // The leading "; " keeps this from matching "unexpected end of input", which contains the same
    // words.
    if (has("; expected end of input")) return "trailing characters";
    if (has("missing closing quote")) return "EOF while parsing a string";
    if (has("unexpected end of input")) {
        if (has("while parsing array")) return "EOF while parsing a list";
        if (has("while parsing object")) return "EOF while parsing an object";
        return "EOF while parsing a value";
    }
    if (has("control character")) {
        return "control character (\\u0000-\\u001F) found while parsing a string";
    }
    if (has("after backslash") || has("must be followed by 4 hex digits")) return "invalid escape";
    if (has("surrogate") || has("UTF-8")) return "invalid unicode code point";
    if (has("invalid number")) return "invalid number";
    if (has("while parsing object key")) return "key must be a string";
    if (has("while parsing object separator")) return "expected `:`";
    if (has("while parsing object")) return "expected `,` or `}`";
    if (has("while parsing array")) return "expected `,` or `]`";
    return "expected value";
}

std::string at_position(std::string description, std::string_view text, std::size_t position) {
    const std::size_t consumed = std::min(position, text.size());
    const std::string_view before = text.substr(0, consumed);
    const std::size_t line =
        1 + static_cast<std::size_t>(std::count(before.begin(), before.end(), '\n'));
    const std::size_t line_start = before.rfind('\n');
    const std::size_t column =
        line_start == std::string_view::npos ? consumed : consumed - line_start - 1;
    return description + " at line " + std::to_string(line) + " column " + std::to_string(column);
}

}  // namespace

std::expected<nlohmann::json, std::string> parse_index_json(std::string_view text) {
    // Refused by hand because the library would skip a byte-order mark silently.
    if (text.starts_with(base::utf8_bom))
        return std::unexpected(at_position("expected value", text, 1));
    // The library would stop at a NUL between tokens; another control byte in its place is
    // refused where the NUL stands, with the description the NUL deserves.
    std::string without_nul;
    // Views either text or without_nul, which is declared outside the block so that it outlives
    // the parse. The replacement keeps the length, so error positions fit the original text too.
    std::string_view parsed = text;
    if (text.find('\0') != std::string_view::npos) {
        without_nul.assign(text);
        std::replace(without_nul.begin(), without_nul.end(), '\0', '\x01');
        parsed = without_nul;
    }
    DocumentBuilder builder;
    bool complete = false;
    try {
        // The final true asks for strict parsing: anything but white space after the value is an
        // error.
        complete = json::sax_parse(parsed.begin(), parsed.end(), &builder,
                                   json::input_format_t::json, true);
    } catch (const json::exception& e) {
        return std::unexpected(std::string("invalid JSON: ") + e.what());
    }
    if (complete) return std::move(builder.root);
    // Must come before describe, which would turn the empty message of a depth stop into "expected
    // value".
    if (builder.too_deep) {
        return std::unexpected(
            at_position("recursion limit exceeded", text,
                        base::position_deeper_than(text, max_json_depth).value_or(text.size())));
    }
    return std::unexpected(
        at_position(describe(builder.error_message), text, builder.error_position));
}

}  // namespace kestrane::pak
