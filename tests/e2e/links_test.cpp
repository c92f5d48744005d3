// Where the page may go: outside links to the system, missing pages to the product's site,
// file: nowhere, no pings; in offline test mode everything outside is refused and recorded.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>

#include "build_settings.hpp"
#include "pak/builder.hpp"
#include "session.hpp"

namespace kestrane::e2e {
namespace {

using Lines = std::vector<std::string>;

// Counts the children of parent that have ended but have not been waited for, which the kernel
// lists with state Z. It reads the state and the parent's id from each entry's stat text in /proc,
// and passes over an entry whose text holds no ')'.
int zombie_children(pid_t parent) {
    int zombies = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        std::string stat = test::read_file(entry.path() / "stat");
        // The command name stands in parentheses and may itself hold spaces or ')', so the last
        // ')' marks its end. In "12 (a) b) Z 7" the search finds the one after "b", and two
        // characters on, past the space, the text reads "Z 7": state Z, parent 7.
        auto close = stat.rfind(')');
        if (close == std::string::npos) continue;
        char state = 0;
        int ppid = 0;
        if (std::sscanf(stat.c_str() + close + 2, "%c %d", &state, &ppid) == 2 && state == 'Z' &&
            ppid == parent) {
            ++zombies;
        }
    }
    return zombies;
}

// A page with the agent and a plain page without it (a frame with the agent would take over
// the test's commands).
void start_with_plain_page(Session& session, const std::vector<std::string>& arguments,
                           const std::string& extra_body = "") {
    const std::string page =
        "<!doctype html><html><head><meta charset=utf-8><title>test page</title></head><body>" +
        session.pages.agent_script() + extra_body + "</body></html>";
    // The package is built here because write_package gives the same body to all its pages, while
    // this test needs the agent in /desktop/ and a /plain/ without it.
    pak::BuildManifest manifest;
    manifest.products = {"app", "3d"};
    manifest.version = "e2e";
    std::vector<pak::BuildInput> inputs = {{"/desktop/index.html", page, std::nullopt},
                                           {"/plain/index.html", "<p>plain</p>", std::nullopt}};
    session.package =
        session.home.write("frames.pak", pak::build_package_bytes(std::move(inputs), manifest));
    // The package comes first and the caller's arguments follow, for example --pak, the path of
    // frames.pak, --offline-test.
    std::vector<std::string> all = {"--pak", session.package.string()};
    all.insert(all.end(), arguments.begin(), arguments.end());
    // The run is constructed in place because KestraneRun cannot be copied. The package must be
    // written by now, since the program is started with its path.
    session.run.emplace(session.home, RunOptions(all));
    // A page that does not appear leaves started false and fails nothing here, so callers assert
    // it before they use the session.
    session.started = session.pages.wait_for_page("/desktop/").has_value();
}

// Frames once went through the top-level document's policy: an iframe on an outside address,
// or on a page the package lacks, handed its address to the system without any click.
const std::string add_frames = R"(
    const own = 'http://127.0.0.1:' + location.port;
    const frames = {outside: 'https://frame.invalid/x', mail: 'mailto:frame@example.invalid',
                    lacking: own + '/missing.html', plain: own + '/plain/',
                    borrowed: own + '@borrowed.invalid/login', file: 'file:///etc/hostname'};
    for (const [id, src] of Object.entries(frames)) {
        const frame = document.createElement('iframe');
        frame.id = id;
        frame.src = src;
        document.body.append(frame);
    }
    await new Promise(done => setTimeout(done, 2000));
    const text = id => { try { return document.getElementById(id).contentDocument.body.textContent; }
                         catch (e) { return 'unreadable'; } };
    return JSON.stringify({plain: text('plain'), lacking: text('lacking'), path: location.pathname});
)";

