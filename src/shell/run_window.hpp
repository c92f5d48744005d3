#pragma once
// The program's one window: made with its page, then the event loop runs until it is closed.
#include <memory>
#include <string>
#include <string_view>

#include "server/context.hpp"

namespace kestrane::shell {

inline constexpr int exit_window_failure = 1;  // reported on standard error only

// Creates the event loop, the window and its page on start_page, and runs the loop until the
// window is closed; returns the loop's exit code (0 for a closed window). A window or page that
// cannot be made is reported on standard error and ends with exit_window_failure.
[[nodiscard]] int run_window(const std::shared_ptr<server::ServerContext>& server,
                             const std::string& start_page);

// "{what}: {error}" on standard error: a start-up failure that gets no message box.
void report_internal_failure(std::string_view what, std::string_view error);

}  // namespace kestrane::shell
