#include "app/notifications.h"

#include <filesystem>
#include <system_error>

#include "app/app_origin_plugin.h"
#include "app/main_window.h"
#include "app/resources.h"
#include "desktop/notification_plugin.h"

namespace app {

std::optional<std::string> notification_icon() {
    const auto path = resolve_resource("icons/dock/classic.png");
    std::error_code error;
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

}  // namespace app
