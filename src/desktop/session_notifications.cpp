// Session and update notifications on top of the notification delivery: the texts as posted,
// the identity they are posted under, and one response per notification.

#include "desktop/session_notifications.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <utility>

#include "base/text.h"

namespace desktop {

namespace notification_identity {

namespace {

std::once_flag configured;
// Written once under `configured`, then `settled` is raised; read only after that.
base::Result<std::string> registration = base::fail("the notification identity is not configured");
std::atomic<bool> settled{false};

base::Result<std::string> register_application(std::string_view application_id) {
    std::string id(application_id);
    // The server shows this name as the sender; an empty one would post anonymously.
    if (base::text::trim(base::text::from_utf8_lossy(id)).empty()) {
        return base::fail("failed configuring macOS notification application " + id +
                          ": the application identifier is empty");
    }
    return id;
}

}  // namespace

base::Status configure(std::string_view application_id) {
    std::call_once(configured, [application_id] {
        registration = register_application(application_id);
        settled.store(true, std::memory_order_release);
    });
    if (!registration) {
        return base::fail(registration.error());
    }
    return {};
}

std::optional<std::string> registered_application() {
    if (!settled.load(std::memory_order_acquire) || !registration) {
        return std::nullopt;
    }
    return *registration;
}

}  // namespace notification_identity

namespace {

std::string trimmed(std::string_view text) {
    return std::string(base::text::trim(base::text::from_utf8_lossy(text)));
}

// The first response of a notification goes to its handler; later ones are dropped (a server
// may report both the click and the button, then the close). A close counts only when the
// user dismissed it: an expired notification, or one the program closed, was not answered.
NotificationEvents respond_once(ResponseHandler respond) {
    return [respond = std::move(respond), answered = false](const NotificationEvent& event) mutable {
        if (answered || !respond) {
            return;
        }
        if (event.kind == NotificationEvent::Kind::action) {
            answered = true;
            respond(NotificationResponse::clicked);
        } else if (event.reason == CloseReason::dismissed) {
            answered = true;
            respond(NotificationResponse::dismissed);
        }
    };
}

// A notification with one button that does what a click on the notification itself does.
std::vector<NotificationAction> button_and_click(std::string_view action, std::string_view label) {
    return {{std::string(action), std::string(label)}, {std::string(kDefaultAction), std::string(label)}};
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

void show_session_notification(std::string_view application_id, std::string_view title, std::string_view body,
                               std::string_view session_id, std::optional<std::string_view> sound,
                               OpenSession on_open, Shown shown) {
    auto made = make_session_notification(title, body, session_id, sound);
    if (!made) {
        shown(base::fail(made.error()));
        return;
    }
    if (auto configured = notification_identity::configure(application_id); !configured) {
        shown(std::move(configured));
        return;
    }
    auto respond = [on_open = std::move(on_open), session_id = made->session_id](NotificationResponse response) {
        // Dismissing a session notification leaves the session alone.
        if (response == NotificationResponse::clicked && on_open) {
            on_open(session_id);
        }
    };
    post_notification(
        DesktopNotification{.app_name = notification_identity::registered_application().value_or(""),
                            .title = std::move(made->title),
                            .body = std::move(made->body),
                            .actions = button_and_click(kOpenSessionAction, kOpenSessionLabel),
                            .sound = std::move(made->sound)},
        respond_once(std::move(respond)), [shown = std::move(shown)](base::Result<NotificationId> posted) mutable {
            if (!posted) {
                shown(base::fail("failed showing notification: " + posted.error()));
                return;
            }
            shown({});
        });
}

std::string update_ready_title(std::string_view app_name, std::string_view version) {
    return std::string(app_name) + " " + std::string(version) + " is ready";
}

void show_update_ready_notification(std::string title, std::optional<std::string> icon, ResponseHandler on_response,
                                    Shown shown) {
    post_notification(DesktopNotification{.app_name = notification_identity::registered_application().value_or(""),
                                          .title = trimmed(title),
                                          .body = std::string(kUpdateReadyBody),
                                          .icon = std::move(icon),
                                          .actions = button_and_click(kOpenWindowAction, kOpenWindowLabel)},
                      respond_once(std::move(on_response)),
                      [shown = std::move(shown)](base::Result<NotificationId> posted) mutable {
                          if (!posted) {
                              shown(base::fail(std::move(posted.error())));
                              return;
                          }
                          shown({});
                      });
}

}  // namespace desktop
