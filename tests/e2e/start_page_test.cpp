// A file named on the command line that no viewer opens is named on the start page.
#include <gtest/gtest.h>

#include "session.hpp"

namespace kestrane::e2e {
namespace {

TEST(StartPage, ATextFileOrAMissingPathNamedOnTheCommandLineIsToldOnTheStartPage) {
    {
        Session session;
        auto notes = session.home.write("notes.txt", "not a drawing");
        session.start({notes.string()});
        ASSERT_TRUE(session.started) << session.run->error_output();
        EXPECT_EQ(session.pages.eval("return location.pathname + location.search;"),
                  "/desktop/?unopened=notes.txt");
    }
    Session session;
    session.start({(session.home.root() / "gone" / "plan b.dxf").string()});
    ASSERT_TRUE(session.started) << session.run->error_output();
    EXPECT_EQ(session.pages.eval("return location.pathname + location.search;"),
              "/desktop/?unopened=plan%20b.dxf&reason=missing");
}

}  // namespace
}  // namespace kestrane::e2e
