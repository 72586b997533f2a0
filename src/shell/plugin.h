#pragma once
// A piece of the window shell that a program can add: it may bring a script for the pages of
// the application's web views and answer its own commands. Portable; the window shell's
// implementation decides when to initialise it and where its script goes.

#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "base/result.h"
#include "shell/bridge.h"

namespace shell {

// Which frames of a page receive a plug-in's page script.
enum class ScriptFrames { main_frame_only, all_frames };

// The page a plug-in call came from. An event sent here reaches that web view only, and only
// the listeners its current page registered for the event (through the event plug-in); nothing
// happens once the web view is gone. Any thread.
class CallerPage {
public:
    CallerPage() = default;
    CallerPage(const CallerPage&) = delete;
    CallerPage& operator=(const CallerPage&) = delete;
    virtual ~CallerPage() = default;

    virtual void emit(std::string event, nlohmann::ordered_json payload) = 0;
};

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

    // Answers a call of one of its commands (now or later, from any thread) and returns true,
    // or returns false, without answering, for a command it does not know. `caller` is the page
    // that made the call, for events that concern it later. Main thread.
    virtual bool handle(Call& call, std::shared_ptr<CallerPage> caller) = 0;
};

}  // namespace shell
