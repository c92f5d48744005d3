#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "shell/navigation.hpp"
#include "shell/page_setup.hpp"

namespace kestrane::shell {
namespace {

using Kind = NavigationVerdict::Kind;

const std::set<std::string, std::less<>> package_files = {"/desktop/index.html", "/app/index.html",
                                                          "/files/a.dxf"};

NavigationPolicy test_policy() {
    return {.port = 47615,
            .has_file = [](std::string_view path) { return package_files.contains(path); },
            .product_site_url = "https://product.invalid"};
}

struct NavigationCase {
    const char* url;
    Kind kind;
    const char* outside_url = "";
    friend void PrintTo(const NavigationCase& c, std::ostream* out) { *out << c.url; }
};

class Classify : public testing::TestWithParam<NavigationCase> {};

TEST_P(Classify, GivesTheVerdict) {
    const auto& c = GetParam();
    EXPECT_EQ(classify_navigation(test_policy(), c.url), (NavigationVerdict{c.kind, c.outside_url}))
        << c.url;
}

INSTANTIATE_TEST_SUITE_P(
    Urls, Classify,
    testing::Values(
        // The page's own addresses.
        NavigationCase{"http://127.0.0.1:47615", Kind::allow},
        NavigationCase{"http://127.0.0.1:47615/?x=1", Kind::allow},
        NavigationCase{"http://localhost:47615#top", Kind::allow},
        NavigationCase{"http://localhost:47615/__desktop/state", Kind::allow},
        NavigationCase{"http://127.0.0.1:47615/__desktop/", Kind::allow},
        NavigationCase{"http://127.0.0.1:47615/app/?open=desktop", Kind::allow},
        NavigationCase{"http://127.0.0.1:47615/desktop", Kind::allow},
        NavigationCase{"http://127.0.0.1:47615/files/a.dxf#x", Kind::allow},
        NavigationCase{"about:blank", Kind::allow},
        NavigationCase{"blob:http://127.0.0.1:47615/8c2e", Kind::allow},
        NavigationCase{"data:text/html,<p>x", Kind::allow},
        // Local pages the package lacks go to the product's site, query and fragment kept.
        NavigationCase{"http://127.0.0.1:47615/pricing?plan=a#top", Kind::open_outside,
                       "https://product.invalid/pricing?plan=a#top"},
        NavigationCase{"http://localhost:47615/__desktop", Kind::open_outside,
                       "https://product.invalid/__desktop"},
        NavigationCase{"http://127.0.0.1:47615/files/", Kind::open_outside,
                       "https://product.invalid/files/"},
        // Not the page's own: web and mail links go outside unchanged.
        NavigationCase{"http://127.0.0.1:47616/", Kind::open_outside, "http://127.0.0.1:47616/"},
        NavigationCase{"https://127.0.0.1:47615/", Kind::open_outside, "https://127.0.0.1:47615/"},
        NavigationCase{"https://www.example.invalid/a?b", Kind::open_outside,
                       "https://www.example.invalid/a?b"},
        NavigationCase{"mailto:someone@example.invalid", Kind::open_outside,
                       "mailto:someone@example.invalid"},
        // The own base followed by more authority is another computer, not a page of ours: it
        // was once turned into a product-site address.
        NavigationCase{"http://127.0.0.1:47615@evil.invalid/login", Kind::open_outside,
                       "http://127.0.0.1:47615@evil.invalid/login"},
        NavigationCase{"http://localhost:47615.evil.invalid/", Kind::open_outside,
                       "http://localhost:47615.evil.invalid/"},
        NavigationCase{"http://127.0.0.1:476150/", Kind::open_outside, "http://127.0.0.1:476150/"},
        // Everything else is refused.
        NavigationCase{"file:///C:/a.dxf", Kind::refuse},
        NavigationCase{"file:///home/u/a.dxf", Kind::refuse},
        NavigationCase{"HTTP://127.0.0.1:47615/", Kind::refuse},
        NavigationCase{"javascript:alert(1)", Kind::refuse},
        NavigationCase{"ftp://example.invalid/", Kind::refuse},
        NavigationCase{"http:/", Kind::refuse}, NavigationCase{"", Kind::refuse}));

TEST(Classify, DesktopRoutesAndTheRootNeedNoPackageLookUp) {
    std::vector<std::string> looked_up;
    NavigationPolicy policy = test_policy();
    policy.has_file = [&](std::string_view path) {
        looked_up.emplace_back(path);
        return false;
    };
    EXPECT_EQ(classify_navigation(policy, "http://127.0.0.1:47615/__desktop/state").kind,
              Kind::allow);
    EXPECT_EQ(classify_navigation(policy, "http://127.0.0.1:47615/").kind, Kind::allow);
    EXPECT_TRUE(looked_up.empty());

    // Other paths are tried as given, then with "index.html" and "/index.html" appended.
    EXPECT_EQ(classify_navigation(policy, "http://127.0.0.1:47615/app?x").kind, Kind::open_outside);
    EXPECT_EQ(looked_up, (std::vector<std::string>{"/app", "/appindex.html", "/app/index.html"}));
}

// Frames take none of the top-level document's ways out: no system, no product site.
TEST(Classify, FramesLoadOnlyOwnAddressesAndDifferOnlyWhereTheTopWouldGoOutside) {
    const struct {
        const char* url;
        bool frame_loads;
        bool alike;
    } cases[] = {
        {"http://127.0.0.1:47615/app/", true, true},
        {"http://localhost:47615/missing.html", true, false},
        {"about:blank", true, true},
        {"data:text/html,<p>x", true, true},
        {"http://127.0.0.1:47615@evil.invalid/", false, false},
        {"http://127.0.0.1:47616/", false, false},
        {"https://frame.invalid/", false, false},
        {"mailto:someone@example.invalid", false, false},
        {"file:///etc/hostname", false, true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(frame_may_load(test_policy(), c.url), c.frame_loads) << c.url;
        EXPECT_EQ(decided_alike_in_frames(test_policy(), c.url), c.alike) << c.url;
    }
}

// A refusal once left no line when the frame check could not tell the document: a form sent
// into a named frame, a frame moved by script, the top-level document moved by script beside
// frames. Every refusal of another computer's web or WebSocket address is recorded, whatever
// the target.
TEST(Decide, RefusedNavigationsToAnotherComputerAreRecordedWhateverTheTarget) {
    using platform::NavigationTarget;
    using DKind = PageDecision::Kind;
    const auto refused = [](const char* url) {
        return PageDecision{DKind::refuse, {}, AttemptRecord{"window", url}};
    };
    const PageDecision load{DKind::load, {}, {}};
    const PageDecision unrecorded{DKind::refuse, {}, {}};
    const struct {
        const char* url;
        PageDecision top_level;
        PageDecision frame;
        PageDecision unknown;
    } cases[] = {
        {"http://form.invalid/?q=1",
         {DKind::open_outside, "http://form.invalid/?q=1", {}},
         refused("http://form.invalid/?q=1"),
         refused("http://form.invalid/?q=1")},
        {"https://framescript.invalid/",
         {DKind::open_outside, "https://framescript.invalid/", {}},
         refused("https://framescript.invalid/"),
         refused("https://framescript.invalid/")},
        {"ws://socket.invalid/", refused("ws://socket.invalid/"), refused("ws://socket.invalid/"),
         refused("ws://socket.invalid/")},
        {"wss://127.0.0.1:47615@socket.invalid/", refused("wss://127.0.0.1:47615@socket.invalid/"),
         refused("wss://127.0.0.1:47615@socket.invalid/"),
         refused("wss://127.0.0.1:47615@socket.invalid/")},
        // A page the package lacks: the product's site for the top-level document only.
        {"http://127.0.0.1:47615/missing",
         {DKind::open_outside, "https://product.invalid/missing", {}},
         load,
         unrecorded},
        // This computer, or no computer at all: refused without a line.
        {"http://localhost:47616/",
         {DKind::open_outside, "http://localhost:47616/", {}},
         unrecorded,
         unrecorded},
        {"ws://127.0.0.1:47615/", unrecorded, unrecorded, unrecorded},
        {"mailto:someone@example.invalid",
         {DKind::open_outside, "mailto:someone@example.invalid", {}},
         unrecorded,
         unrecorded},
        {"file:///etc/hostname", unrecorded, unrecorded, unrecorded},
        {"http://127.0.0.1:47615/app/", load, load, load},
        {"about:blank", load, load, load},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        EXPECT_EQ(decide_navigation(test_policy(), c.url, NavigationTarget::top_level),
                  c.top_level);
        EXPECT_EQ(decide_navigation(test_policy(), c.url, NavigationTarget::frame), c.frame);
        EXPECT_EQ(decide_navigation(test_policy(), c.url, NavigationTarget::unknown), c.unknown);
    }
}

// window.open once handed any outside address to the browser, at load or in a loop, and the
// offline log called it a click.
TEST(Decide, NewWindowsGoOutsideOnlyWhenTheUserAskedAndSayWhatHappened) {
    using platform::Initiator;
    using DKind = PageDecision::Kind;
    const struct {
        const char* url;
        PageDecision by_user;
        PageDecision by_script;
    } cases[] = {
        {"https://x.invalid/a",
         {DKind::open_outside, "https://x.invalid/a", {}},
         {DKind::refuse,
          {},
          AttemptRecord{"new window (by script, not opened)", "https://x.invalid/a"}}},
        {"mailto:someone@example.invalid",
         {DKind::open_outside, "mailto:someone@example.invalid", {}},
         {DKind::refuse,
          {},
          AttemptRecord{"new window (by script, not opened)", "mailto:someone@example.invalid"}}},
        {"http://127.0.0.1:47615/pricing",
         {DKind::open_outside, "https://product.invalid/pricing", {}},
         {DKind::refuse,
          {},
          AttemptRecord{"new window (by script, not opened)", "https://product.invalid/pricing"}}},
        // Own pages move the main page, and about: gets the web view's window, clicked or not.
        {"http://localhost:47615/app/?from=open",
         {DKind::load_in_page, "http://localhost:47615/app/?from=open", {}},
         {DKind::load_in_page, "http://localhost:47615/app/?from=open", {}}},
        {"about:blank", {DKind::load, {}, {}}, {DKind::load, {}, {}}},
        {"ws://socket.invalid/",
         {DKind::refuse, {}, AttemptRecord{"window", "ws://socket.invalid/"}},
         {DKind::refuse, {}, AttemptRecord{"window", "ws://socket.invalid/"}}},
        {"file:///etc/hostname", {DKind::refuse, {}, {}}, {DKind::refuse, {}, {}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        EXPECT_EQ(decide_new_window(test_policy(), c.url, Initiator::user), c.by_user);
        EXPECT_EQ(decide_new_window(test_policy(), c.url, Initiator::script), c.by_script);
    }
}

TEST(PageSetup, ProxyIsTheOwnServerAndSkipsTheOwnHosts) {
    EXPECT_EQ(page_proxy_url(47617), "http://127.0.0.1:47617");
    EXPECT_EQ(page_proxy_exceptions(), (std::vector<std::string>{"localhost", "127.0.0.1", "::1"}));
}

TEST(PageSetup, StartupScriptAndStartUrl) {
    const std::string token(48, 'a');
    EXPECT_EQ(startup_script(token, 47620),
              "if(location.origin==='http://127.0.0.1:47620'||location.origin==='http://"
              "localhost:47620')Object.defineProperty(window,'__KESTRANE_DESKTOP__',{value:"
              "Object.freeze({token:'" +
                  token + "'}),writable:false});");
    EXPECT_EQ(start_url(47615, "/desktop/"), "http://127.0.0.1:47615/desktop/");
    EXPECT_EQ(start_url(47620, "/app/?open=desktop"), "http://127.0.0.1:47620/app/?open=desktop");
    // Patterns without a port: WebKit matches none that has one; the script checks the port.
    EXPECT_EQ(startup_script_origins(),
              (std::vector<std::string>{"http://127.0.0.1/*", "http://localhost/*"}));
}

}  // namespace
}  // namespace kestrane::shell
