#pragma once
// The assistant's API key per provider in the system's credential store. Nothing is cached.
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "base/error.hpp"

namespace kestrane::server {

// A key in memory: its bytes are wiped before they are freed.
class SecretString {
  public:
    SecretString() = default;
    explicit SecretString(std::string value) : value_(std::move(value)) {}
    // Copies straight into the wiped buffer, so no unwiped temporary is left behind.
    [[nodiscard]] static SecretString copy_of(std::string_view value);
    SecretString(SecretString&& other) noexcept;
    SecretString& operator=(SecretString&& other) noexcept;
    SecretString(const SecretString&) = delete;
    SecretString& operator=(const SecretString&) = delete;
    ~SecretString();

    [[nodiscard]] std::string_view view() const { return value_; }
    [[nodiscard]] bool empty() const { return value_.empty(); }

  private:
    void wipe();
    std::string value_;
};

// Every failure reads as no key; an empty stored secret is no key.
[[nodiscard]] std::optional<SecretString> read_assistant_key(std::string_view provider);
[[nodiscard]] base::Result<void> store_assistant_key(std::string_view provider,
                                                     std::string_view key);
// Callers that only clear up may ignore the result.
base::Result<void> forget_assistant_key(std::string_view provider);

}  // namespace kestrane::server
