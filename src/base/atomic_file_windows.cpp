#include <windows.h>

#include <algorithm>
#include <atomic>
#include <string>

#include "base/atomic_file.hpp"

namespace kestrane::base {

namespace {

std::error_code last_error() {
    return std::error_code(static_cast<int>(::GetLastError()), std::system_category());
}

// A name beside the target that no other writer uses: the process and a count, made again when
// a file of that name is left over.
HANDLE create_temporary(const std::filesystem::path& target, std::filesystem::path& temporary) {
    static std::atomic<unsigned> count{0};
    for (int attempt = 0; attempt < 100; ++attempt) {
        temporary = target;
        temporary += L".tmp-" + std::to_wstring(::GetCurrentProcessId()) + L"-" +
                     std::to_wstring(count.fetch_add(1));
        HANDLE file = ::CreateFileW(temporary.c_str(), GENERIC_WRITE | DELETE, 0, nullptr,
                                    CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file != INVALID_HANDLE_VALUE || ::GetLastError() != ERROR_FILE_EXISTS) return file;
    }
    return INVALID_HANDLE_VALUE;
}

// Windows refuses to replace a file that is open, even one opened with FILE_SHARE_DELETE (as
// every file of Kestrane's is): a running program's package, say. Such a file may still be
// renamed, so it steps aside first and goes when its last reader closes it. Between the two
// renames the name is briefly free; a reader opening it then fails and tries again.
std::expected<void, std::error_code> replace_open_target(const std::filesystem::path& target,
                                                         const std::filesystem::path& temporary) {
    std::filesystem::path aside = temporary;
    aside += L".old";
    if (!::MoveFileExW(target.c_str(), aside.c_str(), MOVEFILE_WRITE_THROUGH)) {
        return std::unexpected(last_error());
    }
    if (!::MoveFileExW(temporary.c_str(), target.c_str(), MOVEFILE_WRITE_THROUGH)) {
        const std::error_code error = last_error();
        ::MoveFileExW(aside.c_str(), target.c_str(), MOVEFILE_WRITE_THROUGH);
        return std::unexpected(error);
    }
    ::DeleteFileW(aside.c_str());
    return {};
}

}  // namespace

// The new file takes the access list its folder passes on, whatever access says.
std::expected<void, std::error_code> write_file_atomically(const std::filesystem::path& target,
                                                           std::string_view bytes, FileAccess) {
    std::filesystem::path temporary;
    HANDLE file = create_temporary(target, temporary);
    if (file == INVALID_HANDLE_VALUE) return std::unexpected(last_error());

    auto abandon = [&](std::error_code error) {
        if (file != INVALID_HANDLE_VALUE) ::CloseHandle(file);
        ::DeleteFileW(temporary.c_str());
        return std::unexpected(error);
    };
    while (!bytes.empty()) {
        DWORD put = 0;
        const auto piece = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1u << 30));
        if (!::WriteFile(file, bytes.data(), piece, &put, nullptr)) return abandon(last_error());
        bytes.remove_prefix(put);
    }
    if (!::FlushFileBuffers(file)) return abandon(last_error());
    const bool closed = ::CloseHandle(file);
    file = INVALID_HANDLE_VALUE;
    if (!closed) return abandon(last_error());
    if (::MoveFileExW(temporary.c_str(), target.c_str(),
                      MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        return {};
    }
    const std::error_code refused = last_error();
    if (refused.value() != ERROR_ACCESS_DENIED) return abandon(refused);
    if (!replace_open_target(target, temporary)) return abandon(refused);
    return {};
}

}  // namespace kestrane::base
