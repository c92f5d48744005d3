#pragma once

namespace kestrane::platform {

// Chooses how the web view paints pages, before any thread or web process starts: on a computer
// without a graphics device, on the processor, with a window that uses no OpenGL.
void choose_page_painting();

}  // namespace kestrane::platform
