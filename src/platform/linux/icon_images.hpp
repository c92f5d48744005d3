#pragma once
// The window icon's PNG images (16, 32 and 48 pixels), compiled into the program.
#include <cstddef>
#include <span>

namespace kestrane::platform {

struct EmbeddedImage {
    const unsigned char* data;
    std::size_t size;
};

[[nodiscard]] std::span<const EmbeddedImage> window_icon_images();

}  // namespace kestrane::platform
