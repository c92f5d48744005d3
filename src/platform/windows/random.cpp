#include "platform/random.hpp"

#include <windows.h>

#include <bcrypt.h>

#include <algorithm>
#include <climits>

namespace kestrane::platform {

namespace {

using ProcessPrngFunction = BOOL(WINAPI*)(PBYTE data, SIZE_T size);

// ProcessPrng (bcryptprimitives.dll) where the system has it; it cannot fail once found.
ProcessPrngFunction process_prng() {
    static const ProcessPrngFunction found = [] {
        HMODULE module =
            ::LoadLibraryExW(L"bcryptprimitives.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
        if (module == nullptr) return ProcessPrngFunction{};
        return reinterpret_cast<ProcessPrngFunction>(
            reinterpret_cast<void*>(::GetProcAddress(module, "ProcessPrng")));
    }();
    return found;
}

}  // namespace

bool fill_random(std::span<std::byte> buffer) {
    auto* data = reinterpret_cast<PBYTE>(buffer.data());
    if (ProcessPrngFunction prng = process_prng()) return prng(data, buffer.size()) != FALSE;
    // Older systems and Wine 8 lack it: the system's preferred generator, in pieces a ULONG holds.
    std::size_t filled = 0;
    while (filled < buffer.size()) {
        const ULONG piece =
            static_cast<ULONG>(std::min<std::size_t>(buffer.size() - filled, ULONG_MAX));
        if (!BCRYPT_SUCCESS(::BCryptGenRandom(nullptr, data + filled, piece,
                                              BCRYPT_USE_SYSTEM_PREFERRED_RNG))) {
            return false;
        }
        filled += piece;
    }
    return true;
}

}  // namespace kestrane::platform
