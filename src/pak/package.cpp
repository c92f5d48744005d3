/*
 * Opens a package in one pass from header to index, then serves reads of single entries from the
 * same descriptor. Opening checks the magic, takes the index's place from the header, then reads,
 * unscrambles, decompresses and parses it into a Package. Entry ranges are not compared with the
 * file while the index is read; the reading functions meet a bad range later, so one bad entry
 * does not stop the others from being served. Bytes are unscrambled by their absolute file offset,
 * which lets the index, a whole entry and a piece of one share the same step.
 */
#include "pak/package.hpp"

#include <fcntl.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <new>

#include "base/ascii.hpp"
#include "base/error.hpp"
#include "base/file_descriptor.hpp"
#include "base/memory_size.hpp"
#include "base/path_text.hpp"
#include "pak/index_json.hpp"
#include "pak/positioned_read.hpp"
#include "pak/uninitialized_string.hpp"

namespace kestrane::pak {

namespace {

using nlohmann::json;

// Eight magic bytes, then the index's offset and its length as 64-bit little-endian numbers: 8 + 8
// + 8 = 24.
constexpr std::size_t header_size = 24;
// 256 MiB, counted on the stored (compressed) index, not on what it unpacks to.
constexpr std::uint64_t max_index_length = 268435456;
constexpr char magic_bytes[8] = {'K', 'S', 'P', 'A', 'K', '1', '\0', '\0'};

// Goes from the last byte to the first, so p[0] ends up lowest whatever the machine's byte order:
// 00 01 followed by six zeros gives 256.
std::uint64_t little_endian_64(const unsigned char* p) {
    std::uint64_t value = 0;
    for (int i = 7; i >= 0; --i) value = value << 8 | p[i];
    return value;
}

// Offsets and lengths count only as JSON integers from 0 to 2^64 - 1; anything else is 0.
std::uint64_t lenient_unsigned(const json& value) {
    return value.is_number_unsigned() ? value.get<std::uint64_t>() : 0;
}

// Only the integer 1 counts: true, 1.0 and "1" all leave the entry marked as not gzip.
bool is_gzip_encoding(const json& value) {
    return value.is_number_integer() && value.get<std::int64_t>() == 1;
}

// Parts of the wrong type are skipped one by one, so a malformed rule still yields a HeaderRule
// with whatever was usable.
HeaderRule read_rule(const json& element) {
    HeaderRule rule;
    if (!element.is_object()) return rule;  // an empty pattern matches nothing
    if (auto p = element.find("p"); p != element.end() && p->is_string()) {
        rule.pattern = p->get<std::string>();
    }
    if (auto unset = element.find("unset"); unset != element.end() && unset->is_array()) {
        for (const json& name : *unset) {
            if (!name.is_string()) continue;
            rule.unset.push_back(base::to_ascii_lower(name.get_ref<const std::string&>()));
        }
    }
    if (auto set = element.find("set"); set != element.end() && set->is_array()) {
        for (const json& pair : *set) {
            // Elements after the first two are ignored; a pair with a non-string name or value is
            // dropped whole.
            if (pair.is_array() && pair.size() >= 2 && pair[0].is_string() && pair[1].is_string()) {
                rule.set.emplace_back(pair[0].get<std::string>(), pair[1].get<std::string>());
            }
        }
    }
    return rule;
}

// Strict about "files", lenient about the rest: a missing or wrongly typed "rules", "products" or
// "version" just leaves its field empty. On failure the package may be partly filled, and the
// caller drops it.
base::Result<> read_index(const json& document, Package& package) {
    if (!document.is_object()) return damaged("the package has no files");
    const auto files = document.find("files");
    if (files == document.end() || !files->is_object()) {
        return damaged("the package has no files");
    }
    package.files.reserve(files->size());
    for (const auto& [path, value] : files->items()) {
        // An entry is an array of offset, length, encoding and etag; further elements are ignored.
        // Fewer than four fail the whole package, while a wrong type inside only falls back to 0,
        // false or an empty etag.
        if (!value.is_array() || value.size() < 4) return damaged("a damaged entry");
        PackageEntry entry;
        entry.offset = lenient_unsigned(value[0]);
        entry.length = lenient_unsigned(value[1]);
        entry.gzip = is_gzip_encoding(value[2]);
        if (value[3].is_string()) entry.etag = value[3].get<std::string>();
        package.files.insert_or_assign(path, std::move(entry));
    }
    if (auto rules = document.find("rules"); rules != document.end() && rules->is_array()) {
        for (const json& element : *rules) package.rules.push_back(read_rule(element));
    }
    if (auto products = document.find("products");
        products != document.end() && products->is_array()) {
        for (const json& product : *products) {
            if (product.is_string()) package.products.push_back(product.get<std::string>());
        }
    }
    if (auto version = document.find("version");
        version != document.end() && version->is_string()) {
        package.version = version->get<std::string>();
    }
    return {};
}

// The file size, for refusing regions that cannot be in the file before allocating for them.
std::expected<std::uint64_t, int> file_size(int fd) {
    auto status = base::file_status(fd);
    if (!status) return std::unexpected(status.error());
    return status->size;
}

// Subtracts rather than adds, because offset + length could wrap past 2^64 and look small. The
// first test keeps size - offset from wrapping. With size 100, offset 90 and length 10 fit, and
// length 11 does not.
bool ends_within(std::uint64_t offset, std::uint64_t length, std::uint64_t size) {
    return offset <= size && length <= size - offset;
}

// May throw from allocations; open_package turns that into an error.
base::Result<Package> open_checked(const std::filesystem::path& path) {
    Package package;
    const std::string shown = base::utf8_of(path);
    package.file = base::open_file(path, O_RDONLY);
    if (!package.file.valid()) return std::unexpected(base::os_error(shown, errno));
    const int fd = package.file.get();

    const auto status = base::file_status(fd);
    if (!status) return std::unexpected(base::os_error(shown, status.error()));
    // A folder can be opened read-only on POSIX systems, so it has to be turned away here.
    if (status->directory) return std::unexpected(base::os_error(shown, EISDIR));

    // A file shorter than the header leaves the rest of it zero.
    std::array<unsigned char, header_size> header{};
    std::size_t have = 0;
    // A read may return less than asked, so the header is gathered until it is full or the file
    // ends.
    while (have < header_size) {
        auto got = base::read_at(fd, reinterpret_cast<std::byte*>(header.data()) + have,
                                 header_size - have, have);
        if (!got) {
            return std::unexpected(base::Error{base::ErrorCode::system,
                                               base::os_error_text(got.error()), got.error()});
        }
        if (*got == 0) break;
        have += *got;
    }

    // The zero fill must not complete a magic cut short ("KSPAK1" alone is no package).
    if (have < sizeof magic_bytes ||
        std::memcmp(header.data(), magic_bytes, sizeof magic_bytes) != 0) {
        return damaged("not a Kestrane package");
    }
    const std::uint64_t index_offset = little_endian_64(header.data() + 8);
    const std::uint64_t index_length = little_endian_64(header.data() + 16);
    if (index_length > max_index_length) return damaged("the package's index is damaged");

    // Checked before allocating: a header may claim a long index in a short file.
    const std::uint64_t size = status->size;
    // An empty index has no bytes to locate, so its offset is not looked at.
    if (index_length != 0 && !ends_within(index_offset, index_length, size)) {
        return damaged("the package is cut short");
    }

    // The inner scope frees the compressed bytes before parsing begins, so they and the parsed
    // document are not held together.
    std::string content;
    {
        std::string stored = uninitialized_string(index_length);
        if (auto read = read_exact_at(fd, reinterpret_cast<std::byte*>(stored.data()),
                                      stored.size(), index_offset);
            !read) {
            return std::unexpected(read_error(read.error()));
        }
        unscramble(stored, index_offset);
        auto unpacked = gunzip(stored);
        if (!unpacked) return std::unexpected(std::move(unpacked.error()));
        content = std::move(*unpacked);
    }

    auto document = parse_index_json(content);
    if (!document) return damaged(std::move(document.error()));
    // The text is no longer needed once parsed; clear alone would keep its capacity while the maps
    // are being built.
    content.clear();
    content.shrink_to_fit();

    if (auto read = read_index(*document, package); !read) return std::unexpected(read.error());
    return package;
}

}  // namespace

// bad_alloc is caught first because it derives from std::exception and would otherwise be reported
// as a damaged index.
base::Result<Package> open_package(const std::filesystem::path& path) {
    try {
        return open_checked(path);
    } catch (const std::bad_alloc&) {
        return out_of_memory("not enough memory to read the package's index");
    } catch (const std::exception& e) {
        return damaged(std::string("the package's index cannot be read: ") + e.what());
    }
}

// Null when the path is not in the index. The pointer refers into package.files, so it must not
// outlive the package.
const PackageEntry* find_entry(const Package& package, std::string_view path) {
    const auto found = package.files.find(path);
    return found == package.files.end() ? nullptr : &found->second;
}

base::Result<std::string> read_stored_bytes(const Package& package, const PackageEntry& entry) {
    // An empty entry succeeds without its offset being checked or the file touched.
    if (entry.length == 0) return std::string();
    const int fd = package.file.get();
    const auto size = file_size(fd);
    if (!size)
        return std::unexpected(
            base::Error{base::ErrorCode::system, base::os_error_text(size.error()), size.error()});
    // The length comes from the index, so it is held against the file's present size before memory
    // is set aside for it.
    if (!ends_within(entry.offset, entry.length, *size)) {
        return damaged("the package is cut short");
    }
    if (entry.length > base::physical_memory_size())
        return base::fail(base::ErrorCode::refused, "the file is too large to read");
    std::string bytes;
    // Catches std::exception, since a size beyond what a string can hold throws length_error, not
    // bad_alloc.
    try {
        bytes = uninitialized_string(static_cast<std::size_t>(entry.length));
    } catch (const std::exception&) {
        return base::fail(base::ErrorCode::refused, "the file is too large to read");
    }
    if (auto read = read_exact_at(fd, reinterpret_cast<std::byte*>(bytes.data()), bytes.size(),
                                  entry.offset);
        !read) {
        return std::unexpected(read_error(read.error()));
    }
    unscramble(bytes, entry.offset);
    return bytes;
}

base::Result<> read_stored_piece(int fd, const PackageEntry& entry, std::uint64_t offset,
                                 std::size_t size, std::string& out) {
    // Keeps a piece inside its entry without a sum that could wrap: for length 100 and offset 90,
    // a size of 10 passes and 11 fails. The file's size is not asked for here; a file that ends
    // early shows up as a failed read.
    if (offset > entry.length || size > entry.length - offset) {
        return damaged("the piece lies outside the file");
    }
    // Overwritten at once: no zero-filling first.
    if (out.size() != size)
        out.resize_and_overwrite(size, [size](char*, std::size_t) { return size; });
    if (size == 0) return {};
    const std::uint64_t absolute = entry.offset + offset;
    if (auto read = read_exact_at(fd, reinterpret_cast<std::byte*>(out.data()), size, absolute);
        !read) {
        return std::unexpected(read_error(read.error()));
    }
    // The key position follows from the absolute offset, not from the piece: offset 50 of an entry
    // at 100 starts at byte 150, which is 22 into the 32-byte key.
    unscramble(out, absolute);
    return {};
}

base::Result<std::string> read_file_content(const Package& package, const PackageEntry& entry) {
    auto stored = read_stored_bytes(package, entry);
    // An error and a plain entry both go back as they are; only gzip entries are decompressed,
    // which holds the stored and the unpacked bytes in memory together.
    if (!stored || !entry.gzip) return stored;
    return gunzip(*stored);
}

}  // namespace kestrane::pak
