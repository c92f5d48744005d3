/*
 * Checks reading a package, from opening it and finding an entry to taking its stored bytes, whole
 * or in pieces, and unpacking gzip content. The tests build package bytes in memory, write them to
 * a temporary folder and open them from there. Bounds and gzip errors are expected at the read,
 * not at open_package, so packages with broken entries must still open. Scrambling follows the
 * absolute file offset, which is why the offsets matter so much here. The scramble and gzip
 * helpers are also tested alone, against a slow byte loop and hand-built headers.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <random>
#include <thread>

#include "base/memory_size.hpp"
#include "pak/builder.hpp"
#include "pak/package.hpp"
#include "pak/scramble_key.hpp"
#include "pak_fixture.hpp"
#include "support/temp_dir.hpp"

namespace kestrane::pak {
namespace {

using namespace test_fixture;
using test::TempDir;

// The same bytes on every platform and run (random() is POSIX only).
unsigned test_random() {
    // The one generator runs on from call to call and across tests, so the bytes depend on the
    // calls made before. Tests must compare with the data they generated, not with fixed values.
    static std::minstd_rand generator(1);
    return static_cast<unsigned>(generator());
}

// Gives one member of the index's "files" object, such as "/a.txt": [1031, 27, 0, "t"]. Encoding 0
// marks bytes stored as they are, 1 a gzip stream. The path is not escaped for JSON.
std::string entry_json(std::string_view path, std::uint64_t offset, std::uint64_t length,
                       int encoding) {
    return "\"" + std::string(path) + "\": [" + std::to_string(offset) + ", " +
           std::to_string(length) + ", " + std::to_string(encoding) + ", \"t\"]";
}

TEST(PakRead, IndexBeforeOrAfterTheDataReadsAlike) {
    const std::string text = "plain text, stored as it is";
    const std::string packed = gzip_bytes(std::string(3000, 'z'));
    // Odd offsets and a gap, so every region starts at a different key position.
    const std::uint64_t first = 1031, second = 5000 + 17;
    // 1031 % 32 is 7 and 5017 % 32 is 25, so a reader that began the key at 0 for each entry would
    // fail on both.
    const std::string files = "{\"files\": {" + entry_json("/a.txt", first, text.size(), 0) + ", " +
                              entry_json("/z.js", second, packed.size(), 1) + "}}";
    const std::vector<Region> regions = {{first, text}, {second, packed}};
    const std::string stored_index = gzip_bytes(files);

    TempDir dir;
    const std::string layouts[] = {
        package_file(24, stored_index, regions),
        package_file(second + packed.size() + 333, stored_index, regions),
    };
    for (const std::string& layout : layouts) {
        auto package = open_package(dir.write("k.pak", layout));
        ASSERT_TRUE(package) << package.error().message;
        auto a = read_file_content(*package, *find_entry(*package, "/a.txt"));
        auto z = read_file_content(*package, *find_entry(*package, "/z.js"));
        ASSERT_TRUE(a && z);
        EXPECT_EQ(*a, text);
        EXPECT_EQ(*z, std::string(3000, 'z'));
        auto stored = read_stored_bytes(*package, *find_entry(*package, "/z.js"));
        ASSERT_TRUE(stored);
        EXPECT_EQ(*stored, packed);  // the gzip stream as stored, for clients that take gzip
    }
}

// All cases share one open package and "/good" is read last, which shows that the failures before
// it left nothing broken behind.
TEST(PakRead, RequestTimeFailuresLeaveThePackageUsable) {
    constexpr std::uint64_t max = ~std::uint64_t{0};
    const std::string good = "good bytes";
    const std::uint64_t at = 4096;  // the file ends right after these bytes; the index is at 24
    // The file ends at 4096 + 10 = 4106, so "/one-past-end" misses by one byte. For "/huge", 4096
    // + (2^64 - 1) wraps to 4095, and for "/wraps" the sum wraps to 1, so comparing offset +
    // length with the file size would let both through. An entry of length 0 reads as empty even
    // at the largest offset.
    const std::string index =
        "{\"files\": {" + entry_json("/good", at, good.size(), 0) + ", " +
        entry_json("/past-end", 100000, 10, 0) + ", " +
        entry_json("/one-past-end", at, good.size() + 1, 0) + ", " +
        entry_json("/huge", at, max, 0) + ", " + entry_json("/wraps", max, 2, 0) + ", " +
        entry_json("/not-gzip", at, good.size(), 1) + ", " + entry_json("/empty", max, 0, 0) +
        ", " + entry_json("/empty-gzip", max, 0, 1) + "}}";
    TempDir dir;
    auto package =
        open_package(dir.write("k.pak", package_file(24, gzip_bytes(index), {{at, good}})));
    ASSERT_TRUE(package) << package.error().message;

    const struct {
        const char* path;
        std::string stored;  // "" with stored_error set means failure
        const char* stored_error;
        const char* content_error;
    } cases[] = {
        {"/past-end", "", "the package is cut short", "the package is cut short"},
        {"/one-past-end", "", "the package is cut short", "the package is cut short"},
        {"/huge", "", "the package is cut short", "the package is cut short"},
        {"/wraps", "", "the package is cut short", "the package is cut short"},
        {"/not-gzip", good, nullptr, "invalid gzip header"},
        {"/empty", "", nullptr, nullptr},
        {"/empty-gzip", "", nullptr, "invalid gzip header"},
        {"/good", good, nullptr, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        const PackageEntry& entry = *find_entry(*package, c.path);
        auto stored = read_stored_bytes(*package, entry);
        auto content = read_file_content(*package, entry);
        if (c.stored_error) {
            ASSERT_FALSE(stored);
            EXPECT_EQ(stored.error().message, c.stored_error);
        } else {
            ASSERT_TRUE(stored) << stored.error().message;
            EXPECT_EQ(*stored, c.stored);
        }
        if (c.content_error) {
            ASSERT_FALSE(content);
            EXPECT_EQ(content.error().message, c.content_error);
        } else {
            ASSERT_TRUE(content) << content.error().message;
            // Each case that unpacks without error has encoding 0, where content and stored bytes
            // are the same.
            EXPECT_EQ(*content, c.stored);
        }
    }
}

// The entry lies wholly inside the file, so the bounds check passes and the expected message is
// the one about size, not the one about a package cut short.
TEST(PakRead, EntryLargerThanMemoryFailsWithoutAllocating) {
    const std::uint64_t memory = base::physical_memory_size();
    const std::uint64_t length = memory + 4096;
    TempDir dir;
    const std::string index = "{\"files\": {" + entry_json("/big", 4096, length, 0) + "}}";
    const auto path = dir.write("k.pak", package_file(24, gzip_bytes(index)));
    // Sparse: the file really is that long, so only the size of the entry can refuse it.
    std::filesystem::resize_file(path, 4096 + length);
    auto package = open_package(path);
    ASSERT_TRUE(package) << package.error().message;
    auto stored = read_stored_bytes(*package, *find_entry(*package, "/big"));
    ASSERT_FALSE(stored);
    EXPECT_EQ(stored.error().message, "the file is too large to read");
}

TEST(PakRead, ThreadsReadingDifferentEntriesAtOnceGetTheirOwnBytes) {
    std::vector<BuildInput> inputs;
    std::mt19937 random(7);
    for (int i = 0; i < 24; ++i) {
        std::string content(1000 + 997 * i, '\0');
        for (char& c : content) c = static_cast<char>('a' + test_random() % (i % 2 ? 26 : 3));
        inputs.push_back({"/f" + std::to_string(i) + ".txt", std::move(content), std::nullopt});
    }
    TempDir dir;
    auto package = open_package(dir.write("k.pak", build_package_bytes(inputs, {})));
    ASSERT_TRUE(package) << package.error().message;

    // Threads only count mismatches; the main thread reports them once all have joined.
    std::atomic<int> wrong = 0;
    std::vector<std::thread> threads;
    for (int t = 0; t < 16; ++t) {
        threads.emplace_back([&, t] {
            for (int round = 0; round < 40; ++round) {
                // Threads start 7 entries apart: thread 1 at 7, thread 4 at 28 % 24 = 4. As 7 and
                // 24 share no factor, all 16 starts differ, and 40 rounds take each thread through
                // all 24 entries.
                const BuildInput& input = inputs[(t * 7 + round) % inputs.size()];
                auto content = read_file_content(*package, *find_entry(*package, input.path));
                if (!content || *content != input.content) ++wrong;
            }
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(wrong, 0);
}

// The slow model for unscramble: byte i is XORed with the key byte at (first_offset + i) % 32. The
// sum may pass 2^64, but 32 divides 2^64, so the key position still steps from 31 to 0.
void plain_unscramble(std::string& bytes, std::uint64_t first_offset) {
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        bytes[i] = static_cast<char>(bytes[i] ^ scramble_key[(first_offset + i) % 32]);
    }
}

TEST(PakScramble, KeyPositionFollowsTheAbsoluteOffset) {
    EXPECT_EQ(scramble_key[0], 0xef);  // key[0] is the first byte of the hex setting
    EXPECT_EQ(scramble_key[31], 0xda);
    std::string bytes(3, '\0');
    unscramble(bytes, 31);
    EXPECT_EQ(bytes,
              std::string({static_cast<char>(scramble_key[31]), static_cast<char>(scramble_key[0]),
                           static_cast<char>(scramble_key[1])}));
}

TEST(PakScramble, WordLoopMatchesThePlainByteLoop) {
    std::mt19937_64 random(1);
    std::string source(300, '\0');
    for (char& c : source) c = static_cast<char>(test_random());
    // The last offset is 2^64 - 6, key position 26, so runs longer than six bytes pass the end of
    // the 64-bit range.
    const std::uint64_t offsets[] = {
        0, 1, 7, 8, 31, 32, 33, 63, 1031, (std::uint64_t{1} << 40) + 13, ~std::uint64_t{0} - 5};
    for (std::uint64_t offset : offsets) {
        for (std::size_t length : {0u, 1u, 3u, 8u, 31u, 32u, 33u, 64u, 97u, 300u}) {
            std::string fast = source.substr(0, length), plain = fast;
            unscramble(fast, offset);
            plain_unscramble(plain, offset);
            ASSERT_EQ(fast, plain) << "offset " << offset << " length " << length;
            unscramble(fast, offset);
            ASSERT_EQ(fast, source.substr(0, length)) << "scrambling twice restores the bytes";
        }
    }
}

TEST(PakGunzip, MembersWithOptionalHeaderFieldsAndTrailingBytes) {
    const std::string payload = "header fields before the deflate data";
    const std::string member = gzip_bytes(payload);
    const std::string deflate_and_trailer = member.substr(10);
    // Sets the flag byte, at index 3 of the ten-byte gzip header, and puts the optional fields
    // between that header and the deflate data.
    auto with_flags = [&](char flags, std::string fields) {
        std::string bytes = member.substr(0, 10);
        bytes[3] = flags;
        return bytes + fields + deflate_and_trailer;
    };
    // The header checksum is the low 16 bits of the CRC-32 of the header bytes before it.
    std::string hcrc_header = member.substr(0, 10);
    // The flag must be set before the checksum is taken, because the checksum covers the flag byte
    // too.
    hcrc_header[3] = 0x02;
    const std::uint32_t header_crc = [&] {
        std::uint32_t crc = 0xffffffff;
        for (unsigned char c : hcrc_header) {
            crc ^= c;
            for (int k = 0; k < 8; ++k) crc = crc & 1 ? (crc >> 1) ^ 0xedb88320 : crc >> 1;
        }
        return ~crc;
    }();
    const std::string hcrc = {static_cast<char>(header_crc & 0xff),
                              static_cast<char>(header_crc >> 8 & 0xff)};

    // Literals with zero bytes carry a length, or they would end at the first zero. The extra
    // field begins with its size, low byte first: 04 00 announces the four bytes abcd, ff 00
    // announces 255, more than is left. The unterminated name is joined by hand because with_flags
    // would append a trailer whose zero bytes could end the name.
    const struct {
        const char* name;
        std::string bytes;
        std::string result;
    } cases[] = {
        {"plain member", member, payload},
        {"trailing garbage", member + "garbage", payload},
        {"second member ignored", member + gzip_bytes("second"), payload},
        {"file name and comment", with_flags(0x18, std::string("name.txt\0comment\0", 17)),
         payload},
        {"extra field", with_flags(0x04, std::string("\x04\0abcd", 6)), payload},
        {"header checksum", with_flags(0x02, hcrc), payload},
        {"wrong header checksum", with_flags(0x02, std::string("\0\0", 2)), "invalid gzip header"},
        {"extra field cut short", with_flags(0x04, std::string("\xff\0ab", 4)),
         "invalid gzip header"},
        {"unterminated name", member.substr(0, 3) + '\x08' + member.substr(4, 6) + "name",
         "invalid gzip header"},
        {"reserved flag", with_flags(0x20, ""), "invalid gzip header"},
        {"wrong method", member.substr(0, 2) + '\x07' + member.substr(3), "invalid gzip header"},
        {"empty input", "", "invalid gzip header"},
    };
    for (const auto& c : cases) {
        auto result = gunzip(c.bytes);
        EXPECT_EQ(result ? *result : result.error().message, c.result) << c.name;
    }
}

TEST(PakGunzip, OutputFarBeyondThreeTimesTheInputGrows) {
    const std::string large(5 << 20, 'k');
    const std::string packed = gzip_bytes(large);
    // Guards the premise: unless the 5 MiB pack to under a third of their size, the output is not
    // beyond three times the input.
    ASSERT_LT(packed.size() * 3, large.size());
    auto result = gunzip(packed);
    ASSERT_TRUE(result) << result.error().message;
    EXPECT_EQ(*result, large);
}

}  // namespace
}  // namespace kestrane::pak

namespace kestrane::pak {
namespace {

TEST(PakRead, PiecesReadAtTheirOffsetsJoinIntoTheWholeEntry) {
    // Answers send entries in pieces; each piece is unscrambled by its own absolute offset, so
    // pieces starting anywhere in the key's 32-byte cycle must join into the whole-entry read.
    std::mt19937 random(7);
    std::string text(70'001, '\0');
    for (char& c : text) c = static_cast<char>(test_random());
    const std::string packed = gzip_bytes(text);
    const std::uint64_t plain_at = 24 + 13, packed_at = plain_at + text.size() + 5;
    const std::string files = "{\"files\": {" + entry_json("/a.bin", plain_at, text.size(), 0) +
                              ", " + entry_json("/z.bin", packed_at, packed.size(), 1) + "}}";
    TempDir dir;
    auto package = open_package(dir.write(
        "k.pak", test_fixture::package_with_index(files, {{plain_at, text}, {packed_at, packed}})));
    ASSERT_TRUE(package) << package.error().message;
    for (const char* path : {"/a.bin", "/z.bin"}) {
        const PackageEntry& entry = *find_entry(*package, path);
        auto whole = read_stored_bytes(*package, entry);
        ASSERT_TRUE(whole);
        // Steps of 31 and 33 bytes shift the key position by one each time, so the pieces start at
        // all 32 positions. 65536 is a multiple of 32 and keeps the position; "/a.bin" then ends
        // with a piece of 4465 bytes.
        for (std::size_t piece : {1u, 31u, 33u, 4097u, 65'536u}) {
            SCOPED_TRACE(std::string(path) + " in pieces of " + std::to_string(piece));
            std::string joined, out;
            for (std::uint64_t at = 0; at < entry.length; at += piece) {
                auto size =
                    static_cast<std::size_t>(std::min<std::uint64_t>(piece, entry.length - at));
                // out is reused, so the join is right only if each call replaces the old content
                // instead of appending to it.
                ASSERT_TRUE(read_stored_piece(package->file.get(), entry, at, size, out));
                joined += out;
            }
            EXPECT_EQ(joined, *whole);
        }
        std::string out;
        // Two bytes from the last one reach one byte past the entry. After "/a.bin" the file goes
        // on, so the refusal must rest on the entry's length and not on the end of the file.
        EXPECT_FALSE(read_stored_piece(package->file.get(), entry, entry.length - 1, 2, out));
    }
}

}  // namespace
}  // namespace kestrane::pak
