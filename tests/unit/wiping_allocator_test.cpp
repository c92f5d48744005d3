#include "base/wiping_allocator.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "http/client.hpp"

namespace kestrane::base {
namespace {

// Counts the blocks that went back to the heap still holding a non-zero byte.
struct FreedBlocks {
    inline static int dirty = 0;
    inline static int total = 0;
};

template <typename T>
struct RecordingAllocator {
    using value_type = T;
    RecordingAllocator() = default;
    template <typename U>
    RecordingAllocator(const RecordingAllocator<U>&) noexcept {}
    T* allocate(std::size_t n) { return std::allocator<T>().allocate(n); }
    void deallocate(T* block, std::size_t n) noexcept {
        const auto* bytes = reinterpret_cast<const unsigned char*>(block);
        ++FreedBlocks::total;
        if (std::any_of(bytes, bytes + n * sizeof(T), [](unsigned char b) { return b != 0; })) {
            ++FreedBlocks::dirty;
        }
        std::allocator<T>().deallocate(block, n);
    }
    friend bool operator==(const RecordingAllocator&, const RecordingAllocator&) = default;
};

using RecordedString = std::basic_string<char, std::char_traits<char>,
                                         WipingAllocator<char, RecordingAllocator<char>>>;

TEST(WipingAllocator, NoBlockGoesBackHoldingTheSecret) {
    FreedBlocks::dirty = 0;
    FreedBlocks::total = 0;
    {
        RecordedString key("sk-ant-0123456789abcdef0123456789abcdef");
        RecordedString copy = key;
        // Growing moves the text to a larger block and frees the old one.
        for (int i = 0; i < 8; ++i) copy += copy;
        RecordedString moved = std::move(copy);
        std::vector<RecordedString,
                    WipingAllocator<RecordedString, RecordingAllocator<RecordedString>>>
            list;
        for (int i = 0; i < 20; ++i) list.push_back(key);
    }
    EXPECT_GT(FreedBlocks::total, 10);
    EXPECT_EQ(FreedBlocks::dirty, 0);
}

TEST(WipeString, ClearsAShortStringsInlineBytesToo) {
    std::string short_key = "sk-short";
    wipe_string(short_key);
    EXPECT_TRUE(std::all_of(short_key.data(), short_key.data() + short_key.capacity(),
                            [](char c) { return c == 0; }));
}

TEST(SecretHeader, ItsValueIsWipedWhenItGoes) {
    alignas(http::SecretHeader) unsigned char storage[sizeof(http::SecretHeader)];
    auto* header = new (storage) http::SecretHeader("x-api-key", WipedString("sk-1"));
    header->~SecretHeader();
    // The header's own bytes, where a short value lives inline, hold no trace of the key.
    const std::string_view left(reinterpret_cast<const char*>(storage), sizeof storage);
    EXPECT_EQ(left.find("sk-1"), std::string_view::npos);
}

}  // namespace
}  // namespace kestrane::base
