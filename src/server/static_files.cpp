#include "server/static_files.hpp"

#include <algorithm>
#include <array>
#include <limits>
#include <string>
#include <thread>
#include <utility>

#include "base/ascii.hpp"
#include "base/file_descriptor.hpp"
#include "base/processors.hpp"
#include "base/utf8.hpp"
#include "pak/gunzip_pieces.hpp"
#include "server/respond.hpp"

namespace kestrane::server {

namespace {

struct ContentType {
    std::string_view extension;
    std::string_view type;
};

constexpr std::string_view text_utf8 = "text/plain; charset=utf-8";

// Extensions are in lower case because content_type_for lowers the path's extension before
// comparing. The array size has to equal the number of rows: a spare slot would have an empty
// extension, and a path ending in "." would match it and get an empty type.
constexpr std::array<ContentType, 40> content_types{{
    {"html", "text/html; charset=utf-8"},
    {"htm", "text/html; charset=utf-8"},
    {"js", "text/javascript; charset=utf-8"},
    {"mjs", "text/javascript; charset=utf-8"},
    {"css", "text/css; charset=utf-8"},
    {"json", "application/json; charset=utf-8"},
    {"map", "application/json; charset=utf-8"},
    {"webmanifest", "application/manifest+json; charset=utf-8"},
    {"wasm", "application/wasm"},
    {"svg", "image/svg+xml"},
    {"png", "image/png"},
    {"jpg", "image/jpeg"},
    {"jpeg", "image/jpeg"},
    {"gif", "image/gif"},
    {"webp", "image/webp"},
    {"avif", "image/avif"},
    {"ico", "image/x-icon"},
    {"bmp", "image/bmp"},
    {"woff2", "font/woff2"},
    {"woff", "font/woff"},
    {"ttf", "font/ttf"},
    {"otf", "font/otf"},
    {"txt", text_utf8},
    {"md", text_utf8},
    {"csv", text_utf8},
    {"py", text_utf8},
    {"lsp", text_utf8},
    {"scr", text_utf8},
    {"glsl", text_utf8},
    {"wgsl", text_utf8},
    {"frag", text_utf8},
    {"vert", text_utf8},
    {"xml", "application/xml"},
    {"pdf", "application/pdf"},
    {"zip", "application/zip"},
    {"mp4", "video/mp4"},
    {"webm", "video/webm"},
    {"mp3", "audio/mpeg"},
    {"wav", "audio/wav"},
    {"ogg", "audio/ogg"},
}};

// Never taken from the package's header rules: the responder owns them.
constexpr std::array<std::string_view, 6> reserved_names{
    "etag",           "content-type",     "cache-control",
    "content-length", "content-encoding", "strict-transport-security"};

bool is_reserved(std::string_view name) {
    return std::ranges::any_of(
        reserved_names, [&](std::string_view r) { return base::equals_ignoring_case(name, r); });
}

// An optional "+" and one or more decimal digits that fit in 64 bits.
std::optional<std::uint64_t> parse_range_number(std::string_view text) {
    if (text.starts_with('+')) text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    std::uint64_t value = 0;
    constexpr auto max = std::numeric_limits<std::uint64_t>::max();
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        const auto digit = static_cast<std::uint64_t>(c - '0');
        // Tests before multiplying, so the value cannot wrap. At 1844674407370955161 a next digit
        // of 5 still passes and gives exactly the 64-bit maximum, while 6 is turned down.
        if (value > (max - digit) / 10) return std::nullopt;
        value = value * 10 + digit;
    }
    return value;
}

// "Content-Range: bytes {first}-{last}/{whole}" of a 206 answer.
http::Header content_range(std::uint64_t first, std::uint64_t last, std::uint64_t whole) {
    return make_header("Content-Range", "bytes " + std::to_string(first) + "-" +
                                            std::to_string(last) + "/" + std::to_string(whole));
}

// Answers larger than this go out in pieces, each read as the client takes it, so an answer
// holds one piece at a time and never a whole entry; inflated pieces are of this size.
constexpr std::size_t piece_size = 256 * 1024;

// Stored bytes are read into the sending thread's own room, so that however many answers are
// under way, only as many rooms exist as threads that send. A piece is as large as the socket
// took of the last one, doubled, within these bounds: a client that takes everything gets
// large pieces (fewer reads and sends), a slow one small pieces, and little is read twice.
constexpr std::size_t most_stored_piece = 1024 * 1024;
constexpr std::size_t least_stored_piece = 64 * 1024;

std::size_t next_piece_size(std::size_t last, std::size_t unsent) {
    const std::size_t taken = last - unsent;
    return std::clamp(taken * 2, least_stored_piece, most_stored_piece);
}

// The stored bytes from first on, length of them, piece by piece. The source keeps its own
// duplicate of the package's descriptor: it may run after the handler has returned.
std::optional<http::BodySource> stored_pieces(const pak::Package& package,
                                              const pak::PackageEntry& entry, std::uint64_t first,
                                              std::uint64_t length) {
    base::FileDescriptor file = base::duplicate_descriptor(package.file.get());
    if (file.get() < 0) return std::nullopt;
    // A package cut short fails here, before the head is sent, and not in the middle.
    const auto status = base::file_status(file.get());
    if (!status || status->size < entry.offset + entry.length) {
        return std::nullopt;
    }
    pak::PackageEntry where;
    where.offset = entry.offset;
    where.length = entry.length;
    return http::BodySource{
        .length = length,
        .next = [file = std::move(file), where, at = first, end = first + length,
                 last = most_stored_piece](
                    std::size_t unsent) mutable -> std::optional<std::string_view> {
            // Only the thread that asks uses its room, and only until its send returns.
            thread_local std::string room;
            at -= unsent;
            const auto size = static_cast<std::size_t>(
                std::min<std::uint64_t>(next_piece_size(last, unsent), end - at));
            if (size == 0 || !pak::read_stored_piece(file.get(), where, at, size, room)) {
                return std::nullopt;
            }
            at += size;
            last = size;
            return std::string_view(room);
        },
        .thread_room = true,
    };
}

// A large gzip entry as a decompressing reader; nothing for a small one or when it cannot be
// opened (the whole-entry path then answers, with its 500 for a damaged entry).
std::optional<pak::GunzipPieces> decompressed_pieces(const pak::Package& package,
                                                     const pak::PackageEntry& entry) {
    base::FileDescriptor file = base::duplicate_descriptor(package.file.get());
    if (file.get() < 0) return std::nullopt;
    auto pieces = pak::GunzipPieces::open(std::move(file), entry, piece_size);
    if (!pieces || pieces->length() <= piece_size) return std::nullopt;
    return std::move(*pieces);
}

// The decompressed bytes from first on, length of them.
http::BodySource skip_then_take(pak::GunzipPieces pieces, std::uint64_t first,
                                std::uint64_t length) {
    return http::BodySource{
        .length = length,
        .next = [pieces = std::move(pieces),
                 skip = first](std::size_t) mutable -> std::optional<std::string_view> {
            for (;;) {
                auto piece = pieces.next();
                if (!piece || piece->empty()) return std::nullopt;
                if (skip >= piece->size()) {
                    skip -= piece->size();
                    continue;
                }
                auto rest = piece->substr(static_cast<std::size_t>(skip));
                skip = 0;
                return rest;
            }
        },
    };
}

std::string quote_tag(const std::string& etag) {
    std::string quoted;
    quoted.reserve(etag.size() + 2);
    quoted += '"';
    quoted += etag;
    quoted += '"';
    return quoted;
}

// A 304's headers: the rule headers, Cache-Control, ETag, Content-Type.
http::HeaderList entry_headers(const pak::Package& package, std::string_view path,
                               std::string_view key, const std::string& quoted_tag) {
    http::HeaderList headers = collect_rule_headers(package.rules, path);
    headers.reserve(headers.size() + 7);  // the answer's own headers, without regrowing
    headers.push_back(make_header("Cache-Control", "no-cache"));
    headers.push_back(make_header("ETag", quoted_tag));
    headers.push_back(make_header("Content-Type", content_type_for(key)));
    return headers;
}

void add_stored_gzip_headers(http::HeaderList& headers) {
    headers.push_back(make_header("Content-Encoding", "gzip"));
    headers.push_back(make_header("Vary", "Accept-Encoding"));
}

bool accepts_gzip(const http::Request& request) {
    const auto accept_encoding = request.header("Accept-Encoding");
    return accept_encoding && base::contains_ignoring_case(*accept_encoding, "gzip");
}

void send_file(ServerContext& context, http::Request& request, const pak::PackageEntry& entry,
               http::HeaderList headers) {
    const auto range = request.header("Range");
    const bool as_stored = !entry.gzip || (!range && accepts_gzip(request));
    if (entry.gzip && as_stored) add_stored_gzip_headers(headers);

    std::string body = request.body_room();
    std::uint64_t first = 0;
    std::uint64_t length = entry.length;
    unsigned status = 200;
    if (as_stored) {
        if (range && !entry.gzip) {
            if (const auto span = parse_byte_range(*range, entry.length)) {
                status = 206;
                first = span->first;
                length = span->second - span->first + 1;
                headers.push_back(content_range(span->first, span->second, entry.length));
            }
        }
        headers.push_back(make_header("Accept-Ranges", "bytes"));
        if (length > piece_size) {
            auto source = stored_pieces(context.package, entry, first, length);
            if (!source) return respond_text(request, 500, "the package could not be read");
            return request.respond_pieces(status, headers, std::move(*source));
        }
        if (!pak::read_stored_piece(context.package.file.get(), entry, first,
                                    static_cast<std::size_t>(length), body)) {
            return respond_text(request, 500, "the package could not be read");
        }
        return request.respond(status, headers, std::move(body));
    }

    // A gzip entry for a client that cannot take it, or a slice of one: decompressed in pieces
    // when it is large, else whole (a damaged small entry then still gets its 500).
    if (auto pieces = decompressed_pieces(context.package, entry)) {
        const std::uint64_t whole = pieces->length();
        if (range) {
            if (const auto span = parse_byte_range(*range, whole)) {
                status = 206;
                first = span->first;
                length = span->second - span->first + 1;
                headers.push_back(content_range(span->first, span->second, whole));
            } else {
                length = whole;
            }
        } else {
            length = whole;
        }
        headers.push_back(make_header("Accept-Ranges", "bytes"));
        return request.respond_pieces(status, headers,
                                      skip_then_take(std::move(*pieces), first, length));
    }
    auto content = pak::read_file_content(context.package, entry);
    if (!content) return respond_text(request, 500, "the package could not be read");
    body = std::move(*content);
    if (range) {
        const std::uint64_t whole = body.size();
        if (const auto span = parse_byte_range(*range, whole)) {
            const auto [from, last] = *span;
            body.resize(static_cast<std::size_t>(last) + 1);
            body.erase(0, static_cast<std::size_t>(from));
            status = 206;
            headers.push_back(content_range(from, last, whole));
        }
    }
    headers.push_back(make_header("Accept-Ranges", "bytes"));
    request.respond(status, headers, std::move(body));
}

}  // namespace

