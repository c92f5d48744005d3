// The key store against the real Secret Service (this program's private keyring daemon).
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/secret_store.hpp"
#include "server/key_store.hpp"
#include "support/private_keyring.hpp"

namespace {

using namespace std::chrono_literals;
using kestrane::test::command_output;
using kestrane::test::run_command;
using ::testing::HasSubstr;
using Clock = std::chrono::steady_clock;

std::optional<std::string> key_of(std::string_view provider) {
    auto key = kestrane::server::read_assistant_key(provider);
    if (!key) return std::nullopt;
    return std::string(key->view());
}

std::string target_of(std::string_view provider) {
    return "assistant:" + std::string(provider) + ".Kestrane";
}

std::string search_outside(std::string_view provider) {
    return command_output("secret-tool search --all target '" + target_of(provider) + "' 2>&1");
}

int items_found_outside(std::string_view provider) {
    const std::string listing = search_outside(provider);
    int count = 0;
    for (std::size_t at = 0; (at = listing.find("\n[/", at)) != std::string::npos; ++at) ++count;
    return count + (listing.starts_with("[/") ? 1 : 0);
}

bool lock_login_collection() {
    return run_command(
               "dbus-send --session --print-reply --dest=org.freedesktop.secrets "
               "/org/freedesktop/secrets org.freedesktop.Secret.Service.Lock "
               "array:objpath:/org/freedesktop/secrets/collection/login >/dev/null 2>&1") == 0;
}

// Each test uses providers of its own and leaves none of their items behind, so the tests
// also hold when one process runs them all against the same keyring.
class KeyStore : public ::testing::Test {
  protected:
    void forget_later(std::string provider) {
        kestrane::server::forget_assistant_key(provider);
        providers_.push_back(std::move(provider));
    }
    void TearDown() override {
        for (const auto& provider : providers_) kestrane::server::forget_assistant_key(provider);
    }

