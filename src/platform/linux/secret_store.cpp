// The Secret Service over D-Bus (libsecret). libsecret's synchronous calls can wait forever on a
// keyring prompt, so every call here runs libsecret's asynchronous API on a main context of its
// own, on the calling thread, with a deadline after which the call is cancelled. Each call opens
// its own service proxy: nothing is shared between threads but GLib's bus connection.
#include "platform/secret_store.hpp"

// For secret_service_get_session_dbus_path, to close each call's transfer session.
#define SECRET_API_SUBJECT_TO_CHANGE
#include <libsecret/secret.h>

#include <algorithm>
#include <memory>
#include <string>

#include "platform/linux/gobject_ptr.hpp"

namespace kestrane::platform {

namespace {

using Clock = std::chrono::steady_clock;

// After a cancel, libsecret finishes the step with an error at once; this is only a backstop.
constexpr auto cancel_grace = std::chrono::seconds(2);

template <typename T>
using ObjectPtr = GObjectPtr<T>;
using ErrorPtr = GErrorPtr;
using AttributesPtr = base::Handle<GHashTable, g_hash_table_unref>;

struct ItemListFree {
    void operator()(GList* list) const { g_list_free_full(list, g_object_unref); }
};
using ItemListPtr = std::unique_ptr<GList, ItemListFree>;

using ValuePtr = base::Handle<SecretValue, secret_value_unref>;

struct SourceDestroy {
    void operator()(GSource* source) const {
        g_source_destroy(source);
        g_source_unref(source);
    }
};
using SourcePtr = std::unique_ptr<GSource, SourceDestroy>;

// Items are found by "target" alone, whatever wrote them; "xdg:schema" is still written.
const SecretSchema* key_schema() {
    static const SecretSchema schema = [] {
        SecretSchema value{};
        value.name = "app.kestrane.AssistantKey";
        value.flags = SECRET_SCHEMA_DONT_MATCH_NAME;
        value.attributes[0] = {"target", SECRET_SCHEMA_ATTRIBUTE_STRING};
        value.attributes[1] = {"user", SECRET_SCHEMA_ATTRIBUTE_STRING};
        return value;
    }();
    return &schema;
}

// The table owns copies of the values: an abandoned step may still read it after we return.
AttributesPtr make_attributes(std::string_view target, std::string_view user = {}) {
    AttributesPtr table(g_hash_table_new_full(g_str_hash, g_str_equal, nullptr, g_free));
    g_hash_table_insert(table.get(), const_cast<char*>("target"),
                        g_strndup(target.data(), target.size()));
    if (!user.empty()) {
        g_hash_table_insert(table.get(), const_cast<char*>("user"),
                            g_strndup(user.data(), user.size()));
    }
    return table;
}

// Where one asynchronous step leaves its result. Heap-allocated: a step that never ends after
// its cancel keeps pointing at it, so it is then deliberately never freed.
struct Slot {
    GAsyncResult* result = nullptr;
};

void on_ready(GObject*, GAsyncResult* result, gpointer data) {
    static_cast<Slot*>(data)->result = G_ASYNC_RESULT(g_object_ref(result));
}

// One bounded call: a private main context pushed as the thread's default (libsecret completes
// its steps there), a cancellable and the deadline of the whole call.
class Call {
  public:
    explicit Call(std::chrono::milliseconds limit)
        : context_(g_main_context_new()),
          cancellable_(g_cancellable_new()),
          deadline_(Clock::now() + limit) {
        g_main_context_push_thread_default(context_);
    }
    Call(const Call&) = delete;
    Call& operator=(const Call&) = delete;
    ~Call() {
        // Proxies that went away queue the release of their signal subscriptions on this context;
        // run those before the context goes, or the subscriptions' data is never freed.
        for (int i = 0; i < 100 && g_main_context_iteration(context_, FALSE); ++i) {
        }
        g_main_context_pop_thread_default(context_);
        g_object_unref(cancellable_);
        g_main_context_unref(context_);
    }

    [[nodiscard]] GCancellable* cancellable() const { return cancellable_; }

    // Starts one step with start(cancellable, callback, data) and runs the context until it is
    // done; empty when the step was given up.
    template <typename Start>
    ObjectPtr<GAsyncResult> run(Start&& start) {
        if (abandoned_) return nullptr;
        auto* slot = new Slot{};
        start(cancellable_, &on_ready, slot);
        if (!wait(*slot)) {
            abandoned_ = true;
            return nullptr;
        }
        ObjectPtr<GAsyncResult> result(slot->result);
        delete slot;
        return result;
    }

