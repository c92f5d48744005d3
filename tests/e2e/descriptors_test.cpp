// What the program holds stays its own: a program started for an outside link gets only the
// standard descriptors, no process but Kestrane holds its listening port, and the port is free
// the moment Kestrane has ended, even while that program lives on.
#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include "session.hpp"

namespace kestrane::e2e {
namespace {

// The inode of the socket listening on 127.0.0.1:port, from the kernel's table; 0 when none.
unsigned long listener_inode(int port) {
    std::ifstream table("/proc/net/tcp");
    std::string line;
    std::getline(table, line);  // the heading
    char wanted[32];
    std::snprintf(wanted, sizeof wanted, "0100007F:%04X", static_cast<unsigned>(port));
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout;
        unsigned long inode = 0;
        fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >>
            timeout >> inode;
        if (local == wanted && state == "0A") return inode;
    }
    return 0;
}

// Every process with a descriptor for this socket.
std::set<pid_t> holders_of(unsigned long inode) {
    const std::string wanted = "socket:[" + std::to_string(inode) + "]";
    std::set<pid_t> holders;
    std::error_code error;
    for (const auto& process : std::filesystem::directory_iterator("/proc", error)) {
        const std::string name = process.path().filename();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::error_code unreadable;
        for (const auto& fd :
             std::filesystem::directory_iterator(process.path() / "fd", unreadable)) {
            std::error_code gone;
            if (std::filesystem::read_symlink(fd.path(), gone).string() == wanted) {
                holders.insert(std::stoi(name));
            }
        }
    }
    return holders;
}

// "fd -> what" for each open descriptor of a process.
std::vector<std::string> descriptors_of(pid_t pid) {
    std::vector<std::string> listed;
    std::error_code error;
    const auto folder = std::filesystem::path("/proc") / std::to_string(pid) / "fd";
    for (const auto& fd : std::filesystem::directory_iterator(folder, error)) {
        std::error_code gone;
        listed.push_back(fd.path().filename().string() + " -> " +
                         std::filesystem::read_symlink(fd.path(), gone).string());
    }
    std::ranges::sort(listed);
    return listed;
}

// A stand-in for the user's browser: it notes its process id and lives on after the window.
class BrowserStandIn {
  public:
    explicit BrowserStandIn(const TestHome& home) : pid_file_(home.root() / "stand-in.pid") {
        auto script = home.write("bin/xdg-open", "#!/bin/sh\nprintf '%s\\n' \"$$\" > '" +
                                                     pid_file_.string() + "'\nexec sleep 60\n");
        std::filesystem::permissions(script, std::filesystem::perms::owner_all);
    }
    ~BrowserStandIn() {
        if (pid_ > 0) ::kill(pid_, SIGKILL);
    }
    BrowserStandIn(const BrowserStandIn&) = delete;
    BrowserStandIn& operator=(const BrowserStandIn&) = delete;

    // Its process id once it runs (as sleep), 0 when it never started.
    pid_t wait_started() {
        [[maybe_unused]] bool started = eventually([&] {
            const std::string text = test::read_file(pid_file_);
            if (text.empty() || text.back() != '\n') return false;
            pid_ = std::stoi(text);
            return test::read_file("/proc/" + std::to_string(pid_) + "/comm") == "sleep\n";
        });
        return started ? pid_ : 0;
    }

  private:
    std::filesystem::path pid_file_;
    pid_t pid_ = 0;
};

// Once, every descriptor was inherited: the listening socket went to xdg-open, the browser it
// started and the web view's processes, which answered on the port and kept it after the window
// closed, so the next start served from 47616 and the pages' stored data was gone.
TEST(Descriptors, StartedProgramsGetOnlyTheStandardOnesAndThePortStaysKestranes) {
    Session session;
    BrowserStandIn browser(session.home);
    session.start();
    ASSERT_TRUE(session.started) << session.run->error_output();
    const std::string port = session.pages.eval("return location.port;").value_or("");
    ASSERT_EQ(port, "47615") << "the first of the ports is taken by something else";

    EXPECT_EQ(session.pages.eval(click_link("https://link.invalid/browser") + "return 'clicked';"),
              "clicked");
    const pid_t stand_in = browser.wait_started();
    ASSERT_NE(stand_in, 0) << session.run->error_output();
    const auto held = descriptors_of(stand_in);
    std::vector<std::string> numbers;
    for (const std::string& entry : held) numbers.push_back(entry.substr(0, entry.find(' ')));
    EXPECT_EQ(numbers, (std::vector<std::string>{"0", "1", "2"})) << testing::PrintToString(held);

    const unsigned long inode = listener_inode(47615);
    ASSERT_NE(inode, 0u);
    EXPECT_EQ(holders_of(inode), (std::set<pid_t>{session.run->pid()}));

    auto windows = find_windows("Kestrane");
    ASSERT_EQ(windows.size(), 1u);
    EXPECT_EQ(run_tool({"wmctrl", "-i", "-c", windows[0]}).exit_code, 0);
    ASSERT_EQ(session.run->wait_exit(), 0) << session.run->error_output();
    EXPECT_EQ(listener_inode(47615), 0u) << "the port is free as soon as the program has ended";
    EXPECT_EQ(::kill(stand_in, 0), 0) << "the browser stand-in outlives the window";

    auto drawing = session.home.write("plan.dxf", "0\nEOF\n");
    KestraneRun second(session.home,
                       RunOptions({"--pak", session.package.string(), drawing.string()}));
    const auto page = session.pages.wait_for_page("/app/?open=desktop");
    ASSERT_TRUE(page) << second.error_output();
    EXPECT_TRUE(page->starts_with("http://127.0.0.1:47615/")) << *page;
}

}  // namespace
}  // namespace kestrane::e2e
