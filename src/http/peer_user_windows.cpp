// The peer's process from the system's TCP table (the row whose local end is the peer's address
// and whose remote end is ours), then the user of that process's token.
#include <winsock2.h>
#include <ws2tcpip.h>

#include <windows.h>

#include <iphlpapi.h>

#include <memory>
#include <optional>
#include <vector>

#include "http/peer_user.hpp"

namespace kestrane::http::detail {

namespace {

struct HandleCloser {
    void operator()(HANDLE handle) const noexcept { ::CloseHandle(handle); }
};
using OwnedHandle = std::unique_ptr<void, HandleCloser>;

// The token user's SID of a process, as bytes.
std::vector<unsigned char> user_of(HANDLE process) {
    HANDLE token_handle = nullptr;
    if (!::OpenProcessToken(process, TOKEN_QUERY, &token_handle)) return {};
    const OwnedHandle token(token_handle);
    DWORD size = 0;
    ::GetTokenInformation(token.get(), TokenUser, nullptr, 0, &size);
    std::vector<unsigned char> buffer(size);
    if (size == 0 || !::GetTokenInformation(token.get(), TokenUser, buffer.data(), size, &size)) {
        return {};
    }
    const PSID sid = reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid;
    const DWORD length = ::GetLengthSid(sid);
    const auto* bytes = static_cast<const unsigned char*>(sid);
    return std::vector<unsigned char>(bytes, bytes + length);
}

const std::vector<unsigned char>& own_user() {
    static const std::vector<unsigned char> user = user_of(::GetCurrentProcess());
    return user;
}

// The process whose socket has the peer's address as its local end; none when it is not listed.
std::optional<DWORD> owner_of(const sockaddr_in& local, const sockaddr_in& peer) {
    DWORD size = 0;
    std::vector<unsigned char> table;
    for (int attempt = 0; attempt < 4; ++attempt) {
        table.resize(size);
        const DWORD result = ::GetExtendedTcpTable(table.empty() ? nullptr : table.data(), &size,
                                                   FALSE, AF_INET, TCP_TABLE_OWNER_PID_ALL, 0);
        if (result == NO_ERROR) break;
        if (result != ERROR_INSUFFICIENT_BUFFER || attempt == 3) return std::nullopt;
        size += 16 * sizeof(MIB_TCPROW_OWNER_PID);  // connections come and go meanwhile
    }
    if (table.empty()) return std::nullopt;
    const auto* rows = reinterpret_cast<const MIB_TCPTABLE_OWNER_PID*>(table.data());
    for (DWORD i = 0; i < rows->dwNumEntries; ++i) {
        const MIB_TCPROW_OWNER_PID& row = rows->table[i];
        if (row.dwLocalAddr == peer.sin_addr.s_addr &&
            static_cast<u_short>(row.dwLocalPort) == peer.sin_port &&
            row.dwRemoteAddr == local.sin_addr.s_addr &&
            static_cast<u_short>(row.dwRemotePort) == local.sin_port) {
            return row.dwOwningPid;
        }
    }
    return std::nullopt;
}

}  // namespace

PeerUser peer_user(const Socket& connected) {
    const auto handle = static_cast<SOCKET>(connected.native());
    sockaddr_in local{};
    sockaddr_in peer{};
    int local_size = sizeof local;
    int peer_size = sizeof peer;
    if (::getsockname(handle, reinterpret_cast<sockaddr*>(&local), &local_size) != 0 ||
        ::getpeername(handle, reinterpret_cast<sockaddr*>(&peer), &peer_size) != 0 ||
        local.sin_family != AF_INET || peer.sin_family != AF_INET) {
        return PeerUser::unknown;
    }
    const std::optional<DWORD> owner = owner_of(local, peer);
    if (!owner) return PeerUser::unknown;
    const DWORD pid = *owner;
    // Wine lists every socket with process 0: the owner cannot be learnt there.
    if (pid == 0) return PeerUser::not_permitted;
    if (pid == ::GetCurrentProcessId()) return PeerUser::same;
    const OwnedHandle process(::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid));
    if (!process) {
        // A program of this user can always be asked; refused means another user's.
        return ::GetLastError() == ERROR_ACCESS_DENIED ? PeerUser::other : PeerUser::unknown;
    }
    const auto user = user_of(process.get());
    if (user.empty() || own_user().empty()) return PeerUser::unknown;
    return user == own_user() ? PeerUser::same : PeerUser::other;
}

}  // namespace kestrane::http::detail
