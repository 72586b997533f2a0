#pragma once
// The shell's built-in plug-in calls, as command rows: the event plug-in ("plugin:event|listen",
// "unlisten", "emit", "emit_to"). Their arguments are read like every command's.

#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "shell/command_table.h"

namespace shell {

// Where the event plug-in's events go: the listening pages of every window, or of one.
class PageEventDelivery {
public:
    PageEventDelivery() = default;
    PageEventDelivery(const PageEventDelivery&) = delete;
    PageEventDelivery& operator=(const PageEventDelivery&) = delete;
    virtual ~PageEventDelivery() = default;

    // Main thread.
    virtual void emit_on_main(std::string_view event, const nlohmann::ordered_json& payload) = 0;
    virtual void emit_to_on_main(std::string_view window_label, std::string_view event,
                                 const nlohmann::ordered_json& payload) = 0;
};

// Main-thread rows; listen and unlisten act on the calling page's listeners (the call scope's).
// `delivery` must outlive the rows.
std::vector<commands::CommandRow> event_plugin_rows(PageEventDelivery& delivery);

}  // namespace shell
