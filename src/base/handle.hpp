#pragma once
// Owning handles for the objects of C libraries: a unique_ptr whose deleter calls the library's
// own release function, written once for every kind of handle.
#include <memory>

namespace kestrane::base {

template <auto Release>
struct Releaser {
    template <typename T>
    void operator()(T* handle) const noexcept {
        Release(handle);
    }
};

// unique_ptr never calls the deleter for null, so Release need not accept it.
template <typename T, auto Release>
using Handle = std::unique_ptr<T, Releaser<Release>>;

}  // namespace kestrane::base
