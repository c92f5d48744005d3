#pragma once
// Memory for secrets (the assistant's key and the headers that carry it): every block is wiped
// before it goes back to the heap, so a freed buffer never holds the key.
#include <cstddef>
#include <memory>
#include <string>

#include "base/secure_zero.hpp"

namespace kestrane::base {

// Base is the allocator that really allocates; tests put a recording one there.
template <typename T, typename Base = std::allocator<T>>
struct WipingAllocator : Base {
    using value_type = T;
    template <typename U>
    struct rebind {
        using other =
            WipingAllocator<U, typename std::allocator_traits<Base>::template rebind_alloc<U>>;
    };

    WipingAllocator() = default;
    template <typename U, typename OtherBase>
    WipingAllocator(const WipingAllocator<U, OtherBase>& other) noexcept : Base(other) {}

    void deallocate(T* block, std::size_t count) noexcept {
        secure_zero(static_cast<void*>(block), count * sizeof(T));
        Base::deallocate(block, count);
    }

    template <typename U, typename OtherBase>
    friend bool operator==(const WipingAllocator&, const WipingAllocator<U, OtherBase>&) noexcept {
        return true;
    }
};

using WipedString = std::basic_string<char, std::char_traits<char>, WipingAllocator<char>>;

// Wipes the whole buffer of a string, its unused capacity and a short string's inline bytes too.
template <typename String>
void wipe_string(String& text) noexcept {
    secure_zero(text.data(), text.capacity());
}

}  // namespace kestrane::base
