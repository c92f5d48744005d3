// The state document and the hand-over of the file to open, over HTTP.
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "build_settings.hpp"
#include "desktop_fixture.hpp"
#include "support/private_keyring.hpp"

namespace kestrane::test {
namespace {

// Builds the whole document as text, because comparing parsed JSON would not notice a change in
// the order of members. The assistant, file and page arguments are inserted as raw JSON: pass
// "null" for nothing, or a string with its own quotes, such as "\"plan.dwg\"".
std::string state_text(std::string_view assistant, bool offline, std::string_view open_file,
                       std::string_view open_page) {
    return R"({"assistant":)" + std::string(assistant) + R"(,"dev":false,"offlineTest":)" +
           (offline ? "true" : "false") + R"(,"openFile":)" + std::string(open_file) +
           R"(,"openPage":)" + std::string(open_page) + R"(,"products":["app","3d"],"support":")" +
           std::string(build::support_address) + R"(","version":"1.2.3"})";
}

constexpr std::string_view default_assistant =
    R"({"customModel":"","customUrl":"","hasKey":false,"model":"sonnet","provider":"anthropic"})";

TEST_F(DesktopApi, StateListsItsMembersInByteOrderWithNothingPending) {
    const auto response = send("GET", "/__desktop/state");
    EXPECT_EQ(response.status, 200u);
    EXPECT_EQ(response.body, state_text(default_assistant, false, "null", "null"));
    EXPECT_EQ(response.header("Cache-Control"), "no-store");
    EXPECT_FALSE(std::filesystem::exists(platform::app_data_dir() / "assistant.json"))
        << "reading the state writes nothing";

    // The restarted server uses the same configuration folder, so only the offlineTest member may
    // differ from the first answer.
    start_server(/*offline_test=*/true);
    EXPECT_EQ(send("GET", "/__desktop/state").body,
              state_text(default_assistant, true, "null", "null"));
}

TEST_F(DesktopApi, StateShowsSettingsFromTheFileAndWhetherAKeyIsStored) {
    config_.write("Kestrane/assistant.json",
                  R"({"provider":"custom","model":"haiku","custom_url":"https://llm.invalid",)"
                  R"("custom_model":"m\u00e9"})");
    ASSERT_TRUE(server::store_assistant_key("custom", "sk-never-shown"));
    const auto response = send("GET", "/__desktop/state");
    EXPECT_EQ(response.body,
              state_text(R"({"customModel":"mé","customUrl":"https://llm.invalid","hasKey":true,)"
                         R"("model":"haiku","provider":"custom"})",
                         false, "null", "null"));
    EXPECT_EQ(response.body.find("sk-never-shown"), std::string::npos);

    // An empty secret stored by someone else under the same name is no key.
    server::forget_assistant_key("custom");
    // The earlier key is forgotten first, so the empty secret is the only one to find. printf
    // writes no newline, which would otherwise make the secret one byte long.
    ASSERT_EQ(
        run_command("printf '' | secret-tool store --label=x target assistant:custom.Kestrane"), 0);
    EXPECT_EQ(state()["assistant"]["hasKey"], false);
}

TEST_F(DesktopApi, OpenedFileIsShownUntilThePageTakesItOnce) {
    // The explicit length carries the content past its NUL byte, where a string made from the bare
    // literal would stop.
    const std::string content("DWG\0\x01\xFF drawing", 15);
    const auto drawing = user_files_.write("Plan \xC3\x96 1.dwg", content);
    open_request(drawing);

    const std::string pending =
        state_text(default_assistant, false, "\"Plan \xC3\x96 1.dwg\"", "\"/app/?open=desktop\"");
    EXPECT_EQ(send("GET", "/__desktop/state").body, pending);
    EXPECT_EQ(send("GET", "/__desktop/state").body, pending) << "reading the state takes nothing";

    const auto file = send("GET", "/__desktop/open-file");
    EXPECT_EQ(file.status, 200u);
    EXPECT_EQ(file.body, content);
    std::vector<std::string> names;
    for (const auto& header : file.headers) names.push_back(header.name);
    // Gives a header's position, or the number of headers if it is missing. A missing last header
    // would therefore still pass the order checks; the comparisons of values below catch that.
    const auto at = [&](std::string_view name) {
        return std::find(names.begin(), names.end(), name) - names.begin();
    };
    EXPECT_LT(at("Content-Type"), at("Cache-Control"));
    EXPECT_LT(at("Cache-Control"), at("X-File-Name"));
    EXPECT_EQ(file.header("Content-Type"), "application/octet-stream");
    EXPECT_EQ(file.header("Cache-Control"), "no-store");
    // The state shows the name as UTF-8, but the header carries it percent-encoded and so in plain
    // ASCII: the space becomes "%20" and the two bytes of the capital letter "%C3%96".
    EXPECT_EQ(file.header("X-File-Name"), "Plan%20%C3%96%201.dwg");

    EXPECT_EQ(send("GET", "/__desktop/state").body,
              state_text(default_assistant, false, "null", "null"));
    const auto again = send("GET", "/__desktop/open-file");
    EXPECT_EQ(again.status, 404u);
    EXPECT_EQ(again.body, R"({"error":"no file"})");
}

