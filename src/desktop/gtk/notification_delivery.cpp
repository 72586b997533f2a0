// Notifications through the desktop's notification server (org.freedesktop.Notifications),
// spoken to directly over D-Bus. The notification library waits for the server's answers on
// the calling thread, so a server that stalled froze the window; here every call is
// asynchronous, each post has a deadline, and answers and signals arrive on the main loop.
//
// The delivery keeps a connection of its own (never the shared session-bus object, whose loss
// would end the process), the server's capabilities once it told them, the posts waiting for
// the server, and a handler for every notification until the server reports it closed.

#include <gio/gio.h>

#include <fmt/format.h>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/glib/bus_subscription.h"
#include "base/glib/gio_worker.h"
#include "base/glib/glib_ptr.h"
#include "base/log.h"
#include "desktop/notification_delivery.h"

namespace desktop {
namespace {

namespace glib = base::glib;
using glib::ObjectPtr;
using glib::OwnedText;
using glib::VariantPtr;

constexpr const char* kBusName = "org.freedesktop.Notifications";
constexpr const char* kObjectPath = "/org/freedesktop/Notifications";
constexpr const char* kInterface = "org.freedesktop.Notifications";
constexpr std::string_view kLogTarget = "notification";

// The server picks how long a notification stays.
constexpr gint32 kServerDefaultExpiry = -1;

using PostKey = gsize;

struct Post {
    DesktopNotification notification;
    NotificationEvents on_event;
    PostDone done;
    glib::AttachedSource deadline;  // the timer that fails the post when the server is too slow
};

// Everything the delivery holds. Main thread only.
struct Delivery {
    ObjectPtr<GDBusConnection> connection;
    glib::SignalConnection connection_closed;
    // Cancels every call under way when the delivery is closed.
    ObjectPtr<GCancellable> cancellable;
    bool connecting = false;
    std::vector<glib::BusSubscription> subscriptions;
    // The server's markup, once it answered GetCapabilities; asked again after a new server
    // took the name.
    std::optional<ServerMarkup> markup;
    bool asking_markup = false;
    PostKey next_key = 1;
    std::map<PostKey, Post> waiting;    // for the connection or the capabilities
    std::map<PostKey, Post> in_flight;  // Notify sent, not answered
    // Shared, so that a handler being called stays alive while it changes the registry.
    std::map<NotificationId, std::shared_ptr<NotificationEvents>> open;
};

// Never destroyed: nothing it holds may be let go during the process's static destruction.
// close_notifications() empties it while the loop's objects still exist.
Delivery& delivery() {
    static auto* const state = new Delivery();
    return *state;
}

int timeout_ms() {
    return static_cast<int>(kServerAnswerTimeout.count());
}

std::string deadline_message() {
    return fmt::format("the notification server did not answer within {} seconds",
                       std::chrono::duration_cast<std::chrono::seconds>(kServerAnswerTimeout).count());
}

bool cancelled(const glib::Error& error) {
    return error && g_error_matches(error.get(), G_IO_ERROR, G_IO_ERROR_CANCELLED);
}

// The server's reason without the bus's wrapping ("GDBus.Error:…").
std::string reason_of(glib::Error& error) {
    if (error && g_dbus_error_is_remote_error(error.get())) {
        g_dbus_error_strip_remote_error(error.get());
    }
    return error.message();
}

// Takes the post out of whichever list holds it; none when it already completed.
std::optional<Post> take_post(PostKey key) {
    Delivery& state = delivery();
    for (auto* posts : {&state.waiting, &state.in_flight}) {
        if (auto found = posts->find(key); found != posts->end()) {
            Post post = std::move(found->second);
            posts->erase(found);
            post.deadline.reset();
            return post;
        }
    }
    return std::nullopt;
}

void complete(PostKey key, base::Result<NotificationId> outcome) {
    // A failure is the poster's to report.
    if (auto post = take_post(key)) {
        post->done(std::move(outcome));
    }
}

void fail_waiting(const std::string& reason) {
    std::vector<PostKey> keys;
    for (const auto& [key, post] : delivery().waiting) {
        keys.push_back(key);
    }
    for (const PostKey key : keys) {
        complete(key, base::fail(reason));
    }
}

// Hands every notification the server can no longer report on to its handler as closed.
void forget_open_notifications() {
    auto open = std::exchange(delivery().open, {});
    for (auto& [id, on_event] : open) {
        if (*on_event) {
            (*on_event)(NotificationEvent{.kind = NotificationEvent::Kind::closed, .reason = CloseReason::undefined});
        }
    }
}

void advance();
void send_waiting(ServerMarkup markup);

// ---- Signals of the server and of the bus ----

void on_server_signal(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* signal,
                      GVariant* parameters, gpointer) {
    Delivery& state = delivery();
    if (g_strcmp0(signal, "ActionInvoked") == 0 && g_variant_is_of_type(parameters, G_VARIANT_TYPE("(us)"))) {
        guint32 id = 0;
        const gchar* action = nullptr;
        g_variant_get(parameters, "(u&s)", &id, &action);
        const auto found = state.open.find(id);
        if (found == state.open.end() || !*found->second) {
            return;
        }
        // Held here: the handler may post or close notifications, which changes the registry.
        const std::shared_ptr<NotificationEvents> on_event = found->second;
        (*on_event)(NotificationEvent{.kind = NotificationEvent::Kind::action, .action = action});
    } else if (g_strcmp0(signal, "NotificationClosed") == 0 &&
               g_variant_is_of_type(parameters, G_VARIANT_TYPE("(uu)"))) {
        guint32 id = 0;
        guint32 reason = 0;
        g_variant_get(parameters, "(uu)", &id, &reason);
        const auto found = state.open.find(id);
        if (found == state.open.end()) {
            return;
        }
        const std::shared_ptr<NotificationEvents> on_event = std::move(found->second);
        state.open.erase(found);
        const auto known = reason >= 1 && reason <= 4 ? static_cast<CloseReason>(reason) : CloseReason::undefined;
        if (*on_event) {
            (*on_event)(NotificationEvent{.kind = NotificationEvent::Kind::closed, .reason = known});
        }
    }
}

// Another server took the name, or the server left: its capabilities may differ, and the
// notifications it showed are gone with it.
void on_owner_changed(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* parameters,
                      gpointer) {
    const gchar* old_owner = nullptr;
    if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(sss)"))) {
        return;
    }
    g_variant_get(parameters, "(&s&s&s)", nullptr, &old_owner, nullptr);
    delivery().markup.reset();
    if (old_owner != nullptr && *old_owner != '\0') {
        forget_open_notifications();
    }
}

void on_connection_closed(GDBusConnection* connection, gboolean, GError* error, gpointer) {
    Delivery& state = delivery();
    if (state.connection.get() != connection) {
        return;
    }
    base::log::warn(kLogTarget, "the connection to the notification server's bus closed: {}",
                    error != nullptr && error->message != nullptr ? error->message : "no reason given");
    state.subscriptions.clear();
    state.connection_closed.disconnect();
    state.connection.reset();
    state.markup.reset();
    forget_open_notifications();
}

void subscribe(GDBusConnection* connection) {
    Delivery& state = delivery();
    for (const char* signal : {"ActionInvoked", "NotificationClosed"}) {
        state.subscriptions.push_back(glib::own_subscription(
            connection, g_dbus_connection_signal_subscribe(connection, kBusName, kInterface, signal, kObjectPath,
                                                           nullptr, G_DBUS_SIGNAL_FLAGS_NONE, on_server_signal,
                                                           nullptr, nullptr)));
    }
    state.subscriptions.push_back(glib::own_subscription(
        connection, g_dbus_connection_signal_subscribe(connection, "org.freedesktop.DBus", "org.freedesktop.DBus",
                                                       "NameOwnerChanged", "/org/freedesktop/DBus", kBusName,
                                                       G_DBUS_SIGNAL_FLAGS_NONE, on_owner_changed, nullptr, nullptr)));
    state.connection_closed = glib::connect(connection, "closed", &on_connection_closed, nullptr);
}

// ---- The steps of a post: connect, learn the capabilities, notify ----

void on_connected(GObject*, GAsyncResult* result, gpointer) {
    glib::Error error;
    auto connection = ObjectPtr<GDBusConnection>::adopt(g_dbus_connection_new_for_address_finish(result, error.out()));
    if (cancelled(error)) {
        return;  // the delivery was closed meanwhile
    }
    Delivery& state = delivery();
    state.connecting = false;
    if (!connection) {
        fail_waiting(reason_of(error));
        return;
    }
    subscribe(connection.get());
    state.connection = std::move(connection);
    advance();
}

// The session bus's address, on a worker thread: finding it may mean starting a bus first (see
// gio_worker.h).
base::Result<std::string> look_up_address() {
    glib::Error error;
    const OwnedText address(g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, error.out()));
    if (!address) {
        return base::fail(reason_of(error));
    }
    return std::string(address.get());
}

