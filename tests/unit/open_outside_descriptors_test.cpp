// What a program started for an outside link inherits from Kestrane.
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/outside.hpp"
#include "support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr const char* list_variable = "KESTRANE_TEST_FD_LIST";

// When this test program is started under the name "xdg-open" it is the stand-in: it writes the
// numbers of its open descriptors, one a line, to the file named in the environment, and ends.
[[maybe_unused]] const bool stand_in_ran = [] {
    if (std::string_view(program_invocation_short_name) != "xdg-open") return false;
    std::string listing;
    if (DIR* folder = ::opendir("/proc/self/fd")) {
        while (const dirent* entry = ::readdir(folder)) {
            const std::string_view name = entry->d_name;
            if (name == "." || name == ".." || name == std::to_string(::dirfd(folder))) continue;
            listing.append(name).push_back('\n');
        }
        ::closedir(folder);
    }
    if (const char* out = std::getenv(list_variable)) {
        const std::string temporary = std::string(out) + ".part";
        const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (fd >= 0) {
            (void)!::write(fd, listing.data(), listing.size());
            ::close(fd);
            ::rename(temporary.c_str(), out);
        }
    }
    ::_exit(0);
}();

// The fault guarded here: xdg-open, and the browser it starts, inherited every descriptor of
// the program, the listening socket among them, and kept the port after the window closed.
TEST(OpenUrlOutside, TheStartedProgramHoldsOnlyTheStandardDescriptors) {
    kestrane::test::TempDir folder;
    const fs::path stand_in = folder.path() / "xdg-open";
    fs::create_symlink(fs::read_symlink("/proc/self/exe"), stand_in);
    const fs::path listing = folder.path() / "fds.txt";

    // Descriptors without close-on-exec, as a library might leave them.
    const int leaky_file = ::open("/dev/null", O_RDONLY);
    const int leaky_socket = ::socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(leaky_file, 3);
    ASSERT_GE(leaky_socket, 3);

    const char* old_path = std::getenv("PATH");
    const std::string saved_path = old_path ? old_path : "";
    ::setenv("PATH", folder.path().c_str(), 1);
    ::setenv(list_variable, listing.c_str(), 1);
    kestrane::platform::open_url_outside("https://example.invalid/page");
    ::setenv("PATH", saved_path.c_str(), 1);
    ::unsetenv(list_variable);

    for (int i = 0; i < 500 && !fs::exists(listing); ++i) std::this_thread::sleep_for(10ms);
    ::close(leaky_file);
    ::close(leaky_socket);
    ASSERT_TRUE(fs::exists(listing)) << "the stand-in for xdg-open did not run";
    std::ifstream lines(listing);
    std::vector<int> above_standard;
    for (int fd = 0; lines >> fd;) {
        if (fd > 2) above_standard.push_back(fd);
    }
    EXPECT_TRUE(above_standard.empty()) << "inherited: " << testing::PrintToString(above_standard);
}

}  // namespace
