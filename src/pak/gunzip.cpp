/*
 * Decompresses gzip members, either whole from memory with gunzip() or in bounded pieces from a
 * package file with GunzipPieces. Both parse the gzip header themselves, run zlib on the raw
 * deflate data and compare their own checksum and length with the eight trailer bytes.
 * GunzipPieces::open() reads trailer and header before any output is made; each next() then
 * inflates one piece, with feed_input() supplying stored bytes. State carries the file position,
 * unread input, checksum and byte count from one call to the next.
 */
#include <zlib.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstring>
#include <new>
#include <optional>

#include "pak/gunzip_pieces.hpp"
#include "pak/package.hpp"
#include "pak/positioned_read.hpp"

namespace kestrane::pak {

namespace {

constexpr unsigned char flag_hcrc = 0x02;
constexpr unsigned char flag_extra = 0x04;
constexpr unsigned char flag_name = 0x08;
constexpr unsigned char flag_comment = 0x10;
constexpr unsigned char flags_reserved = 0xE0;

// Built from single bytes, so neither the host's byte order nor alignment matters: 78 56 34 12
// gives 0x12345678.
std::uint32_t little_endian_32(const unsigned char* p) {
    return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 |
           std::uint32_t{p[3]} << 24;
}

// The length of the member header (RFC 1952 section 2.3), or nothing when it is not one.
std::optional<std::size_t> gzip_header_length(std::string_view bytes) {
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    const std::size_t size = bytes.size();
    // The size test comes first, so the ten fixed bytes can be read without further checks.
    if (size < 10 || p[0] != 0x1f || p[1] != 0x8b || p[2] != 8) return std::nullopt;
    const unsigned char flags = p[3];
    if (flags & flags_reserved) return std::nullopt;
    // at never passes size, so the size - at tests below cannot wrap around. A header with only
    // the name "a.js" set ends at 10 + 4 + 1 = 15.
    std::size_t at = 10;
    if (flags & flag_extra) {
        if (size - at < 2) return std::nullopt;
        const std::size_t extra = std::size_t{p[at]} | std::size_t{p[at + 1]} << 8;
        at += 2;
        if (size - at < extra) return std::nullopt;
        at += extra;
    }
    // The order matters: the name comes before the comment in the member, and each ends with a
    // zero byte.
    for (unsigned char flag : {flag_name, flag_comment}) {
        if (!(flags & flag)) continue;
        const auto* end = static_cast<const unsigned char*>(std::memchr(p + at, 0, size - at));
        if (end == nullptr) return std::nullopt;
        at = static_cast<std::size_t>(end - p) + 1;
    }
    if (flags & flag_hcrc) {
        if (size - at < 2) return std::nullopt;
        // The header checksum is the low 16 bits of the CRC-32 over the header bytes before it.
        const uLong crc = crc32_z(0, p, at);
        if ((crc & 0xffff) != (std::size_t{p[at]} | std::size_t{p[at + 1]} << 8)) {
            return std::nullopt;
        }
        at += 2;
    }
    return at;
}

struct RawInflater {
    z_stream stream{};
    bool ready = false;
    // Negative window bits select raw deflate: zlib then expects no header and checks no trailer,
    // which is why the callers do both. A constructor cannot return an error, so they must test
    // ready first.
    RawInflater() { ready = inflateInit2(&stream, -MAX_WBITS) == Z_OK; }
    ~RawInflater() {
        if (ready) inflateEnd(&stream);
    }
    // zlib's state points back to its z_stream, so an inflater must stay where it was initialised.
    RawInflater(const RawInflater&) = delete;
    RawInflater& operator=(const RawInflater&) = delete;
};

// The checksum is taken piece by piece while each piece of output is still in the cache.
constexpr std::size_t output_chunk = std::size_t{256} << 10;

// Only output_full leads to another round with a larger buffer; the states after it end the
// decompression.
enum class InflateState { running, output_full, finished, corrupt, incomplete, no_memory };

}  // namespace

base::Result<std::string> gunzip(std::string_view bytes) {
    const auto header_length = gzip_header_length(bytes);
    if (!header_length) return damaged("invalid gzip header");

    RawInflater inflater;
    if (!inflater.ready) return out_of_memory("not enough memory to decompress");
    z_stream& stream = inflater.stream;

    const auto* input = reinterpret_cast<const unsigned char*>(bytes.data()) + *header_length;
    std::size_t input_left = bytes.size() - *header_length;

    std::string output;
    std::size_t produced = 0;
    // A first guess of three times the compressed size, doubled whenever it is too small.
    std::size_t capacity = std::max<std::size_t>(bytes.size() * 3, 64);
    uLong crc = crc32_z(0, nullptr, 0);
    InflateState state = InflateState::running;
    try {
        while (state == InflateState::running || state == InflateState::output_full) {
            if (state == InflateState::output_full) {
                // Tested before doubling, so that capacity neither overflows nor exceeds what a
                // string can hold.
                if (capacity > output.max_size() / 2) throw std::bad_alloc();
                capacity *= 2;
            }
            state = InflateState::running;
            // resize_and_overwrite keeps what is written so far without zero-filling the rest.
            // Its size argument is not used: libstdc++ 12 passes the capacity there.
            const std::size_t room = capacity;
            output.resize_and_overwrite(capacity, [&](char* out, std::size_t) {
                while (state == InflateState::running) {
                    if (produced == room) {
                        state = InflateState::output_full;
                        break;
                    }
                    const auto in_chunk =
                        static_cast<uInt>(std::min<std::size_t>(input_left, UINT_MAX));
                    const auto out_chunk =
                        static_cast<uInt>(std::min(room - produced, output_chunk));
                    // The pointers are set anew for each call, because the output buffer may have
                    // moved when it grew.
                    stream.next_in = const_cast<Bytef*>(input);
                    stream.avail_in = in_chunk;
                    stream.next_out = reinterpret_cast<Bytef*>(out + produced);
                    stream.avail_out = out_chunk;
                    const int result = inflate(&stream, Z_NO_FLUSH);
                    const std::size_t used = in_chunk - stream.avail_in;
                    input += used;
                    input_left -= used;
                    const std::size_t made = out_chunk - stream.avail_out;
                    crc = crc32_z(crc, reinterpret_cast<const Bytef*>(out + produced), made);
                    produced += made;
                    if (result == Z_STREAM_END) {
                        state = InflateState::finished;
                    } else if (result == Z_DATA_ERROR || result == Z_NEED_DICT) {
                        state = InflateState::corrupt;
                    } else if (result == Z_MEM_ERROR) {
                        state = InflateState::no_memory;
                    } else if (input_left == 0 && stream.avail_out != 0) {
                        // With no input left and output room to spare, inflate() was waiting for
                        // more data, so the stream is cut short. Had the output chunk been full,
                        // more output could still be pending and the loop would go on.
                        state = InflateState::incomplete;
                    }
                }
                // This becomes the string's size, so the next, larger resize keeps exactly the
                // bytes produced so far.
                return produced;
            });
        }
    } catch (const std::bad_alloc&) {
        state = InflateState::no_memory;
    } catch (const std::length_error&) {
        // A request beyond the string's maximum size is reported like any other lack of memory.
        state = InflateState::no_memory;
    }

    switch (state) {
        case InflateState::corrupt:
            return damaged("corrupt deflate stream");
        case InflateState::incomplete:
            return damaged("incomplete deflate stream");
        case InflateState::no_memory:
            return out_of_memory("not enough memory to decompress");
        default:
            break;
    }
    // input now stands just past the deflate data, where the trailer holds the CRC-32 and then the
    // length.
    if (input_left < 8) return damaged("incomplete deflate stream");
    const std::uint32_t expected_crc = little_endian_32(input);
    const std::uint32_t expected_size = little_endian_32(input + 4);
    if (static_cast<std::uint32_t>(crc) != expected_crc) {
        return damaged("corrupt gzip stream does not have a matching checksum");
    }
    // The trailer holds the length modulo 2^32, so the size is cut to 32 bits too: content of
    // 4294967306 bytes matches a stated 10.
    if (static_cast<std::uint32_t>(output.size()) != expected_size) {
        return damaged("corrupt gzip stream does not have a matching length");
    }
    return output;
}

}  // namespace kestrane::pak

