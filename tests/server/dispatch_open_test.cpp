/*
 * Tests how a running server takes over a file that is to be opened. A test writes a path into
 * open-request.txt in the data folder and sends "/__desktop/ping?open". It then checks three
 * traces: the pending path in the server's context, the URLs given to the navigator, and whether
 * the request file is gone. The ping's own answer is the same whether or not the path was
 * accepted.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/app_data.hpp"
#include "support/raw_client.hpp"
#include "support/temp_dir.hpp"
#include "support/test_server.hpp"

namespace kestrane::server {
namespace {

namespace fs = std::filesystem;
using test::raw_exchange;
using test::TempDir;
using test::TestServer;
using test::TestServerOptions;

// Points the data folder into a temporary folder and works from another temporary folder, so
// that relative paths in open requests resolve somewhere known.
class OpenRequest : public ::testing::Test {
  protected:
    // The variable is set before the first call of app_data_dir(), so that the request file lands
    // in the temporary folder. The working folder is changed before the server starts, and the old
    // one is noted first for TearDown.
    void SetUp() override {
        ASSERT_EQ(::setenv("XDG_CONFIG_HOME", config_.path().c_str(), 1), 0);
        fs::create_directories(platform::app_data_dir());
        saved_cwd_ = fs::current_path();
        fs::current_path(cwd_.path());

        TestServerOptions options;
        options.files = {{"/desktop/index.html", "<h1>desktop</h1>", false}};
        // Only "app" is in the package, which is why the .step file is turned down later.
        options.manifest.products = {"app"};
        server_ = TestServer::start(std::move(options));
        ASSERT_NE(server_, nullptr);
    }
    // Runs before the members are destroyed, so the process has left cwd_ by the time that folder
    // object goes.
    void TearDown() override { fs::current_path(saved_cwd_); }

    // Puts in a callback that only notes each URL. A test that leaves this out stands for the time
    // before the window exists.
    void install_navigator() {
        std::lock_guard lock(server_->context().navigator.lock);
        server_->context().navigator.value = [this](const std::string& url) {
            // A lock of its own, as the callback may run on a server thread while the test reads
            // the list.
            std::lock_guard seen(navigations_lock_);
            navigations_.push_back(url);
        };
    }
    std::vector<std::string> navigations() {
        std::lock_guard lock(navigations_lock_);
        return navigations_;
    }
    // Returns a copy made under the lock; nullopt means that no file is waiting.
    std::optional<fs::path> pending() {
        std::lock_guard lock(server_->context().pending_open.lock);
        return server_->context().pending_open.value;
    }
    void set_pending(const fs::path& path) {
        std::lock_guard lock(server_->context().pending_open.lock);
        server_->context().pending_open.value = path;
    }
    // The query brings its own "?". Callers look at the state as soon as this returns, so the
    // server must finish the handover before it answers.
    void ping(std::string_view query, std::string_view method = "GET") {
        const auto response = raw_exchange(
            server_->port(), std::string(method) + " /__desktop/ping" + std::string(query) +
                                 " HTTP/1.1\r\nHost: " + server_->host_header() + "\r\n\r\n");
        ASSERT_TRUE(response.has_value());
        EXPECT_EQ(response->status, 200u);
        EXPECT_EQ(response->body, "kestrane");
    }
    fs::path request_file() const { return platform::app_data_dir() / "open-request.txt"; }

    TempDir config_;
    TempDir cwd_;
    // Kept apart from cwd_, so a bare file name from here does not resolve in the working folder.
    TempDir user_files_;
    fs::path saved_cwd_;
    std::unique_ptr<TestServer> server_;
    std::mutex navigations_lock_;
    std::vector<std::string> navigations_;
};

TEST_F(OpenRequest, AnOpenablePathBecomesPendingAndNavigatesTheWindow) {
    install_navigator();
    // The capital extension must be accepted, and the path must keep its case.
    const fs::path drawing = user_files_.write("Plans/PLAN.DWG", "drawing");
    // The blanks around the path are to be trimmed, among them the three bytes of U+3000, the
    // ideographic space. The temporary stream closes at the end of this statement, so the text is
    // on disk before the ping.
    std::ofstream(request_file()) << " \t" << drawing.string() << "\r\n\xE3\x80\x80";

    ping("?open", "POST");
    EXPECT_EQ(pending(), drawing);
    // The URL says only "open=desktop"; the path itself is handed over through the pending slot.
    EXPECT_EQ(navigations(),
              std::vector<std::string>{"http://127.0.0.1:" + std::to_string(server_->port()) +
                                       "/app/?open=desktop"});
    EXPECT_FALSE(fs::exists(request_file()));
}

TEST_F(OpenRequest, RequestsThatCannotBeOpenedChangeNothing) {
    install_navigator();
    const fs::path step = user_files_.write("part.step", "solid");
    // Has an accepted extension, so only the check for a regular file can turn it down.
    const fs::path folder = user_files_.path() / "folder.dwg";
    fs::create_directories(folder);
    user_files_.write("elsewhere.dwg", "only in another folder");
    const fs::path old_pending = user_files_.write("old.dwg", "old");

    struct IgnoredCase {
        std::string content;
        bool file_stays;  // the request file is deleted once its text has been read
    };
    const IgnoredCase cases[] = {
        {step.string(), false},    // the package lacks the 3D application
        {folder.string(), false},  // a folder, not a file
        {(user_files_.path() / "gone.dwg").string(), false},
        {"elsewhere.dwg", false},  // relative: looked up in this process's own folder
        {"   ", false},
        {"/plans/\xFF.dwg", true},  // not UTF-8: not read at all
    };
    for (const IgnoredCase& c : cases) {
        SCOPED_TRACE(c.content);
        // Set anew for each case: an old value that survives shows that the request neither
        // replaced nor cleared it.
        set_pending(old_pending);
        std::ofstream(request_file(), std::ios::binary) << c.content;
        ping("?open");
        EXPECT_EQ(pending(), old_pending);
        EXPECT_EQ(fs::exists(request_file()), c.file_stays);
        // Clears away the file that the non-UTF-8 case leaves behind; for the others there is
        // nothing to remove, which is no error.
        fs::remove(request_file());
    }
    ping("?open");  // no request file at all
    EXPECT_TRUE(navigations().empty());
}

TEST_F(OpenRequest, OnlyTheExactOpenQueryHandsOver) {
    // The file can be opened, so the query alone keeps it from being handed over.
    const fs::path drawing = user_files_.write("a.dxf", "drawing");
    std::ofstream(request_file()) << drawing.string();
    for (const std::string query : {"", "?open=1", "?OPEN", "?open&x"}) {
        SCOPED_TRACE(query);
        ping(query);
        EXPECT_TRUE(fs::exists(request_file()));
        EXPECT_EQ(pending(), std::nullopt);
    }
}

TEST_F(OpenRequest, RelativePathsResolveAgainstTheRunningProcessFolder) {
    install_navigator();
    cwd_.write("rel/plan.dxf", "drawing");
    std::ofstream(request_file()) << "rel/plan.dxf\n";
    ping("?open");
    // The path stays relative as written, without its line end; it is not made absolute.
    EXPECT_EQ(pending(), fs::path("rel/plan.dxf"));
    EXPECT_EQ(navigations().size(), 1u);
}

TEST_F(OpenRequest, BeforeTheWindowExistsOnlyThePendingFileIsSet) {
    const fs::path first = user_files_.write("first.dwg", "1");
    const fs::path second = user_files_.write("second.dxf", "2");
    std::ofstream(request_file()) << first.string();
    ping("?open");
    EXPECT_EQ(pending(), first);
    // Written again because the first ping used up the request file.
    std::ofstream(request_file()) << second.string();
    ping("?open");
    EXPECT_EQ(pending(), second);  // the later request replaces the older one
}

}  // namespace
}  // namespace kestrane::server
