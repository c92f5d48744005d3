// assistant.json: what loading makes of whatever is on disk, and the saved form.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/app_data.hpp"
#include "server/assistant_settings.hpp"
#include "support/temp_dir.hpp"

namespace kestrane::server {
// GoogleTest finds this by argument-dependent lookup, so it must stand in the namespace of
// AssistantSettings. A failed comparison then prints the four fields in readable form.
void PrintTo(const AssistantSettings& s, std::ostream* out) {
    *out << "{" << s.provider << ", " << s.model << ", " << s.custom_url << ", " << s.custom_model
         << "}";
}
}  // namespace kestrane::server

namespace {

using kestrane::server::AssistantSettings;
using kestrane::server::load_assistant_settings;
using kestrane::server::save_assistant_settings;

// The order is provider, model, custom_url, custom_model, as in the other brace lists here.
const AssistantSettings defaults{"anthropic", "sonnet", "", ""};

// The data folder lives under a fresh XDG_CONFIG_HOME for each test.
class SettingsFile : public ::testing::Test {
  protected:
    // This must run before a test touches file(), since app_data_dir takes its place from the
    // variable.
    void SetUp() override { setenv("XDG_CONFIG_HOME", config_.path().c_str(), 1); }
    [[nodiscard]] std::filesystem::path file() const {
        return kestrane::platform::app_data_dir() / "assistant.json";
    }
    void write_file(std::string_view content) const {
        (void)config_.write("Kestrane/assistant.json", content);
    }
    [[nodiscard]] std::string read_back() const { return kestrane::test::read_file(file()); }

