#pragma once
// Hand-made package files for the reader's tests: any header, any index text, regions anywhere.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "pak/builder.hpp"
#include "pak/package.hpp"

namespace kestrane::pak::test_fixture {

inline std::string header(std::uint64_t index_offset, std::uint64_t index_length) {
    std::string bytes("KSPAK1\0\0", 8);
    for (std::uint64_t value : {index_offset, index_length}) {
        for (int i = 0; i < 8; ++i) bytes.push_back(static_cast<char>(value >> (8 * i)));
    }
    return bytes;
}

struct Region {
    std::uint64_t offset;
    std::string plain;  // scrambled when placed
};

// Places every region (scrambled at its offset) into a file with a proper header; the index is
// the region holding stored_index, which is not gzipped for the caller.
inline std::string package_file(std::uint64_t index_offset, std::string_view stored_index,
                                const std::vector<Region>& regions = {}) {
    std::string file = header(index_offset, stored_index.size());
    auto place = [&](std::uint64_t offset, std::string bytes) {
        unscramble(bytes, offset);
        if (file.size() < offset + bytes.size()) file.resize(offset + bytes.size(), '\0');
        file.replace(offset, bytes.size(), bytes);
    };
    for (const Region& region : regions) place(region.offset, region.plain);
    place(index_offset, std::string(stored_index));
    return file;
}

// A package whose index is the given JSON text, gzipped, placed after the regions.
inline std::string package_with_index(std::string_view index_json,
                                      const std::vector<Region>& regions = {}) {
    std::uint64_t end = 24;
    for (const Region& region : regions) end = std::max(end, region.offset + region.plain.size());
    return package_file(end, gzip_bytes(index_json), regions);
}

}  // namespace kestrane::pak::test_fixture
