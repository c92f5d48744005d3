#include <zlib.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstring>
#include <new>
#include <optional>

#include "pak/package.hpp"

namespace kestrane::pak {

namespace {

constexpr unsigned char flag_hcrc = 0x02;
constexpr unsigned char flag_extra = 0x04;
constexpr unsigned char flag_name = 0x08;
constexpr unsigned char flag_comment = 0x10;
constexpr unsigned char flags_reserved = 0xE0;

std::uint32_t little_endian_32(const unsigned char* p) {
    return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 |
           std::uint32_t{p[3]} << 24;
}

// The length of the member header (RFC 1952 section 2.3), or nothing when it is not one.
std::optional<std::size_t> gzip_header_length(std::string_view bytes) {
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    const std::size_t size = bytes.size();
    if (size < 10 || p[0] != 0x1f || p[1] != 0x8b || p[2] != 8) return std::nullopt;
    const unsigned char flags = p[3];
    if (flags & flags_reserved) return std::nullopt;
    std::size_t at = 10;
    if (flags & flag_extra) {
        if (size - at < 2) return std::nullopt;
        const std::size_t extra = std::size_t{p[at]} | std::size_t{p[at + 1]} << 8;
        at += 2;
        if (size - at < extra) return std::nullopt;
        at += extra;
    }
    for (unsigned char flag : {flag_name, flag_comment}) {
        if (!(flags & flag)) continue;
        const auto* end = static_cast<const unsigned char*>(std::memchr(p + at, 0, size - at));
        if (end == nullptr) return std::nullopt;
        at = static_cast<std::size_t>(end - p) + 1;
    }
    if (flags & flag_hcrc) {
        if (size - at < 2) return std::nullopt;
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
    RawInflater() { ready = inflateInit2(&stream, -MAX_WBITS) == Z_OK; }
    ~RawInflater() {
        if (ready) inflateEnd(&stream);
    }
    RawInflater(const RawInflater&) = delete;
    RawInflater& operator=(const RawInflater&) = delete;
};

// The checksum is taken piece by piece while each piece of output is still in the cache.
constexpr std::size_t output_chunk = std::size_t{256} << 10;

enum class InflateState { running, output_full, finished, corrupt, incomplete, no_memory };

}  // namespace

std::expected<std::string, std::string> gunzip(std::string_view bytes) {
    const auto header_length = gzip_header_length(bytes);
    if (!header_length) return std::unexpected("invalid gzip header");

    RawInflater inflater;
    if (!inflater.ready) return std::unexpected("not enough memory to decompress");
    z_stream& stream = inflater.stream;

    const auto* input = reinterpret_cast<const unsigned char*>(bytes.data()) + *header_length;
    std::size_t input_left = bytes.size() - *header_length;

    std::string output;
    std::size_t produced = 0;
    std::size_t capacity = std::max<std::size_t>(bytes.size() * 3, 64);
    uLong crc = crc32_z(0, nullptr, 0);
    InflateState state = InflateState::running;
    try {
        while (state == InflateState::running || state == InflateState::output_full) {
            if (state == InflateState::output_full) {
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
                        state = InflateState::incomplete;
                    }
                }
                return produced;
            });
        }
    } catch (const std::bad_alloc&) {
        state = InflateState::no_memory;
    } catch (const std::length_error&) {
        state = InflateState::no_memory;
    }

    switch (state) {
        case InflateState::corrupt:
            return std::unexpected("corrupt deflate stream");
        case InflateState::incomplete:
            return std::unexpected("incomplete deflate stream");
        case InflateState::no_memory:
            return std::unexpected("not enough memory to decompress");
        default:
            break;
    }
    if (input_left < 8) return std::unexpected("incomplete deflate stream");
    const std::uint32_t expected_crc = little_endian_32(input);
    const std::uint32_t expected_size = little_endian_32(input + 4);
    if (static_cast<std::uint32_t>(crc) != expected_crc) {
        return std::unexpected("corrupt gzip stream does not have a matching checksum");
    }
    if (static_cast<std::uint32_t>(output.size()) != expected_size) {
        return std::unexpected("corrupt gzip stream does not have a matching length");
    }
    return output;
}

}  // namespace kestrane::pak
