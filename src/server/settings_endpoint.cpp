/*
 * Applies a JSON body to the stored assistant settings and the key store, then answers with fresh
 * state. Each member is optional: one that is absent or of the wrong type leaves its setting
 * alone, and a body that cannot be read or parsed counts as having no members. The provider is
 * settled first, because the key is stored and forgotten under it.
 */
#include "server/settings_endpoint.hpp"

#include <cstddef>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/json_text.hpp"
#include "base/secure_zero.hpp"
#include "base/utf8.hpp"
#include "server/assistant_settings.hpp"
#include "server/key_store.hpp"
#include "server/respond.hpp"
#include "server/state_document.hpp"

namespace kestrane::server {

namespace {

constexpr std::size_t body_limit = 16384;
constexpr std::size_t custom_url_limit = 300;    // bytes
constexpr std::size_t custom_model_limit = 120;  // scalar values
constexpr std::size_t key_limit = 500;           // bytes

// The body may carry the key, so its text is wiped once parsed.
nlohmann::json read_request_json(http::Request& request) {
    auto body = read_body_limited(request, body_limit);
    if (!body) return nullptr;
    const SecretString text(std::move(*body));
    base::secure_zero(body->data(), body->capacity());
    const std::string_view view = text.view();
    if (base::has_bom_or_nul(view)) return nullptr;
    // With exceptions off, a syntax error yields a discarded value, which is no object, so
    // member() finds nothing in it.
    return nlohmann::json::parse(view.begin(), view.end(), nullptr, /*allow_exceptions=*/false);
}

// The pointer leads into body, so it holds only while that member is left in place.
const nlohmann::json* member(const nlohmann::json& body, const char* name,
                             nlohmann::json::value_t type) {
    if (!body.is_object()) return nullptr;
    auto found = body.find(name);
    return found != body.end() && found->type() == type ? &*found : nullptr;
}

const std::string* string_member(const nlohmann::json& body, const char* name) {
    const auto* value = member(body, name, nlohmann::json::value_t::string);
    return value != nullptr ? &value->get_ref<const std::string&>() : nullptr;
}

// Takes the key out of the parsed body and wipes what stays behind there.
SecretString take_key(nlohmann::json& body) {
    // The caller must have checked that "key" is a string, as at() and get_ref() throw otherwise.
    // The member itself stays, emptied.
    auto& text = body.at("key").get_ref<std::string&>();
    SecretString key(std::move(text));
    base::secure_zero(text.data(), text.capacity());
    text.clear();
    return key;
}

void apply_custom_url(AssistantSettings& settings, std::string_view value) {
    std::string_view url = base::trim_unicode_space(value);
    while (url.ends_with('/')) url.remove_suffix(1);
    if (url.empty()) {
        settings.custom_url.clear();
    } else if (url.size() <= custom_url_limit &&
               (url.starts_with("https://") || url.starts_with("http://"))) {
        settings.custom_url = std::string(url);
    }
}

}  // namespace

void update_assistant(ServerContext& context, http::Request& request) {
    nlohmann::json body = read_request_json(request);

    AssistantSettings settings = load_assistant_settings();
    if (const auto* provider = string_member(body, "provider")) {
        settings.provider = choose_allowed(*provider, assistant_providers());
    }
    if (const auto* model = string_member(body, "model")) {
        settings.model = choose_allowed(*model, assistant_models());
    }
    if (const auto* url = string_member(body, "customUrl")) apply_custom_url(settings, *url);
    if (const auto* model = string_member(body, "customModel")) {
        // A name that is too long is cut to the limit, not rejected as a long URL is; an empty one
        // clears the setting.
        settings.custom_model =
            std::string(base::first_scalars(base::trim_unicode_space(*model), custom_model_limit));
    }
    const bool saved = save_assistant_settings(settings).has_value();

    bool stored = true;
    if (string_member(body, "key") != nullptr) {
        const SecretString key = take_key(body);
        const std::string_view trimmed = base::trim_unicode_space(key.view());
        // A blank or overlong key is passed over: the stored key remains, and "ok" is not
        // affected.
        if (!trimmed.empty() && trimmed.size() <= key_limit) {
            stored = store_assistant_key(settings.provider, trimmed).has_value();
        }
    }
    // Runs after the storing above, so a body with both a key and "forgetKey": true ends with the
    // key forgotten. The outcome does not enter "ok".
    if (const auto* forget = member(body, "forgetKey", nlohmann::json::value_t::boolean);
        forget != nullptr && forget->get<bool>()) {
        (void)forget_assistant_key(settings.provider);
    }

    // The state is read back from the settings file, so after a failed save it shows what is
    // really stored, not what was asked for.
    respond_json(request, 200, {{"ok", saved && stored}, {"state", build_state_document(context)}});
}

}  // namespace kestrane::server
