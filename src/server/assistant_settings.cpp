/*
 * Turns assistant.json into an AssistantSettings and back. Loading reports no error: a file that
 * cannot be read, is badly encoded or holds no JSON object counts as an empty object, and each
 * field then falls back by itself. Provider and model are held to the fixed lists on loading only;
 * saving writes the four strings it is given, so a value outside the lists is replaced at the next
 * load. Nothing is kept in memory between calls.
 */
#include "server/assistant_settings.hpp"

#include <array>
#include <cerrno>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>

#include <nlohmann/json.hpp>

#include "base/atomic_file.hpp"
#include "base/file_descriptor.hpp"
#include "base/json_text.hpp"
#include "base/path_text.hpp"
#include "base/utf8.hpp"
#include "platform/app_data.hpp"

namespace kestrane::server {

namespace {

// The order matters: the first entry is what a missing or unknown provider becomes on loading.
constexpr std::array<std::string_view, 3> providers{"anthropic", "deepseek", "custom"};
constexpr std::array<std::string_view, 3> models{"sonnet", "opus", "haiku"};
constexpr std::string_view file_name = "assistant.json";

// A missing member and one of another type both give the empty string. The type is tested first
// because get<std::string>() throws on, say, a number.
std::string string_member(const nlohmann::json& object, const char* name) {
    auto found = object.find(name);
    if (found == object.end() || !found->is_string()) return {};
    return found->get<std::string>();
}

// The new content goes to a temporary file beside assistant.json, which then replaces it in
// one rename: a save cut short leaves the previous settings, never an empty or partial file.
base::Result<void> replace_file(const std::filesystem::path& folder, std::string_view content) {
    const auto target = folder / file_name;
    auto written = base::write_file_atomically(target, content, base::FileAccess::owner_only);
    if (!written) {
        return std::unexpected(
            base::Error{base::ErrorCode::system,
                        base::utf8_of(target) + ": " + base::os_error_text(written.error()),
                        written.error().value()});
    }
    return {};
}

}  // namespace

// Compares byte for byte, so case counts: "Opus" against the models gives "sonnet". The empty list
// is tested before front(), which has no defined result on an empty span.
std::string choose_allowed(std::string_view value, std::span<const std::string_view> allowed) {
    for (std::string_view entry : allowed) {
        if (entry == value) return std::string(entry);
    }
    return allowed.empty() ? std::string() : std::string(allowed.front());
}

std::span<const std::string_view> assistant_providers() {
    return providers;
}
std::span<const std::string_view> assistant_models() {
    return models;
}

AssistantSettings load_assistant_settings() {
    nlohmann::json document;
    // A FIFO or a link under the name is not read: a FIFO would hold the worker for good.
    if (auto content = platform::read_app_data_file(platform::app_data_dir() / file_name);
        content && base::is_valid_utf8(*content) && !base::has_bom_or_nul(*content)) {
        document = nlohmann::json::parse(*content, nullptr, /*allow_exceptions=*/false);
    }
    // Catches three cases at once: the null left when the content was rejected, the discarded
    // value that parse returns for bad syntax with exceptions off, and valid JSON of another kind,
    // such as [1].
    if (!document.is_object()) document = nlohmann::json::object();

    AssistantSettings settings;
    auto provider = document.find("provider");
    // get_ref throws on a type mismatch, so is_string() must stay ahead of it.
    settings.provider = provider != document.end() && provider->is_string()
                            ? choose_allowed(provider->get_ref<const std::string&>(), providers)
                            : std::string(providers.front());
    auto model = document.find("model");
    settings.model = model != document.end() && model->is_string()
                         ? choose_allowed(model->get_ref<const std::string&>(), models)
                         : std::string(models.front());
    settings.custom_url = string_member(document, "custom_url");
    settings.custom_model = string_member(document, "custom_model");
    return settings;
}

base::Result<void> save_assistant_settings(const AssistantSettings& settings) {
    // The folder has to exist first, since the temporary file is written inside it.
    if (auto created = platform::create_app_data_dir(); !created) return created;
    const std::filesystem::path folder = platform::app_data_dir();

    // nlohmann's objects keep their members in byte order of the names, which is the file's order.
    nlohmann::json document = {{"custom_model", settings.custom_model},
                               {"custom_url", settings.custom_url},
                               {"model", settings.model},
                               {"provider", settings.provider}};
    std::string content;
    // The text is complete before replace_file runs, so a failure here leaves the old file
    // untouched. Invalid UTF-8 in a setting does not fail the save: the replace handler puts
    // U+FFFD in its place.
    try {
        content =
            document.dump(2, ' ', /*ensure_ascii=*/false, nlohmann::json::error_handler_t::replace);
    } catch (const nlohmann::json::exception& error) {
        return base::fail(base::ErrorCode::invalid, error.what());
    }
    return replace_file(folder, content);
}

}  // namespace kestrane::server
