#pragma once
// One call from a page's bridge, whatever carries it: the message read, admitted by the origin
// the engine reported and the page's labels, then routed to a plug-in the program registered,
// the shell's own plug-in rows or the program's command table. What none of them knows is
// answered here with the shell's own message.

#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.h"
#include "shell/access_control.h"
#include "shell/bridge.h"
#include "shell/command_table.h"
#include "shell/page_listeners.h"
#include "shell/plugin.h"
#include "shell/state_registry.h"

namespace shell {

class AppPages;
class Application;

// The page a message came from, as the transport knows it.
struct CallSource {
    std::string window_label;
    std::string webview_label;
    // Its event listeners, for the event plug-in's calls.
    PageListeners* listeners = nullptr;
    // The page as a plug-in keeps it for later events; asked for only when a plug-in takes a call.
    std::function<std::shared_ptr<CallerPage>()> caller;
};

// The channel that answers the call whose id (the page's, as JSON text) is given.
using ReplyFactory = std::function<std::shared_ptr<ReplyChannel>(std::string id_json)>;

struct BridgeRouterOptions {
    std::shared_ptr<const AccessControl> access;
    std::vector<std::shared_ptr<PagePlugin>> plugins{};
    // The shell's own plug-in calls.
    std::vector<commands::CommandRow> shell_rows{};
    // The program's commands; none: every one is not found.
    std::shared_ptr<const commands::CommandTable> commands{};
    // Handed to the rows with its managed records; none where the shell runs without one.
    Application* app = nullptr;
};

class BridgeRouter {
public:
    explicit BridgeRouter(BridgeRouterOptions options);

    // Main thread. The pages the rows reach (main-thread rows within the call, task rows only
    // from the main thread) and the events they emit, which may outlive the pages.
    void serve_pages(std::weak_ptr<AppPages> pages, std::shared_ptr<EventEmitter> events);

    const AccessControl& access() const { return *access_; }
    const std::vector<std::shared_ptr<PagePlugin>>& plugins() const { return plugins_; }
    // The plug-in whose calls are named "plugin:<its name>|…" like `call_name`; null for none.
    PagePlugin* plugin_for_call(std::string_view call_name) const;

    // Main thread. The call's `detail` text, sent from a document of `origin` as the engine
    // reported it. Answers through the channel `reply` makes for the call. Fails, answering
    // nothing, for a detail that is not a call: without a call id there is no one to answer
    // (only a forged message gets there).
    // Large string arguments come as `parts` (see bridge_wire.h).
    base::Status route_on_main(std::string_view origin, std::string_view detail, const CallSource& source,
                               const ReplyFactory& reply, std::span<const std::string_view> parts = {}) const;

private:
    commands::CallScope scope_for(commands::RunMode mode) const;

    std::shared_ptr<const AccessControl> access_;
    std::vector<std::shared_ptr<PagePlugin>> plugins_;
    commands::CommandTable shell_rows_;
    std::shared_ptr<const commands::CommandTable> commands_;
    Application* app_;
    mutable StateRegistry no_states_;  // the records rows see without an application: none
    std::weak_ptr<AppPages> pages_;
    std::shared_ptr<EventEmitter> events_;
};

}  // namespace shell
