#include "server/key_store.hpp"

#include <chrono>
#include <string>

#include "base/secure_zero.hpp"
#include "base/utf8.hpp"
#include "platform/secret_store.hpp"

namespace kestrane::server {

namespace {

using namespace std::chrono_literals;

// A read never asks the user anything; the limit only guards against a service that stopped
// answering. It is generous because the service answers one call at a time: with dozens of relay
// requests at once on a busy computer, the last read was seen to take over 2.5 s, and a read
// given up early tells the page there is no key when there is one.
constexpr auto read_limit = 10s;
// Storing or forgetting may wait while the user answers the keyring's unlock prompt.
constexpr auto write_limit = 120s;

std::string user_name(std::string_view provider) {
    return "assistant:" + std::string(provider);
}

std::string target_name(std::string_view provider) {
    return user_name(provider) + ".Kestrane";
}

}  // namespace

SecretString::SecretString(SecretString&& other) noexcept : value_(std::move(other.value_)) {
    other.wipe();
}

SecretString& SecretString::operator=(SecretString&& other) noexcept {
    if (this != &other) {
        wipe();
        value_ = std::move(other.value_);
        other.wipe();
    }
    return *this;
}

SecretString::~SecretString() {
    wipe();
}

SecretString SecretString::copy_of(std::string_view value) {
    SecretString secret;
    secret.value_.assign(value);
    return secret;
}

// Wipes the whole buffer, not just the current length: a moved-from short string keeps its bytes.
void SecretString::wipe() {
    base::secure_zero(value_.data(), value_.capacity());
    value_.clear();
}

std::optional<SecretString> read_assistant_key(std::string_view provider) {
    std::optional<SecretString> key;
    (void)platform::read_secret(target_name(provider), read_limit, [&](std::string_view secret) {
        if (!secret.empty() && base::is_valid_utf8(secret)) key = SecretString::copy_of(secret);
    });
    return key;
}

base::Result<void> store_assistant_key(std::string_view provider, std::string_view key) {
    const std::string user = user_name(provider);
    const std::string target = target_name(provider);
    const std::string label = "Kestrane assistant key (" + std::string(provider) + ")";
    return platform::write_secret({.target = target, .user = user, .label = label}, key,
                                  write_limit);
}

base::Result<void> forget_assistant_key(std::string_view provider) {
    return platform::delete_secret(target_name(provider), write_limit);
}

}  // namespace kestrane::server
