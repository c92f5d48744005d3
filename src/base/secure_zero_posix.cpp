/*
 * Wipes through explicit_bzero, which is kept where a plain memset may be optimised away.
 */
#include <string.h>  // explicit_bzero

#include "base/secure_zero.hpp"

namespace kestrane::base {

void secure_zero(void* bytes, std::size_t size) noexcept {
    explicit_bzero(bytes, size);
}

}  // namespace kestrane::base
