#pragma once
// The per-user folder "Kestrane" that holds open-request.txt, net-attempts.log, assistant.json
// and the web view's data, and the one way its files are opened.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "base/file_descriptor.hpp"

namespace kestrane::platform {

// Computed afresh on every call. Under the temporary folder, where other users can create
// names, a "Kestrane" that is not this user's own folder gives way to "Kestrane-{uid}".
[[nodiscard]] std::filesystem::path app_data_dir();

// Creates the folder (0700, missing parents as usual) and makes an existing one 0700; fails when
// it cannot be made or is not this user's own folder.
[[nodiscard]] base::Result<void> create_app_data_dir();

// Opening flags of the folder's files: never through a symbolic link, never waiting on a FIFO.
// Files are created 0600.
inline constexpr int app_data_file_mode = 0600;

// The whole content of a regular file of this user's in the folder; nothing for a missing file,
// a link, a FIFO, a folder, another user's file or a read error.
[[nodiscard]] std::optional<std::string> read_app_data_file(const std::filesystem::path& path);

// A regular file of this user's opened for writing (flags added to O_WRONLY); an invalid handle
// when the name is a link, anything but such a file, or cannot be opened.
[[nodiscard]] base::FileDescriptor open_app_data_file_for_writing(const std::filesystem::path& path,
                                                                  int flags);

}  // namespace kestrane::platform