  private:
    bool wait(const Slot& slot) {
        bool cancelled = false;
        Clock::time_point give_up{};
        while (slot.result == nullptr) {
            const auto now = Clock::now();
            if (!cancelled && now >= deadline_) {
                g_cancellable_cancel(cancellable_);
                cancelled = true;
                give_up = now + cancel_grace;
                continue;
            }
            if (cancelled && now >= give_up) return false;
            iterate_until(cancelled ? give_up : deadline_);
        }
        return true;
    }

    // One blocking iteration, woken at the latest by a timer at until.
    void iterate_until(Clock::time_point until) {
        const auto wait = std::chrono::ceil<std::chrono::milliseconds>(until - Clock::now());
        SourcePtr timer(g_timeout_source_new(static_cast<guint>(std::max<long>(wait.count(), 0))));
        g_source_set_callback(
            timer.get(), [](gpointer) { return G_SOURCE_REMOVE; }, nullptr, nullptr);
        g_source_attach(timer.get(), context_);
        g_main_context_iteration(context_, TRUE);
    }

    GMainContext* context_;
    GCancellable* cancellable_;
    Clock::time_point deadline_;
    bool abandoned_ = false;
};

std::unexpected<base::Error> timed_out() {
    return base::fail(base::ErrorCode::timed_out, "the secret service did not answer in time");
}

// A failed step: GLib's own text when it gave one.
std::unexpected<base::Error> step_failed(const GError* error, std::string_view step) {
    std::string message = "the secret service could not " + std::string(step);
    if (error != nullptr && error->message != nullptr)
        message += ": " + std::string(error->message);
    return base::fail(base::ErrorCode::unavailable, std::move(message));
}

base::Result<ObjectPtr<SecretService>> open_service(Call& call, SecretServiceFlags flags) {
    auto result = call.run([&](GCancellable* cancellable, GAsyncReadyCallback done, gpointer data) {
        secret_service_open(SECRET_TYPE_SERVICE, nullptr, flags, cancellable, done, data);
    });
    if (!result) return timed_out();
    GError* error = nullptr;
    ObjectPtr<SecretService> service(secret_service_open_finish(result.get(), &error));
    ErrorPtr owned(error);
    if (!service) return step_failed(error, "be opened");
    return service;
}

// The service keeps a transfer session open for each proxy until the bus connection closes;
// since every call opens a proxy of its own, each call closes its session when it is done.
void close_session(SecretService* service) {
    const gchar* path = secret_service_get_session_dbus_path(service);
    if (path == nullptr) return;
    auto* proxy = G_DBUS_PROXY(service);
    g_dbus_connection_call(g_dbus_proxy_get_connection(proxy), g_dbus_proxy_get_name(proxy), path,
                           "org.freedesktop.Secret.Session", "Close", nullptr, nullptr,
                           G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr, nullptr);
}

}  // namespace

base::Result<void> read_secret(std::string_view target, std::chrono::milliseconds limit,
                               const std::function<void(std::string_view secret)>& take) {
    Call call(limit);
    auto opened = open_service(call, SECRET_SERVICE_OPEN_SESSION);
    if (!opened) return std::unexpected(std::move(opened.error()));
    const ObjectPtr<SecretService>& service = *opened;

    // Without SECRET_SEARCH_UNLOCK nothing prompts: items of a locked collection come back
    // without their secrets and count as absent.
    auto attributes = make_attributes(target);
    auto result = call.run([&](GCancellable* cancellable, GAsyncReadyCallback done, gpointer data) {
        secret_service_search(
            service.get(), key_schema(), attributes.get(),
            static_cast<SecretSearchFlags>(SECRET_SEARCH_ALL | SECRET_SEARCH_LOAD_SECRETS),
            cancellable, done, data);
    });
    bool found = false;
    base::Result<void> outcome;
    if (!result) {
        outcome = timed_out();
    } else {
        GError* error = nullptr;
        ItemListPtr items(secret_service_search_finish(service.get(), result.get(), &error));
        ErrorPtr owned(error);
        if (error != nullptr) outcome = step_failed(error, "search its items");
        for (GList* entry = items.get(); entry != nullptr && !found; entry = entry->next) {
            auto* item = static_cast<SecretItem*>(entry->data);
            if (secret_item_get_locked(item)) continue;
            ValuePtr value(secret_item_get_secret(item));
            if (!value) continue;
            gsize length = 0;
            const gchar* bytes = secret_value_get(value.get(), &length);
            take(std::string_view(bytes, length));
            found = true;
        }
    }
    close_session(service.get());
    if (found) return {};
    if (!outcome) return outcome;
    return base::fail(base::ErrorCode::not_found, "no unlocked item holds the secret");
}

namespace {

// The item created in the default collection, replacing one with the very same attributes.
base::Result<ObjectPtr<SecretItem>> create_item(Call& call, SecretService* service,
                                                const SecretItemName& name,
                                                std::string_view secret) {
    auto found = call.run([&](GCancellable* cancellable, GAsyncReadyCallback done, gpointer data) {
        secret_collection_for_alias(service, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE,
                                    cancellable, done, data);
    });
    if (!found) return timed_out();
    GError* error = nullptr;
    ObjectPtr<SecretCollection> collection(secret_collection_for_alias_finish(found.get(), &error));
    ErrorPtr collection_error(error);
    if (!collection) return step_failed(error, "find its default collection");

    auto attributes = make_attributes(name.target, name.user);
    const std::string label(name.label);
    // libsecret copies the secret into its own memory, which it wipes when the value goes.
    ValuePtr value(
        secret_value_new(secret.data(), static_cast<gssize>(secret.size()), "text/plain"));
    auto created =
        call.run([&](GCancellable* cancellable, GAsyncReadyCallback done, gpointer data) {
            secret_item_create(collection.get(), key_schema(), attributes.get(), label.c_str(),
                               value.get(), SECRET_ITEM_CREATE_REPLACE, cancellable, done, data);
        });
    if (!created) return timed_out();
    error = nullptr;
    ObjectPtr<SecretItem> item(secret_item_create_finish(created.get(), &error));
    ErrorPtr item_error(error);
    if (!item) return step_failed(error, "store the item");
    return item;
}

// Deletes every item with this target but keep, whatever wrote them and whatever other
// attributes they carry: a read must never find any key but the one just stored.
base::Result<void> delete_others(Call& call, SecretService* service, std::string_view target,
                                 SecretItem* keep) {
    const std::string kept = g_dbus_proxy_get_object_path(G_DBUS_PROXY(keep));
    auto attributes = make_attributes(target);
    auto found = call.run([&](GCancellable* cancellable, GAsyncReadyCallback done, gpointer data) {
        secret_service_search(service, key_schema(), attributes.get(), SECRET_SEARCH_ALL,
                              cancellable, done, data);
    });
    if (!found) return timed_out();
    GError* error = nullptr;
    ItemListPtr items(secret_service_search_finish(service, found.get(), &error));
    ErrorPtr search_error(error);
    if (error != nullptr) return step_failed(error, "search its items");
    base::Result<void> all_gone;
    for (GList* entry = items.get(); entry != nullptr; entry = entry->next) {
        auto* item = static_cast<SecretItem*>(entry->data);
        if (kept == g_dbus_proxy_get_object_path(G_DBUS_PROXY(item))) continue;
        auto deleted =
            call.run([&](GCancellable* cancellable, GAsyncReadyCallback done, gpointer data) {
                secret_item_delete(item, cancellable, done, data);
            });
        if (!deleted) {
            if (all_gone) all_gone = timed_out();
            continue;
        }
        error = nullptr;
        const bool gone = secret_item_delete_finish(item, deleted.get(), &error);
        ErrorPtr delete_error(error);
        if ((!gone || error != nullptr) && all_gone) {
            all_gone = step_failed(error, "delete another item of the key");
        }
    }
    return all_gone;
}

}  // namespace

base::Result<void> write_secret(const SecretItemName& name, std::string_view secret,
                                std::chrono::milliseconds limit) {
    Call call(limit);
    auto opened = open_service(call, SECRET_SERVICE_OPEN_SESSION);
    if (!opened) return std::unexpected(std::move(opened.error()));
    const ObjectPtr<SecretService>& service = *opened;

    // Replace-on-create only replaces an item whose attributes are exactly ours; others with the
    // same target, planted or left by an older version, are deleted once ours exists.
    auto item = create_item(call, service.get(), name, secret);
    base::Result<void> stored;
    if (!item) {
        stored = std::unexpected(std::move(item.error()));
    } else {
        stored = delete_others(call, service.get(), name.target, item->get());
    }
    close_session(service.get());
    return stored;
}

base::Result<void> delete_secret(std::string_view target, std::chrono::milliseconds limit) {
    Call call(limit);
    auto opened = open_service(call, SECRET_SERVICE_NONE);
    if (!opened) return std::unexpected(std::move(opened.error()));
    const ObjectPtr<SecretService>& service = *opened;

    auto attributes = make_attributes(target);
    auto result = call.run([&](GCancellable* cancellable, GAsyncReadyCallback done, gpointer data) {
        secret_service_clear(service.get(), key_schema(), attributes.get(), cancellable, done,
                             data);
    });
    if (!result) return timed_out();
    GError* error = nullptr;
    (void)secret_service_clear_finish(service.get(), result.get(), &error);
    ErrorPtr owned(error);
    if (error != nullptr) return step_failed(error, "delete the items");
    return {};
}

}  // namespace kestrane::platform
