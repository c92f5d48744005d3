#pragma once
// The assistant's settings in assistant.json in the data folder.
#include <span>
#include <string>
#include <string_view>

#include "base/error.hpp"

namespace kestrane::server {

struct AssistantSettings {
    std::string provider;
    std::string model;
    std::string custom_url;
    std::string custom_model;

    friend bool operator==(const AssistantSettings&, const AssistantSettings&) = default;
};

// The value when the list holds it, else the list's first entry.
[[nodiscard]] std::string choose_allowed(std::string_view value,
                                         std::span<const std::string_view> allowed);

[[nodiscard]] std::span<const std::string_view> assistant_providers();
[[nodiscard]] std::span<const std::string_view> assistant_models();

// Read afresh every time; every fault falls back to the defaults.
[[nodiscard]] AssistantSettings load_assistant_settings();
// Writes the whole file atomically; fails when it could not be written.
[[nodiscard]] base::Result<void> save_assistant_settings(const AssistantSettings& settings);

}  // namespace kestrane::server
