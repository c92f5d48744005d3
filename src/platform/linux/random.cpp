/*
 * Fills a buffer with random bytes from the kernel.
 */
#include "platform/random.hpp"

#include <sys/random.h>

#include <cerrno>

namespace kestrane::platform {

bool fill_random(std::span<std::byte> buffer) {
    std::size_t filled = 0;
    while (filled < buffer.size()) {
        // getrandom may return fewer bytes than asked, so each pass requests only the rest.
        ssize_t got = ::getrandom(buffer.data() + filled, buffer.size() - filled, 0);
        if (got < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        filled += static_cast<std::size_t>(got);
    }
    return true;
}

}  // namespace kestrane::platform
