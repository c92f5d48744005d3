#pragma once
// A file dropped on the window opens like one named on the command line.
#include <filesystem>

#include "shell/page_handlers.hpp"

namespace kestrane::shell {

// A drawing or model goes to its viewer, which fetches it from the desktop; any other file is
// named on the start page.
void on_file_dropped(const PageContext& page, const std::filesystem::path& file);

}  // namespace kestrane::shell
