/*
 * Sends hand-written HTTP requests to an in-process server and compares status, header order and
 * body with exact expectations. One function builds the small site with its header rules, and the
 * fixture starts a single server from it that the whole suite shares, so a test must leave that
 * server as it found it. Requests pass through the fixture's helper, which returns the parsed
 * answer, while expected ETags are looked up in the server's own package. The last test starts a
 * second server from the same site with prepared answers turned off, and compares the two.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "pak/builder.hpp"
#include "pak/package.hpp"
#include "support/raw_client.hpp"
#include "support/test_server.hpp"

namespace kestrane::server {
namespace {

using test::raw_exchange;
using test::RawResponse;
using test::TestServer;
using test::TestServerOptions;

// Byte i holds i % 251, so bytes 990 to 999 hold 237 to 246. A slice cut at the wrong offset
// therefore shows up, unless it is off by a multiple of 251.
std::string thousand_bytes() {
    std::string bytes(1000, '\0');
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i % 251);
    return bytes;
}

std::string long_text() {
    std::string text;
    for (int i = 0; text.size() < 5000; ++i) text += "line " + std::to_string(i) + " of the text\n";
    return text.substr(0, 5000);
}

// The 400 spaces shrink well under gzip, so the stored bytes are clearly different from the page.
// The text after them shows that the end of the page arrives too.
const std::string app_page = "<!doctype html><title>app</title>" + std::string(400, ' ') + "<p>2d";

TestServerOptions site_options() {
    TestServerOptions options;
    options.files = {
        {"/desktop/index.html", "<h1>desktop</h1>", false},
        {"/app/index.html", app_page, true},
        {"/app/main.js", "console.log(1);", false},
        {"/fonts/A.WOFF2", "wOF2", false},
        {"/README", "read me", false},
        {"/thousand.bin", thousand_bytes(), false},
        {"/long.txt", long_text(), true},
        {"/empty.txt", "", false},
    };
    options.manifest.products = {"app"};
    // Rules apply in this order to the path as requested, and values for the same header are
    // joined whatever the case of its name. The Cache-Control and Content-Type values are here so
    // that tests can see them not reach the client. Changing a rule or its place changes the exact
    // header lists expected below.
    options.manifest.rules = nlohmann::json::parse(R"([
        {"p": "*", "set": [["X-All", "1"]]},
        {"p": "/app/*", "set": [["X-Frame-Options", "DENY"], ["Cache-Control", "max-age=9"]]},
        {"p": "/app/", "set": [["x-frame-options", "SAMEORIGIN"]]},
        {"p": "/app/index.html", "set": [["X-Index", "1"]]},
        {"p": "/app/*.js", "unset": ["X-Frame-Options"], "set": [["Content-Type", "text/evil"]]}
    ])");
    return options;
}

class StaticFiles : public ::testing::Test {
  protected:
    // The raw pointer takes ownership from the unique_ptr, so TearDownTestSuite has to delete the
    // server.
    static void SetUpTestSuite() { server_ = TestServer::start(site_options()).release(); }
    static void TearDownTestSuite() {
        delete server_;
        server_ = nullptr;
    }
    // A fatal failure here keeps the test body from running, which is why the helpers and tests
    // use server_ without checking it.
    void SetUp() override { ASSERT_NE(server_, nullptr); }

    // Each line in extra_headers must bring its own CRLF, because the blank line that ends the
    // head is appended straight after it.
    static RawResponse get(std::string_view target, std::string_view extra_headers = "",
                           std::string_view method = "GET") {
        auto response = raw_exchange(server_->port(),
                                     std::string(method) + " " + std::string(target) +
                                         " HTTP/1.1\r\nHost: " + server_->host_header() + "\r\n" +
                                         std::string(extra_headers) + "\r\n",
                                     method == "HEAD");
        // Fatal assertions need a function returning void, so this records a plain failure and
        // hands back an empty response; the caller goes on and its own checks run against that.
        if (!response) {
            ADD_FAILURE() << "no answer to " << method << " " << target;
            return {};
        }
        return std::move(*response);
    }

    // The package keeps the tag without quotes, and the header form adds them. A path that is not
    // in the package gives an empty string, so callers that strip the quotes with substr must name
    // a packaged file.
    static std::string etag_of(std::string_view path) {
        const auto* entry = pak::find_entry(server_->context().package, path);
        return entry ? "\"" + entry->etag + "\"" : "";
    }

    static TestServer* server_;
};
TestServer* StaticFiles::server_ = nullptr;

// The headers the responder chose, without those the HTTP layer adds for framing.
using Headers = std::vector<std::pair<std::string, std::string>>;

// Order and repeated names are kept, so comparing two lists also fails on an extra, missing or
// moved header. The skipped names are matched in exactly this spelling.
Headers own_headers(const RawResponse& response) {
    Headers list;
    for (const auto& [name, value] : response.headers) {
        if (name == "Content-Length" || name == "Connection" || name == "Date" ||
            name == "Server" || name == "Keep-Alive") {
            continue;
        }
        list.emplace_back(name, value);
    }
    return list;
}

// Keeps the framing headers too, so a HEAD answer must announce the same Content-Length as the GET
// answer it is compared with.
Headers all_headers(const RawResponse& response) {
    Headers list;
    for (const auto& [name, value] : response.headers) list.emplace_back(name, value);
    return list;
}

struct MissCase {
    std::string target;
    unsigned status;
    std::string location;  // for 302
    std::string body;      // for 404
};

TEST_F(StaticFiles, RedirectsFoldersAndMissingPagesButNotMissingFiles) {
    // A dot in the last segment marks a file, which gets 404; in /v1.2/route the dot is in an
    // earlier segment, so that path is redirected. /app has an index, so it gains its slash and
    // keeps its query, while the redirect from / drops the query. /APP/index.html shows that paths
    // are case-sensitive.
    const MissCase cases[] = {
        {"/", 302, "/desktop/", ""},
        {"/?x=1", 302, "/desktop/", ""},
        {"/app", 302, "/app/", ""},
        {"/app?open=desktop", 302, "/app/?open=desktop", ""},
        {"/app/drawing/12", 302, "/desktop/", ""},
        {"/nothing/", 302, "/desktop/", ""},
        {"/v1.2/route", 302, "/desktop/", ""},
        {"/app/missing.js", 404, "", "not found"},
        {"/APP/index.html", 404, "", "not found"},
        {"/desktop/index.html/", 302, "/desktop/", ""},
    };
    for (const MissCase& c : cases) {
        SCOPED_TRACE(c.target);
        const RawResponse response = get(c.target);
        EXPECT_EQ(response.status, c.status);
        const Headers expected =
            c.status == 302 ? Headers{{"Location", c.location}, {"Cache-Control", "no-store"}}
                            : Headers{{"Content-Type", "text/plain; charset=utf-8"},
                                      {"Cache-Control", "no-store"}};
        EXPECT_EQ(own_headers(response), expected);  // no rule headers on these answers
        EXPECT_EQ(response.body, c.body);
    }
}

// Rules see the requested path, not the file behind it. /app/ matches the first three rules, so
// DENY and SAMEORIGIN are joined and X-Index is missing; /app/index.html matches the first, second
// and fourth, so it has X-Index and DENY alone. Both carry the same ETag because the same entry is
// served.
TEST_F(StaticFiles, FolderRequestsServeTheIndexWithRulesMatchedAsRequested) {
    const RawResponse response = get("/app/");
    EXPECT_EQ(response.status, 200u);
    EXPECT_EQ(response.body, app_page);
    const Headers expected{
        {"X-All", "1"},
        {"X-Frame-Options", "DENY, SAMEORIGIN"},
        {"Cache-Control", "no-cache"},
        {"ETag", etag_of("/app/index.html")},
        {"Content-Type", "text/html; charset=utf-8"},
        {"Accept-Ranges", "bytes"},
    };
    EXPECT_EQ(own_headers(response), expected);

    // The same file asked for by its own name sees the rules for that name.
    const Headers direct{
        {"X-All", "1"},
        {"X-Frame-Options", "DENY"},
        {"X-Index", "1"},
        {"Cache-Control", "no-cache"},
        {"ETag", etag_of("/app/index.html")},
        {"Content-Type", "text/html; charset=utf-8"},
        {"Accept-Ranges", "bytes"},
    };
    EXPECT_EQ(own_headers(get("/app/index.html")), direct);

    // A later rule unsets what an earlier one set; reserved names never come from rules.
    const Headers script{
        {"X-All", "1"},
        {"Cache-Control", "no-cache"},
        {"ETag", etag_of("/app/main.js")},
        {"Content-Type", "text/javascript; charset=utf-8"},
        {"Accept-Ranges", "bytes"},
    };
    EXPECT_EQ(own_headers(get("/app/main.js")), script);
}

TEST_F(StaticFiles, ContentTypeFollowsTheExtensionWithoutRegardToCase) {
    EXPECT_EQ(get("/fonts/A.WOFF2").header("Content-Type"), "font/woff2");
    EXPECT_EQ(get("/README").header("Content-Type"), "application/octet-stream");
    EXPECT_EQ(get("/README").body, "read me");
}

TEST_F(StaticFiles, IfNoneMatchAnswers304OnlyForTheExactQuotedTag) {
    const std::string tag = etag_of("/app/main.js");
    // Drops the first and last character, the quotes, to get the tag as the package stores it.
    const std::string bare = tag.substr(1, tag.size() - 2);

    const RawResponse hit = get("/app/main.js", "If-None-Match: " + tag + "\r\n");
    EXPECT_EQ(hit.status, 304u);
    EXPECT_EQ(hit.body, "");
    // The same list as a 200 for this file, but without Accept-Ranges.
    const Headers expected{
        {"X-All", "1"},
        {"Cache-Control", "no-cache"},
        {"ETag", tag},
        {"Content-Type", "text/javascript; charset=utf-8"},
    };
    EXPECT_EQ(own_headers(hit), expected);
    EXPECT_EQ(get("/app/main.js", "if-none-match: " + tag + "\r\n").status, 304u);
    // Only the first If-None-Match counts.
    EXPECT_EQ(get("/app/main.js", "If-None-Match: " + tag + "\r\nIf-None-Match: \"x\"\r\n").status,
              304u);

    // The whole value of the first header must equal the quoted tag. A weak tag, a list that
    // contains the right tag, and * all count as misses and get the full file, as does a matching
    // tag that comes second.
    const std::string misses[] = {
        "If-None-Match: " + bare + "\r\n",
        "If-None-Match: W/" + tag + "\r\n",
        "If-None-Match: " + tag + ", \"other\"\r\n",
        "If-None-Match: *\r\n",
        "If-None-Match: \"other\"\r\nIf-None-Match: " + tag + "\r\n",
        "If-None-Match: " + etag_of("/README") + "\r\n",
    };
    for (const std::string& header : misses) {
        const RawResponse response = get("/app/main.js", header);
        EXPECT_EQ(response.status, 200u) << header;
        EXPECT_EQ(response.body, "console.log(1);") << header;
    }
}

TEST_F(StaticFiles, StoredGzipGoesOutAsStoredOnlyToClientsThatAcceptIt) {
    const auto& package = server_->context().package;
    const auto* entry = pak::find_entry(package, "/app/index.html");
    ASSERT_NE(entry, nullptr);
    // Without a gzip entry the comparison with the stored bytes below would not show that
    // compressed data is passed through.
    ASSERT_TRUE(entry->gzip);
    const auto stored = pak::read_stored_bytes(package, *entry);
    ASSERT_TRUE(stored.has_value());

    struct EncodingCase {
        std::string header;
        bool compressed;
    };
    // The coding name is matched without regard to case and x-gzip counts as gzip. A request with
    // no Accept-Encoding gets the decompressed page.
    const EncodingCase cases[] = {
        {"Accept-Encoding: gzip, deflate\r\n", true}, {"Accept-Encoding: GZIP\r\n", true},
        {"accept-encoding: br, x-gzip\r\n", true},    {"Accept-Encoding: identity\r\n", false},
        {"Accept-Encoding: deflate, br\r\n", false},  {"", false},
    };
    for (const EncodingCase& c : cases) {
        SCOPED_TRACE(c.header);
        const RawResponse response = get("/app/", c.header);
        EXPECT_EQ(response.status, 200u);
        const auto headers = own_headers(response);
        if (c.compressed) {
            EXPECT_EQ(response.body, *stored);
            EXPECT_EQ(pak::gunzip(response.body), app_page);
            // Must be fatal, since the next lines index up to 7. The plain answer for /app/ has
            // six headers; Content-Encoding and Vary go in at 5 and 6 and push Accept-Ranges to 7.
            ASSERT_EQ(headers.size(), 8u);
            EXPECT_EQ(headers[5],
                      (std::pair<std::string, std::string>{"Content-Encoding", "gzip"}));
            EXPECT_EQ(headers[6], (std::pair<std::string, std::string>{"Vary", "Accept-Encoding"}));
            EXPECT_EQ(headers[7].first, "Accept-Ranges");
        } else {
            EXPECT_EQ(response.body, app_page);
            EXPECT_FALSE(response.header("Content-Encoding").has_value());
            EXPECT_FALSE(response.header("Vary").has_value());
        }
    }
}

// The file is stored compressed and the client accepts gzip, yet offsets count in the 5000 plain
// bytes: 0-99 gives the first 100 characters, and no Content-Encoding is sent.
TEST_F(StaticFiles, ARangeIsCutFromTheDecompressedFile) {
    const std::string text = long_text();
    const RawResponse response = get("/long.txt", "Accept-Encoding: gzip\r\nRange: bytes=0-99\r\n");
    EXPECT_EQ(response.status, 206u);
    EXPECT_EQ(response.body, text.substr(0, 100));
    const Headers expected{
        {"X-All", "1"},
        {"Cache-Control", "no-cache"},
        {"ETag", etag_of("/long.txt")},
        {"Content-Type", "text/plain; charset=utf-8"},
        {"Content-Range", "bytes 0-99/5000"},
        {"Accept-Ranges", "bytes"},
    };
    EXPECT_EQ(own_headers(response), expected);
}

TEST_F(StaticFiles, RangeValuesGiveOneSliceOrTheWholeFile) {
    struct RangeCase {
        std::string value;
        // First and last byte, both inclusive; nullopt means the range is ignored and the whole
        // file comes with 200.
        std::optional<std::pair<std::size_t, std::size_t>> slice;
    };
    // Of 1000 bytes, -100 means 900 to 999, and an end of 5000 is cut to 999. A start of 1000 is
    // one past the last byte, and the twenty-digit end does not fit in 64 bits; both fall back to
    // the whole file, as do reversed, multiple and zero-length ranges and a capitalised unit.
    const RangeCase cases[] = {
        {"bytes=-100", std::pair{900, 999}},
        {"bytes=990-", std::pair{990, 999}},
        {"bytes=990-5000", std::pair{990, 999}},
        {"bytes=+1-+2", std::pair{1, 2}},
        {" bytes=1-2 ", std::pair{1, 2}},
        {"bytes=1000-", std::nullopt},
        {"bytes=5-3", std::nullopt},
        {"bytes=0-1,5-6", std::nullopt},
        {"bytes=-0", std::nullopt},
        {"Bytes=1-2", std::nullopt},
        {"bytes=0-99999999999999999999", std::nullopt},
    };
    const std::string file = thousand_bytes();
    for (const RangeCase& c : cases) {
        SCOPED_TRACE(c.value);
        const RawResponse response = get("/thousand.bin", "Range: " + c.value + "\r\n");
        if (c.slice) {
            const auto [first, last] = *c.slice;
            EXPECT_EQ(response.status, 206u);
            // Both ends count, hence the + 1: 990 to 999 is 10 bytes.
            EXPECT_EQ(response.body, file.substr(first, last - first + 1));
            EXPECT_EQ(response.header("Content-Range"),
                      "bytes " + std::to_string(first) + "-" + std::to_string(last) + "/1000");
        } else {
            EXPECT_EQ(response.status, 200u);
            EXPECT_EQ(response.body, file);
            EXPECT_FALSE(response.header("Content-Range").has_value());
        }
    }

    // An empty file has no byte 0 to start from, so even an open range gets the plain 200.
    const RawResponse empty = get("/empty.txt", "Range: bytes=0-\r\n");
    EXPECT_EQ(empty.status, 200u);
    EXPECT_EQ(empty.body, "");
}

TEST_F(StaticFiles, HeadAnswersLikeGetWithoutTheBody) {
    // One target for each kind of answer: a served page, a redirect and a 404.
    for (const std::string target : {"/app/", "/app", "/app/missing.js"}) {
        SCOPED_TRACE(target);
        const RawResponse got = get(target);
        const RawResponse head = get(target, "", "HEAD");
        EXPECT_EQ(head.status, got.status);
        EXPECT_EQ(all_headers(head), all_headers(got));
        EXPECT_EQ(head.body, "");
    }
}

// The answers prepared before the workers start are copies of what the general path works out
// for each request: the same heads (but for Date) and bodies, request for request.
TEST_F(StaticFiles, PreparedAnswersAreTheWorkedOutOnes) {
    TestServerOptions options = site_options();
    // The files and rules stay the same, so a difference between the two servers can only come
    // from how the answer was made.
    options.prepare_static_answers = false;
    const auto unprepared = TestServer::start(std::move(options));
    ASSERT_NE(unprepared, nullptr);
    // If the shared server had nothing prepared, the test would compare two worked-out answers and
    // prove nothing.
    ASSERT_FALSE(server_->context().static_answers.by_path.empty());

    const auto head_without_date = [](const RawResponse& response) {
        std::string head = response.raw_head;
        const auto date = head.find("\r\nDate: ");
        // Removes the CRLF before Date and the line itself, leaving the CRLF after it to join the
        // neighbours. The search starts at date + 2 to step over the leading CRLF; otherwise it
        // would find that one and erase nothing.
        if (date != std::string::npos) head.erase(date, head.find("\r\n", date + 2) - date);
        return head;
    };
    struct Ask {
        std::string target;
        std::string headers;
        std::string method = "GET";
    };
    const std::string app_tag = etag_of("/app/index.html");
    const std::string long_tag = etag_of("/long.txt");
    // Covers whole files, gzip, matching and unquoted tags, ranges, HEAD and a redirect, so
    // requests that a ready-made copy may not fit are compared as well.
    const Ask asks[] = {
        {"/app/", ""},
        {"/app/", "Accept-Encoding: gzip\r\n"},
        {"/app/", "If-None-Match: " + app_tag + "\r\n"},
        {"/app/index.html", "Accept-Encoding: GZIP, br\r\n"},
        {"/app/index.html", "Accept-Encoding: gzip\r\nIf-None-Match: " + app_tag + "\r\n"},
        {"/app/main.js", "", "HEAD"},
        {"/desktop/", ""},
        {"/long.txt", "Accept-Encoding: gzip\r\nRange: bytes=1-2\r\n"},
        {"/long.txt", "If-None-Match: " + long_tag.substr(1, long_tag.size() - 2) + "\r\n"},
        {"/thousand.bin", "Range: bytes=10-19\r\n"},
        {"/thousand.bin", "Accept-Encoding: gzip\r\n"},
        {"/empty.txt", ""},
        {"/fonts/A.WOFF2", "", "HEAD"},
        {"/app", ""},
    };
    for (const Ask& ask : asks) {
        SCOPED_TRACE(ask.method + " " + ask.target + " " + ask.headers);
        // Stops at Host because each server has its own host value, which is added separately
        // below.
        const std::string request = ask.method + " " + ask.target + " HTTP/1.1\r\nHost: ";
        const auto prepared = raw_exchange(
            server_->port(), request + server_->host_header() + "\r\n" + ask.headers + "\r\n",
            ask.method == "HEAD");
        const auto worked_out = raw_exchange(
            unprepared->port(), request + unprepared->host_header() + "\r\n" + ask.headers + "\r\n",
            ask.method == "HEAD");
        ASSERT_TRUE(prepared && worked_out);
        // Compares the raw text of the heads, so the status line and the spelling and order of
        // headers must match too.
        EXPECT_EQ(head_without_date(*prepared), head_without_date(*worked_out));
        EXPECT_EQ(prepared->body, worked_out->body);
    }
}

}  // namespace
}  // namespace kestrane::server
