#include "base/atomic_file.hpp"
#include "base/path_text.hpp"
#include "server/settings_file.hpp"

namespace kestrane::server {

// The temporary file takes the folder's owner-only access list, and so does the file it becomes.
base::Result<void> replace_settings_file(const std::filesystem::path& target,
                                         std::string_view content) {
    if (auto written = base::write_file_atomically(target, content); !written) {
        return std::unexpected(base::Error{base::ErrorCode::system,
                                           base::utf8_of(target) + ": " + written.error().message(),
                                           written.error().value()});
    }
    return {};
}

}  // namespace kestrane::server
