#pragma once
// Handing things to the rest of the desktop.
#include <string>
#include <string_view>

namespace kestrane::platform {

// Opens the URL with the user's default program for its scheme, without waiting for it; a
// failure to start that program is ignored.
void open_url_outside(const std::string& url);

// Finds the program's top-level window by its exact title and brings it to the front; false
// when there is no such window. Under Wayland, where the running instance brings itself forward,
// true.
[[nodiscard]] bool bring_window_forward(std::string_view title);

}  // namespace kestrane::platform
