#pragma once
// The program's side of desktop notifications: the picture they show and the notification
// plug-in of the application's pages.

#include <memory>
#include <optional>
#include <string>

#include "shell/application.h"
#include "shell/plugin.h"

namespace app {

// The picture the program's notifications show: the application's own icon, when it ships one.
std::optional<std::string> notification_icon();

// The notification plug-in, confined to the application's own pages: a click on one of their
// notifications brings the main window forward.
std::shared_ptr<shell::PagePlugin> make_notification_plugin(shell::Application& app);

}  // namespace app
