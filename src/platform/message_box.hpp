#pragma once
#include <string_view>

namespace kestrane::platform {

// The start-up message: always on standard error; when a display can be opened, also a modal
// dialog titled "Kestrane" with the information icon and one OK button. Returns once dismissed.
void show_fatal_message(std::string_view text);

}  // namespace kestrane::platform
