// The Windows Credential Manager: one generic credential per target, in the signed-in user's
// store. Its calls answer at once and never ask the user anything, so the time limits have
// nothing to bound here; they are kept for the interface's other backends.
#include "platform/secret_store.hpp"

#include <windows.h>

#include <wincred.h>

#include <cstdint>
#include <iterator>
#include <memory>
#include <vector>

#include "base/path_text.hpp"
#include "base/utf16.hpp"

namespace kestrane::platform {

namespace {

struct CredentialFree {
    void operator()(CREDENTIALW* credential) const {
        // The wipe must come before CredFree, since the blob belongs to the memory that call
        // releases. A credential without a secret has a null blob.
        if (credential->CredentialBlob != nullptr) {
            ::SecureZeroMemory(credential->CredentialBlob, credential->CredentialBlobSize);
        }
        ::CredFree(credential);
    }
};
using CredentialPtr = std::unique_ptr<CREDENTIALW, CredentialFree>;

// A buffer that is wiped before it is freed. Its room is reserved in full before it is filled, so
// no growth leaves an unwiped copy behind.
template <typename Byte>
struct Wiped {
    std::vector<Byte> bytes;
    Wiped() = default;
    // Copying is ruled out, so the bytes stay in this one buffer, which the destructor wipes.
    Wiped(const Wiped&) = delete;
    Wiped& operator=(const Wiped&) = delete;
    ~Wiped() {
        // Wipes the capacity rather than the size, so bytes left beyond the current end go too.
        if (bytes.capacity() > 0) ::SecureZeroMemory(bytes.data(), bytes.capacity());
    }
};
using WipedBytes = Wiped<std::uint8_t>;
using WipedText = Wiped<char>;

// The key as UTF-16 code units, little-endian.
void encode_utf16le(std::string_view text, WipedBytes& out) {
    std::size_t i = 0;
    // Appends one code unit, low byte first: 0x20AC is stored as AC 20.
    auto unit = [&](std::uint16_t value) {
        out.bytes.push_back(static_cast<std::uint8_t>(value & 0xFF));
        out.bytes.push_back(static_cast<std::uint8_t>(value >> 8));
    };
    // No UTF-8 byte gives more than two bytes of UTF-16.
    out.bytes.reserve(text.size() * 2);
    while (i < text.size()) {
        const auto lead = static_cast<unsigned char>(text[i]);
        // A byte that cannot start a sequence keeps these defaults: it becomes U+FFFD and the loop
        // moves on by one byte.
        std::uint32_t code = 0xFFFD;
        std::size_t length = 1;
        if (lead < 0x80) {
            code = lead;
        } else if (lead >= 0xC2 && lead < 0xE0) {
            length = 2;
        } else if (lead >= 0xE0 && lead < 0xF0) {
            length = 3;
        } else if (lead >= 0xF0 && lead < 0xF5) {
            length = 4;
        }
        if (length > 1) {
            // A sequence cut off by the end of the text gives U+FFFD for its lead byte alone; the
            // bytes after it are then looked at one by one.
            if (i + length > text.size()) {
                length = 1;
            } else {
                // The mask keeps the lead byte's payload: 0x1F, 0x0F or 0x07 for two, three or
                // four bytes. For E2 82 AC the code goes from 0x2 to 0x82 to 0x20AC.
                code = lead & (0x7F >> length);
                for (std::size_t k = 1; k < length; ++k) {
                    code = (code << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
                }
            }
        }
        // Codes beyond 16 bits become a surrogate pair. U+1F600 leaves 0xF600, whose upper bits
        // 0x3D give D83D and whose lower ten bits 0x200 give DE00.
        if (code >= 0x10000) {
            code -= 0x10000;
            unit(static_cast<std::uint16_t>(0xD800 + (code >> 10)));
            unit(static_cast<std::uint16_t>(0xDC00 + (code & 0x3FF)));
        } else {
            unit(static_cast<std::uint16_t>(code));
        }
        i += length;
    }
}

// UTF-8 of a little-endian UTF-16 blob; false for an odd size or an unpaired surrogate.
bool decode_utf16le(const std::uint8_t* blob, std::size_t size, WipedText& text) {
    // Text may already hold decoded characters when a later unit makes this return false, so
    // callers must use it only on true.
    if (size % 2 != 0) return false;
    const std::size_t count = size / 2;
    auto unit_at = [&](std::size_t index) {
        return static_cast<std::uint32_t>(blob[2 * index] | (blob[2 * index + 1] << 8));
    };
    // No UTF-16 unit gives more than three bytes of UTF-8.
    text.bytes.reserve(count * 3);
    auto out = std::back_inserter(text.bytes);
    for (std::size_t i = 0; i < count; ++i) {
        std::uint32_t code = unit_at(i);
        // A low surrogate is valid only after a high one, and the branch below consumes it there,
        // so meeting one here means it is unpaired.
        if (code >= 0xDC00 && code < 0xE000) return false;
        if (code >= 0xD800 && code < 0xDC00) {
            if (i + 1 >= count) return false;
            const std::uint32_t low = unit_at(i + 1);
            if (low < 0xDC00 || low >= 0xE000) return false;
            // Reverses the split in encode_utf16le: D83D DE00 gives 0x10000 + 0xF400 + 0x200,
            // which is U+1F600. The extra step of i skips the low half.
            code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
            ++i;
        }
        // Picks the shortest UTF-8 form. 0x20AC falls in the three-byte range and comes out as E2
        // 82 AC.
        if (code < 0x80) {
            *out++ = (static_cast<char>(code));
        } else if (code < 0x800) {
            *out++ = (static_cast<char>(0xC0 | (code >> 6)));
            *out++ = (static_cast<char>(0x80 | (code & 0x3F)));
        } else if (code < 0x10000) {
            *out++ = (static_cast<char>(0xE0 | (code >> 12)));
            *out++ = (static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
            *out++ = (static_cast<char>(0x80 | (code & 0x3F)));
        } else {
            *out++ = (static_cast<char>(0xF0 | (code >> 18)));
            *out++ = (static_cast<char>(0x80 | ((code >> 12) & 0x3F)));
            *out++ = (static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
            *out++ = (static_cast<char>(0x80 | (code & 0x3F)));
        }
    }
    return true;
}

// Callers tell a missing entry and a missing logon session from other failures by the code; the
// system's own number is kept in the error as well.
base::Error store_error(std::string_view what, DWORD error) {
    base::ErrorCode code = error == ERROR_NOT_FOUND               ? base::ErrorCode::not_found
                           : error == ERROR_NO_SUCH_LOGON_SESSION ? base::ErrorCode::unavailable
                                                                  : base::ErrorCode::system;
    return base::Error{code,
                       std::string(what) + ": " + base::os_error_text(static_cast<int>(error)),
                       static_cast<int>(error)};
}

}  // namespace

// Hands the secret to take instead of returning it, so the decoded text stays in a buffer wiped on
// return. On failure take is not called.
base::Result<void> read_secret(std::string_view target, std::chrono::milliseconds,
                               const std::function<void(std::string_view secret)>& take) {
    const std::wstring name = base::to_wide(target);
    CREDENTIALW* found = nullptr;
    if (!::CredReadW(name.c_str(), CRED_TYPE_GENERIC, 0, &found)) {
        return std::unexpected(store_error("the credential store", ::GetLastError()));
    }
    CredentialPtr credential(found);
    // Declared as a wiping buffer, so the early returns below clear it too.
    WipedBytes copy;
    if (credential->CredentialBlobSize > 0) {
        copy.bytes.assign(credential->CredentialBlob,
                          credential->CredentialBlob + credential->CredentialBlobSize);
    }
    // Done before decoding, so the store's buffer is already gone while take runs.
    credential.reset();  // wipes the store's own copy
    WipedText text;
    if (!decode_utf16le(copy.bytes.data(), copy.bytes.size(), text)) {
        return base::fail(base::ErrorCode::invalid, "the stored secret is not UTF-16 text");
    }
    // An empty entry counts as no secret, so callers handle both cases alike.
    if (text.bytes.empty()) {
        return base::fail(base::ErrorCode::not_found, "the stored secret is empty");
    }
    // The view is valid only during this call; take must copy whatever it needs longer.
    take(std::string_view(text.bytes.data(), text.bytes.size()));
    return {};
}

base::Result<void> write_secret(const SecretItemName& name, std::string_view secret,
                                std::chrono::milliseconds) {
    WipedBytes blob;
    encode_utf16le(secret, blob);
    // The limit applies to the UTF-16 bytes, not to the length passed in: 100 ASCII characters
    // count as 200.
    if (blob.bytes.size() > CRED_MAX_CREDENTIAL_BLOB_SIZE) {
        return base::fail(base::ErrorCode::invalid, "the secret is too long for the store");
    }
    // These strings are not const because the structure takes writable pointers, and they must
    // outlive the CredWriteW call.
    std::wstring target = base::to_wide(name.target);
    std::wstring user = base::to_wide(name.user);
    std::wstring comment = base::to_wide(name.label);
    std::wstring alias;
    CREDENTIALW credential{};
    credential.Flags = 0;
    credential.Type = CRED_TYPE_GENERIC;
    credential.TargetName = target.data();
    credential.Comment = comment.data();
    credential.CredentialBlobSize = static_cast<DWORD>(blob.bytes.size());
    // An empty secret is written with no blob, and read_secret then reports it as not_found.
    credential.CredentialBlob = blob.bytes.empty() ? nullptr : blob.bytes.data();
    credential.Persist = CRED_PERSIST_ENTERPRISE;
    credential.AttributeCount = 0;
    credential.Attributes = nullptr;
    credential.TargetAlias = alias.data();
    credential.UserName = user.data();
    // Writing to a target that already has a generic credential replaces it.
    if (!::CredWriteW(&credential, 0)) {
        return std::unexpected(store_error("the credential store", ::GetLastError()));
    }
    return {};
}

base::Result<void> delete_secret(std::string_view target, std::chrono::milliseconds) {
    const std::wstring name = base::to_wide(target);
    if (!::CredDeleteW(name.c_str(), CRED_TYPE_GENERIC, 0)) {
        // Taken at once, before another system call can overwrite it.
        const DWORD error = ::GetLastError();
        // Nothing to delete is a success, so deleting twice does no harm.
        if (error == ERROR_NOT_FOUND) return {};
        return std::unexpected(store_error("the credential store", error));
    }
    return {};
}

}  // namespace kestrane::platform
