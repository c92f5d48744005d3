/*
 * Wipes through SecureZeroMemory, which is kept where ZeroMemory may be optimised away.
 */
#include <windows.h>

#include "base/secure_zero.hpp"

namespace kestrane::base {

void secure_zero(void* bytes, std::size_t size) noexcept {
    SecureZeroMemory(bytes, size);
}

}  // namespace kestrane::base
