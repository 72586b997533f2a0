/*
 * Converts a desktop action to the JSON object the page reads. std::visit picks the Writer
 * overload for the kind held, which starts from a tagged object and adds that kind's own fields,
 * if it has some.
 */
#include "app/desktop_action.h"

namespace app {
namespace {

using Json = nlohmann::ordered_json;

// The tag goes in first because ordered_json keeps insertion order; fields added by the caller
// follow it.
Json tagged(const char* type) {
    Json json = Json::object();
    json["type"] = type;
    return json;
}

// std::visit needs an overload for each alternative of DesktopAction, so a kind added to the
// variant without one here does not compile.
struct Writer {
    Json operator()(const desktop_action::NewSession&) const { return tagged("new-session"); }
    Json operator()(const desktop_action::OpenSettings&) const { return tagged("open-settings"); }
    Json operator()(const desktop_action::ZoomIn&) const { return tagged("zoom-in"); }
    Json operator()(const desktop_action::ZoomOut&) const { return tagged("zoom-out"); }
    Json operator()(const desktop_action::ZoomReset&) const { return tagged("zoom-reset"); }
    Json operator()(const desktop_action::OpenFeedback&) const { return tagged("open-feedback"); }
    Json operator()(const desktop_action::OpenWalkthroughs&) const { return tagged("open-walkthroughs"); }
    Json operator()(const desktop_action::OpenSession& action) const {
        Json json = tagged("open-session");
        json["sessionId"] = action.session_id;
        return json;
    }
    Json operator()(const desktop_action::JoinLeague& action) const {
        Json json = tagged("join-league");
        json["code"] = action.code;
        return json;
    }
    Json operator()(const desktop_action::CloudSignIn&) const { return tagged("cloud-sign-in"); }
    Json operator()(const desktop_action::Doctor&) const { return tagged("doctor"); }
    Json operator()(const desktop_action::InstallFeaturedAutomation& action) const {
        Json json = tagged("install-featured-automation");
        json["featuredId"] = action.featured_id;
        return json;
    }
    Json operator()(const desktop_action::InstallMarketplacePlugin& action) const {
        Json json = tagged("install-marketplace-plugin");
        json["catalogId"] = action.catalog_id;
        // The key is written even without a version, as null. Both branches are wrapped in Json
        // because the conditional operator needs a common type.
        json["version"] = action.version ? Json(*action.version) : Json(nullptr);
        return json;
    }
};

}  // namespace

nlohmann::ordered_json to_json(const DesktopAction& action) { return std::visit(Writer{}, action); }

}  // namespace app
