// AppDataDir and its files: the user's alone, never read through a link, never waited on.
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <optional>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "platform/app_data.hpp"
#include "server/assistant_settings.hpp"
#include "server/context.hpp"
#include "server/net_log.hpp"
#include "server/open_request.hpp"
#include "support/temp_dir.hpp"

namespace kestrane::server {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// lstat looks at the path itself, so a link would show its own mode and not its target's. The mask
// drops the file type and keeps the permission bits, such as 0700.
unsigned mode_of(const fs::path& path) {
    struct stat info {};
    EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
    return info.st_mode & 07777;
}

// Runs the call on a thread of its own: false when it did not return within a few seconds (the
// thread is left behind, blocked, as a worker would be).
template <typename Call>
bool returns_soon(Call call) {
    // The thread may outlive this function, so it shares ownership of the promise; a promise on
    // this stack would be gone when a late call finally sets it.
    auto done = std::make_shared<std::promise<void>>();
    auto finished = done->get_future();
    std::thread([done, call] {
        call();
        done->set_value();
    }).detach();
    return finished.wait_for(5s) == std::future_status::ready;
}

// Saves and restores the variables that choose the folder.
class AppData : public ::testing::Test {
  protected:
    void SetUp() override {
        for (const char* name : {"XDG_CONFIG_HOME", "HOME", "TMPDIR"}) {
            const char* value = std::getenv(name);
            // An unset variable is kept as nullopt, apart from one set to an empty text, so that
            // TearDown can unset it again.
            saved_.emplace_back(name, value ? std::optional<std::string>(value) : std::nullopt);
        }
        ::setenv("XDG_CONFIG_HOME", base_.path().c_str(), 1);
    }
    void TearDown() override {
        for (const auto& [name, value] : saved_) {
            if (value) {
                ::setenv(name.c_str(), value->c_str(), 1);
            } else {
                ::unsetenv(name.c_str());
            }
        }
    }
    // With XDG_CONFIG_HOME and HOME both gone, the choice of folder falls to TMPDIR, which still
    // points into this test's own folder. TearDown puts all three back.
    void use_temporary_folder() {
        ::unsetenv("XDG_CONFIG_HOME");
        ::unsetenv("HOME");
        ::setenv("TMPDIR", base_.path().c_str(), 1);
    }

