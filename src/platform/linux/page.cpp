#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/folders.hpp"
#include "platform/linux/drop.hpp"
#include "platform/linux/gobject_ptr.hpp"
#include "platform/linux/window_native.hpp"

namespace kestrane::platform {

namespace {

using Native = MainWindow::Native;

std::string request_uri(WebKitNavigationAction* action) {
    WebKitURIRequest* request = webkit_navigation_action_get_request(action);
    const gchar* uri = request != nullptr ? webkit_uri_request_get_uri(request) : nullptr;
    return uri != nullptr ? uri : "";
}

// GTK also reports a double or triple click as one more press; it is not one.
gboolean on_press(GtkWidget*, GdkEvent* event, gpointer data) {
    if (event->type == GDK_BUTTON_PRESS || event->type == GDK_KEY_PRESS) {
        ++static_cast<Native*>(data)->presses;
    }
    return FALSE;
}

void count_presses(GtkWidget* web_view, Native& native) {
    g_signal_connect(web_view, "button-press-event", G_CALLBACK(on_press), &native);
    g_signal_connect(web_view, "key-press-event", G_CALLBACK(on_press), &native);
}

Initiator initiator_of(Native& native, WebKitNavigationAction* action) {
    if (!webkit_navigation_action_is_user_gesture(action)) return Initiator::script;
    if (native.presses_spent == native.presses) return Initiator::script;
    native.presses_spent = native.presses;
    return Initiator::user;
}

NewWindowAnswer ask_new_window(Native& native, WebKitNavigationAction* action) {
    if (!native.handlers.new_window_requested) return NewWindowAnswer::deny;
    NewWindowRequest request;
    request.url = request_uri(action);
    request.initiator = initiator_of(native, action);
    return native.handlers.new_window_requested(request);
}

void decide(WebKitPolicyDecision* decision, bool allowed) {
    if (allowed) {
        webkit_policy_decision_use(decision);
    } else {
        webkit_policy_decision_ignore(decision);
    }
}

// WebKitGTK asks the same question for the top-level document and for every frame, and does not
// say which one navigates. The top-level document is asked instead, in a script world of our
// own that the page's scripts cannot reach: a document without frames can only be navigating
// itself; a frame element whose address is the one asked for is the frame that navigates; a
// link of the document itself clicked just before is the document's own navigation. Otherwise
// the target stays unknown: a form sent into a named frame, a frame or the document moved by
// script while the document holds frames.
constexpr const char* which_target_script = R"(
    if (window.length === 0) return 'top-level';
    for (const frame of document.querySelectorAll('iframe, frame')) {
        if (frame.src === url) return 'frame';
    }
    const clicked = globalThis.kestraneClickedLink;
    globalThis.kestraneClickedLink = undefined;
    if (clicked && clicked.url === url && Date.now() - clicked.at < 2000) return 'top-level';
    return 'unknown';)";
// Notes the link of the top-level document that a click is about to follow.
constexpr const char* note_clicks_script = R"(
    addEventListener('click', event => {
        const link = event.target instanceof Element ? event.target.closest('a[href], area[href]')
                                                     : null;
        if (link) globalThis.kestraneClickedLink = {url: link.href, at: Date.now()};
    }, true);)";
constexpr const char* shell_world = "kestrane-shell";
// A document that does not answer (its process busy or waiting on us) leaves the target unknown.
constexpr guint answer_limit_ms = 10000;

// One navigation waiting for the answer; the script's callback and the time limit share it, and
// whichever comes first decides.
struct TargetQuestion {
    GObjectPtr<WebKitPolicyDecision> decision;
    std::string uri;
    Native* native = nullptr;
    bool decided = false;
    guint timer = 0;

    void answer(NavigationTarget target) {
        if (decided) return;
        decided = true;
        const bool allowed = native->handlers.navigation_starting &&
                             native->handlers.navigation_starting(uri, target);
        decide(decision.get(), allowed);
    }
};
using SharedQuestion = std::shared_ptr<TargetQuestion>;

void on_target_answered(GObject* view, GAsyncResult* result, gpointer data) {
    std::unique_ptr<SharedQuestion> question(static_cast<SharedQuestion*>(data));
    GError* error = nullptr;
    GObjectPtr<JSCValue> value(webkit_web_view_call_async_javascript_function_finish(
        WEBKIT_WEB_VIEW(view), result, &error));
    GErrorPtr owned(error);
    NavigationTarget target = NavigationTarget::unknown;
    if (value && jsc_value_is_string(value.get())) {
        GCharPtr text(jsc_value_to_string(value.get()));
        if (g_strcmp0(text.get(), "top-level") == 0) target = NavigationTarget::top_level;
        if (g_strcmp0(text.get(), "frame") == 0) target = NavigationTarget::frame;
    }
    if ((*question)->timer != 0) g_source_remove((*question)->timer);
    (*question)->timer = 0;
    (*question)->answer(target);
}

gboolean on_target_unanswered(gpointer data) {
    auto& question = *static_cast<SharedQuestion*>(data);
    question->timer = 0;
    question->answer(NavigationTarget::unknown);
    return G_SOURCE_REMOVE;
}

