#pragma once
// Replacing a whole file so that a reader sees either the old bytes or all of the new ones, also
// after a crash: the bytes go to a temporary file beside the target, are flushed to the disk, and
// the temporary file then takes the target's name in one step.
#include <expected>
#include <filesystem>
#include <string_view>
#include <system_error>

namespace kestrane::base {

enum class FileAccess {
    everyone_reads,  // a package, shared by every user of the program
    owner_only,      // this user's settings (on Windows: the folder's access list, as inherited)
};

// The system's error when anything fails, and then the target is as it was.
[[nodiscard]] std::expected<void, std::error_code> write_file_atomically(
    const std::filesystem::path& target, std::string_view bytes,
    FileAccess access = FileAccess::everyone_reads);

}  // namespace kestrane::base
