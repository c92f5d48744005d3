/*
 * Gathers the settings, the pending open request, the package's data and the presence of a key
 * into one JSON object. The pending path is copied out under its lock and only looked at, not
 * consumed, so repeated calls report it again until other code changes it.
 */
#include "server/state_document.hpp"

#include <filesystem>
#include <mutex>
#include <optional>
#include <string>

#include "base/path_text.hpp"
#include "base/utf8.hpp"
#include "build_settings.hpp"
#include "server/assistant_settings.hpp"
#include "server/key_store.hpp"
#include "server/open_request.hpp"

namespace kestrane::server {

nlohmann::json build_state_document(const ServerContext& context) {
    const AssistantSettings settings = load_assistant_settings();

    std::optional<std::filesystem::path> pending;
    {
        // Held for the copy alone; the conversion, page lookup and key store access below do not
        // keep other threads waiting.
        std::lock_guard lock(context.pending_open.lock);
        pending = context.pending_open.value;
    }
    nlohmann::json open_file = nullptr;
    nlohmann::json open_page = nullptr;
    if (pending) {
        // Only the file name: the full path says more about the user's folders than the page needs.
        // With "/" between its parts on every platform, as file_name_of splits it.
        const std::string path = base::generic_utf8_of(*pending);
        // The name is a view into path, which therefore has to be a named string that outlives it.
        if (const std::string_view name = file_name_of(path); !name.empty()) {
            open_file = base::to_valid_utf8(name);
        }
        // Looked up on its own, so either of "openFile" and "openPage" can be null without the
        // other.
        if (auto page = page_for_file(context.package.products, path)) {
            open_page = *page;
        }
    }

    // Only whether a key was found is kept; the value read is a temporary that ends with this
    // statement.
    const bool has_key = read_assistant_key(settings.provider).has_value();
    return {
        {"assistant",
         {{"customModel", settings.custom_model},
          {"customUrl", settings.custom_url},
          {"hasKey", has_key},
          {"model", settings.model},
          {"provider", settings.provider}}},
        {"dev", false},
        {"offlineTest", context.offline_test},
        {"openFile", open_file},
        {"openPage", open_page},
        {"products", context.package.products},
        {"support", std::string(build::support_address)},
        {"version", context.package.version},
    };
}

}  // namespace kestrane::server