void ask_target(WebKitWebView* view, WebKitPolicyDecision* decision, std::string uri,
                Native* native) {
    auto question = std::make_shared<TargetQuestion>();
    question->decision.reset(WEBKIT_POLICY_DECISION(g_object_ref(decision)));
    question->uri = std::move(uri);
    question->native = native;
    question->timer = g_timeout_add_full(
        G_PRIORITY_DEFAULT, answer_limit_ms, on_target_unanswered, new SharedQuestion(question),
        [](gpointer data) { delete static_cast<SharedQuestion*>(data); });

    GVariantDict arguments;
    g_variant_dict_init(&arguments, nullptr);
    g_variant_dict_insert(&arguments, "url", "s", question->uri.c_str());
    webkit_web_view_call_async_javascript_function(
        view, which_target_script, -1, g_variant_dict_end(&arguments), shell_world, nullptr,
        nullptr, on_target_answered, new SharedQuestion(question));
}

gboolean on_decide_policy(WebKitWebView* view, WebKitPolicyDecision* decision,
                          WebKitPolicyDecisionType type, gpointer data) {
    auto* native = static_cast<Native*>(data);
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
        type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
        return FALSE;  // responses: WebKit's own choice (show, or download what it cannot show)
    }
    WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
        WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    std::string uri = request_uri(action);
    bool allowed = false;
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
        const PageHandlers& handlers = native->handlers;
        if (!handlers.navigation_starting) {
            allowed = false;
        } else if (handlers.decided_alike_in_frames && handlers.decided_alike_in_frames(uri)) {
            allowed = handlers.navigation_starting(uri, NavigationTarget::top_level);
        } else {
            ask_target(view, decision, std::move(uri), native);
            return TRUE;
        }
    } else {
        allowed = ask_new_window(*native, action) == NewWindowAnswer::open_own_window;
    }
    decide(decision, allowed);
    return TRUE;
}

void on_popup_ready(WebKitWebView* popup, gpointer window) {
    (void)popup;
    gtk_widget_show_all(GTK_WIDGET(window));
}

void on_popup_close(WebKitWebView*, gpointer window) {
    gtk_widget_destroy(GTK_WIDGET(window));
}

// A script's window.open reaches only this signal; target=_blank links come here after their
// new-window decision.
GtkWidget* on_create(WebKitWebView* web_view, WebKitNavigationAction* action, gpointer data) {
    auto* native = static_cast<Native*>(data);
    if (ask_new_window(*native, action) != NewWindowAnswer::open_own_window) return nullptr;
    // A plain window of our own with a page related to the main one (same process, settings
    // and scripts); its navigations are decided like the main page's.
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window), 800, 600);
    GtkWidget* popup = webkit_web_view_new_with_related_view(web_view);
    gtk_container_add(GTK_CONTAINER(window), popup);
    g_object_bind_property(popup, "title", window, "title", G_BINDING_DEFAULT);
    g_signal_connect(popup, "ready-to-show", G_CALLBACK(on_popup_ready), window);
    g_signal_connect(popup, "close", G_CALLBACK(on_popup_close), window);
    g_signal_connect(popup, "decide-policy", G_CALLBACK(on_decide_policy), native);
    g_signal_connect(popup, "create", G_CALLBACK(on_create), native);
    count_presses(popup, *native);
    return popup;
}

gboolean on_decide_destination(WebKitDownload* download, const gchar* suggested_name,
                               gpointer data) {
    auto* native = static_cast<Native*>(data);
    std::filesystem::path name =
        std::filesystem::path(suggested_name != nullptr ? suggested_name : "").filename();
    auto folder = download_folder();
    std::filesystem::path proposed = folder ? *folder / name : name;

    std::optional<std::filesystem::path> chosen;
    if (native->handlers.download_starting) chosen = native->handlers.download_starting(proposed);
    if (!chosen) {
        webkit_download_cancel(download);
        return TRUE;
    }
    // The dialog has already asked before replacing a file.
    webkit_download_set_allow_overwrite(download, TRUE);
    webkit_download_set_destination(download, chosen->c_str());
    return TRUE;
}

void on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer data) {
    g_signal_connect(download, "decide-destination", G_CALLBACK(on_decide_destination), data);
}

void disable_feature(WebKitSettings* settings, const char* identifier) {
    WebKitFeatureList* features = webkit_settings_get_all_features();
    for (gsize i = 0; i < webkit_feature_list_get_length(features); ++i) {
        WebKitFeature* feature = webkit_feature_list_get(features, i);
        if (g_strcmp0(webkit_feature_get_identifier(feature), identifier) == 0) {
            webkit_settings_set_feature_enabled(settings, feature, FALSE);
        }
    }
    webkit_feature_list_unref(features);
}