std::string_view content_type_for(std::string_view package_path) {
    const auto dot = package_path.rfind('.');
    if (dot != std::string_view::npos) {
        const std::string_view extension = package_path.substr(dot + 1);
        for (const ContentType& entry : content_types) {
            if (base::equals_ignoring_case(entry.extension, extension)) return entry.type;
        }
    }
    return "application/octet-stream";
}

// A "*" stands for any run of characters, an empty one and "/" included; every other character
// matches only itself. The pattern has to cover the whole path.
bool path_matches(std::string_view pattern, std::string_view path) {
    // Greedy matching that backs up only to the most recent "*": a later "*" can absorb
    // anything an earlier one could, so this is exact and takes at most pattern × path steps.
    std::size_t p = 0;
    std::size_t s = 0;
    std::size_t star = std::string_view::npos;
    std::size_t star_path = 0;
    while (s < path.size()) {
        // Tested before the literal comparison, so that a "*" in the path cannot use up the
        // pattern's star as an ordinary character. The star first takes nothing, and star_path
        // marks where its run would end.
        if (p < pattern.size() && pattern[p] == '*') {
            star = p++;
            star_path = s;
        } else if (p < pattern.size() && pattern[p] == path[s]) {
            ++p;
            ++s;
        } else if (star != std::string_view::npos) {
            // Lets the star take one more character and tries the rest of the pattern again. With
            // "/a*c" and "/abcbc" the first "c" matches too early, as path is left over; the star
            // then grows to "bcb" and the last "c" completes the match.
            p = star + 1;
            s = ++star_path;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == '*') ++p;
    // Pattern text left over here has nothing in the path to match, so "/a*c" does not match
    // "/ab".
    return p == pattern.size();
}

http::HeaderList collect_rule_headers(const std::vector<pak::HeaderRule>& rules,
                                      std::string_view path) {
    http::HeaderList headers;
    for (const pak::HeaderRule& rule : rules) {
        if (!path_matches(rule.pattern, path)) continue;
        // Removal comes before this rule's own additions, so a rule can drop what earlier rules
        // set and put its own value in place. Only the header's name is lowered for the search, so
        // the names in unset have to be in lower case already.
        std::erase_if(headers, [&](const http::Header& header) {
            return std::ranges::find(rule.unset, base::to_ascii_lower(header.name)) !=
                   rule.unset.end();
        });
        for (const auto& [name, value] : rule.set) {
            const auto existing = std::ranges::find_if(headers, [&](const http::Header& header) {
                return base::equals_ignoring_case(header.name, name);
            });
            // Repeated names are joined in rule order under the first spelling: "Link" with "a"
            // and then "link" with "b" become "Link: a, b".
            if (existing != headers.end()) {
                existing->value += ", ";
                existing->value += value;
            } else {
                headers.push_back({name, value});
            }
        }
    }
    // Reserved names go only after all rules have run, so no rule can bring one back. Checking the
    // headers after that covers the joined values as well as the single ones.
    std::erase_if(headers, [](const http::Header& header) { return is_reserved(header.name); });
    for (http::Header& header : headers) header = make_header(header.name, header.value);
    return headers;
}

// Returns the first and last position, both included and both below length, or nothing when the
// range cannot be used. For a length of 1000, "bytes=0-99" gives 0 and 99, "bytes=900-" gives 900
// and 999, and "bytes=990-5000" is cut to 990 and 999.
std::optional<std::pair<std::uint64_t, std::uint64_t>> parse_byte_range(std::string_view value,
                                                                        std::uint64_t length) {
    value = base::trim_unicode_space(value);
    if (!value.starts_with("bytes=")) return std::nullopt;
    const std::string_view spec = value.substr(6);
    // Several ranges would need a multipart answer, so a list is turned down as a whole. The zero
    // check also keeps length - 1 below from wrapping round.
    if (spec.find(',') != std::string_view::npos || length == 0) return std::nullopt;
    const auto dash = spec.find('-');
    if (dash == std::string_view::npos) return std::nullopt;
    const std::string_view start_text = spec.substr(0, dash);
    const std::string_view end_text = spec.substr(dash + 1);

    if (start_text.empty()) {
        const auto n = parse_range_number(end_text);
        if (!n) return std::nullopt;
        // The form without a start asks for the last n bytes: "bytes=-200" of 1000 starts at 800.
        // A count above the length takes everything, and a count of 0 puts first at length, which
        // the next check turns down.
        const std::uint64_t first = *n <= length ? length - *n : 0;
        if (first >= length) return std::nullopt;
        return std::pair{first, length - 1};
    }
    const auto start = parse_range_number(start_text);
    if (!start) return std::nullopt;
    std::uint64_t last = length - 1;
    if (!end_text.empty()) {
        const auto end = parse_range_number(end_text);
        if (!end) return std::nullopt;
        last = std::min(*end, length - 1);
    }
    // Catches a start past the end as well as a reversed range such as "bytes=5-2".
    if (*start >= length || *start > last) return std::nullopt;
    return std::pair{*start, last};
}

namespace {

// The answers a prepared path gives without working anything out: 304, and the stored bytes
// whole when no range is asked and they are read at once. False: the general path answers.
bool serve_prepared(ServerContext& context, http::Request& request, const StaticAnswer& known) {
    if (request.header("If-None-Match") == known.quoted_tag) {
        request.respond_prepared(304, known.not_modified, std::string());
        return true;
    }
    const pak::PackageEntry& entry = known.entry;
    if (entry.length > piece_size || request.header("Range")) return false;
    if (entry.gzip && !accepts_gzip(request)) return false;
    std::string body = request.body_room();
    const auto& readers = context.static_answers.readers;
    const int file = readers.empty() ? context.package.file.get()
                                     : readers[base::current_processor() % readers.size()].get();
    if (!pak::read_stored_piece(file, entry, 0, static_cast<std::size_t>(entry.length), body)) {
        respond_text(request, 500, "the package could not be read");
        return true;
    }
    request.respond_prepared(200, known.as_stored, std::move(body));
    return true;
}

void add_answer(StaticAnswers& answers, const pak::Package& package, std::string_view path,
                std::string_view key, const pak::PackageEntry& entry) {
    StaticAnswer answer;
    answer.entry = entry;
    answer.quoted_tag = quote_tag(entry.etag);
    http::HeaderList headers = entry_headers(package, path, key, answer.quoted_tag);
    answer.not_modified = http::PreparedHeaders(headers);
    if (entry.gzip) add_stored_gzip_headers(headers);
    headers.push_back(make_header("Accept-Ranges", "bytes"));
    answer.as_stored = http::PreparedHeaders(headers);
    answers.by_path.emplace(std::string(path), std::move(answer));
}

}  // namespace

StaticAnswers prepare_static_answers(const pak::Package& package) {
    constexpr std::string_view index = "/index.html";
    StaticAnswers answers;
    answers.by_path.reserve(package.files.size());
    for (const auto& [key, entry] : package.files) {
        // A path ending in "/" always means the folder's index.html.
        if (!key.ends_with('/')) add_answer(answers, package, key, key, entry);
        // "/" itself redirects, whatever the package holds.
        if (key.ends_with(index) && key.size() > index.size()) {
            add_answer(answers, package,
                       std::string_view(key).substr(0, key.size() - index.size() + 1), key, entry);
        }
    }
    const auto processors = std::clamp<std::size_t>(std::thread::hardware_concurrency(), 1, 64);
    for (std::size_t i = 0; i < processors; ++i) {
        auto reader = base::reopen_for_reading(package.file.get());
        if (!reader.valid()) {
            answers.readers.clear();
            break;
        }
        answers.readers.push_back(std::move(reader));
    }
    return answers;
}

void serve_static_file(ServerContext& context, http::Request& request, std::string_view path,
                       std::string_view query) {
    if (path == "/") return respond_redirect(request, "/desktop/");
    if (const auto known = context.static_answers.by_path.find(path);
        known != context.static_answers.by_path.end() &&
        serve_prepared(context, request, known->second)) {
        return;
    }
    const bool folder = path.ends_with('/');
    const std::string folder_key = folder ? std::string(path) + "index.html" : std::string();
    const std::string_view key = folder ? std::string_view(folder_key) : path;

    const pak::PackageEntry* entry = pak::find_entry(context.package, key);
    if (entry == nullptr) {
        if (!folder && pak::find_entry(context.package, std::string(path) + "/index.html")) {
            return respond_redirect(request, std::string(path) + "/" + std::string(query));
        }
        if (folder) return respond_redirect(request, "/desktop/");
        const std::string_view segment = path.substr(path.rfind('/') + 1);
        if (segment.find('.') != std::string_view::npos) {
            return respond_text(request, 404, "not found");
        }
        return respond_redirect(request, "/desktop/");
    }

    const std::string quoted_tag = quote_tag(entry->etag);
    http::HeaderList headers = entry_headers(context.package, path, key, quoted_tag);
    if (request.header("If-None-Match") == quoted_tag) {
        request.respond(304, headers, std::string());
        return;
    }
    send_file(context, request, *entry, std::move(headers));
}

}  // namespace kestrane::server
