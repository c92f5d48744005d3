#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <system_error>

#include "base/file_descriptor.hpp"
#include "server/settings_file.hpp"

namespace kestrane::server {

// The new content goes to a temporary file (0600) beside the target, which then replaces it in
// one rename.
base::Result<void> replace_settings_file(const std::filesystem::path& target,
                                         std::string_view content) {
    const std::filesystem::path folder = target.parent_path();
    std::string temp_path = (folder / ("." + target.filename().string() + ".XXXXXX")).string();
    base::FileDescriptor file(::mkostemp(temp_path.data(), O_CLOEXEC));
    if (!file.valid()) return std::unexpected(base::os_error(temp_path, errno));

    int error = 0;
    if (auto written = base::write_all(file.get(), content); !written) {
        error = written.error();
    } else if (::fsync(file.get()) != 0) {
        error = errno;
    }
    if (const int closed = file.close(); error == 0) error = closed;
    if (error == 0) {
        std::error_code renamed;
        std::filesystem::rename(temp_path, target, renamed);
        error = renamed.value();
    }
    if (error != 0) {
        ::unlink(temp_path.c_str());
        return std::unexpected(base::os_error(target.string(), error));
    }
    // Make the rename itself survive a power cut; the file is in place either way.
    const base::FileDescriptor dir = base::open_file(folder, O_RDONLY | O_DIRECTORY);
    if (dir.valid()) (void)::fsync(dir.get());
    return {};
}

}  // namespace kestrane::server
