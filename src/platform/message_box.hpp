#pragma once
#include <string_view>

namespace kestrane::platform {

// The start-up message: always on standard error; when a display can be opened, also a modal
// dialog titled "Kestrane" with the information icon and one OK button. Returns once dismissed.
void show_fatal_message(std::string_view text);

// What --help and --version print: on standard output where the program has a terminal (Linux),
// in a message box titled "Kestrane" where a GUI program has none (Windows). False when it could
// not be shown.
[[nodiscard]] bool show_information(std::string_view text);

}  // namespace kestrane::platform