  private:
    std::vector<std::string> providers_;
};

TEST_F(KeyStore, StoredKeyReadsBackUnchangedAndASecondStoreReplacesIt) {
    forget_later("roundtrip");
    // Outside the Basic Multilingual Plane (a fox) and beyond ASCII (Cyrillic).
    const std::string key = "sk-\xF0\x9F\xA6\x8A-\xD0\xBA\xD0\xBB\xD1\x8E\xD1\x87";

    ASSERT_TRUE(kestrane::server::store_assistant_key("roundtrip", key));
    EXPECT_EQ(key_of("roundtrip"), key);
    const std::string outside = search_outside("roundtrip");
    EXPECT_THAT(outside, HasSubstr("label = Kestrane assistant key (roundtrip)\n"));
    EXPECT_THAT(outside, HasSubstr("secret = " + key + "\n"));
    EXPECT_THAT(outside, HasSubstr("attribute.user = assistant:roundtrip\n"));

    ASSERT_TRUE(kestrane::server::store_assistant_key("roundtrip", "sk-second"));
    EXPECT_EQ(key_of("roundtrip"), "sk-second");
    EXPECT_EQ(items_found_outside("roundtrip"), 1);

    kestrane::server::forget_assistant_key("roundtrip");
    EXPECT_EQ(key_of("roundtrip"), std::nullopt);
    EXPECT_EQ(items_found_outside("roundtrip"), 0);
    kestrane::server::forget_assistant_key("roundtrip");  // nothing left to forget: no effect
    EXPECT_EQ(key_of("roundtrip"), std::nullopt);
}

TEST_F(KeyStore, EachProviderKeepsItsOwnKey) {
    for (const char* provider : {"anthropic", "deepseek", "custom"}) forget_later(provider);

    ASSERT_TRUE(kestrane::server::store_assistant_key("anthropic", "sk-a"));
    EXPECT_EQ(key_of("deepseek"), std::nullopt);
    ASSERT_TRUE(kestrane::server::store_assistant_key("deepseek", "sk-d"));
    EXPECT_EQ(key_of("anthropic"), "sk-a");
    kestrane::server::forget_assistant_key("deepseek");
    EXPECT_EQ(key_of("anthropic"), "sk-a");
    EXPECT_EQ(key_of("deepseek"), std::nullopt);
    EXPECT_EQ(key_of("custom"), std::nullopt);
}

// Items written by another program under the right target: what they hold is no key.
TEST_F(KeyStore, PlantedSecretThatIsEmptyOrNotUtf8IsNoKey) {
    struct Case {
        const char* name;
        const char* printf_bytes;
    } cases[] = {{"empty", ""}, {"not-utf8", "\\377\\376k"}, {"cut-sequence", "k\\360\\237"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        forget_later(c.name);
        ASSERT_EQ(
            run_command("printf '" + std::string(c.printf_bytes) +
                        "' | secret-tool store --label=planted target '" + target_of(c.name) + "'"),
            0);
        ASSERT_EQ(items_found_outside(c.name), 1);
        EXPECT_EQ(key_of(c.name), std::nullopt);
        kestrane::server::forget_assistant_key(c.name);
        EXPECT_EQ(items_found_outside(c.name), 0) << "forgetting removes what others wrote too";
    }
}

// Replacing once matched only an item with exactly our attributes: items planted under the same
// target by another program survived beside ours, and which key a read found depended on the
// keyring's order.
TEST_F(KeyStore, StoringReplacesEveryItemWithTheTargetWhoeverWroteIt) {
    forget_later("planted");
    const std::string target = target_of("planted");
    for (const char* extra :
         {"", " user someone-else", " user assistant:planted xdg:schema org.example.Other"}) {
        ASSERT_EQ(run_command("printf sk-planted | secret-tool store --label=x target '" + target +
                              "'" + extra),
                  0)
            << extra;
    }
    ASSERT_EQ(items_found_outside("planted"), 3);

    ASSERT_TRUE(kestrane::server::store_assistant_key("planted", "sk-ours"));
    EXPECT_EQ(items_found_outside("planted"), 1);
    EXPECT_THAT(search_outside("planted"), HasSubstr("secret = sk-ours\n"));
    EXPECT_EQ(key_of("planted"), "sk-ours");

    ASSERT_TRUE(kestrane::server::store_assistant_key("planted", "sk-again"));
    EXPECT_EQ(items_found_outside("planted"), 1);
    EXPECT_EQ(key_of("planted"), "sk-again");
}

TEST_F(KeyStore, CallsFromManyThreadsAtOnceKeepTheirOwnKeys) {
    constexpr int threads = 8;
    constexpr int rounds = 3;
    for (int t = 0; t < threads; ++t) forget_later("thread-" + std::to_string(t));

    std::atomic<int> not_stored{0}, wrong_key{0}, stray_key{0};
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t) {
        workers.emplace_back([&, t] {
            const std::string provider = "thread-" + std::to_string(t);
            for (int r = 0; r < rounds; ++r) {
                const std::string key = "sk-" + std::to_string(t) + "-" + std::to_string(r);
                if (!kestrane::server::store_assistant_key(provider, key)) ++not_stored;
                if (key_of(provider) != key) ++wrong_key;
                if (key_of("thread-none") != std::nullopt) ++stray_key;
            }
        });
    }
    for (auto& worker : workers) worker.join();
    EXPECT_EQ(not_stored.load(), 0);
    EXPECT_EQ(wrong_key.load(), 0);
    EXPECT_EQ(stray_key.load(), 0);
}

// The following run in a child process of their own: they take the keyring away or lock it.

// Exits 0 when no call waited: with no Secret Service, reads find nothing and stores fail.
[[noreturn]] void expect_no_service_answers_at_once() {
    const auto start = Clock::now();
    const bool no_key = !kestrane::server::read_assistant_key("anthropic").has_value();
    const bool stored =
        kestrane::server::store_assistant_key("anthropic", "sk-nowhere").has_value();
    kestrane::server::forget_assistant_key("anthropic");
    const auto took = Clock::now() - start;
    std::fprintf(stderr, "no key %d, stored %d, %lld ms\n", no_key, stored,
                 static_cast<long long>(
                     std::chrono::duration_cast<std::chrono::milliseconds>(took).count()));
    std::exit(no_key && !stored && took < 2s ? 0 : 1);
}

TEST(KeyStoreWithoutService, AnswersAtOnceAsNoKeyAndFailedStore) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const auto empty_runtime = ::testing::TempDir() + "kestrane-no-bus";
    EXPECT_EXIT(
        {
            // No session bus at all: nothing to find it by, not even a display to start one.
            unsetenv("DBUS_SESSION_BUS_ADDRESS");
            unsetenv("DISPLAY");
            setenv("XDG_RUNTIME_DIR", empty_runtime.c_str(), 1);
            expect_no_service_answers_at_once();
        },
        ::testing::ExitedWithCode(0), "");
    EXPECT_EXIT(
        {
            setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/kestrane-bus", 1);
            expect_no_service_answers_at_once();
        },
        ::testing::ExitedWithCode(0), "");
}

TEST(KeyStoreLockedKeyring, ReadsWithoutPromptingAndAStoreGivesUpAtItsLimit) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            bool ok = kestrane::server::store_assistant_key("locked", "sk-locked") &&
                      lock_login_collection();
            // A read that asked to unlock would wait for the prompt until its own limit.
            const auto start = Clock::now();
            ok = ok && !kestrane::server::read_assistant_key("locked").has_value();
            const bool read_at_once = Clock::now() - start < 2s;

            // The store needs an unlock prompt that nobody answers; it must give up.
            const auto store_start = Clock::now();
            const bool stored =
                kestrane::platform::write_secret({.target = "assistant:locked.Kestrane",
                                                  .user = "assistant:locked",
                                                  .label = "x"},
                                                 "sk-other", 1500ms)
                    .has_value();
            const bool gave_up = Clock::now() - store_start < 15s;
            std::fprintf(stderr, "ok %d, read at once %d, stored %d, gave up %d\n", ok,
                         read_at_once, stored, gave_up);
            std::exit(ok && read_at_once && !stored && gave_up ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

}  // namespace