GObjectPtr<WebKitSettings> page_settings() {
    GObjectPtr<WebKitSettings> settings(webkit_settings_new());
    webkit_settings_set_enable_javascript(settings.get(), TRUE);
    webkit_settings_set_javascript_can_open_windows_automatically(settings.get(), TRUE);
    webkit_settings_set_enable_developer_extras(settings.get(), FALSE);
    // The settings for DNS prefetching and hyperlink auditing no longer do anything; prefetching
    // is a feature flag now, and pings are blocked by a content rule (block_pings).
    disable_feature(settings.get(), "LinkDNSPrefetch");
    return settings;
}

// Hyperlink-auditing pings (<a ping>) are never sent. The rule is compiled in the background;
// it is in place long before anyone can click a link.
constexpr const char* no_pings_rule =
    R"([{"trigger":{"url-filter":".*","resource-type":["ping"]},"action":{"type":"block"}}])";

struct FilterCompile {
    GObjectPtr<WebKitUserContentFilterStore> store;
    GObjectPtr<WebKitUserContentManager> content;
};

void on_filter_compiled(GObject* store, GAsyncResult* result, gpointer data) {
    std::unique_ptr<FilterCompile> compile(static_cast<FilterCompile*>(data));
    WebKitUserContentFilter* filter = webkit_user_content_filter_store_save_finish(
        WEBKIT_USER_CONTENT_FILTER_STORE(store), result, nullptr);
    if (filter == nullptr) return;
    webkit_user_content_manager_add_filter(compile->content.get(), filter);
    webkit_user_content_filter_unref(filter);
}

void block_pings(WebKitUserContentManager* content, const std::filesystem::path& data_folder) {
    std::string folder = (data_folder / "content-filters").string();
    auto* compile = new FilterCompile{
        GObjectPtr<WebKitUserContentFilterStore>(
            webkit_user_content_filter_store_new(folder.c_str())),
        GObjectPtr<WebKitUserContentManager>(WEBKIT_USER_CONTENT_MANAGER(g_object_ref(content)))};
    GBytes* rule = g_bytes_new_static(no_pings_rule, std::char_traits<char>::length(no_pings_rule));
    webkit_user_content_filter_store_save(compile->store.get(), "no-pings", rule, nullptr,
                                          on_filter_compiled, compile);
    g_bytes_unref(rule);
}

std::vector<const gchar*> c_strings(const std::vector<std::string>& texts) {
    std::vector<const gchar*> pointers;
    for (const std::string& text : texts) pointers.push_back(text.c_str());
    pointers.push_back(nullptr);
    return pointers;
}

}  // namespace

std::expected<void, std::string> MainWindow::create_page(PageOptions options) {
    Native& native = *native_;
    native.handlers = std::move(options.handlers);

    std::string data_folder = options.data_folder.string();
    GObjectPtr<WebKitWebsiteDataManager> data_manager(
        webkit_website_data_manager_new("base-data-directory", data_folder.c_str(),
                                        "base-cache-directory", data_folder.c_str(), nullptr));
    if (!data_manager) return std::unexpected("no website data manager");
    if (options.proxy_url) {
        auto exceptions = c_strings(options.proxy_exceptions);
        WebKitNetworkProxySettings* proxy =
            webkit_network_proxy_settings_new(options.proxy_url->c_str(), exceptions.data());
        webkit_website_data_manager_set_network_proxy_settings(
            data_manager.get(), WEBKIT_NETWORK_PROXY_MODE_CUSTOM, proxy);
        webkit_network_proxy_settings_free(proxy);
    }

    GObjectPtr<WebKitWebContext> context(
        webkit_web_context_new_with_website_data_manager(data_manager.get()));
    if (!context) return std::unexpected("no web context");
    g_signal_connect(context.get(), "download-started", G_CALLBACK(on_download_started), &native);

    GObjectPtr<WebKitUserContentManager> content(webkit_user_content_manager_new());
    auto origins = c_strings(options.startup_script_origins);
    WebKitUserScript* script = webkit_user_script_new(
        options.startup_script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
        WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, origins.data(), nullptr);
    webkit_user_content_manager_add_script(content.get(), script);
    webkit_user_script_unref(script);
    WebKitUserScript* note_clicks = webkit_user_script_new_for_world(
        note_clicks_script, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
        WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, shell_world, origins.data(), nullptr);
    webkit_user_content_manager_add_script(content.get(), note_clicks);
    webkit_user_script_unref(note_clicks);
    block_pings(content.get(), options.data_folder);

    auto settings = page_settings();
    GtkWidget* widget = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context.get(),
                                                "user-content-manager", content.get(), "settings",
                                                settings.get(), nullptr));
    if (widget == nullptr) return std::unexpected("WebKit could not make a web view");
    native.web_view = WEBKIT_WEB_VIEW(widget);
    g_signal_connect(widget, "decide-policy", G_CALLBACK(on_decide_policy), &native);
    g_signal_connect(widget, "create", G_CALLBACK(on_create), &native);
    count_presses(widget, native);
    take_file_drops(native);

    gtk_container_add(GTK_CONTAINER(native.window), widget);
    gtk_widget_show(widget);
    gtk_widget_grab_focus(widget);
    // The context and its download handler live as long as the process.
    [[maybe_unused]] WebKitWebContext* kept = context.release();
    return {};
}

}  // namespace kestrane::platform
