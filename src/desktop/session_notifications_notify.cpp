// Session notifications through libnotify, the client of the desktop's notification server.
// Responses (clicks, button presses, closes) arrive as signals on the main loop, so no thread
// waits for the user: each posted notification is kept in a registry until the server reports
// it closed.

#include <libnotify/notify.h>

#include <mutex>
#include <string>
#include <unordered_map>
#include <utility>

#include "base/text.h"
#include "desktop/session_notifications.h"

namespace desktop {

namespace macos_notification {

namespace {

std::once_flag configured;
std::optional<std::string> configuration_failure;

std::optional<std::string> register_application(std::string_view application_id) {
    const std::string id(application_id);
    const auto failure = [&id](std::string_view error) {
        return "failed configuring macOS notification application " + id + ": " +
               std::string(error);
    };
    // The server shows this name as the sender; an empty one would post anonymously.
    if (base::text::trim(base::text::from_utf8_lossy(id)).empty()) {
        return failure("the application identifier is empty");
    }
    if (notify_init(id.c_str()) == FALSE) {
        return failure("the notification library could not be initialised");
    }
    return std::nullopt;
}

}  // namespace

base::Status configure(std::string_view application_id) {
    std::call_once(configured,
                   [application_id] { configuration_failure = register_application(application_id); });
    if (configuration_failure) {
        return base::fail(*configuration_failure);
    }
    return {};
}

}  // namespace macos_notification

namespace {

// What a posted notification still needs: whom to tell, and whether it has told them.
struct Posted {
    ResponseHandler respond;
    bool answered = false;
};

std::mutex registry_mutex;
std::unordered_map<NotifyNotification*, Posted> registry;

// The server's reason for closing a notification when the user dismissed it.
constexpr gint kDismissedByUser = 2;

std::string trimmed(std::string_view text) {
    return std::string(base::text::trim(base::text::from_utf8_lossy(text)));
}

// Hands the first response of a notification to its handler; later ones are dropped (a server
// may report both the click and the button, then the close).
void answer(NotifyNotification* notification, NotificationResponse response) {
    ResponseHandler respond;
    {
        const std::lock_guard lock(registry_mutex);
        const auto found = registry.find(notification);
        if (found == registry.end() || found->second.answered) {
            return;
        }
        found->second.answered = true;
        respond = found->second.respond;
    }
    if (respond) {
        respond(response);
    }
}

void on_action(NotifyNotification* notification, char* /*action*/, gpointer /*user_data*/) {
    answer(notification, NotificationResponse::clicked);
}

gboolean release_notification(gpointer notification) {
    g_object_unref(notification);
    return G_SOURCE_REMOVE;
}

void on_closed(NotifyNotification* notification, gpointer /*user_data*/) {
    // An expired notification or one the program closed was not answered by the user.
    if (notify_notification_get_closed_reason(notification) == kDismissedByUser) {
        answer(notification, NotificationResponse::dismissed);
    }
    bool held = false;
    {
        const std::lock_guard lock(registry_mutex);
        held = registry.erase(notification) > 0;
    }
    // The library still uses the object while it emits "closed": let go of it afterwards.
    if (held) {
        g_idle_add(release_notification, notification);
    }
}

ServerMarkup server_markup() {
    GList* caps = notify_get_server_caps();
    ServerMarkup markup = ServerMarkup::plain;
    for (GList* cap = caps; cap != nullptr; cap = cap->next) {
        if (g_strcmp0(static_cast<const char*>(cap->data), "body-markup") == 0) {
            markup = ServerMarkup::markup;
        }
    }
    g_list_free_full(caps, g_free);
    return markup;
}

// A notification as this program posts it: plain texts, one button that does what a click on
// the notification does, an optional sound and picture.
struct Post {
    std::string title;
    std::string body;
    std::string_view action;
    std::string_view label;
    std::optional<std::string> sound;
    std::optional<std::string> icon;
    ResponseHandler respond;
};

// Posts and keeps the notification until the server reports it closed. Fails with the
// server's reason.
base::Status post(Post request) {
    // The summary is plain text for every server; only the body may be read as markup.
    const std::string shown_body = body_for_server(request.body, server_markup());
    // Without a picture of our own the server shows the sending application's.
    NotifyNotification* notification = notify_notification_new(
        request.title.c_str(), shown_body.c_str(), request.icon ? request.icon->c_str() : nullptr);
    const std::string action(request.action);
    const std::string label(request.label);
    notify_notification_add_action(notification, action.c_str(), label.c_str(), on_action, nullptr, nullptr);
    // "default" is what servers report for a click on the notification itself.
    notify_notification_add_action(notification, "default", label.c_str(), on_action, nullptr, nullptr);
    if (request.sound) {
        notify_notification_set_hint_string(notification, "sound-name", request.sound->c_str());
    }
    g_signal_connect(notification, "closed", G_CALLBACK(on_closed), nullptr);

    {
        // Registered before posting, so that no response can arrive for an unknown notification.
        const std::lock_guard lock(registry_mutex);
        registry.emplace(notification, Posted{.respond = std::move(request.respond)});
    }
    GError* error = nullptr;
    if (notify_notification_show(notification, &error) == FALSE) {
        std::string message = error != nullptr && error->message != nullptr ? error->message
                                                                             : "the notification server gave no reason";
        g_clear_error(&error);
        {
            const std::lock_guard lock(registry_mutex);
            registry.erase(notification);
        }
        g_object_unref(notification);
        return base::fail(std::move(message));
    }
    return {};
}

}  // namespace

base::Result<SessionNotification> make_session_notification(
    std::string_view title, std::string_view body, std::string_view session_id,
    std::optional<std::string_view> sound) {
    SessionNotification notification{
        .title = trimmed(title), .body = trimmed(body), .session_id = trimmed(session_id)};
    if (notification.title.empty() || notification.body.empty() ||
        notification.session_id.empty()) {
        return base::fail("notification title, body, and session ID are required");
    }
    if (sound) {
        if (std::string name = trimmed(*sound); !name.empty()) {
            notification.sound = std::move(name);
        }
    }
    return notification;
}

std::string body_for_server(std::string_view text, ServerMarkup markup) {
    if (markup == ServerMarkup::plain) {
        return std::string(text);
    }
    gchar* escaped = g_markup_escape_text(text.data(), static_cast<gssize>(text.size()));
    std::string result(escaped);
    g_free(escaped);
    return result;
}

base::Status show_session_notification(std::string_view application_id, std::string_view title,
                                       std::string_view body, std::string_view session_id,
                                       std::optional<std::string_view> sound,
                                       OpenSession on_open) {
    auto made = make_session_notification(title, body, session_id, sound);
    if (!made) {
        return base::fail(made.error());
    }
    if (auto configured = macos_notification::configure(application_id); !configured) {
        return configured;
    }
    auto respond = [on_open = std::move(on_open), session_id = made->session_id](NotificationResponse response) {
        // Dismissing a session notification leaves the session alone.
        if (response == NotificationResponse::clicked && on_open) {
            on_open(session_id);
        }
    };
    auto posted = post(Post{.title = std::move(made->title),
                            .body = std::move(made->body),
                            .action = kOpenSessionAction,
                            .label = kOpenSessionLabel,
                            .sound = std::move(made->sound),
                            .icon = std::nullopt,
                            .respond = std::move(respond)});
    if (!posted) {
        return base::fail("failed showing notification: " + posted.error());
    }
    return {};
}

std::string update_ready_title(std::string_view app_name, std::string_view version) {
    return std::string(app_name) + " " + std::string(version) + " is ready";
}

base::Status show_update_ready_notification(std::string title, std::optional<std::string> icon,
                                            ResponseHandler on_response) {
    return post(Post{.title = trimmed(title),
                     .body = std::string(kUpdateReadyBody),
                     .action = kOpenWindowAction,
                     .label = kOpenWindowLabel,
                     .sound = std::nullopt,
                     .icon = std::move(icon),
                     .respond = std::move(on_response)});
}

std::size_t open_notification_count() {
    const std::lock_guard lock(registry_mutex);
    return registry.size();
}

}  // namespace desktop