TEST(Links, FramesLoadOnlyOwnAddressesAndNeverOpenAnything) {
    for (const bool offline : {false, true}) {
        SCOPED_TRACE(offline ? "offline test" : "normal");
        Session session;
        start_with_plain_page(session, offline ? Lines{"--offline-test"} : Lines{});
        ASSERT_TRUE(session.started) << session.run->error_output();

        const auto seen = session.eval_json(add_frames);
        // Stops here when the script gave no object, because looking up a key in any other kind of
        // JSON value throws.
        ASSERT_TRUE(seen.is_object()) << seen;
        EXPECT_EQ(seen["plain"], "plain");
        EXPECT_EQ(seen["lacking"], "not found") << "the server's answer, not the product's site";
        // The top-level page is still where it started, so no frame's address was loaded in its
        // place.
        EXPECT_EQ(seen["path"], "/desktop/");
        // Checked before the click below: nothing has been clicked yet, so any entry here would
        // come from a frame.
        EXPECT_TRUE(session.home.opened_outside().empty())
            << testing::PrintToString(session.home.opened_outside());

        // The page's own link still goes outside while the page holds frames.
        EXPECT_EQ(session.pages.eval(click_link("https://link.invalid/beside-frames") +
                                     "await new Promise(done => setTimeout(done, 500));"
                                     "return location.pathname;"),
                  "/desktop/");
        const std::string clicked = "https://link.invalid/beside-frames";
        if (offline) {
            // The count must be exactly one, so a click that is recorded twice before the first
            // look does not pass.
            EXPECT_TRUE(eventually([&] {
                return std::ranges::count(session.home.net_attempts(),
                                          "link (a click, not opened in the test)\t" + clicked) ==
                       1;
            })) << testing::PrintToString(session.home.net_attempts());
        } else {
            // The whole list is compared, so a frame's address handed over beside the clicked one
            // fails this too.
            EXPECT_TRUE(eventually([&] { return session.home.opened_outside() == Lines{clicked}; }))
                << testing::PrintToString(session.home.opened_outside());
        }
        const Lines attempts = session.home.net_attempts();
        if (offline) {
            // Refused, and recorded as what the page itself tried to reach.
            EXPECT_TRUE(std::ranges::any_of(attempts, [](const std::string& line) {
                return line.starts_with("window\t") && line.find("frame.invalid") != line.npos;
            })) << testing::PrintToString(attempts);
        }
        // Lines that begin with "window" may name any address, but any other line must end with
        // the clicked one. A frame's mailto address recorded as a clicked link would meet neither
        // condition and fail.
        for (const std::string& line : attempts) {
            EXPECT_TRUE(line.starts_with("window\t") || line.ends_with("\t" + clicked)) << line;
        }
    }
}

// The page's requests that the frame check cannot place, or that no click asked for, once
// left no line in the offline log (or, for window.open, started the browser): each is refused,
// opens nothing and is recorded.
const std::string opens_at_load = R"page(
    <button onclick="window.open('https://clicked.invalid/'); window.open('https://second.invalid/');
                     setTimeout(() => window.open('https://later.invalid/'), 100)"
        style="position:fixed;left:0;top:0;width:100vw;height:100vh;opacity:0"></button>
    <script>
        window.open('http://atload.invalid/');
        for (let i = 0; i < 3; ++i) window.open('https://loop.invalid/' + i);
    </script>)page";

