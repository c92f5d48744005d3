/*
 * Copies the process user's SID out of its token and builds a one-entry access list for a given
 * SID, both as byte buffers that are empty on failure.
 */
#include "platform/windows/owner_only_access.hpp"

#include <memory>

namespace kestrane::platform {

namespace {
struct HandleClose {
    void operator()(HANDLE handle) const { ::CloseHandle(handle); }
};
}  // namespace

std::vector<std::byte> own_user_sid() {
    HANDLE token = nullptr;
    if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token)) return {};
    std::unique_ptr<void, HandleClose> token_owner(token);
    // The first query only reports the size needed; its own failure is expected.
    DWORD size = 0;
    ::GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    std::vector<std::byte> buffer(size);
    if (size == 0 || !::GetTokenInformation(token, TokenUser, buffer.data(), size, &size)) {
        return {};
    }
    auto* user = reinterpret_cast<TOKEN_USER*>(buffer.data());
    // The SID lies inside buffer, which ends with this function, so it is copied out.
    const DWORD length = ::GetLengthSid(user->User.Sid);
    std::vector<std::byte> sid(length);
    if (!::CopySid(length, sid.data(), user->User.Sid)) return {};
    return sid;
}

std::vector<std::byte> owner_only_acl(PSID user) {
    // The ACE struct already counts the SID's first four bytes, so this leaves four spare.
    const DWORD size = sizeof(ACL) + sizeof(ACCESS_ALLOWED_ACE) + ::GetLengthSid(user);
    std::vector<std::byte> buffer(size);
    auto* acl = reinterpret_cast<ACL*>(buffer.data());
    if (!::InitializeAcl(acl, size, ACL_REVISION) ||
        !::AddAccessAllowedAceEx(acl, ACL_REVISION, OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE,
                                 FILE_ALL_ACCESS, user)) {
        return {};
    }
    return buffer;
}

}  // namespace kestrane::platform