// A path from the command line ending in "/" once gave "openFile":null beside an "openPage":
// the file name was taken differently from the page's choice of the file's type.
TEST_F(DesktopApi, OpenFileIsTheSameLastComponentThatChoosesThePage) {
    // For a path ending in "/", std::filesystem's filename() is empty, so the slashes have to be
    // dropped before the name is taken. None of these files is created: the state describes a
    // pending path without opening it.
    const struct {
        std::string pending;
        nlohmann::json open_file;
    } cases[] = {
        {(user_files_.path() / "Plan.dxf/").string(), "Plan.dxf"},
        {"Plan.dxf//", "Plan.dxf"},
        {"sub/part.stl", "part.stl"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pending);
        {
            // As start-up leaves a drawing named on the command line.
            auto& pending = server_->context().pending_open;
            // Held for the assignment alone. If it lasted until state() below, a handler that
            // needs the same lock could not answer, and the test would wait on itself.
            std::lock_guard lock(pending.lock);
            pending.value = std::filesystem::path(c.pending);
        }
        const auto document = state();
        EXPECT_EQ(document["openFile"], c.open_file);
        EXPECT_FALSE(document["openPage"].is_null());
    }
}

// HEAD uses up the pending file just as GET does, though it delivers no content, so the GET after
// it finds nothing. The capital "STL" also shows that the page is chosen whatever the case of the
// extension.
TEST_F(DesktopApi, OpenFileByHeadTakesTheFileAndAVanishedFileIsNoFile) {
    const auto model = user_files_.write("part.STL", "solid part");
    open_request(model);
    EXPECT_EQ(state()["openPage"], "/3d/?open=desktop");
    const auto head = send("HEAD", "/__desktop/open-file");
    EXPECT_EQ(head.status, 200u);
    EXPECT_EQ(head.header("X-File-Name"), "part.STL");
    EXPECT_EQ(send("GET", "/__desktop/open-file").status, 404u);

    const auto gone = user_files_.write("gone.dxf", "DXF");
    open_request(gone);
    EXPECT_EQ(state()["openFile"], "gone.dxf");
    // Removed after the hand-over but before the page asks, so the request takes the pending path
    // and then finds nothing to read. The path is not put back for another try.
    std::filesystem::remove(gone);
    const auto response = send("GET", "/__desktop/open-file");
    EXPECT_EQ(response.status, 404u);
    EXPECT_EQ(response.body, R"({"error":"no file"})");
    EXPECT_TRUE(state()["openFile"].is_null()) << "the pending file is gone either way";
}

TEST_F(DesktopApi, TwoOpenFileRequestsAtOnceGiveTheFileToExactlyOne) {
    const auto drawing = user_files_.write("race.dwg", std::string(200000, 'd'));
    for (int round = 0; round < 20; ++round) {
        // Each round needs a new hand-over, as the round before used up its file.
        open_request(drawing);
        RawConnection first(server_->port());
        RawConnection second(server_->port());
        const std::string bytes = request_bytes("GET", "/__desktop/open-file", page_headers());
        // Both requests go out before either answer is read, so that the server can work on them
        // at the same time. Waiting for the first answer here would put them in sequence and test
        // no race.
        ASSERT_TRUE(first.send(bytes));
        ASSERT_TRUE(second.send(bytes));
        const auto a = first.read_response();
        const auto b = second.read_response();
        ASSERT_TRUE(a && b);
        // Each comparison counts as 0 or 1, so a sum of 1 means exactly one. Checking 404 as well
        // makes sure that the loser gets the ordinary "no file" status and not some other error.
        EXPECT_EQ((a->status == 200) + (b->status == 200), 1) << "round " << round;
        EXPECT_EQ((a->status == 404) + (b->status == 404), 1) << "round " << round;
        // Picks the winner's answer, which has to hold the whole file despite the competing
        // request.
        EXPECT_EQ((a->status == 200 ? a : b)->body.size(), 200000u);
    }
}

}  // namespace
}  // namespace kestrane::test
