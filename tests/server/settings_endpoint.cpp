// POST "/__desktop/assistant": the page's changes to the settings and the key, over HTTP.
#include <cstdlib>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "desktop_fixture.hpp"
#include "server/assistant_settings.hpp"

namespace kestrane::test {
namespace {

using server::AssistantSettings;

// The object keeps its keys in a std::map, so they come out in alphabetical order, whatever order
// they are listed in here. The dump indents by two spaces and leaves letters outside ASCII
// unescaped. Tests compare the whole file with this text, so a change to the saved keys, the
// indentation or a final newline has to be made here too.
std::string written_form(const AssistantSettings& s) {
    return nlohmann::json{{"custom_model", s.custom_model},
                          {"custom_url", s.custom_url},
                          {"model", s.model},
                          {"provider", s.provider}}
        .dump(2, ' ', false);
}

// The count is of pieces, not bytes: 130 times a two-byte letter gives 260 bytes.
std::string repeat(std::string_view piece, int times) {
    std::string text;
    for (int i = 0; i < times; ++i) text += piece;
    return text;
}

class SettingsEndpoint : public DesktopApi {
  protected:
    // The order of the fields is provider, model, custom URL, custom model. None of them equals a
    // fallback ("anthropic", "sonnet") or is empty, so a field that was kept can be told from one
    // that was reset.
    const AssistantSettings earlier{"custom", "opus", "https://keep.invalid", "keep-model"};