    kestrane::test::TempDir config_;
};

TEST_F(SettingsFile, LoadingTurnsWhatIsOnDiskIntoValidSettings) {
    // Members are judged one by one: in the first case the bad provider and model fall back while
    // both custom values stay. A text that is not one whole valid object gives the defaults
    // throughout. In the NUL case the explicit length 26 is 23 bytes of object, the NUL and "{}";
    // without it the string would end at the NUL and the case would test a plain valid file.
    struct Case {
        const char* name;
        std::optional<std::string> content;
        AssistantSettings expected;
    } cases[] = {
        {"unknown provider, model a number",
         R"({"provider":"mistral","model":5,"custom_url":"https://llm.invalid/v1","custom_model":"m-1"})",
         {"anthropic", "sonnet", "https://llm.invalid/v1", "m-1"}},
        {"values taken as they are",
         " \n{\"provider\":\"custom\",\"model\":\"haiku\",\"custom_url\":\" x/ \","
         "\"custom_model\":\"Mod\xC3\xA8l\",\"extra\":[1]}\r\n\t",
         {"custom", "haiku", " x/ ", "Mod\xC3\xA8l"}},
        {"letter case counts", R"({"provider":"Deepseek","model":"OPUS"})", defaults},
        {"members of the wrong type",
         R"({"provider":["deepseek"],"custom_url":7,"custom_model":null})", defaults},
        {"not JSON", "provider=deepseek", defaults},
        {"a JSON array", R"([{"provider":"deepseek"}])", defaults},
        {"something after the object", R"({"provider":"deepseek"} {})", defaults},
        {"a NUL and more after the object", std::string("{\"provider\":\"deepseek\"}\0{}", 26),
         defaults},
        {"a byte-order mark before the object", "\xEF\xBB\xBF{\"provider\":\"deepseek\"}",
         defaults},
        {"cut short", R"({"provider":"deepseek","model":"op)", defaults},
        {"empty", "", defaults},
        {"invalid UTF-8 outside the members read", "{\"provider\":\"deepseek\",\"x\":\"\xFF\"}",
         defaults},
        {"no file", std::nullopt, defaults},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts without the data folder, so no file of the case before can be loaded,
        // and the "no file" case can check that loading did not make the folder.
        std::filesystem::remove_all(config_.path() / "Kestrane");
        if (c.content) write_file(*c.content);
        EXPECT_EQ(load_assistant_settings(), c.expected);
        if (!c.content) {
            EXPECT_FALSE(std::filesystem::exists(config_.path() / "Kestrane"))
                << "loading never creates anything";
        } else {
            EXPECT_EQ(read_back(), *c.content) << "loading never changes the file";
        }
    }
}

TEST_F(SettingsFile, SavedFileHasTheFixedFormAndLoadsBackTheSame) {
    // The earlier file holds a member the settings do not know. It is missing from the text
    // expected below, so a save replaces the file and does not merge into it.
    write_file(R"({"provider":"custom","hand_edited":true})");
    // The model name mixes what must be escaped (quotes, a newline, a backslash, the control byte
    // 1) with two- and four-byte UTF-8 characters, which are written as they are.
    const AssistantSettings settings{"deepseek", "opus", "",
                                     "Mod\xC3\xA8l \"x\"\n\\ \xF0\x9F\xA6\x8A\x01"};
    ASSERT_TRUE(save_assistant_settings(settings));
    EXPECT_EQ(read_back(),
              "{\n"
              "  \"custom_model\": \"Mod\xC3\xA8l \\\"x\\\"\\n\\\\ \xF0\x9F\xA6\x8A\\u0001\",\n"
              "  \"custom_url\": \"\",\n"
              "  \"model\": \"opus\",\n"
              "  \"provider\": \"deepseek\"\n"
              "}");
    EXPECT_EQ(load_assistant_settings(), settings);
}

TEST_F(SettingsFile, SaveCreatesTheFolderOrReportsThatItCannot) {
    // Nothing has made the data folder yet, so this save has to create it.
    ASSERT_TRUE(save_assistant_settings(defaults));
    EXPECT_EQ(load_assistant_settings(), defaults);

    // Running as root, a folder cannot be made unwritable; a file in the path can.
    const auto blocker = config_.write("blocker", "a file, not a folder");
    // The data folder would now lie below a regular file, which no user, root included, can
    // create.
    setenv("XDG_CONFIG_HOME", blocker.c_str(), 1);
    EXPECT_FALSE(save_assistant_settings({"deepseek", "opus", "", ""}));
    EXPECT_EQ(load_assistant_settings(), defaults);
}

// A folder in the file's place cannot be read: loading falls back to the defaults instead of
// throwing, and a save reports that it could not replace it.
TEST_F(SettingsFile, FolderInPlaceOfTheFileLoadsAsDefaults) {
    // The whole path is made as folders, so assistant.json itself becomes one.
    std::filesystem::create_directories(file());
    EXPECT_EQ(load_assistant_settings(), defaults);
    EXPECT_FALSE(save_assistant_settings({"deepseek", "opus", "", ""}));
    EXPECT_TRUE(std::filesystem::is_directory(file()));
}

// The expected text of a save, put together without any escaping. It matches only for values that
// need none, as in the test below.
std::string written_form(const AssistantSettings& settings) {
    return "{\n  \"custom_model\": \"" + settings.custom_model + "\",\n  \"custom_url\": \"" +
           settings.custom_url + "\",\n  \"model\": \"" + settings.model +
           "\",\n  \"provider\": \"" + settings.provider + "\"\n}";
}

// A save killed at any moment leaves the earlier settings or the new ones, never an empty or
// partial file; whatever temporary file it leaves behind is not read.
TEST_F(SettingsFile, SaveKilledAtAnyMomentLeavesCompleteSettings) {
    // The two settings differ in all four fields, and the 3000-byte names make a partial write
    // easy to tell from a whole one by size.
    const AssistantSettings first{"deepseek", "opus", "https://one.invalid",
                                  std::string(3000, 'a')};
    const AssistantSettings second{"custom", "haiku", "https://two.invalid",
                                   std::string(3000, 'b')};
    ASSERT_TRUE(save_assistant_settings(first));
    for (int round = 0; round < 20; ++round) {
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            // The child never leaves this loop, so it ends only by the signal and never runs the
            // rest of the test or the removal of the folder. Even turns save second and odd turns
            // first, so the content keeps changing.
            for (int i = 0;; ++i) (void)save_assistant_settings(i % 2 == 0 ? second : first);
        }
        // The delay grows from 500 microseconds in round 0 to 500 + 397 * 19 = 8043 in round 19,
        // so the signal lands at different points of a save.
        std::this_thread::sleep_for(std::chrono::microseconds(500 + 397 * round));
        kill(child, SIGKILL);
        // Only after the child is reaped is it certain that nobody writes the file while it is
        // read below.
        waitpid(child, nullptr, 0);

        const std::string content = read_back();
        ASSERT_TRUE(content == written_form(first) || content == written_form(second))
            << "round " << round << ": " << content.size() << " bytes";
        const auto loaded = load_assistant_settings();
        EXPECT_TRUE(loaded == first || loaded == second);
    }
    // Whatever the killed children left in the folder must not get in the way of a later save.
    ASSERT_TRUE(save_assistant_settings(first));
    EXPECT_EQ(load_assistant_settings(), first);
}

TEST_F(SettingsFile, SavesFromManyThreadsAtOnceAllSucceedAndOneWins) {
    std::vector<AssistantSettings> variants;
    for (int t = 0; t < 8; ++t) {
        variants.push_back({"custom", "opus", "https://" + std::to_string(t) + ".invalid",
                            std::string(500, static_cast<char>('a' + t))});
    }
    std::atomic<int> failed{0};
    std::vector<std::thread> threads;
    // The threads refer to the elements themselves, so variants must not grow or go away before
    // the joins.
    for (const auto& variant : variants) {
        threads.emplace_back([&variant, &failed] {
            for (int i = 0; i < 25; ++i) {
                if (!save_assistant_settings(variant)) ++failed;
            }
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(failed.load(), 0);
    const auto loaded = load_assistant_settings();
    // Which thread saves last is open, so one complete variant, whichever it is, will do.
    EXPECT_NE(std::find(variants.begin(), variants.end(), loaded), variants.end());
    // After 200 saves the folder holds a single entry, the settings file.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(file().parent_path()),
                            std::filesystem::directory_iterator()),
              1)
        << "no temporary file is left behind";
}

}  // namespace