void on_address(base::Result<std::string> address) {
    Delivery& state = delivery();
    if (!address) {
        state.connecting = false;
        fail_waiting(address.error());
        return;
    }
    const auto flags = static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                         G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION);
    g_dbus_connection_new_for_address(address->c_str(), flags, nullptr, state.cancellable.get(), on_connected, nullptr);
}

// Finding the bus's address, connecting, authenticating and greeting the bus all answer later
// on the main loop; the posts wait meanwhile, each bounded by its own deadline.
void connect() {
    Delivery& state = delivery();
    state.connecting = true;
    glib::run_on_worker<base::Result<std::string>>(state.cancellable.get(), look_up_address, on_address);
}

// The reply of a finished call, or the server's reason it failed; none when the call was
// cancelled, which means the delivery was closed meanwhile and nothing of it may be touched.
std::optional<base::Result<VariantPtr>> call_outcome(GObject* source, GAsyncResult* result) {
    glib::Error error;
    VariantPtr reply(g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, error.out()));
    if (cancelled(error)) {
        return std::nullopt;
    }
    if (!reply) {
        return base::Result<VariantPtr>(base::fail(reason_of(error)));
    }
    return base::Result<VariantPtr>(std::move(reply));
}

void on_capabilities(GObject* source, GAsyncResult* result, gpointer) {
    auto outcome = call_outcome(source, result);
    if (!outcome) {
        return;
    }
    Delivery& state = delivery();
    state.asking_markup = false;
    if (!*outcome) {
        // Posted as plain text this time; Notify gives the server's own reason should it fail
        // too, and the posts' deadlines bound a server that does not answer at all.
        base::log::debug(kLogTarget, "the notification server's capabilities are unknown: {}", outcome->error());
        if (state.connection) {
            send_waiting(ServerMarkup::plain);
        }
        return;
    }
    ServerMarkup markup = ServerMarkup::plain;
    GVariantIter* listed = nullptr;
    g_variant_get(outcome->value().get(), "(as)", &listed);
    const glib::Owned<GVariantIter, g_variant_iter_free> caps(listed);
    const gchar* cap = nullptr;
    while (g_variant_iter_loop(caps.get(), "&s", &cap)) {
        if (g_strcmp0(cap, "body-markup") == 0) {
            markup = ServerMarkup::markup;
        }
    }
    state.markup = markup;
    advance();
}

