#pragma once
// The opened package: its index in memory and one shared read-only descriptor.
// Immutable after open_package; every read is a positioned read, so any thread may read at once.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/error.hpp"
#include "base/file_descriptor.hpp"

namespace kestrane::pak {

struct PackageEntry {
    std::uint64_t offset = 0;
    std::uint64_t length = 0;
    bool gzip = false;
    std::string etag;
};

struct HeaderRule {
    std::string pattern;
    std::vector<std::string> unset;  // lower-cased when the index is read
    std::vector<std::pair<std::string, std::string>> set;
};

// Lets the file map be searched with a string_view, without making a string per look-up.
struct PathHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view path) const noexcept {
        return std::hash<std::string_view>{}(path);
    }
};

struct Package {
    std::unordered_map<std::string, PackageEntry, PathHash, std::equal_to<>> files;
    std::vector<HeaderRule> rules;
    std::vector<std::string> products;
    std::string version;
    base::FileDescriptor file;
};

// Opens and validates the package; the error's message is the text shown to the user.
[[nodiscard]] base::Result<Package> open_package(const std::filesystem::path& path);

[[nodiscard]] const PackageEntry* find_entry(const Package& package, std::string_view path);

// The stored bytes, unscrambled (for a gzip entry, the gzip stream as stored).
[[nodiscard]] base::Result<std::string> read_stored_bytes(const Package& package,
                                                          const PackageEntry& entry);

// size of the entry's stored bytes from offset (within the entry) on, unscrambled, into out:
// an answer sent piece by piece reads each piece at its absolute offset. fd is the package's
// descriptor or a duplicate of it.
[[nodiscard]] base::Result<> read_stored_piece(int fd, const PackageEntry& entry,
                                               std::uint64_t offset, std::size_t size,
                                               std::string& out);

// The file's bytes: the stored bytes, decompressed when the entry is gzip.
[[nodiscard]] base::Result<std::string> read_file_content(const Package& package,
                                                          const PackageEntry& entry);

// XORs every byte with the scramble key at its absolute file offset; in place.
void unscramble(std::span<std::byte> bytes, std::uint64_t first_offset);
inline void unscramble(std::string& bytes, std::uint64_t first_offset) {
    unscramble(std::as_writable_bytes(std::span(bytes.data(), bytes.size())), first_offset);
}

// Decompresses the first gzip member and checks its CRC-32 and length.
[[nodiscard]] base::Result<std::string> gunzip(std::string_view bytes);

}  // namespace kestrane::pak