    void write_settings(const AssistantSettings& settings) const {
        config_.write("Kestrane/assistant.json", written_form(settings));
    }
    // Reads the result back with the loader instead of from the answer, so it checks what was
    // saved. A false "ok" is recorded as a failure, but the load still runs.
    [[nodiscard]] AssistantSettings post_and_load(const nlohmann::json& body) const {
        const auto answer = post_assistant(body.dump());
        EXPECT_EQ(answer["ok"], true);
        return server::load_assistant_settings();
    }
};

TEST_F(SettingsEndpoint, ProviderAloneRewritesTheFileKeepingTheOtherFields) {
    // The keys are out of order here and one is unknown, so the exact comparison below passes only
    // if the file was written anew: sorted, indented and without "unknown".
    config_.write("Kestrane/assistant.json",
                  R"({"custom_url":"https://keep.invalid","model":"opus","provider":"custom",)"
                  R"("custom_model":"keep-model","unknown":1})");
    const auto answer = post_assistant(R"({"provider":"deepseek"})");
    EXPECT_EQ(answer["ok"], true);
    const AssistantSettings expected{"deepseek", "opus", "https://keep.invalid", "keep-model"};
    EXPECT_EQ(test::read_file(settings_file()), written_form(expected));
    EXPECT_EQ(answer["state"]["assistant"], nlohmann::json({{"customModel", "keep-model"},
                                                            {"customUrl", "https://keep.invalid"},
                                                            {"hasKey", false},
                                                            {"model", "opus"},
                                                            {"provider", "deepseek"}}));
    EXPECT_EQ(answer["state"]["version"], "1.2.3") << "the whole state document comes back";
}

TEST_F(SettingsEndpoint, NamesOutsideTheListsFallBackAndOtherTypesAreIgnored) {
    // An unknown provider becomes "anthropic" and an unknown model "sonnet"; names are compared
    // with regard to case, so "Opus" is unknown. A field that is absent or not a string keeps its
    // earlier value, as the last row shows with "custom" and "opus".
    struct Case {
        const char* body;
        const char* provider;
        const char* model;
    } cases[] = {
        {R"({"provider":"Anthropic"})", "anthropic", "opus"},
        {R"({"provider":"openai","model":"Opus"})", "anthropic", "sonnet"},
        {R"({"provider":"","model":"haiku"})", "anthropic", "haiku"},
        {R"({"provider":"deepseek","model":"sonnet"})", "deepseek", "sonnet"},
        {R"({"provider":5,"model":null,"customUrl":1,"customModel":true,"key":7})", "custom",
         "opus"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body);
        // Each round starts from the same file, since the request before it has changed the
        // settings.
        write_settings(earlier);
        const auto answer = post_assistant(c.body);
        EXPECT_EQ(answer["ok"], true);
        const auto loaded = server::load_assistant_settings();
        EXPECT_EQ(loaded, (AssistantSettings{c.provider, c.model, earlier.custom_url,
                                             earlier.custom_model}));
    }
}

TEST_F(SettingsEndpoint, CustomUrlIsTrimmedAndTakenOnlyWhenItIsAnHttpUrlOfAtMost300Bytes) {
    // The scheme takes 8 bytes, and 8 + 292 = 300, exactly the limit.
    const std::string longest = "https://" + std::string(292, 'a');
    struct Case {
        std::string value;
        std::string stored;
    } cases[] = {
        {" \u3000https://llm.invalid/v1/// \t", "https://llm.invalid/v1"},
        {"http://127.0.0.1:9/", "http://127.0.0.1:9"},
        {"   ", ""},
        {"///", ""},
        {"", ""},
        {"http://", "https://keep.invalid"},
        {"https:///", "https://keep.invalid"},
        {"ftp://llm.invalid", "https://keep.invalid"},
        {"HTTPS://llm.invalid", "https://keep.invalid"},
        {"llm.invalid", "https://keep.invalid"},
        {longest + "///", longest},
        {longest + "a", "https://keep.invalid"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        write_settings(earlier);
        EXPECT_EQ(post_and_load({{"customUrl", c.value}}).custom_url, c.stored);
    }
}

TEST_F(SettingsEndpoint, CustomModelIsTrimmedAndCutTo120ScalarValues) {
    // The cut counts scalar values, not bytes: 120 two-byte letters are 240 bytes and 120
    // four-byte ones 480, and no letter is split. The no-break space is trimmed like an ordinary
    // one, and a value of white space alone clears the setting.
    struct Case {
        std::string value;
        std::string stored;
    } cases[] = {
        {repeat("\xC3\xA9", 130), repeat("\xC3\xA9", 120)},
        {repeat("\xF0\x9F\xA6\x8A", 121), repeat("\xF0\x9F\xA6\x8A", 120)},
        {"\u00A0 my-model \n", "my-model"},
        {" \t ", ""},
    };
    for (const auto& c : cases) {
        write_settings(earlier);
        EXPECT_EQ(post_and_load({{"customModel", c.value}}).custom_model, c.stored);
    }
}

TEST_F(SettingsEndpoint, KeyIsTrimmedStoredForTheNewProviderAndNeverShown) {
    auto answer = post_assistant(R"({"provider":"deepseek","key":"\u3000 sk-deep \n"})");
    EXPECT_EQ(answer["ok"], true);
    EXPECT_EQ(answer["state"]["assistant"]["hasKey"], true);
    // The whole answer is searched, so the key may not turn up in any field of the state.
    EXPECT_EQ(answer.dump().find("sk-deep"), std::string::npos);
    EXPECT_EQ(stored_key("deepseek"), "sk-deep");
    EXPECT_EQ(stored_key("anthropic"), std::nullopt);

    // Switching keeps each provider's key where it is.
    answer = post_assistant(R"({"provider":"anthropic"})");
    // "hasKey" speaks of the provider now chosen, so it is false here although the deepseek key is
    // still stored.
    EXPECT_EQ(answer["state"]["assistant"]["hasKey"], false);
    answer = post_assistant(R"({"provider":"deepseek"})");
    EXPECT_EQ(answer["state"]["assistant"]["hasKey"], true);

    // "forgetKey" must be the boolean true.
    answer = post_assistant(R"({"forgetKey":"true"})");
    EXPECT_EQ(stored_key("deepseek"), "sk-deep");
    answer = post_assistant(R"({"forgetKey":true})");
    EXPECT_EQ(answer["ok"], true);
    EXPECT_EQ(answer["state"]["assistant"]["hasKey"], false);
    EXPECT_EQ(stored_key("deepseek"), std::nullopt);
}

TEST_F(SettingsEndpoint, KeyOfMoreThan500BytesOrNothingIsIgnoredAndStillOk) {
    // The limit is on bytes after trimming. The first row sends 504 bytes and is stored as 500;
    // 250 two-byte letters and an "x" are only 251 characters but 501 bytes, so they are ignored.
    struct Case {
        const char* name;
        std::string key;
        std::optional<std::string> stored;
    } cases[] = {
        {"500 bytes", "  " + std::string(500, 'k') + "  ", std::string(500, 'k')},
        {"501 bytes", std::string(501, 'k'), std::nullopt},
        {"500 bytes of two-byte letters and one more", repeat("\xC3\xA9", 250) + "x", std::nullopt},
        {"only white space", " \u3000 ", std::nullopt},
        {"empty", "", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The first row stores a key. Without this step the later rows would find it and fail, as
        // an ignored key leaves the stored one alone.
        server::forget_assistant_key("anthropic");
        const auto answer = post_assistant(nlohmann::json{{"key", c.key}}.dump());
        EXPECT_EQ(answer["ok"], true);
        EXPECT_EQ(stored_key("anthropic"), c.stored);
        EXPECT_EQ(answer["state"]["assistant"]["hasKey"], c.stored.has_value());
    }
}

TEST_F(SettingsEndpoint, KeyWithForgetKeyIsStoredAndThenForgotten) {
    // With the steps the other way round, "sk-new" would be left in the store at the end.
    ASSERT_TRUE(server::store_assistant_key("anthropic", "sk-old"));
    const auto answer = post_assistant(R"({"key":"sk-new","forgetKey":true})");
    EXPECT_EQ(answer["ok"], true);
    EXPECT_EQ(answer["state"]["assistant"]["hasKey"], false);
    EXPECT_EQ(stored_key("anthropic"), std::nullopt);
}

// A body that is too large, not JSON or not an object changes nothing, but the file is still
// rewritten in its normal form.
TEST_F(SettingsEndpoint, UnusableBodyChangesNothingButRewritesTheFile) {
    const std::string change = R"({"provider":"deepseek"})";
    // White space after the object is valid JSON, so this body and the next, one space longer,
    // differ only in size.
    const std::string exactly_limit = change + std::string(16384 - change.size(), ' ');
    // The row with the NUL gives its length, 3, because a string built from the bare literal would
    // end at the NUL and add nothing.
    struct Case {
        const char* name;
        std::string body;
        const char* provider;
    } cases[] = {
        {"16384 bytes", exactly_limit, "deepseek"},
        {"16385 bytes", exactly_limit + " ", "custom"},
        {"not JSON", "provider=deepseek", "custom"},
        {"an array", R"([{"provider":"deepseek"}])", "custom"},
        {"empty", "", "custom"},
        // The JSON library would skip a byte-order mark and stop at a NUL; neither is JSON.
        {"a byte-order mark first", "\xEF\xBB\xBF" + change, "custom"},
        {"a NUL and more after the object", change + std::string("\0{}", 3), "custom"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The extra "x" and the two absent fields make this differ from the normal form, so the
        // file comparison below shows a rewrite even where the provider stays "custom".
        config_.write("Kestrane/assistant.json", R"({"provider":"custom","model":"opus","x":1})");
        const auto answer = post_assistant(c.body);
        EXPECT_EQ(answer["ok"], true);
        EXPECT_EQ(answer["state"]["assistant"]["provider"], c.provider);
        EXPECT_EQ(test::read_file(settings_file()), written_form({c.provider, "opus", "", ""}));
    }
}

TEST_F(SettingsEndpoint, UnwritableDataFolderGivesNotOkAndTheKeyStepsStillRun) {
    // Tests run as root, for whom no folder is unwritable; a file in the path is.
    const auto blocker = config_.write("blocker", "a file where a folder should be");
    // The config folder would have to be made below a regular file, which fails for every user.
    ASSERT_EQ(setenv("XDG_CONFIG_HOME", (blocker / "config").c_str(), 1), 0);
    const auto answer = post_assistant(R"({"provider":"deepseek","key":"sk-d"})");
    EXPECT_EQ(answer["ok"], false);
    EXPECT_EQ(answer["state"]["assistant"]["provider"], "anthropic")
        << "the state shows what the file holds, here nothing";
    // The key goes to the provider in the request even though it was not saved; settings read
    // again from the file would have given "anthropic".
    EXPECT_EQ(stored_key("deepseek"), "sk-d");
}

// Whatever a save cut short leaves beside the file is not read as the settings.
TEST_F(SettingsEndpoint, LeftoverTemporaryFileIsNotReadAsTheSettings) {
    write_settings(earlier);
    // The text breaks off inside a string, as a half-written file would.
    config_.write("Kestrane/.assistant.json.a1b2c3", "{\n  \"custom_model\": \"");
    EXPECT_EQ(state()["assistant"]["provider"], "custom");
    const auto answer = post_assistant(R"({"model":"haiku"})");
    EXPECT_EQ(answer["ok"], true);
    EXPECT_EQ(server::load_assistant_settings(),
              (AssistantSettings{"custom", "haiku", earlier.custom_url, earlier.custom_model}));
}

// In a child process of its own, whose Secret Service is out of reach from the start: the
// exit code says whether "ok" was false while the settings were saved all the same.
int refused_key_outcome() {
    setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/kestrane-bus", 1);
    // Declared before the server, so the folder is removed only after the server is gone.
    TempDir config;
    setenv("XDG_CONFIG_HOME", config.path().c_str(), 1);
    TestServerOptions options;
    options.manifest.products = {"app"};
    auto server = TestServer::start(std::move(options));
    // Codes 2 and 3 keep a server that did not start and a missing answer apart from 1, a wrong
    // outcome.
    if (!server) return 2;
    const std::string body = R"({"provider":"deepseek","key":"sk-d"})";
    const auto response = raw_exchange(
        server->port(), "POST /__desktop/assistant HTTP/1.1\r\nHost: " + server->host_header() +
                            "\r\nx-desktop-token: " + test_token + "\r\nContent-Length: " +
                            std::to_string(body.size()) + "\r\n\r\n" + body);
    if (!response) return 3;
    std::fprintf(stderr, "%s\n", response->body.c_str());
    const auto answer = nlohmann::json::parse(response->body, nullptr, false);
    const bool saved = server::load_assistant_settings().provider == "deepseek";
    return answer["ok"] == false && saved ? 0 : 1;
}

TEST(SettingsEndpointWithoutKeyStore, RefusedKeyGivesNotOkAfterTheSettingsAreSaved) {
    // The threadsafe style runs the test program again for the child instead of only forking, so
    // the child does not inherit a process in which other tests have already run.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The function returns before std::exit is called, so its server and folder are destroyed
    // first; std::exit itself would not unwind the stack. The empty pattern accepts any output.
    EXPECT_EXIT(std::exit(refused_key_outcome()), ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace kestrane::test