// One page goes through all the rows, so each row must leave both frames on /plain/ for the next.
// The log grows from row to row as well; the rows can be told apart because each has an address of
// its own.
TEST(Links, RefusedRequestsOfThePageAreRecordedAndOpenNothing) {
    const struct {
        const char* what;
        const char* script;  // run once the page holds the frames "named" and "scripted"
        const char* line;    // in the offline log
    } rows[] = {
        {"form into a named frame",
         "const form = document.createElement('form'); form.action = 'http://form.invalid/';"
         "form.target = 'named'; form.innerHTML = '<input name=q value=1>';"
         "document.body.append(form); form.submit();",
         "window\thttp://form.invalid/?q=1"},
        {"frame by script",
         "document.getElementById('scripted').contentWindow.location = "
         "'http://framescript.invalid/';",
         "window\thttp://framescript.invalid/"},
        {"top-level by script beside frames", "location.href = 'https://topscript.invalid/';",
         "window\thttps://topscript.invalid/"},
        {"window.open at load", "", "new window (by script, not opened)\thttp://atload.invalid/"},
        {"window.open in a loop", "", "new window (by script, not opened)\thttps://loop.invalid/2"},
    };
    for (const bool offline : {false, true}) {
        SCOPED_TRACE(offline ? "offline test" : "normal");
        Session session;
        start_with_plain_page(session, offline ? Lines{"--offline-test"} : Lines{}, opens_at_load);
        ASSERT_TRUE(session.started) << session.run->error_output();
        // Each frame is awaited until it has loaded, so the rows start from two frames that show
        // "plain". The name matters too: a form whose target names no existing frame asks for a
        // new window, which would be a different case.
        ASSERT_EQ(session.pages.eval(R"(
            for (const name of ['named', 'scripted']) {
                const frame = document.createElement('iframe');
                frame.id = frame.name = name;
                frame.src = '/plain/';
                document.body.append(frame);
                await new Promise(done => frame.onload = done);
            }
            return 'framed';)"),
                  "framed");

        for (const auto& row : rows) {
            SCOPED_TRACE(row.what);
            // After half a second the script reports the page's path and the text of each frame. A
            // frame that went to another site has no readable document, so reading its body throws
            // and gives "elsewhere" instead of "plain".
            EXPECT_EQ(session.pages.eval(std::string(row.script) + R"(
                await new Promise(done => setTimeout(done, 500));
                const shown = frame => { try { return frame.contentDocument.body.textContent; }
                                         catch (e) { return 'elsewhere'; } };
                return [location.pathname, ...[...document.querySelectorAll('iframe')].map(shown)]
                    .join(' ');)"),
                      "/desktop/ plain plain");
            // Only the offline test must leave a line for each row. In normal mode the rows are
            // judged by the frames' texts above and the check of opened addresses after the loop.
            if (offline) {
                EXPECT_TRUE(eventually([&] {
                    return std::ranges::count(session.home.net_attempts(), row.line) == 1;
                })) << testing::PrintToString(session.home.net_attempts());
            }
        }
        // This must come before the real click below, which in normal mode does add an address to
        // the list.
        EXPECT_TRUE(session.home.opened_outside().empty())
            << testing::PrintToString(session.home.opened_outside());

        // The user's own click still opens its window's address outside, and is called a click;
        // the further windows its handler asks for are the script's.
        auto windows = find_windows("Kestrane");
        ASSERT_FALSE(windows.empty());
        // The click is sent through the X server, as a user's would be. The page's transparent
        // button covers the whole view, so the point 300, 300 lies on it, and its handler asks for
        // three windows: two at once and one after 100 ms.
        run_tool({"xdotool", "mousemove", "--window", windows[0], "300", "300", "click", "1"});
        const std::string clicked = "https://clicked.invalid/";
        if (offline) {
            const Lines expected = {"link (a click, not opened in the test)\t" + clicked,
                                    "new window (by script, not opened)\thttps://second.invalid/",
                                    "new window (by script, not opened)\thttps://later.invalid/"};
            // Only the three expected lines are counted, each exactly once. Others are allowed,
            // since the log already holds those of the rows and of the page's loading.
            EXPECT_TRUE(eventually([&] {
                const Lines lines = session.home.net_attempts();
                return std::ranges::all_of(expected, [&](const std::string& line) {
                    return std::ranges::count(lines, line) == 1;
                });
            })) << testing::PrintToString(session.home.net_attempts());
            // In the offline test even the user's own click starts no program; it is only
            // recorded.
            EXPECT_TRUE(session.home.opened_outside().empty());
        } else {
            EXPECT_TRUE(eventually([&] { return session.home.opened_outside() == Lines{clicked}; }))
                << testing::PrintToString(session.home.opened_outside());
            // The list can match above before the handler's 100 ms timer has fired. Waiting half a
            // second and comparing again catches a window that the timer would open late.
            EXPECT_EQ(session.pages.eval("await new Promise(done => setTimeout(done, 500));"
                                         "return 'waited';"),
                      "waited");
            EXPECT_EQ(session.home.opened_outside(), Lines{clicked});
        }
    }
}

// Tries three ways out of the page in one script: a web link, a mail link and a path the package
// lacks. The last must arrive at the product's site with its query and fragment kept, so
// /pricing?plan=a#top is appended whole to that site's address.
TEST(Links, OutsideLinksAndMissingPagesGoToTheSystemAndThePageStays) {
    Session session;
    session.start();
    ASSERT_TRUE(session.started) << session.run->error_output();

    EXPECT_EQ(session.pages.eval(click_link("https://link.invalid/go?x=1#f") +
                                 click_link("mailto:someone@example.invalid") +
                                 "location.href = '/pricing?plan=a#top';"
                                 "await new Promise(done => setTimeout(done, 1000));"
                                 "return location.pathname;"),
              "/desktop/");
    // Each goes to a program of its own, so they may note themselves down in any order.
    Lines expected = {"https://link.invalid/go?x=1#f", "mailto:someone@example.invalid",
                      std::string(build::product_site_url) + "/pricing?plan=a#top"};
    // Both lists are sorted before they are compared, so the order of arrival does not matter
    // while a missing, extra or repeated address still fails.
    std::ranges::sort(expected);
    EXPECT_TRUE(eventually([&] {
        Lines opened = session.home.opened_outside();
        std::ranges::sort(opened);
        return opened == expected;
    })) << testing::PrintToString(session.home.opened_outside());
    // Nobody waits for the handed-over programs, yet none stays behind as a zombie.
    EXPECT_TRUE(eventually([&] { return zombie_children(session.run->pid()) == 0; }));
}

