/*
 * Writes a temporary file, sets its mode, flushes and closes it, and only then renames it over the
 * target. A failure after the file's creation and up to the rename goes through abandon, which
 * removes the temporary file.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "base/atomic_file.hpp"
#include "base/file_descriptor.hpp"

namespace kestrane::base {

std::expected<void, std::error_code> write_file_atomically(const std::filesystem::path& target,
                                                           std::string_view bytes,
                                                           FileAccess access) {
    // A bare name such as "a.pak" has an empty parent path. The temporary file must share the
    // target's folder because rename cannot cross file systems.
    const std::filesystem::path folder = target.parent_path().empty() ? "." : target.parent_path();
    std::string temporary = (folder / ("." + target.filename().string() + ".tmp-XXXXXX")).string();
    const auto fail = [](int error) {
        return std::unexpected(std::error_code(error, std::generic_category()));
    };

    FileDescriptor file(::mkostemp(temporary.data(), O_CLOEXEC));
    if (!file.valid()) return fail(errno);
    // The error comes in by value, so the close and unlink here cannot overwrite the errno being
    // reported.
    auto abandon = [&](int error) {
        file.reset();
        ::unlink(temporary.c_str());
        return fail(error);
    };
    if (auto written = write_all(file.get(), bytes); !written) return abandon(written.error());
    // mkostemp creates the file as 0600, so wider access has to be set explicitly; fchmod, unlike
    // a creation mode, is not narrowed by the umask.
    const mode_t mode = access == FileAccess::owner_only ? 0600 : 0644;
    if (::fchmod(file.get(), mode) != 0) return abandon(errno);
    if (::fsync(file.get()) != 0) return abandon(errno);
    if (const int closed = file.close(); closed != 0) return abandon(closed);
    if (::rename(temporary.c_str(), target.c_str()) != 0) return abandon(errno);
    // Make the rename itself durable.
    if (const auto dir = open_file(folder, O_RDONLY | O_DIRECTORY); dir.valid()) {
        (void)::fsync(dir.get());
    }
    return {};
}

}  // namespace kestrane::base
