#pragma once
// Desktop notifications about the agent's sessions. A click on one (or on its "Open" button)
// hands its session id back to the program, which brings the main window forward and asks the
// page to open that session. The notice that an update was installed is posted the same way.
// The notification identity of the process is registered here once and shared by every
// notification the program posts. Posting never waits for the notification server: the
// outcome arrives later, on the main loop.

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "desktop/notification_delivery.h"

namespace desktop {

namespace notification_identity {

// Registers `application_id` with the notification delivery as the application that posts
// this process's notifications. Only the first call registers; every call, the first included,
// answers that outcome, so a failure is reported again to each later caller and never retried
// (an identifier given to a later call is ignored). Concurrent first calls register once.
// Fails with "failed configuring macOS notification application {id}: {error}".
base::Status configure(std::string_view application_id);

// The identifier registered by the first successful configure(); none before or after a
// failed one. Notifications are posted under it.
std::optional<std::string> registered_application();

}  // namespace notification_identity

// The action of a notification's button, and the button's label.
inline constexpr std::string_view kOpenSessionAction = "open-session";
inline constexpr std::string_view kOpenSessionLabel = "Open";

// A session notification as it is posted: every text trimmed, the sound only when one is named.
struct SessionNotification {
    std::string title;
    std::string body;
    std::string session_id;
    std::optional<std::string> sound{};
};

// Trims the texts (Unicode white space; invalid UTF-8 is replaced first, since the delivery
// carries only valid text). Fails with "notification title, body, and session ID are required"
// when the title, body or session id is blank. A blank sound counts as none.
base::Result<SessionNotification> make_session_notification(
    std::string_view title, std::string_view body, std::string_view session_id,
    std::optional<std::string_view> sound);

// Called with the trimmed session id when the user clicks the notification or its button.
using OpenSession = std::function<void(const std::string& session_id)>;

// The outcome of a post, once the notification server took it or the post failed.
using Shown = std::move_only_function<void(base::Status)>;

// Posts a session notification on behalf of `application_id` (registered first through
// notification_identity::configure) and returns at once; `shown` runs once with the outcome, on
// the main loop (within this call when the texts or the registration refuse it). `on_open`
// runs at most once per notification, on the main thread, when the user clicks it or its
// "Open" button; a close calls nothing. Failures, in order: the message of
// make_session_notification, the stored registration failure, "failed showing notification:
// {error}" (the server refused it, or did not answer within kServerAnswerTimeout); nothing is
// posted then. Main thread only.
void show_session_notification(std::string_view application_id, std::string_view title, std::string_view body,
                               std::string_view session_id, std::optional<std::string_view> sound,
                               OpenSession on_open, Shown shown);

// What the user did with a notification.
enum class NotificationResponse { clicked, dismissed };
using ResponseHandler = std::function<void(NotificationResponse)>;

// The notification that an update was installed and waits for a restart.
inline constexpr std::string_view kOpenWindowAction = "open-window";
inline constexpr std::string_view kOpenWindowLabel = "Open";
inline constexpr std::string_view kUpdateReadyBody =
    "The update is installed in the background. Restart to pick it up \u2014 your chats reopen where they were.";

// "{app name} {version} is ready".
std::string update_ready_title(std::string_view app_name, std::string_view version);

// Posts the update notification with `title` (trimmed), the fixed body, the "Open" button and
// `icon` (a picture file or an icon name; none: the server's choice), and returns at once.
// `on_response` runs at most once, on the main thread, when the user clicks the notification
// or its button, or dismisses it; an expired notification calls nothing. Posted under the
// identity registered by notification_identity::configure, whose failure the caller reports.
// `shown` runs once on the main loop with the outcome; a failure carries the server's reason.
// Main thread only.
void show_update_ready_notification(std::string title, std::optional<std::string> icon, ResponseHandler on_response,
                                    Shown shown);

}  // namespace desktop
