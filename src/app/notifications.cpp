#include "app/notifications.h"

#include <filesystem>
#include <system_error>

#include "app/resources.h"

namespace app {

std::optional<std::string> notification_icon() {
    const auto path = resolve_resource("icons/dock/classic.png");
    std::error_code error;
    if (!path || !std::filesystem::is_regular_file(*path, error)) {
        return std::nullopt;
    }
    return path->string();
}

}  // namespace app