void ask_capabilities() {
    Delivery& state = delivery();
    state.asking_markup = true;
    g_dbus_connection_call(state.connection.get(), kBusName, kObjectPath, kInterface, "GetCapabilities", nullptr,
                           G_VARIANT_TYPE("(as)"), G_DBUS_CALL_FLAGS_NONE, timeout_ms(), state.cancellable.get(),
                           on_capabilities, nullptr);
}

// Fire and forget: the server reports the close as a signal, and a server that is gone has
// nothing left to close.
void request_close(NotificationId id) {
    Delivery& state = delivery();
    if (!state.connection) {
        return;
    }
    g_dbus_connection_call(state.connection.get(), kBusName, kObjectPath, kInterface, "CloseNotification",
                           g_variant_new("(u)", id), nullptr, G_DBUS_CALL_FLAGS_NONE, timeout_ms(),
                           state.cancellable.get(), nullptr, nullptr);
}

void on_notified(GObject* source, GAsyncResult* result, gpointer data) {
    const auto key = GPOINTER_TO_SIZE(data);
    auto outcome = call_outcome(source, result);
    if (!outcome) {
        return;
    }
    if (!*outcome) {
        complete(key, base::fail(std::move(outcome->error())));
        return;
    }
    Delivery& state = delivery();
    const auto found = state.in_flight.find(key);
    guint32 id = 0;
    g_variant_get(outcome->value().get(), "(u)", &id);
    if (found == state.in_flight.end()) {
        // Shown after its poster was told it failed: no one would hear of it, so take it down.
        request_close(id);
        return;
    }
    // Registered before the poster hears of it, so that a response to it is never lost; a
    // notification it replaced hands over its number.
    state.open.insert_or_assign(id, std::make_shared<NotificationEvents>(std::move(found->second.on_event)));
    complete(key, id);
}

std::string icon_for_server(const std::string& icon) {
    if (!g_path_is_absolute(icon.c_str())) {
        return icon;
    }
    OwnedText uri(g_filename_to_uri(icon.c_str(), nullptr, nullptr));
    return uri ? std::string(uri.get()) : icon;
}

