#pragma once
// Starting another program that the process neither waits for nor shares a handle with.
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace kestrane::platform {

// One argument of a command line as the system's splitting reads it back: quoted when it is
// empty or holds a blank or a double quote, with backslashes before a quote doubled.
[[nodiscard]] std::wstring quote_argument(std::wstring_view argument);

// Starts program with the arguments (program's own path first, as usual) and closes both
// handles at once. The child inherits no handle of ours, not even one made inheritable by
// mistake. False when it could not be started.
bool start_detached(const std::filesystem::path& program,
                    const std::vector<std::wstring>& arguments);

// rundll32.exe in the system folder.
[[nodiscard]] std::filesystem::path rundll32_path();

}  // namespace kestrane::platform
