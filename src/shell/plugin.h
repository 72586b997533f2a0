#pragma once
// A piece of the window shell that a program can add: it may bring a script for the pages of
// the application's web views and answer its own commands. Portable; the window shell's
// implementation decides when to initialise it and where its script goes.

#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "base/result.h"
#include "shell/bridge.h"

namespace shell {

// Which frames of a page receive a plug-in's page script.
enum class ScriptFrames { main_frame_only, all_frames };

class PagePlugin {
public:
    PagePlugin() = default;
    PagePlugin(const PagePlugin&) = delete;
    PagePlugin& operator=(const PagePlugin&) = delete;
    virtual ~PagePlugin() = default;

    // The name its commands are called under ("plugin:<name>|<command>").
    virtual std::string name() const = 0;

    // Called once, before any web view exists, with the plug-in's configuration value.
    virtual base::Status initialize(const nlohmann::json& config) = 0;

    // Script run at the start of every page, before the page's own scripts; none if absent.
    virtual std::optional<std::string> page_script() const = 0;
    virtual ScriptFrames page_script_frames() const = 0;

    // Answers a call of one of its commands and returns true, or returns false, without
    // answering, for a command it does not know.
    virtual bool handle(Call& call) = 0;
};

}  // namespace shell
