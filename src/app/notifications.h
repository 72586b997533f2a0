#pragma once
// The program's side of desktop notifications: the picture they show, the notification
// plug-in of the application's pages, and the page's session notifications.

#include <memory>
#include <optional>
#include <string>

#include "app/desktop_action_queue.h"
#include "shell/application.h"
#include "shell/command_table.h"
#include "shell/plugin.h"

namespace app {

// The picture the program's notifications show: the application's own icon, when it ships one.
std::optional<std::string> notification_icon();

// The notification plug-in, confined to the application's own pages: a click on one of their
// notifications brings the main window forward.
std::shared_ptr<shell::PagePlugin> make_notification_plugin(shell::Application& app);

struct SessionNotificationRequest {
    std::string title;
    std::string body;
    std::string session_id;
    std::optional<std::string> sound;
};

// Posts the page's session notification under `identifier`. The call is answered once the
// notification server took it, or the post failed: the main thread never waits for the
// server. A click queues "open the session" for the page; what that holds of the pages is
// weak, since a notification may outlive them.
shell::commands::AnswerLater post_session_notification(const shell::commands::CallScope& scope,
                                                       std::shared_ptr<DesktopActionState> actions,
                                                       std::string identifier, SessionNotificationRequest request);

}  // namespace app
