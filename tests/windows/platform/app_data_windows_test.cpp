// The per-user folder on Windows: where it is, and that it is the user's alone.
#include <windows.h>

#include <aclapi.h>
#include <fcntl.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "base/file_descriptor.hpp"
#include "platform/app_data.hpp"
#include "platform/windows/owner_only_access.hpp"
#include "support/temp_dir.hpp"

namespace kestrane::platform {
namespace {

// Sets APPDATA for one test and puts the old value back.
class AppDataVariable {
  public:
    explicit AppDataVariable(const wchar_t* value) {
        // An environment value has at most 32767 characters, so with its terminator it fits here.
        // Length 0 means unset or empty; old_ then stays empty.
        wchar_t old[32768];
        const DWORD length = ::GetEnvironmentVariableW(L"APPDATA", old, 32768);
        if (length > 0 && length < 32768) old_ = std::wstring(old, length);
        ::SetEnvironmentVariableW(L"APPDATA", value);
    }
    // A null value removes the variable, so one that was not set before the test is not left
    // behind as an empty one.
    ~AppDataVariable() { ::SetEnvironmentVariableW(L"APPDATA", old_ ? old_->c_str() : nullptr); }

  private:
    std::optional<std::wstring> old_;
};

TEST(AppDataWindows, FolderIsKestraneInAppdataElseInTheTemporaryFolder) {
    {
        AppDataVariable set(L"C:\\Users\\u\\AppData\\Roaming");
        EXPECT_EQ(app_data_dir(),
                  std::filesystem::path(L"C:\\Users\\u\\AppData\\Roaming\\Kestrane"));
    }
    {
        // Null removes APPDATA for this block, which forces the fallback. GetTempPathW returns the
        // length without the terminator and a path ending in a backslash, to which / adds no
        // second one.
        AppDataVariable unset(nullptr);
        wchar_t temp[MAX_PATH + 1];
        const DWORD length = ::GetTempPathW(MAX_PATH + 1, temp);
        EXPECT_EQ(app_data_dir(), std::filesystem::path(std::wstring(temp, length)) / L"Kestrane");
    }
}

// ntdll.dll is loaded in every Windows process, so the module handle is there to ask; Wine's copy
// exports this extra function.
bool under_wine() {
    return ::GetProcAddress(::GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr;
}

// The one entry of an ACL, checked to be full control for user, handed down to files and folders.
void expect_owner_only(const ACL* acl, PSID user) {
    ASSERT_NE(acl, nullptr);
    // An ASSERT that fails in this helper leaves the helper only. The calling test is marked
    // failed but goes on with its next line.
    ASSERT_EQ(acl->AceCount, 1) << "one entry: the user's";
    void* entry = nullptr;
    ASSERT_TRUE(::GetAce(const_cast<ACL*>(acl), 0, &entry));
    auto* allowed = static_cast<ACCESS_ALLOWED_ACE*>(entry);
    EXPECT_EQ(allowed->Header.AceType, ACCESS_ALLOWED_ACE_TYPE);
    // Both flags are needed: one hands the entry down to files, the other to folders. The mask
    // ignores further flags, so only a missing one of these two fails.
    EXPECT_EQ(allowed->Header.AceFlags & (OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE),
              OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE);
    EXPECT_EQ(allowed->Mask & FILE_ALL_ACCESS, static_cast<DWORD>(FILE_ALL_ACCESS));
    // The SID is stored inside the entry and SidStart is its first DWORD, so the address of that
    // field is the address of the SID.
    EXPECT_TRUE(::EqualSid(reinterpret_cast<PSID>(&allowed->SidStart), user));
}

TEST(AppDataWindows, AccessListNamesOnlyTheUser) {
    std::vector<std::byte> user = own_user_sid();
    ASSERT_FALSE(user.empty());
    std::vector<std::byte> acl = owner_only_acl(user.data());
    expect_owner_only(reinterpret_cast<const ACL*>(acl.data()), user.data());
}

TEST(AppDataWindows, CreatedFolderCarriesTheOwnerOnlyList) {
    test::TempDir base;
    // Roaming is not made here, so create_app_data_dir has to make the parent as well as Kestrane
    // itself. The variable is declared after base and is therefore put back before the temporary
    // folder goes.
    AppDataVariable set((base.path() / L"Roaming").c_str());
    ASSERT_TRUE(create_app_data_dir());
    ASSERT_TRUE(std::filesystem::is_directory(base.path() / L"Roaming" / L"Kestrane"));
    ASSERT_TRUE(create_app_data_dir()) << "an existing folder of ours is fine";
    // Wine maps a file's security to its Unix mode and reports a list of its own making.
    if (under_wine()) GTEST_SKIP() << "Wine keeps no access lists on files";

    // acl and owner will point into the block that descriptor receives. Only descriptor is freed,
    // and not before the last check that reads the other two.
    PACL acl = nullptr;
    PSID owner = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    const std::wstring folder = (base.path() / L"Roaming" / L"Kestrane").wstring();
    ASSERT_EQ(::GetNamedSecurityInfoW(folder.c_str(), SE_FILE_OBJECT,
                                      DACL_SECURITY_INFORMATION | OWNER_SECURITY_INFORMATION,
                                      &owner, nullptr, &acl, nullptr, &descriptor),
              static_cast<DWORD>(ERROR_SUCCESS));
    std::vector<std::byte> user = own_user_sid();
    EXPECT_TRUE(::EqualSid(owner, user.data()));
    expect_owner_only(acl, user.data());
    SECURITY_DESCRIPTOR_CONTROL control = 0;
    DWORD revision = 0;
    ASSERT_TRUE(::GetSecurityDescriptorControl(descriptor, &control, &revision));
    // Owner and entry could be right while the parent's entries still flow in at a later change;
    // the protected flag is what stops that inheritance.
    EXPECT_TRUE(control & SE_DACL_PROTECTED) << "nothing inherited from the parent";
    ::LocalFree(descriptor);
}

TEST(AppDataWindows, FilesAreWrittenBinaryAndReadWhole) {
    test::TempDir base;
    const auto file = base.path() / L"图纸.txt";
    {
        // The inner scope closes the handle before the file is opened again below.
        auto handle = open_app_data_file_for_writing(file, O_CREAT | O_TRUNC);
        ASSERT_TRUE(handle.valid());
        // The count 8 is needed because the text holds a NUL: without it the string would end
        // after 6 bytes. Text mode would show too, as each of the two line feeds would gain a
        // carriage return and make 10 bytes.
        ASSERT_TRUE(base::write_all(handle.get(), std::string("a\nb\r\n\x1A\0z", 8)));
    }
    {
        // Without O_TRUNC the 8 bytes stay, and the plus sign becomes the ninth.
        auto handle = open_app_data_file_for_writing(file, O_CREAT | O_APPEND);
        ASSERT_TRUE(handle.valid());
        ASSERT_TRUE(base::write_all(handle.get(), "+"));
    }
    EXPECT_EQ(read_app_data_file(file), std::string("a\nb\r\n\x1A\0z+", 9));
    EXPECT_EQ(read_app_data_file(base.path() / L"missing"), std::nullopt);
    EXPECT_EQ(read_app_data_file(base.path()), std::nullopt) << "a folder is no file";
}

}  // namespace
}  // namespace kestrane::platform
