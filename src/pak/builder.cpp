/*
 * Builds a package in memory as a fixed header, the stored files one after another, and a gzipped
 * JSON index at the end. The header is reserved first and filled in last, because the place and
 * size of the index are known only then. Each block is passed through unscramble with the offset
 * it will occupy, so it must be appended exactly there. Sorted paths and a fixed gzip header make
 * equal inputs give equal bytes.
 */
#include "pak/builder.hpp"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <climits>
#include <map>
#include <stdexcept>

#include "base/ascii.hpp"
#include "pak/package.hpp"
#include "pak/sha256.hpp"

namespace kestrane::pak {

namespace {

using nlohmann::json;

// Types whose content is text or otherwise loose enough for gzip to pay off. Images, fonts in
// compressed containers, media and archives are compressed already.
constexpr std::string_view compressible_extensions[] = {
    "atom", "bmp",  "cjs",  "css",         "csv",  "dae",   "dxf",  "eot",  "frag", "geojson",
    "glsl", "gltf", "htm",  "html",        "ico",  "js",    "json", "map",  "md",   "mjs",
    "mtl",  "obj",  "otf",  "ply",         "rss",  "stl",   "svg",  "text", "tsv",  "ttf",
    "txt",  "vert", "wasm", "webmanifest", "wgsl", "xhtml", "xml",  "yaml", "yml"};

// Lowest byte first: 0x0102 is written as 02 01 and six zero bytes.
void append_little_endian_64(std::string& out, std::uint64_t value) {
    for (int i = 0; i < 8; ++i) out.push_back(static_cast<char>(value >> (8 * i)));
}

std::string hex(std::span<const std::uint8_t> bytes) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string text;
    text.reserve(bytes.size() * 2);
    for (std::uint8_t b : bytes) {
        text.push_back(digits[b >> 4]);
        text.push_back(digits[b & 0xf]);
    }
    return text;
}

// Owns a zlib stream set up for gzip. zlib keeps pointers to both the stream and the header, so
// they live together here and the object cannot be copied.
struct Deflater {
    z_stream stream{};
    // zlib writes the system it was built for into the gzip header (3 for Unix, 10 for Windows);
    // one fixed value makes the same folder pack to the same bytes everywhere. No time, no name.
    gz_header header{};
    Deflater() {
        // Adding 16 to the window bits selects the gzip wrapper instead of zlib's own.
        if (deflateInit2(&stream, Z_BEST_COMPRESSION, Z_DEFLATED, MAX_WBITS + 16, 8,
                         Z_DEFAULT_STRATEGY) != Z_OK) {
            throw std::bad_alloc();
        }
        header.os = 3;
        if (deflateSetHeader(&stream, &header) != Z_OK) {
            // The destructor does not run when the constructor throws, so the stream is released
            // here.
            deflateEnd(&stream);
            throw std::bad_alloc();
        }
    }
    ~Deflater() { deflateEnd(&stream); }
    Deflater(const Deflater&) = delete;
    Deflater& operator=(const Deflater&) = delete;
};

}  // namespace

// The extension is taken from the last path component and compared in lower case. "/x/Site.CSS"
// compresses; "/a.js/readme" and "/.json" do not, having no dot or just a leading one.
bool type_compresses(std::string_view path) {
    const auto slash = path.rfind('/');
    const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    const auto dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0) return false;
    const std::string extension = base::to_ascii_lower(name.substr(dot + 1));
    return std::ranges::find(compressible_extensions, std::string_view(extension)) !=
           std::end(compressible_extensions);
}

std::string entity_tag_for(std::string_view content) {
    const auto digest = sha256(content);
    // Half of the SHA-256 digest, 16 of 32 bytes, gives a tag of 32 hex digits.
    return hex(std::span(digest).first(16));
}

