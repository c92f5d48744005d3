// The key store's backend on Windows against the real Credential Manager of the (throw-away)
// Wine prefix.
#include <windows.h>

#include <wincred.h>

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "platform/secret_store.hpp"

namespace kestrane::platform {
namespace {

using namespace std::chrono_literals;

// Gives nullopt both when read_secret fails and when it succeeds without calling back with a
// value. A test that expects nullopt therefore does not tell these two apart.
std::optional<std::string> read_back(std::string_view target) {
    std::optional<std::string> secret;
    auto read =
        read_secret(target, 1s, [&](std::string_view value) { secret = std::string(value); });
    if (!read) return std::nullopt;
    return secret;
}

// A credential written around the program, with exactly these blob bytes.
void write_raw(const std::wstring& target, std::vector<BYTE> blob) {
    CREDENTIALW credential{};
    credential.Type = CRED_TYPE_GENERIC;
    // The field is not const although CredWriteW only reads the name, hence the cast. target and
    // blob have to live until that call returns.
    credential.TargetName = const_cast<wchar_t*>(target.c_str());
    credential.CredentialBlobSize = static_cast<DWORD>(blob.size());
    credential.CredentialBlob = blob.empty() ? nullptr : blob.data();
    credential.Persist = CRED_PERSIST_ENTERPRISE;
    ASSERT_TRUE(::CredWriteW(&credential, 0)) << ::GetLastError();
}

// Reads the entry with CredReadW instead of read_secret, so that a mistake made alike in writing
// and reading cannot cancel itself out.
TEST(CredentialStore, EntryHasTheFieldsOfTheKeyStore) {
    const SecretItemName name{.target = "assistant:fields.Kestrane",
                              .user = "assistant:fields",
                              .label = "Kestrane assistant key (fields)"};
    ASSERT_TRUE(write_secret(name, "sk-é🔑", 1s));

    // CredReadW allocates one block that holds the structure, its strings and the blob. Every
    // check that follows pointers out of found has to come before CredFree.
    CREDENTIALW* found = nullptr;
    ASSERT_TRUE(::CredReadW(L"assistant:fields.Kestrane", CRED_TYPE_GENERIC, 0, &found));
    EXPECT_EQ(found->Type, static_cast<DWORD>(CRED_TYPE_GENERIC));
    EXPECT_EQ(found->Persist, static_cast<DWORD>(CRED_PERSIST_ENTERPRISE));
    EXPECT_EQ(found->Flags, 0u);
    EXPECT_STREQ(found->UserName, L"assistant:fields");
    EXPECT_EQ(found->AttributeCount, 0u);
    // UTF-16 little-endian without a terminating zero: s k - é, then 🔑 as a surrogate pair.
    const std::vector<BYTE> expected = {'s', 0, 'k', 0, '-', 0, 0xE9, 0, 0x3D, 0xD8, 0x11, 0xDD};
    // The key emoji is U+1F511. Less 0x10000 that is 0xF511: the upper ten bits, 0x3D, give 0xD83D
    // and the lower ten, 0x111, give 0xDD11. With the low byte first these are the last four bytes
    // expected.
    EXPECT_EQ(
        std::vector<BYTE>(found->CredentialBlob, found->CredentialBlob + found->CredentialBlobSize),
        expected);
    ::CredFree(found);
    (void)delete_secret("assistant:fields.Kestrane", 1s);
}

TEST(CredentialStore, StoresReplacesAndForgets) {
    const std::string target = "assistant:cycle.Kestrane";
    ASSERT_TRUE(
        write_secret({.target = target, .user = "assistant:cycle", .label = "l"}, "first", 1s));
    // The same target and type name the same credential, so this write replaces the first secret
    // instead of adding a second entry.
    ASSERT_TRUE(
        write_secret({.target = target, .user = "assistant:cycle", .label = "l"}, "second", 1s));
    EXPECT_EQ(read_back(target), "second");
    // Another provider's entry is another credential.
    EXPECT_EQ(read_back("assistant:other.Kestrane"), std::nullopt);
    EXPECT_TRUE(delete_secret(target, 1s));
    EXPECT_EQ(read_back(target), std::nullopt);
    EXPECT_TRUE(delete_secret(target, 1s)) << "forgetting nothing succeeds";
}

// The first letter and the last sign each take four bytes in UTF-8 and two units in UTF-16, while
// the Chinese characters take three bytes and one unit. The key has to survive the conversion in
// both directions.
TEST(CredentialStore, KeysOutsideTheBasicPlaneComeBackUnchanged) {
    const std::string target = "assistant:astral.Kestrane";
    const std::string key = "𝒦ey-图纸-\U0001F511";
    ASSERT_TRUE(
        write_secret({.target = target, .user = "assistant:astral", .label = "l"}, key, 1s));
    EXPECT_EQ(read_back(target), key);
    (void)delete_secret(target, 1s);
}

TEST(CredentialStore, DamagedBlobsAreNoKey) {
    struct Case {
        const wchar_t* target;
        std::vector<BYTE> blob;
    };
    // Three bytes are one and a half UTF-16 units; 0xD83D ends its blob without a low half; 0xDD11
    // comes without a high half before it; the last blob has no bytes at all.
    const std::vector<Case> cases = {
        {L"assistant:odd.Kestrane", {'a', 0, 'b'}},
        {L"assistant:lone-high.Kestrane", {'a', 0, 0x3D, 0xD8}},
        {L"assistant:lone-low.Kestrane", {0x11, 0xDD, 'a', 0}},
        {L"assistant:empty.Kestrane", {}},
    };
    for (const Case& item : cases) {
        // If this write failed, read_back would give nullopt as well; the ASSERT inside write_raw
        // still marks the test failed.
        write_raw(item.target, item.blob);
        // Copying each wchar_t into a char is right only because these targets are plain ASCII.
        std::string target(item.target, item.target + std::wcslen(item.target));
        EXPECT_EQ(read_back(target), std::nullopt) << target;
        ::CredDeleteW(item.target, CRED_TYPE_GENERIC, 0);
    }
}

}  // namespace
}  // namespace kestrane::platform