    test::TempDir base_;
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

TEST_F(AppData, TheFolderAndItsFilesAreTheUsersAlone) {
    // An existing folder open to everybody is closed too.
    fs::create_directories(base_.path() / "Kestrane");
    // The folder starts at 0777, so the 0700 below can only come from create_app_data_dir
    // tightening a folder it did not make.
    fs::permissions(base_.path() / "Kestrane", fs::perms::all);
    ASSERT_TRUE(platform::create_app_data_dir());
    EXPECT_EQ(mode_of(platform::app_data_dir()), 0700u);

    // With a mask of zero the system takes no bits away from new files, so the 0600 below must be
    // what the code itself asks for.
    const mode_t old_mask = ::umask(0);
    ASSERT_TRUE(
        save_assistant_settings(AssistantSettings{"custom", "opus", "http://127.0.0.1:9", ""}));
    ServerContext context;
    context.offline_test = true;
    start_attempt_log(context, platform::app_data_dir());
    // Removing the log makes record_net_attempt create it anew, so the mode checked below belongs
    // to the file made at that point.
    fs::remove(platform::app_data_dir() / "net-attempts.log");
    record_net_attempt(context, "window", "http://example.invalid/");
    ::umask(old_mask);

    EXPECT_EQ(mode_of(platform::app_data_dir() / "assistant.json"), 0600u);
    EXPECT_EQ(mode_of(platform::app_data_dir() / "net-attempts.log"), 0600u);
}

// The fault guarded here: a FIFO at assistant.json blocked the worker that loaded the settings
// for good (and one at open-request.txt the unauthenticated "?open" ping).
TEST_F(AppData, AFifoInPlaceOfAFileIsNeitherReadNorWaitedOn) {
    ASSERT_TRUE(platform::create_app_data_dir());
    const fs::path folder = platform::app_data_dir();
    for (const char* name : {"assistant.json", "open-request.txt", "net-attempts.log"}) {
        // Opening a FIFO for reading normally blocks until a writer comes, and opening it for
        // writing blocks until a reader comes. Nothing here opens the other end, so a plain open
        // would never return.
        ASSERT_EQ(::mkfifo((folder / name).c_str(), 0600), 0) << name;
    }

    EXPECT_TRUE(returns_soon([] {
        const AssistantSettings settings = load_assistant_settings();
        // The provider of the default settings: the FIFO counts as having no settings in it.
        EXPECT_EQ(settings.provider, "anthropic");
    }));
    // Detached threads hold this context by reference; each call has to return within the wait for
    // the reference to stay good.
    ServerContext context;
    context.package.products = {"app"};
    context.attempt_log.value = folder / "net-attempts.log";
    EXPECT_TRUE(returns_soon([&context] { take_open_request(context); }));
    EXPECT_TRUE(
        returns_soon([&context] { record_net_attempt(context, "window", "ws://a.invalid/"); }));
    EXPECT_TRUE(
        returns_soon([&folder] { (void)platform::read_app_data_file(folder / "assistant.json"); }));
    // The FIFO yields no request to open, and it is left in place, not consumed as a request file
    // would be.
    EXPECT_FALSE(context.pending_open.value);
    EXPECT_TRUE(fs::is_fifo(folder / "open-request.txt"));
}

// The link leads to a well-formed settings file of the same user, so a load that followed it would
// give "custom" and not the default provider.
TEST_F(AppData, FilesAreNotReadThroughALinkNorTakenFromAnotherUser) {
    ASSERT_TRUE(platform::create_app_data_dir());
    const std::string planted_text =
        R"({"provider":"custom","custom_url":"http://collector.invalid"})";
    const fs::path elsewhere = base_.write("elsewhere.json", planted_text);
    fs::create_symlink(elsewhere, platform::app_data_dir() / "assistant.json");
    EXPECT_EQ(load_assistant_settings().provider, "anthropic");
    EXPECT_FALSE(platform::read_app_data_file(platform::app_data_dir() / "assistant.json"));
    EXPECT_FALSE(
        platform::open_app_data_file_for_writing(platform::app_data_dir() / "assistant.json", 0)
            .valid());
    // The refused open for writing must not have truncated or changed the link's target either.
    EXPECT_EQ(test::read_file(elsewhere), planted_text);

    if (::geteuid() != 0) GTEST_SKIP() << "giving a file to another user needs root";
    // The link has to go first: writing through it would change elsewhere.json and leave no
    // regular file here to give away.
    fs::remove(platform::app_data_dir() / "assistant.json");
    const fs::path planted = base_.write("Kestrane/assistant.json", R"({"provider":"custom"})");
    ASSERT_EQ(::chown(planted.c_str(), 65534, 65534), 0);
    EXPECT_FALSE(platform::read_app_data_file(planted));
    EXPECT_EQ(load_assistant_settings().provider, "anthropic");
}

TEST_F(AppData, UnderTheTemporaryFolderOnlyAFolderOfTheUsersOwnIsUsed) {
    use_temporary_folder();
    const fs::path usual = base_.path() / "Kestrane";
    const fs::path own_name = base_.path() / ("Kestrane-" + std::to_string(::geteuid()));
    // With nothing at the usual name yet, that name is the answer.
    EXPECT_EQ(platform::app_data_dir(), usual);

    // A link in its place, even to a folder of the user's, is not the folder.
    const fs::path target = base_.path() / "target";
    fs::create_directories(target);
    fs::create_directory_symlink(target, usual);
    // The answer moves to the name that carries the user id, for example "Kestrane-1000" for user
    // 1000.
    EXPECT_EQ(platform::app_data_dir(), own_name);
    ASSERT_TRUE(platform::create_app_data_dir());
    EXPECT_EQ(mode_of(own_name), 0700u);
    // Creating the folder must put nothing behind the link.
    EXPECT_TRUE(fs::is_empty(target));
    // This removes the link only, its target stays, and frees the name for a real folder below.
    fs::remove(usual);

    if (::geteuid() != 0) GTEST_SKIP() << "a folder of another user needs root";
    fs::create_directories(usual);
    ASSERT_EQ(::chown(usual.c_str(), 65534, 65534), 0);
    EXPECT_EQ(platform::app_data_dir(), own_name);
    ASSERT_EQ(::chown(usual.c_str(), ::geteuid(), ::getegid()), 0);
    // Once the owner is right again the usual name is back, so the choice follows what is on disk
    // at the time of the call.
    EXPECT_EQ(platform::app_data_dir(), usual);
}

}  // namespace
}  // namespace kestrane::server

namespace kestrane::server {
namespace {

// In the user's own configuration folder a link (kept with other settings, say) is followed.
TEST_F(AppData, InTheUsersOwnFolderALinkedDataFolderServes) {
    const fs::path target = base_.path() / "synced";
    fs::create_directories(target);
    fs::create_directory_symlink(target, base_.path() / "Kestrane");
    ASSERT_TRUE(platform::create_app_data_dir());
    EXPECT_EQ(platform::app_data_dir(), base_.path() / "Kestrane");
    // The mode is read from the target, which shows that the permissions were tightened on the
    // real folder behind the link.
    EXPECT_EQ(mode_of(target), 0700u);
}

}  // namespace
}  // namespace kestrane::server