GVariant* notify_parameters(const DesktopNotification& notification, ServerMarkup markup) {
    GVariantBuilder actions;
    g_variant_builder_init(&actions, G_VARIANT_TYPE("as"));
    for (const NotificationAction& action : notification.actions) {
        g_variant_builder_add(&actions, "s", action.id.c_str());
        g_variant_builder_add(&actions, "s", action.label.c_str());
    }
    GVariantBuilder hints;
    g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
    if (notification.sound) {
        g_variant_builder_add(&hints, "{sv}", "sound-name", g_variant_new_string(notification.sound->c_str()));
    }
    if (notification.silent) {
        g_variant_builder_add(&hints, "{sv}", "suppress-sound", g_variant_new_boolean(TRUE));
    }
    const std::string icon = notification.icon ? icon_for_server(*notification.icon) : std::string();
    // The summary is plain text for every server; only the body may be read as markup.
    const std::string body = body_for_server(notification.body, markup);
    return g_variant_new("(susssasa{sv}i)", notification.app_name.c_str(), notification.replaces, icon.c_str(),
                         notification.title.c_str(), body.c_str(), &actions, &hints, kServerDefaultExpiry);
}

// Sent in the order they were posted: the bus keeps that order to the server.
void send_waiting(ServerMarkup markup) {
    Delivery& state = delivery();
    for (auto& [key, post] : std::exchange(state.waiting, {})) {
        const auto sent = state.in_flight.emplace(key, std::move(post)).first;
        g_dbus_connection_call(state.connection.get(), kBusName, kObjectPath, kInterface, "Notify",
                               notify_parameters(sent->second.notification, markup), G_VARIANT_TYPE("(u)"),
                               G_DBUS_CALL_FLAGS_NONE, timeout_ms(), state.cancellable.get(), on_notified,
                               GSIZE_TO_POINTER(key));
    }
}

// Moves every post on as far as it can go now.
void advance() {
    Delivery& state = delivery();
    if (state.waiting.empty()) {
        return;
    }
    if (!state.connection) {
        if (!state.connecting) {
            connect();
        }
        return;
    }
    if (!state.markup) {
        if (!state.asking_markup) {
            ask_capabilities();
        }
        return;
    }
    send_waiting(*state.markup);
}

gboolean on_deadline(gpointer data) {
    const auto key = GPOINTER_TO_SIZE(data);
    Delivery& state = delivery();
    for (auto* posts : {&state.waiting, &state.in_flight}) {
        if (auto found = posts->find(key); found != posts->end()) {
            found->second.deadline.forget();  // this very source, removed by returning
        }
    }
    complete(key, base::fail(deadline_message()));
    return G_SOURCE_REMOVE;
}

}  // namespace

std::string body_for_server(std::string_view text, ServerMarkup markup) {
    if (markup == ServerMarkup::plain) {
        return std::string(text);
    }
    OwnedText escaped(g_markup_escape_text(text.data(), static_cast<gssize>(text.size())));
    return std::string(escaped.get());
}

void post_notification(DesktopNotification notification, NotificationEvents on_event, PostDone done) {
    Delivery& state = delivery();
    if (!state.cancellable) {
        state.cancellable = ObjectPtr<GCancellable>::adopt(g_cancellable_new());
    }
    const PostKey key = state.next_key++;
    Post post{.notification = std::move(notification),
              .on_event = std::move(on_event),
              .done = std::move(done),
              .deadline = glib::AttachedSource(
                  g_timeout_add(static_cast<guint>(timeout_ms()), on_deadline, GSIZE_TO_POINTER(key)))};
    state.waiting.emplace(key, std::move(post));
    advance();
}

void close_notification(NotificationId id) {
    if (delivery().open.contains(id)) {
        request_close(id);
    }
}

void forget_notification(NotificationId id) {
    // Taken out first: nothing the handler holds is let go while the registry is being changed.
    const auto forgotten = delivery().open.extract(id);
}

void close_notifications() {
    Delivery& state = delivery();
    if (state.cancellable) {
        g_cancellable_cancel(state.cancellable.get());
        state.cancellable.reset();
    }
    state.subscriptions.clear();
    state.connection_closed.disconnect();
    state.connection.reset();
    state.connecting = false;
    state.asking_markup = false;
    state.markup.reset();
    // Taken out first and dropped here, so that nothing a handler holds is let go while the
    // registry is being changed.
    auto waiting = std::exchange(state.waiting, {});
    auto in_flight = std::exchange(state.in_flight, {});
    auto open = std::exchange(state.open, {});
    for (auto* posts : {&waiting, &in_flight}) {
        for (auto& [key, post] : *posts) {
            post.deadline.reset();
        }
    }
}

std::size_t open_notification_count() {
    return delivery().open.size();
}

std::size_t posts_in_flight() {
    const Delivery& state = delivery();
    return state.waiting.size() + state.in_flight.size();
}

}  // namespace desktop
