/*
 * Forwards calls to a wrapped plug-in and puts its page script behind a test of the page's origin.
 * initialize() has to run before page_script(): until then the list is empty and the condition
 * holds on no page.
 */
#include "app/app_origin_plugin.h"

#include <utility>

#include "shell/identity.h"

namespace app {

std::vector<std::string> app_origins() { return shell::app_origins(); }

AppOriginOnly::AppOriginOnly(std::unique_ptr<PagePlugin> inner) : inner_(std::move(inner)) {}

std::string AppOriginOnly::name() const {
    return inner_->name();
}

base::Status AppOriginOnly::initialize(const nlohmann::json& config) {
    origins_ = app_origins();
    return inner_->initialize(config);
}

std::optional<std::string> AppOriginOnly::page_script() const {
    auto inner = inner_->page_script();
    if (!inner) {
        return std::nullopt;
    }
    std::string list;
    try {
        list = nlohmann::json(origins_).dump();
    } catch (const nlohmann::json::exception&) {
        list = "[]";  // an origin that is not UTF-8 cannot be written; then no page qualifies
    }
    // The JSON array doubles as a JavaScript literal. The newline before the closing brace keeps a
    // script that ends in a line comment from swallowing it.
    return "if (" + list + ".includes(location.origin)) {\n" + *inner + "\n}";
}

shell::ScriptFrames AppOriginOnly::page_script_frames() const {
    return shell::ScriptFrames::main_frame_only;
}

bool AppOriginOnly::handle(shell::Call& call, std::shared_ptr<shell::CallerPage> caller) {
    return inner_->handle(call, std::move(caller));
}

}  // namespace app