std::string gzip_bytes(std::string_view data) {
    Deflater deflater;
    z_stream& stream = deflater.stream;
    std::string out;
    out.resize(
        deflateBound(&stream, static_cast<uLong>(std::min<std::size_t>(data.size(), ULONG_MAX))));
    auto* input = reinterpret_cast<const Bytef*>(data.data());
    std::size_t input_left = data.size();
    std::size_t produced = 0;
    for (;;) {
        // Growth is a fallback for when the estimate was too small; the added 64 makes even an
        // empty buffer grow.
        if (produced == out.size()) out.resize(out.size() * 2 + 64);
        // zlib counts in uInt, so larger data goes through in slices. With 32 bits, 5 GiB goes in
        // as 4294967295 bytes and then 1073741825.
        const auto in_chunk = static_cast<uInt>(std::min<std::size_t>(input_left, UINT_MAX));
        const auto out_chunk =
            static_cast<uInt>(std::min<std::size_t>(out.size() - produced, UINT_MAX));
        stream.next_in = const_cast<Bytef*>(input);
        stream.avail_in = in_chunk;
        // Set anew in each round, since a resize may have moved the buffer.
        stream.next_out = reinterpret_cast<Bytef*>(out.data() + produced);
        stream.avail_out = out_chunk;
        // Finishing starts once the rest fits in one slice. Empty data finishes at once and still
        // gives a complete gzip member.
        const int flush = input_left == in_chunk ? Z_FINISH : Z_NO_FLUSH;
        const int result = deflate(&stream, flush);
        input += in_chunk - stream.avail_in;
        input_left -= in_chunk - stream.avail_in;
        produced += out_chunk - stream.avail_out;
        if (result == Z_STREAM_END) break;
        // Other results go round again, such as a full output buffer, which the next round
        // enlarges.
        if (result == Z_STREAM_ERROR) throw std::runtime_error("deflate failed");
    }
    out.resize(produced);
    return out;
}

std::string build_package_bytes(std::vector<BuildInput> inputs, const BuildManifest& manifest) {
    // Sorted by path; for a path given twice the later input counts.
    std::map<std::string, const BuildInput*> by_path;
    // The map points into inputs, which must not change until the files are written.
    for (const BuildInput& input : inputs) by_path.insert_or_assign(input.path, &input);

    // Room for the header: an 8-byte signature and two 8-byte numbers. The first file thus starts
    // at offset 24.
    std::string package(24, '\0');
    json files = json::object();
    for (const auto& [path, input] : by_path) {
        std::string stored;
        bool gzip = false;
        const bool wanted = input->gzip.value_or(type_compresses(path));
        if (wanted) {
            stored = gzip_bytes(input->content);
            // An explicit request keeps the gzip form even if it is larger. Otherwise it must be
            // strictly smaller: 100 bytes that gzip to 120 are stored plain.
            gzip = input->gzip.has_value() || stored.size() < input->content.size();
        }
        if (!gzip) stored = input->content;
        // Taken before the append: a first file of 100 stored bytes puts the second at 124.
        const std::uint64_t offset = package.size();
        unscramble(stored, offset);
        package += stored;
        // The size is that of the stored bytes, while the tag comes from the original content, so
        // compression does not affect it.
        files[path] =
            json::array({offset, stored.size(), gzip ? 1 : 0, entity_tag_for(input->content)});
    }

    json index = json::object();
    index["files"] = std::move(files);
    index["products"] = manifest.products;
    index["rules"] = manifest.rules;
    index["version"] = manifest.version;
    // std::map keeps members in ascending order, so the same inputs give the same bytes.
    std::string stored_index =
        gzip_bytes(index.dump(-1, ' ', false, json::error_handler_t::replace));
    const std::uint64_t index_offset = package.size();
    unscramble(stored_index, index_offset);
    package += stored_index;

    // The length is given because the signature contains zero bytes, at which a plain C string
    // would end. The finished header is exactly as long as the reserved room, so no offset shifts.
    std::string header("KSPAK1\0\0", 8);
    append_little_endian_64(header, index_offset);
    append_little_endian_64(header, stored_index.size());
    package.replace(0, header.size(), header);
    return package;
}

}  // namespace kestrane::pak
