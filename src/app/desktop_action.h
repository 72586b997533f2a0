#pragma once
// A request from a native source (menu, tray, notification, deep link) for the page to do
// something. The page drains them after the "desktop-action-pending" event.

#include <optional>
#include <string>
#include <variant>

#include <nlohmann/json.hpp>

namespace app {

namespace desktop_action {
struct NewSession {};
struct OpenSettings {};
struct ZoomIn {};
struct ZoomOut {};
struct ZoomReset {};
struct OpenFeedback {};
struct OpenWalkthroughs {};
struct OpenSession {
    std::string session_id;
};
struct JoinLeague {
    std::string code;
};
struct CloudSignIn {};
struct Doctor {};
struct InstallFeaturedAutomation {
    std::string featured_id;
};
struct InstallMarketplacePlugin {
    std::string catalog_id;
    std::optional<std::string> version;
};
}  // namespace desktop_action

using DesktopAction =
    std::variant<desktop_action::NewSession, desktop_action::OpenSettings, desktop_action::ZoomIn,
                 desktop_action::ZoomOut, desktop_action::ZoomReset, desktop_action::OpenFeedback,
                 desktop_action::OpenWalkthroughs, desktop_action::OpenSession, desktop_action::JoinLeague,
                 desktop_action::CloudSignIn, desktop_action::Doctor,
                 desktop_action::InstallFeaturedAutomation, desktop_action::InstallMarketplacePlugin>;

// The page's form: "type" first, then the kind's fields in their fixed order, e.g.
// {"type":"install-marketplace-plugin","catalogId":"a:b","version":null}.
nlohmann::ordered_json to_json(const DesktopAction& action);

}  // namespace app
