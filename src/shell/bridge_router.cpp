/*
 * Takes one call from a page from raw text to an answer. The text is parsed, a reply channel is
 * made for its id, access is checked, and then the name picks the handler: a registered plug-in, a
 * shell row or a program command. A name that no handler takes is answered with an error through
 * the same channel. Only text that does not parse as a call returns a failure; a refused or
 * unknown call still returns success, since its caller has been told.
 */
#include "shell/bridge_router.h"

#include "base/log.h"
#include "shell/app_pages.h"
#include "shell/application.h"
#include "shell/bridge_wire.h"
#include "shell/identity.h"

namespace shell {
namespace {

// The match is exact, so an origin that differs by a single character counts as remote.
CallOrigin origin_of(const std::string& origin) {
    return origin == kAppOrigin ? CallOrigin::local() : CallOrigin::remote(origin);
}

}  // namespace

BridgeRouter::BridgeRouter(BridgeRouterOptions options)
    : access_(std::move(options.access)),
      plugins_(std::move(options.plugins)),
      commands_(std::move(options.commands)),
      app_(options.app) {
    shell_rows_.add(std::move(options.shell_rows));
}

void BridgeRouter::serve_pages(std::weak_ptr<AppPages> pages, std::shared_ptr<EventEmitter> events) {
    pages_ = std::move(pages);
    events_ = std::move(events);
}

PagePlugin* BridgeRouter::plugin_for_call(std::string_view call_name) const {
    if (!call_name.starts_with(kPluginPrefix)) {
        return nullptr;
    }
    // For "plugin:store|get" the rest is "store|get" and the name "store". Without a '|' the find
    // gives npos and the whole rest is the name.
    const std::string_view rest = call_name.substr(kPluginPrefix.size());
    const std::string_view name = rest.substr(0, rest.find('|'));
    for (const auto& plugin : plugins_) {
        if (plugin->name() == name) {
            return plugin.get();
        }
    }
    return nullptr;
}

commands::CallScope BridgeRouter::scope_for(commands::RunMode mode) const {
    commands::CallScope scope;
    scope.app = app_;
    scope.states = app_ != nullptr ? &app_->state() : &no_states_;
    scope.events = events_;
    // A row that runs as a task may end after the pages have gone: it never holds them, and
    // reaches them only in work it posts to the main thread.
    if (mode == commands::RunMode::main) {
        // The lock keeps the pages alive while the scope exists; it is null once they have gone.
        scope.pages = pages_.lock();
    }
    scope.pages_on_main = PagesOnMain(pages_);
    return scope;
}

base::Status BridgeRouter::route_on_main(std::string_view origin, std::string_view detail, const CallSource& source,
                                         const ReplyFactory& reply, std::span<const std::string_view> parts) const {
    auto inbound = parse_inbound_call(origin, detail, parts);
    if (!inbound) {
        base::log::debug(kShellName, "{}", inbound.error());
        return base::fail(std::move(inbound.error()));
    }
    const auto channel = reply(std::move(inbound->id_json));
    Call call{std::move(inbound->name), std::move(inbound->payload), source.window_label, source.webview_label,
              Responder(channel)};

    // Access is decided before any lookup, so a refused call gets the same refusal whether or not
    // its command exists.
    if (auto admitted = access_->admit(call.name, source.window_label, source.webview_label, origin_of(inbound->origin));
        !admitted) {
        call.responder.error(std::move(admitted.error()));
        return {};
    }
    // A registered plug-in hides shell rows under the same plug-in name: when it declines a call,
    // the call ends here and the rows are not tried.
    if (PagePlugin* plugin = plugin_for_call(call.name)) {
        if (!plugin->handle(call, source.caller())) {
            call.responder.error(plugin_not_supported_message(call.name));
        }
        return {};
    }
    if (call.name.starts_with(kPluginPrefix)) {
        auto scope = scope_for(commands::RunMode::main);
        scope.listeners = source.listeners;
        const std::string name = call.name;
        if (!shell_rows_.dispatch(std::move(call), std::move(scope))) {
            channel->deliver(Answer{Answer::Kind::error, plugin_not_supported_message(name)});
        }
        return {};
    }
    const std::string name = call.name;
    // The mode is needed first because the scope depends on it. A missing table and an unknown
    // name both end in the not-found answer.
    const auto mode = commands_ ? commands_->mode_of(name) : std::nullopt;
    if (!mode || !commands_->dispatch(std::move(call), scope_for(*mode))) {
        // The table released the call unanswered; the shell answers through its own handle.
        channel->deliver(Answer{Answer::Kind::error, command_not_found_message(name)});
    }
    return {};
}

}  // namespace shell
