#include "platform/app_data.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "platform/folders.hpp"

namespace kestrane::platform {

namespace {

constexpr int safe_open_flags = O_NOFOLLOW | O_NONBLOCK | O_NOCTTY;

// A folder that belongs to this user; in the shared temporary folder a link to one does not
// count, since anybody may have made the link.
bool is_own_folder(const std::filesystem::path& folder, bool shared) {
    struct stat info {};
    const int found = shared ? ::lstat(folder.c_str(), &info) : ::stat(folder.c_str(), &info);
    return found == 0 && S_ISDIR(info.st_mode) && info.st_uid == ::geteuid();
}

// Another user's file may stand in the folder when it lies in the shared temporary folder.
bool is_own_regular_file(const struct stat& info) {
    return S_ISREG(info.st_mode) && info.st_uid == ::geteuid();
}

bool exists_at_all(const std::filesystem::path& path) {
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0;
}

}  // namespace

std::filesystem::path app_data_dir() {
    const AppDataBase base = app_data_base();
    std::filesystem::path folder = base.folder / "Kestrane";
    if (base.shared_with_others && exists_at_all(folder) && !is_own_folder(folder, true)) {
        folder = base.folder / ("Kestrane-" + std::to_string(::geteuid()));
    }
    return folder;
}

base::Result<void> create_app_data_dir() {
    const bool shared = app_data_base().shared_with_others;
    std::filesystem::path folder = app_data_dir();
    std::error_code ignored;
    std::filesystem::create_directories(folder.parent_path(), ignored);
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
        return std::unexpected(base::os_error(folder.string(), errno));
    }
    if (!is_own_folder(folder, shared)) {
        // Another user made the name between the look and the mkdir: take the other name.
        folder = app_data_dir();
        if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
            return std::unexpected(base::os_error(folder.string(), errno));
        }
        if (!is_own_folder(folder, shared)) {
            return base::fail(base::ErrorCode::refused,
                              folder.string() + ": not a folder of this user's own");
        }
    }
    // A folder left by an earlier version may be open to others.
    const base::FileDescriptor handle =
        base::open_file(folder, O_RDONLY | O_DIRECTORY | (shared ? O_NOFOLLOW : 0));
    if (!handle.valid() || ::fchmod(handle.get(), 0700) != 0) {
        return std::unexpected(base::os_error(folder.string(), errno));
    }
    return {};
}

std::optional<std::string> read_app_data_file(const std::filesystem::path& path) {
    const base::FileDescriptor handle = base::open_file(path, O_RDONLY | safe_open_flags);
    if (!handle.valid()) return std::nullopt;
    struct stat info {};
    if (::fstat(handle.get(), &info) != 0 || !is_own_regular_file(info)) return std::nullopt;
    auto content = base::read_whole_file(handle.get());
    if (!content) return std::nullopt;
    return std::move(*content);
}

base::FileDescriptor open_app_data_file_for_writing(const std::filesystem::path& path, int flags) {
    base::FileDescriptor handle =
        base::open_file(path, O_WRONLY | flags | safe_open_flags, app_data_file_mode);
    if (!handle.valid()) return handle;
    struct stat info {};
    if (::fstat(handle.get(), &info) != 0 || !is_own_regular_file(info)) {
        return base::FileDescriptor();
    }
    // Writes block as usual: O_NONBLOCK was only for the opening.
    const int status = ::fcntl(handle.get(), F_GETFL);
    if (status >= 0) (void)::fcntl(handle.get(), F_SETFL, status & ~O_NONBLOCK);
    return handle;
}

}  // namespace kestrane::platform
