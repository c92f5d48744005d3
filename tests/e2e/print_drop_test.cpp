// Printing from the page reaches the system's print dialog over the window (WebKitGTK's own), and
// files dropped on the window reach the page.
#include <gtest/gtest.h>

#include "session.hpp"

namespace kestrane::e2e {
namespace {

// The page "?print" prints once loaded and then moves on to the start page. The page holds back
// a print() while any of its requests is open, as the test agent's always is, so that page goes
// without the agent.
const char* print_page = R"(<script>
if (location.search === '?print') {
  window.fetch = () => new Promise(() => {});
  addEventListener('load', () => { print(); location.replace('/desktop/?printed'); });
}
</script>)";

TEST(Print, WindowPrintOpensThePrintDialogAndThePageGoesOnWhenItCloses) {
    Session session;
    session.package = session.home.write_package(print_page + session.pages.agent_script());
    session.run.emplace(session.home, RunOptions({"--pak", session.package.string()}));
    ASSERT_TRUE(session.pages.wait_for_page("/desktop/")) << session.run->error_output();

    EXPECT_EQ(session.pages.eval("location.href = '/app/?print'; return 'going';"), "going");
    auto dialogs = find_windows("Print");
    ASSERT_EQ(dialogs.size(), 1u) << session.run->error_output();
    for (int attempt = 0; attempt < 3 && !find_windows("Print", 1s).empty(); ++attempt) {
        run_tool({"xdotool", "windowactivate", "--sync", dialogs[0]});
        run_tool({"xdotool", "key", "--clearmodifiers", "Escape"});
        (void)eventually(
            [] {
                return run_tool({"xdotool", "search", "--onlyvisible", "--name", "^Print$"}).output.empty();
            },
            5s);
    }
    EXPECT_TRUE(session.pages.wait_for_page("/desktop/?printed"));
}

}  // namespace
}  // namespace kestrane::e2e
