// The per-user folder on Windows: "Kestrane" in APPDATA, or in the temporary folder. In place of
// the modes of Linux the folder gets the user as its owner and an access list that is protected
// from inheritance and lets only that user in; its files inherit the list.
#include "platform/app_data.hpp"

#include <windows.h>

#include <aclapi.h>
#include <fcntl.h>
#include <io.h>

#include <memory>
#include <system_error>
#include <vector>

#include "base/path_text.hpp"
#include "base/utf16.hpp"
#include "platform/folders.hpp"
#include "platform/windows/owner_only_access.hpp"

namespace kestrane::platform {

namespace {

// unique_ptr calls this only for a non-null pointer, so null has to be the single empty value of
// an OwnedHandle.
struct HandleClose {
    void operator()(HANDLE handle) const { ::CloseHandle(handle); }
};
using OwnedHandle = std::unique_ptr<void, HandleClose>;

// CreateFileW reports failure as INVALID_HANDLE_VALUE, which is not null. Turned into null here, a
// failed open tests false in the callers and is never passed to CloseHandle.
OwnedHandle owned(HANDLE handle) {
    return OwnedHandle(handle == INVALID_HANDLE_VALUE ? nullptr : handle);
}

base::Error last_error(const std::filesystem::path& path) {
    return base::os_error(base::utf8_of(path), static_cast<int>(::GetLastError()));
}

// Opened for its metadata only, without following a link or junction.
OwnedHandle open_entry(const std::filesystem::path& path, DWORD access) {
    // Backup semantics are what allow a folder to be opened at all. The reparse point flag opens a
    // link itself, so that is_plain can see its attribute and turn it down.
    return owned(::CreateFileW(
        path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
        OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
}

// Asks the open handle and not the path, so the answer holds for the very object used afterwards,
// even if the name is pointed elsewhere meanwhile. A failed query counts as not plain.
bool is_plain(HANDLE handle, bool want_folder) {
    BY_HANDLE_FILE_INFORMATION info{};
    if (!::GetFileInformationByHandle(handle, &info)) return false;
    if ((info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) return false;
    return ((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) == want_folder;
}

bool owned_by(HANDLE handle, PSID user) {
    PSID owner = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (::GetSecurityInfo(handle, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr,
                          nullptr, nullptr, &descriptor) != ERROR_SUCCESS) {
        return false;
    }
    // owner points into descriptor, so the comparison has to come before LocalFree.
    const bool same = owner != nullptr && ::EqualSid(owner, user);
    ::LocalFree(descriptor);
    return same;
}

}  // namespace

std::filesystem::path app_data_dir() {
    return app_data_base().folder / L"Kestrane";
}

// Can be repeated: a new folder and an existing one both go through the check and the setting of
// the list below. Success therefore means the list was applied in this call.
base::Result<void> create_app_data_dir() {
    const std::filesystem::path folder = app_data_dir();
    // The descriptor and the calls below use pointers into user and acl, so both buffers must stay
    // alive and unchanged until the end.
    std::vector<std::byte> user = own_user_sid();
    if (user.empty()) return std::unexpected(last_error(folder));
    std::vector<std::byte> acl = owner_only_acl(user.data());
    if (acl.empty()) return std::unexpected(last_error(folder));

    // An error here needs no handling: if the parent is missing, CreateDirectoryW fails and that
    // error is returned.
    std::error_code ignored;
    std::filesystem::create_directories(folder.parent_path(), ignored);
    // Passing the owner and list at creation leaves no moment in which a new folder has inherited
    // access.
    SECURITY_DESCRIPTOR descriptor{};
    ::InitializeSecurityDescriptor(&descriptor, SECURITY_DESCRIPTOR_REVISION);
    ::SetSecurityDescriptorOwner(&descriptor, user.data(), FALSE);
    ::SetSecurityDescriptorDacl(&descriptor, TRUE, reinterpret_cast<ACL*>(acl.data()), FALSE);
    ::SetSecurityDescriptorControl(&descriptor, SE_DACL_PROTECTED, SE_DACL_PROTECTED);
    SECURITY_ATTRIBUTES attributes{sizeof attributes, &descriptor, FALSE};
    // ERROR_ALREADY_EXISTS is also what a file or link of this name gives, so it only leads on to
    // the checks below.
    if (!::CreateDirectoryW(folder.c_str(), &attributes) &&
        ::GetLastError() != ERROR_ALREADY_EXISTS) {
        return std::unexpected(last_error(folder));
    }

    // A folder that was there already, perhaps from an older version open to others: it must be
    // a plain folder of this user's, and gets the owner-only list.
    const OwnedHandle handle = open_entry(folder, READ_CONTROL | WRITE_DAC);
    if (!handle) return std::unexpected(last_error(folder));
    // The owner of a folder can always change its access list, so a list set on another user's
    // folder would not keep that user out.
    if (!is_plain(handle.get(), true) || !owned_by(handle.get(), user.data())) {
        return base::fail(base::ErrorCode::refused,
                          base::utf8_of(folder) + ": not a folder of this user's own");
    }
    // Works through the handle just checked. SetSecurityInfo returns its error code directly, so
    // the failure below is built from set and not from GetLastError.
    const DWORD set =
        ::SetSecurityInfo(handle.get(), SE_FILE_OBJECT,
                          DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION, nullptr,
                          nullptr, reinterpret_cast<ACL*>(acl.data()), nullptr);
    if (set != ERROR_SUCCESS) {
        return std::unexpected(base::os_error(base::utf8_of(folder), static_cast<int>(set)));
    }
    return {};
}

// An empty file gives an empty string; a file that is missing, is a link or fails partway through
// reading gives nothing, never partial content.
std::optional<std::string> read_app_data_file(const std::filesystem::path& path) {
    const OwnedHandle file = owned(::CreateFileW(
        path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
        OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (!file || !is_plain(file.get(), false)) return std::nullopt;
    std::string content;
    char buffer[16384];
    for (;;) {
        DWORD got = 0;
        if (!::ReadFile(file.get(), buffer, sizeof buffer, &got, nullptr)) return std::nullopt;
        // A successful read of zero bytes is the end of the file: 20000 bytes arrive as 16384,
        // then 3616, then 0.
        if (got == 0) return content;
        content.append(buffer, got);
    }
}

base::FileDescriptor open_app_data_file_for_writing(const std::filesystem::path& path, int flags) {
    DWORD disposition = OPEN_EXISTING;
    // O_CREAT with O_TRUNC gives CREATE_ALWAYS, and O_CREAT alone gives OPEN_ALWAYS, which keeps
    // existing content. With neither flag OPEN_EXISTING stays, and a missing file is a failure.
    if ((flags & O_CREAT) != 0) {
        disposition = (flags & O_TRUNC) != 0 ? CREATE_ALWAYS : OPEN_ALWAYS;
    } else if ((flags & O_TRUNC) != 0) {
        disposition = TRUNCATE_EXISTING;
    }
    // Append access without general write access makes the system put each write at the current
    // end of the file, also when another handle has extended it.
    const bool append = (flags & O_APPEND) != 0;
    // Not inheritable: the handle's security attributes are the default ones.
    OwnedHandle file = owned(
        ::CreateFileW(path.c_str(), append ? FILE_APPEND_DATA | SYNCHRONIZE : GENERIC_WRITE,
                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, disposition,
                      FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (!file || !is_plain(file.get(), false)) return base::FileDescriptor();
    const int fd =
        ::_open_osfhandle(reinterpret_cast<intptr_t>(file.get()),
                          _O_WRONLY | _O_BINARY | _O_NOINHERIT | (append ? _O_APPEND : 0));
    // On failure the handle still belongs to file, which closes it on return; release may only
    // follow success, or the handle would be closed twice or leaked.
    if (fd < 0) return base::FileDescriptor();
    (void)file.release();  // the descriptor owns it now
    return base::FileDescriptor(fd);
}

}  // namespace kestrane::platform
