// The system's random generator: ProcessPrng where the system has it, else BCryptGenRandom (Wine 8
// has no ProcessPrng, so there the fallback is what runs).
#include <windows.h>

#include <gtest/gtest.h>

#include <array>
#include <set>

#include "platform/random.hpp"

namespace kestrane::platform {
namespace {

TEST(Random, FillsEveryByteAndNeverRepeats) {
    const bool has_prng = ::GetProcAddress(::LoadLibraryW(L"bcryptprimitives.dll"), "ProcessPrng");
    std::set<std::array<std::byte, 24>> seen;
    for (int i = 0; i < 64; ++i) {
        std::array<std::byte, 24> bytes{};
        ASSERT_TRUE(fill_random(bytes)) << (has_prng ? "ProcessPrng" : "BCryptGenRandom");
        seen.insert(bytes);
    }
    EXPECT_EQ(seen.size(), 64u);
    // A large buffer is filled to its end too.
    std::vector<std::byte> large(1 << 20, std::byte{0});
    ASSERT_TRUE(fill_random(large));
    EXPECT_NE(std::count(large.end() - 64, large.end(), std::byte{0}), 64);
}

}  // namespace
}  // namespace kestrane::platform
