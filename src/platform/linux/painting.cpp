#include "platform/painting.hpp"

#include <cstdlib>
#include <filesystem>
#include <string_view>
#include <system_error>

namespace kestrane::platform {

namespace {

constexpr const char* cpu_painting = "WEBKIT_SKIA_ENABLE_CPU_RENDERING";
constexpr const char* window_gl = "GDK_GL";

// Whether the kernel offers a graphics device for drawing (a DRM render node).
bool has_render_node() {
    std::error_code error;
    std::filesystem::directory_iterator entries("/dev/dri", error);
    if (error) return false;
    for (const auto& entry : entries) {
        if (std::string_view(entry.path().filename().native()).starts_with("renderD")) return true;
    }
    return false;
}

}  // namespace

// Without a graphics device (a virtual display, a machine without a driver) OpenGL is emulated
// on the processor, and the web view's painting through it is many times slower than painting
// on the processor directly: a plan's first picture waited half a second for its frame. The
// window itself then needs no OpenGL either, which spares loading the emulation into this
// process at start (about 40 ms); pages still draw WebGL in their own process. A painting the
// user chose stays, and so does a choice of theirs for the window's OpenGL.
void choose_page_painting() {
    if (std::getenv(cpu_painting) != nullptr || has_render_node()) return;
    ::setenv(cpu_painting, "1", 0);
    ::setenv(window_gl, "disable", 0);
}

}  // namespace kestrane::platform
