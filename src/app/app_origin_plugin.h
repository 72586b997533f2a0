#pragma once
// Wraps a plug-in so that its page script runs only on the application's own pages. Browser
// views show arbitrary web sites in the same shell; they get the same script text, but its
// condition on location.origin is false there and none of it runs.

#include <memory>
#include <string>
#include <vector>

#include "shell/plugin.h"

namespace app {

// The three origins under which the shell serves the application's embedded pages.
std::vector<std::string> app_origins();

class AppOriginOnly final : public shell::PagePlugin {
public:
    // The origin list stays empty until initialize().
    explicit AppOriginOnly(std::unique_ptr<shell::PagePlugin> inner);

    std::string name() const override;
    // Sets the origins, then gives the wrapped plug-in's result unchanged.
    base::Status initialize(const nlohmann::json& config) override;
    // The wrapped script inside a condition on the page's origin; none when it has none.
    std::optional<std::string> page_script() const override;
    // Always the main frame: a frame inside an application page may be any site.
    shell::ScriptFrames page_script_frames() const override;
    bool handle(shell::Call& call, std::shared_ptr<shell::CallerPage> caller) override;

    const std::vector<std::string>& origins() const { return origins_; }

private:
    std::unique_ptr<shell::PagePlugin> inner_;
    std::vector<std::string> origins_;
};

}  // namespace app