TEST(Links, FileAddressesAndPingsGoNowhere) {
    Session session;
    // The ping goes to the test's own port, where a request would show up among those seen, so its
    // absence can be checked.
    auto ping = "http://127.0.0.1:" + std::to_string(session.pages.port()) + "/pinged";
    session.start({}, "<a id=audited ping='" + ping + "' href='/app/?after=ping'>x</a>");
    ASSERT_TRUE(session.started) << session.run->error_output();
    // The file really exists, so the page staying where it is cannot be put down to a missing
    // file.
    auto secret = session.home.write("secret.txt", "not for the page");

    EXPECT_EQ(session.pages.eval("location.href = 'file://" + secret.string() +
                                 "';"
                                 "await new Promise(done => setTimeout(done, 1500));"
                                 "return location.pathname;"),
              "/desktop/");

    EXPECT_EQ(session.pages.eval("document.getElementById('audited').click(); return 'clicked';"),
              "clicked");  // the page goes to /app/ on this click
    // Reaching /app/ proves that the link was followed, which is the moment a ping would be sent.
    // Without this step, finding no ping would prove nothing.
    ASSERT_TRUE(session.pages.wait_for_page("/app/?after=ping"));
    // Gives a ping that trails behind the page change half a second to arrive before the requests
    // are looked through.
    EXPECT_EQ(
        session.pages.eval("await new Promise(done => setTimeout(done, 500)); return 'waited';"),
        "waited");
    for (const SeenRequest& request : session.pages.seen()) EXPECT_NE(request.path, "/pinged");
    EXPECT_TRUE(session.home.opened_outside().empty());
}

TEST(Links, OfflineTestRefusesAndRecordsEveryAttemptToReachAnotherComputer) {
    Session session;
    session.start({"--offline-test"});
    ASSERT_TRUE(session.started) << session.run->error_output();

    // Neither request gets through: both end as failed fetches for the page.
    EXPECT_EQ(session.pages.eval(R"(
        const outcomes = [];
        for (const url of ['http://page.invalid/a?b=1', 'https://secure.invalid/x']) {
            try { await fetch(url); outcomes.push('reached'); } catch (e) { outcomes.push('failed'); }
        }
        )" + click_link("https://link.invalid/go") +
                                 R"(
        return outcomes.join(' ');
    )"),
              "failed failed");
    // WebKit may also open a connection to a clicked link's site while the link is being decided;
    // that attempt is refused and recorded like any other.
    const Lines expected = {"window\thttp://page.invalid/a?b=1", "window\tsecure.invalid:443",
                            "link (a click, not opened in the test)\thttps://link.invalid/go"};
    // All expected lines must appear, in any order. The http request is recorded with its full
    // address, while for https a proxy is told only host and port, hence secure.invalid:443
    // without the path /x.
    EXPECT_TRUE(eventually([&] {
        auto lines = session.home.net_attempts();
        return std::ranges::all_of(expected, [&](const std::string& line) {
            return std::ranges::find(lines, line) != lines.end();
        });
    })) << testing::PrintToString(session.home.net_attempts());
    // The reverse check: beyond the expected lines, only the early connection to the clicked
    // link's site may be in the log, so an attempt to reach any other place fails the test.
    for (const std::string& line : session.home.net_attempts()) {
        EXPECT_TRUE(std::ranges::find(expected, line) != expected.end() ||
                    line == "window\tlink.invalid:443")
            << line;
    }
    EXPECT_TRUE(session.home.opened_outside().empty());
    // The attempt is also written to standard error behind the word NET-ATTEMPT. The line break in
    // the searched text makes sure the address ends there.
    EXPECT_NE(session.run->error_output().find("NET-ATTEMPT window\thttp://page.invalid/a?b=1\n"),
              std::string::npos);
}

// A WebSocket through the page's proxy once met "not this address" and left no line: an offline
// run that reached another computer by WebSocket looked clean.
TEST(Links, OfflineTestRecordsAWebSocketToAnotherComputer) {
    Session session;
    session.start({"--offline-test"});
    ASSERT_TRUE(session.started) << session.run->error_output();

    // Each socket reports whichever comes first: open, closed, or waiting after five seconds. So a
    // connection that merely hangs does not count as refused, and the answers come back in the
    // order of the addresses.
    EXPECT_EQ(session.pages.eval(R"(
        const ends = [];
        for (const url of ['ws://plain-socket.invalid/chat', 'wss://tls-socket.invalid/chat']) {
            const socket = new WebSocket(url);
            ends.push(new Promise(done => {
                socket.onopen = () => done('open');
                socket.onclose = () => done('closed');
                setTimeout(() => done('waiting'), 5000);
            }));
        }
        return (await Promise.all(ends)).join(' ');
    )"),
              "closed closed");
    for (const char* host : {"plain-socket.invalid", "tls-socket.invalid"}) {
        EXPECT_TRUE(eventually(
            [&] {
                // Only the host is looked for in the lines that begin with "window", so the check
                // does not depend on how the rest of the address is written for ws and wss.
                return std::ranges::any_of(
                    session.home.net_attempts(), [&](const std::string& line) {
                        return line.starts_with("window\t") && line.find(host) != std::string::npos;
                    });
            },
            5s))
            << host << ": " << testing::PrintToString(session.home.net_attempts());
    }
    EXPECT_TRUE(session.home.opened_outside().empty());
}

}  // namespace
}  // namespace kestrane::e2e