// --- piece by piece ---

namespace kestrane::pak {

// Kept behind a pointer, so that moving a GunzipPieces leaves the z_stream at its address.
// piece_size bounds both a read of stored bytes and a piece of output.
struct GunzipPieces::State {
    base::FileDescriptor file;
    PackageEntry entry;
    std::size_t piece_size = 0;
    std::uint64_t read_at = 0;      // within the stored bytes
    std::uint64_t deflate_end = 0;  // where the trailer starts
    std::string input;
    std::size_t input_used = 0;
    std::string output;
    RawInflater inflater;
    uLong crc = crc32_z(0, nullptr, 0);
    std::uint64_t produced = 0;
    std::uint32_t expected_crc = 0;
    std::uint32_t expected_size = 0;
    bool finished = false;
};

// Points the inflater at the unread stored bytes, reading the next piece when all are used.
base::Result<void> GunzipPieces::feed_input(State& s) {
    if (s.input_used == s.input.size()) {
        if (s.read_at >= s.deflate_end) return damaged("incomplete deflate stream");
        // Stopping at deflate_end keeps the trailer out of the inflater. With a 10-byte header,
        // 2518 stored bytes and pieces of 1000, the reads start at 10, 1010 and 2010, and the last
        // takes 500 bytes.
        const auto size = static_cast<std::size_t>(
            std::min<std::uint64_t>(s.piece_size, s.deflate_end - s.read_at));
        if (auto read = read_stored_piece(s.file.get(), s.entry, s.read_at, size, s.input); !read) {
            return std::unexpected(read.error());
        }
        // Advanced only after a successful read.
        s.read_at += size;
        s.input_used = 0;
    }
    s.inflater.stream.next_in = reinterpret_cast<Bytef*>(s.input.data() + s.input_used);
    s.inflater.stream.avail_in = static_cast<uInt>(s.input.size() - s.input_used);
    return {};
}

GunzipPieces::GunzipPieces(std::unique_ptr<State> state, std::uint64_t length)
    : state_(std::move(state)), length_(length) {}
// The moves and the destructor are defaulted here, where State is complete, as std::unique_ptr
// needs to delete it.
GunzipPieces::GunzipPieces(GunzipPieces&&) noexcept = default;
GunzipPieces& GunzipPieces::operator=(GunzipPieces&&) noexcept = default;
GunzipPieces::~GunzipPieces() = default;

base::Result<GunzipPieces> GunzipPieces::open(base::FileDescriptor file, const PackageEntry& entry,
                                              std::size_t piece_size) {
    auto state = std::make_unique<State>();
    if (!state->inflater.ready) return out_of_memory("not enough memory to decompress");
    // Ten bytes of fixed header and eight of trailer are the least a member can have; this also
    // keeps the subtractions of 8 below from wrapping.
    if (entry.length < 18) return damaged("invalid gzip header");
    std::string bytes;
    if (auto read = read_stored_piece(file.get(), entry, entry.length - 8, 8, bytes); !read) {
        return std::unexpected(read.error());
    }
    const auto* trailer = reinterpret_cast<const unsigned char*>(bytes.data());
    state->expected_crc = little_endian_32(trailer);
    state->expected_size = little_endian_32(trailer + 4);
    // Only the first 64 KiB are searched for the header, so a longer one is refused as invalid.
    const auto head_size =
        static_cast<std::size_t>(std::min<std::uint64_t>(entry.length - 8, 65536));
    if (auto read = read_stored_piece(file.get(), entry, 0, head_size, bytes); !read) {
        return std::unexpected(read.error());
    }
    const auto header_length = gzip_header_length(bytes);
    if (!header_length) return damaged("invalid gzip header");
    state->file = std::move(file);
    state->entry =
        PackageEntry{.offset = entry.offset, .length = entry.length, .gzip = true, .etag = {}};
    // A piece size of zero would make next() return an empty piece, which looks the same as the
    // end.
    state->piece_size = std::max<std::size_t>(piece_size, 1);
    // The bytes read to find the header are not kept; feed_input() reads again from the first
    // deflate byte.
    state->read_at = *header_length;
    state->deflate_end = entry.length - 8;
    // Copied out first, because the order in which the arguments are evaluated is not fixed and
    // state may already be empty. The 32-bit value is taken as the full length here, so unlike in
    // gunzip(), content of 4 GiB or more fails the length check.
    const std::uint64_t length = state->expected_size;
    return GunzipPieces(std::move(state), length);
}

// An empty view marks the end. The view points into s.output, so the next call overwrites it.
// Checksum and length are compared with the last piece, so a caller may already hold earlier
// pieces when an error is returned.
base::Result<std::string_view> GunzipPieces::next() {
    State& s = *state_;
    if (s.finished) return std::string_view();
    // Sets the size without zero-filling; only the part that inflate() writes is returned.
    s.output.resize_and_overwrite(s.piece_size, [&](char*, std::size_t) { return s.piece_size; });
    z_stream& stream = s.inflater.stream;
    stream.next_out = reinterpret_cast<Bytef*>(s.output.data());
    stream.avail_out = static_cast<uInt>(s.output.size());
    while (stream.avail_out > 0) {
        if (auto fed = feed_input(s); !fed) return std::unexpected(fed.error());
        const int result = inflate(&stream, Z_NO_FLUSH);
        // Input that zlib has not used when the piece is full stays for the next call.
        s.input_used = s.input.size() - stream.avail_in;
        if (result == Z_STREAM_END) {
            s.finished = true;
            break;
        }
        if (result == Z_DATA_ERROR || result == Z_NEED_DICT) {
            return damaged("corrupt deflate stream");
        }
        if (result == Z_MEM_ERROR) return out_of_memory("not enough memory to decompress");
    }
    const std::size_t made = s.output.size() - stream.avail_out;
    s.crc = crc32_z(s.crc, reinterpret_cast<const Bytef*>(s.output.data()), made);
    s.produced += made;
    // The reader stops asking once it has the stated length: the stream's end (and with it the
    // checks below) must come with this piece.
    while (!s.finished && s.produced == s.expected_size) {
        // One spare byte gives inflate() room to run on to the end marker. If it gets written, the
        // stream holds more than its stated length.
        unsigned char extra = 0;
        if (auto fed = feed_input(s); !fed) return std::unexpected(fed.error());
        stream.next_out = &extra;
        stream.avail_out = 1;
        const int result = inflate(&stream, Z_NO_FLUSH);
        s.input_used = s.input.size() - stream.avail_in;
        if (stream.avail_out == 0) {
            return damaged("corrupt gzip stream does not have a matching length");
        }
        if (result == Z_STREAM_END) {
            // Z_BUF_ERROR only means that no progress was possible in this call, so the loop feeds
            // more input instead of failing.
            s.finished = true;
        } else if (result != Z_OK && result != Z_BUF_ERROR) {
            return damaged("corrupt deflate stream");
        }
    }
    if (s.produced > s.expected_size) {
        return damaged("corrupt gzip stream does not have a matching length");
    }
    if (s.finished) {
        if (static_cast<std::uint32_t>(s.crc) != s.expected_crc) {
            return damaged("corrupt gzip stream does not have a matching checksum");
        }
        if (static_cast<std::uint32_t>(s.produced) != s.expected_size) {
            return damaged("corrupt gzip stream does not have a matching length");
        }
    }
    return std::string_view(s.output.data(), made);
}

}  // namespace kestrane::pak
