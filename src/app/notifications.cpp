/*
 * Supplies the notification icon, the page plug-in and the session notification call. A click on a
 * plug-in notification shows the main window directly, while a click on a session notification
 * goes through the desktop action queue so that the page can open the session. Session posting is
 * asynchronous: the responder moves into the completion callback and the page's call is answered
 * there.
 */
#include "app/notifications.h"

#include <filesystem>
#include <system_error>

#include "app/app_origin_plugin.h"
#include "app/main_window.h"
#include "app/resources.h"
#include "desktop/notification_plugin.h"
#include "desktop/session_notifications.h"

namespace app {

std::optional<std::string> notification_icon() {
    const auto path = resolve_resource("icons/dock/classic.png");
    std::error_code error;
    // The overload with an error code reports a missing or unreadable file as false instead of
    // throwing, so an unresolved path, a missing file and a folder all end as no icon.
    if (!path || !std::filesystem::is_regular_file(*path, error)) {
        return std::nullopt;
    }
    return path->string();
}

std::shared_ptr<shell::PagePlugin> make_notification_plugin(shell::Application& app) {
    return std::make_shared<AppOriginOnly>(std::make_unique<desktop::NotificationPlugin>(desktop::NotificationPluginOptions{
        .on_click = [&app] { show_main_window(app); },
        .default_icon = notification_icon(),
    }));
}

shell::commands::AnswerLater post_session_notification(const shell::commands::CallScope& scope,
                                                       std::shared_ptr<DesktopActionState> actions,
                                                       std::string identifier, SessionNotificationRequest request) {
    shell::Application* app = scope.app;
    // The click may come long after the call, so the handler keeps the application pointer, the
    // shared queue and a weak reference to the events, but not the scope itself.
    auto open_session = [actions = std::move(actions), app, events = std::weak_ptr(scope.events)](const std::string& id) {
        // The weak reference is locked at click time. With the pages gone it gives null, and the
        // action is still handed to the queue, with a route that has no events.
        queue_desktop_action(DesktopActionRoute{.queue = actions,
                                                .show_main_window = [app] { show_main_window(*app); },
                                                .events = events.lock()},
                             desktop_action::OpenSession{id});
    };
    // This can run only once, since it moves the click handler and the responder out of its own
    // captures.
    return shell::commands::AnswerLater{[open_session = std::move(open_session), identifier = std::move(identifier),
                                         request = std::move(request)](shell::Responder responder) mutable {
        desktop::show_session_notification(identifier, request.title, request.body, request.session_id,
                                           request.sound, std::move(open_session),
                                           [responder = std::move(responder)](base::Status shown) mutable {
                                               shell::commands::answer_with(responder, std::move(shown));
                                           });
    }};
}

}  // namespace app
